/*
 * Answers the page commands that read, discard and measure sessions, and opens the editor window
 * on a given session. The handlers keep no session data themselves: they take arguments from the
 * call, ask the session store, and finish the call with a JSON text, null or a rejection. Opening
 * an editor first asks the older editor windows to close and then builds its replacement under a
 * fresh label. The commands work only after register_session_commands has entered them in the
 * command table.
 */
#include "app/session_commands.h"

#include <atomic>

#include "app/commands.h"
#include "app/state.h"
#include "app/windows.h"
#include "capture/sessions.h"
#include "shell/shell.h"
#include "util/json.h"

namespace glimmora {

namespace {

// Numbers the window labels. An old editor may still be closing when its successor is built, so a
// label is not reused within the process.
std::atomic<std::uint32_t> g_editor_counter{0};

// An unknown id rejects the call with that id in the error. Otherwise the record is written by
// hand as compact JSON, with json_quote escaping the two texts; the region's numbers need no
// quoting.
void session_info(const Call& c) {
    auto s = find_session(c.text("sessionId"));
    if (!s) return c.reject(AppError::unknown_session(c.text("sessionId")));
    const Rect& r = s->region;
    c.resolve_json("{\"id\":" + json_quote(s->id) + ",\"region\":{\"x\":" + std::to_string(r.x) +
                   ",\"y\":" + std::to_string(r.y) + ",\"width\":" + std::to_string(r.width) +
                   ",\"height\":" + std::to_string(r.height) + "},\"imagePath\":" + json_quote(s->image_path) + "}");
}

void discard(const Call& c) {
    discard_session(c.text("sessionId"));
    c.resolve_null();
}

void cache_stats(const Call& c) { c.resolve_json(cache_stats_json(measure_session_cache(app_state().data_root))); }

void clear_cache(const Call& c) {
    auto r = clear_session_cache(app_state().data_root);
    if (!r) {
        c.reject(r.error());
        return;
    }
    c.resolve_json(cache_stats_json(r.value()));
}

}  // namespace

VoidRes open_editor_window(const std::string& session_id) {
    // Each old editor's page hears the request, discards its own session and goes.
    for (const auto& label : shell::window_labels())
        if (is_editor_label(label)) (void)shell::Window(label).request_close();
    // fetch_add returns the value before the increment, so the first label is "editor-0" and the
    // next "editor-1".
    const std::uint32_t n = g_editor_counter.fetch_add(1);
    auto b = new_webview_window_builder("editor-" + std::to_string(n), "editor.html?session=" + session_id);
    // Its exports and large canvases must not hold back the small windows' pages.
    b.web_process.clear();
    b.title = "pavolkin · editor";
    b.width = 1080;
    b.height = 700;
    b.min_width = 760;
    b.min_height = 520;
    auto w = shell::build_window(b);
    if (!w) return AppError::shell(w.error().message);
    (void)w.value().set_min_size(760, 520);
    if (auto r = w.value().set_focus(); !r) return AppError::shell(r.error().message);
    return Ok{};
}

void register_session_commands() {
    register_commands({
        {"cache_stats", Launch::Async, false, false, {}, cache_stats},
        {"clear_cache", Launch::Async, false, false, {}, clear_cache},
        {"session_info", Launch::Async, false, false, {{"sessionId", ArgType::Text}}, session_info},
        {"discard_session", Launch::Async, false, false, {{"sessionId", ArgType::Text}}, discard},
    });
}

}  // namespace glimmora
