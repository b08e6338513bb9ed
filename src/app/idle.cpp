/*
 * Decides whether the program can end now by putting a series of questions to an IdleProbe and
 * stopping at the first busy answer. app_is_idle fills the probe from the running program, and
 * app_is_idle_with holds the decision itself, so the rules can be run against made-up answers.
 * Windows are judged by window_busy, which for capture overlays goes on to compare rectangles with
 * meets.
 */
#include "app/idle.h"

#include <mutex>

#include "ai/task_store.h"
#include "app/neighbours.h"
#include "app/state.h"
#include "app/windows.h"
#include "capture/collection.h"
#include "scroll_capture/scroll_flags.h"
#include "shell/shell.h"

namespace glimmora {

namespace {

constexpr char kOverlayPrefix[] = "overlay-";

// In 64 bits a position plus a 32-bit size cannot overflow, so the plain sums are exact.
bool meets(const IdleRect& a, const IdleRect& b) {
    // An empty rectangle covers nothing. Without this test one lying inside another would still
    // pass the comparisons below.
    if (a.width == 0 || a.height == 0 || b.width == 0 || b.height == 0) return false;
    const auto right = [](const IdleRect& r) { return r.x + static_cast<std::int64_t>(r.width); };
    const auto bottom = [](const IdleRect& r) { return r.y + static_cast<std::int64_t>(r.height); };
    // Strict comparisons, so edges that only touch do not meet: an overlay at x = 1920 is off a
    // monitor spanning 0 to 1920.
    return a.x < right(b) && b.x < right(a) && a.y < bottom(b) && b.y < bottom(a);
}

bool window_busy(const IdleProbe& p, const std::string& label) {
    // These two never hold the program back, even while visible.
    if (label == "main" || label == "tray-menu") return false;
    if (!p.window_visible(label).value_or(true)) return false;
    // A capture overlay is parked off every monitor between captures: only one on a monitor is in use.
    if (label.rfind(kOverlayPrefix, 0) != 0) return true;
    const auto rect = p.window_rect(label);
    const auto monitors = p.monitors();
    // Without both the overlay's place and the monitors it cannot be shown to be parked, so it
    // counts as in use.
    if (!rect || !monitors) return true;
    for (const IdleRect& m : *monitors)
        if (meets(*rect, m)) return true;
    return false;
}

}  // namespace

bool app_is_idle_with(const IdleProbe& p) {
    if (p.recording_active() || p.scroll_active() || p.overlay_opening() || p.collection_active()) return false;
    for (const std::string& label : p.window_labels())
        if (window_busy(p, label)) return false;
    const auto processing = p.ai_task_processing();
    // A task list that could not be read gives false here, the same as a task in progress.
    return processing.has_value() && !*processing;
}

bool app_is_idle() {
    // The questions must be set before the call at the end: an empty std::function throws when it
    // is reached.
    IdleProbe p;
    p.recording_active = [] { return recording_session_active(); };
    p.scroll_active = [] { return scroll_active.load(); };
    p.overlay_opening = [] { return app_state().overlay_opening->load(); };
    p.collection_active = [] { return collection_active(); };
    p.window_labels = [] { return shell::window_labels(); };
    // A popup painted out of sight at start (submission feedback, countdown) is mapped but
    // unseen: counting it would hold back every installation at start.
    p.window_visible = [](const std::string& label) -> std::optional<bool> {
        auto v = shell::Window(label).shown_to_user();
        if (!v) return std::nullopt;
        return v.value();
    };
    p.window_rect = [](const std::string& label) -> std::optional<IdleRect> {
        const shell::Window w(label);
        auto at = w.position();
        auto size = w.size();
        if (!at || !size) return std::nullopt;
        return IdleRect{at.value().x, at.value().y, size.value().width, size.value().height};
    };
    p.monitors = []() -> std::optional<std::vector<IdleRect>> {
        auto list = list_monitors();
        if (!list) return std::nullopt;
        std::vector<IdleRect> out;
        for (const MonitorInfo& m : list.value()) out.push_back({m.x, m.y, m.width, m.height});
        return out;
    };
    p.ai_task_processing = []() -> std::optional<bool> {
        auto tasks = load_ai_tasks_locked(app_state().app_data_dir);
        if (!tasks) return std::nullopt;
        for (const AiTask& t : tasks.value())
            if (t.status == "processing") return true;
        return false;
    };
    return app_is_idle_with(p);
}

}  // namespace glimmora
