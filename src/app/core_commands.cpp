// The page commands of settings, start-up and the popups' ready checks.
#include "app/app.h"
#include "app/autostart.h"
#include "app/commands.h"
#include "app/state.h"
#include "app/timing.h"
#include "app/tray.h"
#include "app/overlays.h"
#include "app/popups.h"
#include "app/windows.h"

namespace glimmora {

namespace {

void get_settings(const Call& c) { c.resolve_json(settings_json(app_state().settings_copy())); }

void set_settings(const Call& c) {
    auto& st = app_state();
    const Settings received = c.settings("settings");
    // Filled inside the callback, so it holds the very record this update replaces; the
    // comparisons further down then see what really changed.
    Settings old;
    auto r = update_settings(st, [&](Settings& s) {
        old = s;
        Settings next = received;
        // A page may hold a stale copy: the ratio and the key-takeover state change only
        // through their own commands, so the stored values win.
        next.ai_output_ratio = s.ai_output_ratio;
        next.print_screen_capture = s.print_screen_capture;
        next.take_win_shift_s = s.take_win_shift_s;
        next.snipping_key_restore = s.snipping_key_restore;
        next.disabled_hotkeys_restore = s.disabled_hotkeys_restore;
        s = next;
    });
    if (!r) {
        c.reject(r.error());
        return;
    }
    // The argument may be absent, so has() is asked before boolean(). A retry registers the
    // shortcuts again even when capture_shortcut is unchanged, and the outcome is dropped: a
    // shortcut that cannot be registered does not reject the save.
    const bool retry = c.has("retryShortcuts") && c.boolean("retryShortcuts");
    if (retry || r.value().capture_shortcut != old.capture_shortcut) (void)register_hotkeys();
    // The record stays stored and saved when the login entry cannot follow it; the page shows why.
    if (r.value().start_with_windows != old.start_with_windows) {
        if (auto w = write_autostart(r.value().start_with_windows); !w) {
            c.reject(w.error());
            return;
        }
    }
    c.resolve_json(settings_json(r.value()));
}

void set_capture_flow(const Call& c) {
    const std::string flow = c.text("flow");
    // Assigns one field of the stored record and leaves the others as they are, so this page needs
    // no copy of the whole settings.
    auto r = update_settings(app_state(), [&](Settings& s) { s.capture_flow = flow; }, /*keep_on_failure=*/true);
    if (!r) {
        c.reject(r.error());
        return;
    }
    c.resolve_null();
}

// WebKitGTK has no backdrop material; the settings page keeps its opaque look when told so.
void set_settings_material(const Call& c) { c.resolve_json("false"); }

void quit_app(const Call& c) {
    exit_app();
    c.resolve_null();
}

void open_settings(const Call& c) {
    // Comes before the window is shown, so the overlays are parked even when the call ends in a
    // rejection.
    park_overlays();
    if (auto r = show_settings_window(); !r) {
        c.reject(r.error());
        return;
    }
    c.resolve_null();
}

void crono_marca(const Call& c) {
    log_timing(c.text("etapa"));
    c.resolve_null();
}

// Body shared by both ready commands: State picks the popup state to look in, label is the one
// window allowed to ask, and refusal is the text for any other caller. The answer is the current
// id as a bare JSON number, such as 7, or null when there is none.
template <class State>
void popup_ready(const Call& c, const char* label, const char* refusal) {
    if (c.caller_label() != label) {
        c.reject(AppError::msg(refusal));
        return;
    }
    auto& s = shell::states().get<State>();
    std::optional<std::uint64_t> cur;
    {
        // Held just for the copy; the reply is made after the lock is released.
        std::lock_guard<std::mutex> g(s.mu);
        cur = s.current;
    }
    c.resolve_json(cur ? std::to_string(*cur) : "null");
}

}  // namespace

void register_core_commands() {
    // The argument names in a row must match the strings its handler asks the Call for, such as
    // "flow" in set_capture_flow. A popup's label is written here too and must equal the label its
    // window was created with, or popup_ready refuses it.
    register_commands({
        {"get_settings", Launch::Async, false, true, {}, get_settings},
        {"set_settings", Launch::Async, false, false,
         {{"settings", ArgType::Settings}, {"retryShortcuts", ArgType::Bool, true}}, set_settings},
        {"set_capture_flow", Launch::Async, false, false, {{"flow", ArgType::Flow}}, set_capture_flow},
        {"set_settings_material", Launch::Sync, true, false,
         {{"enabled", ArgType::Bool}, {"dark", ArgType::Bool}}, set_settings_material},
        {"quit_app", Launch::Async, false, false, {}, quit_app},
        {"open_settings", Launch::Async, false, false, {}, open_settings},
        {"crono_marca", Launch::Async, false, false, {{"etapa", ArgType::Text}}, crono_marca},
        {"completion_toast_ready", Launch::Sync, true, false, {},
         [](const Call& c) { popup_ready<CompletionToasts>(c, "completion-toast", kCompletionToastRefusal); }},
        {"submission_feedback_ready", Launch::Sync, true, false, {},
         [](const Call& c) {
             popup_ready<SubmissionFeedbacks>(c, "submission-feedback", kSubmissionFeedbackRefusal);
         }},
    });
}

}  // namespace glimmora
