// The central shared state, registered once at setup and fetched by type. Each part sits
// behind its own lock; no lock is held across a window call, an event, I/O or a main-thread wait,
// except the settings lock, which is held across the settings file write so that memory and
// file never disagree and two writers never interleave.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/settings.h"
#include "capture/frozen.h"
#include "capture/rect.h"
#include "util/app_error.h"

namespace glimmora {

struct ShortcutStatus {
    bool capture = false;
    bool print_screen = false;
    bool win_shift_s = false;
    bool operator==(const ShortcutStatus&) const = default;
};
std::string shortcut_status_json(const ShortcutStatus& s);

struct AppState {
    std::string data_root;     // fixed after setup
    std::string app_data_dir;  // the identifier folder holding settings.json

    std::shared_ptr<std::atomic<bool>> overlay_opening = std::make_shared<std::atomic<bool>>(false);

    mutable std::shared_mutex settings_mu;
    Settings settings;
    // Start-up found a settings.json it could not use and left it alone; the first write keeps
    // those bytes aside before replacing the file. Under settings_mu, like the settings.
    bool settings_file_left_alone = false;

    mutable std::shared_mutex frozen_mu;
    std::vector<FrozenScreen> frozen;

    mutable std::shared_mutex shortcut_mu;
    ShortcutStatus shortcut_status;

    mutable std::shared_mutex last_region_mu;
    std::optional<Rect> last_region;

    std::mutex submitted_mu;
    std::optional<std::uint64_t> submitted_generation;

    Settings settings_copy() const {
        std::shared_lock g(settings_mu);
        return settings;
    }
};

// The registered AppState; aborts naming the type when setup has not registered it.
AppState& app_state();

// settings.json in the app data folder, creating the folder.
Res<std::string> settings_path(const AppState& st);
// Writes the file form atomically (write_file_atomic). Callers hold the settings
// write lock (see update_settings), so writes never interleave. A file that start-up left alone
// is first renamed to settings.json.roto (or .roto.1, .roto.2, ... when taken); if that fails,
// the write answers the I/O error and replaces nothing.
VoidRes write_settings_file(AppState& st, const Settings& s);

// Applies `change` to a copy of the settings under the write lock, writes the file and stores
// the copy when the write succeeded (or always, with keep_on_failure). Answers the record
// written or the write's error.
Res<Settings> update_settings(AppState& st, const std::function<void(Settings&)>& change,
                              bool keep_on_failure = false);

// The states that setup registers besides AppState (and the sign-in state, account/auth_state.h).
// What a toast says when it is not about an AI result: a title (a page text, translated there),
// a line under it (a path, shown as it is), whether it reports a failure, and the file that
// opening the toast shows.
struct ToastNotice {
    std::string title;
    std::string detail;
    bool failed = false;
    std::string reveal;
    bool operator==(const ToastNotice&) const = default;
};
struct CompletionToasts {
    std::mutex mu;
    std::optional<std::uint64_t> current;
    std::uint64_t last = 0;
    // The notice of the showing `current`; none for an AI result.
    std::optional<ToastNotice> notice;
};
struct SubmissionFeedbacks {
    std::mutex mu;
    std::optional<std::uint64_t> current;
    std::optional<std::pair<double, double>> anchor;
    std::uint64_t last = 0;
    bool presented = false;
    // When the current showing came on screen; none while its page has yet to paint.
    std::optional<std::chrono::steady_clock::time_point> on_screen_since;
};

}  // namespace glimmora
