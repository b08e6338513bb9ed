// Start-up, the setup hook and exit.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/state.h"
#include "recording/recover.h"
#include "shell/shell.h"
#include "util/app_error.h"

namespace glimmora {

// The program's main routine; answers the process exit code.
int run(int argc, char** argv);

// "zh-CN", "es" or "en" from a locale name (none → "en").
std::string ui_language_from_locale(const std::optional<std::string>& locale);
std::string ui_language();

struct MissingRuntimeMessage {
    std::string caption;
    std::string text;
};
MissingRuntimeMessage missing_runtime_message(const std::string& language);

// What start-up reads from settings.json: the rules for BOMs, broken files (kept aside as
// settings.json.roto, or .roto.1, ... when taken), a missing `onboarded` key and an unknown
// `aiOutputRatio`. A file that is there but unreadable, not a small regular file or not UTF-8,
// or broken but not movable, is left alone, and `left_alone` (when given) says so.
Settings load_settings_at_start(const std::optional<std::string>& path, bool* left_alone = nullptr);

// Deletes the entries of `sessions` last written more than 86,400 seconds before `now`; a link
// there, or in place of the folder, is never followed.
void clean_old_sessions(const std::string& sessions_dir, std::chrono::system_clock::time_point now);

// Start-up's part of the data root: the root itself private, `sessions` and `recordings` real
// folders of this user (a file, FIFO or link in their place is moved aside as `<name>.roto`,
// another user's empty folder replaced), the old sessions and the previous run's `pins` and
// `collection` deleted. Fails when the root or one of the two folders cannot be had.
VoidRes prepare_data_root(const std::string& root, std::chrono::system_clock::time_point now);

// Removes the temporaries that writes cut short left in the folders the program writes its
// files to: the data root, the app data folder (none when empty) with the folders the program
// makes inside it, and the save folder; only those older than a day (see
// remove_stale_temporaries).
void remove_stale_temporaries_at_start(const std::string& data_root, const std::string& app_data_dir,
                                       const std::string& save_dir, std::chrono::system_clock::time_point now);

// What the toast says once start-up has dealt with the recordings an earlier run left unsaved:
// where the one recording went, or the save folder for several; when one could not be saved or
// its scratch not removed, where it stays (the next start tries again), and when one could not
// all be read, where it was kept aside. None when there were none.
std::optional<ToastNotice> recovery_notice(const std::vector<recording::RecoveredRecording>& found,
                                           const std::string& save_dir);
// Saves those recordings into the save folder (recordings/ in the data root), logs each one
// and shows the toast.
void recover_recordings_at_start(const std::string& data_root, const std::string& save_dir);

// Folders of this user: the data root and the app data folder; none when unresolvable.
std::optional<std::string> data_root_path();
std::optional<std::string> app_data_dir_path();

shell::Status setup_app(const std::vector<std::string>& argv);
void on_window_event(const shell::WindowEvent& ev);
void on_run_event(const shell::RunEvent& ev);
// A later launch's arguments, handed over by the single-instance guard (main thread).
void handle_second_instance(std::vector<std::string> args, std::string cwd);

// Asks the loop to exit with code 0; ends the process at once when the loop is gone.
void exit_app();

}  // namespace glimmora
