/*
 * Joins the collection to the application: it builds the toolbar window, fills in the hooks
 * through which the collection reaches application state, and registers the page commands that
 * drive it. A page call lands in one of the command bodies, which calls collection() and answers
 * with its JSON text, null or its error. The hooks have to be installed before the collection
 * needs a folder, a crop or a window. They look up app_state() when they run, not when they are
 * installed.
 */
#include "app/collection_commands.h"

#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "app/commands.h"
#include "app/overlays.h"
#include "app/popups.h"
#include "app/state.h"
#include "app/windows.h"
#include "capture/collection.h"
#include "capture/crop.h"
#include "encode/png.h"
#include "encode/saturate.h"

namespace glimmora {

namespace {

constexpr double kToolbarWidth = 540, kToolbarHeight = 88;

std::mutex g_window_mu;

}  // namespace

VoidRes ensure_collection_window() {
    // Two first users at once (a scrolling capture and the overlay) build one window.
    std::lock_guard<std::mutex> g(g_window_mu);
    // An existing window counts as success and is left untouched, so callers may ask again freely.
    if (shell::get_window("collection")) return Ok{};
    auto b = floating_window_builder("collection", "collection.html");
    b.title = "Glimmora · 多图整理";
    b.width = kToolbarWidth;
    b.height = kToolbarHeight;
    b.transparent = true;
    b.shadow = true;
    b.focus = false;
    // Managed, so that the window manager carries out the page's drags and keeps it above.
    b.type_hint = shell::WindowTypeHint::Utility;
    // The toolbar's size is multiplied by the monitor's scale before centring, because it is
    // subtracted from the monitor's own width and height. For a 1920x1080 monitor at 0,0 with
    // scale 2, the width is 1080 and the height 176, giving position 420,452; with scale 1 it is
    // 690,496. A scale of zero or less is taken as 1.
    if (auto monitors = list_monitors(); monitors) {
        if (auto i = primary_monitor_index(monitors.value())) {
            const MonitorInfo& m = monitors.value()[*i];
            const double scale = m.scale > 0 ? m.scale : 1.0;
            const double w = kToolbarWidth * scale, h = kToolbarHeight * scale;
            b.position = std::make_pair(
                round_to_i32(static_cast<float>(m.x + (static_cast<double>(m.width) - w) / 2)),
                round_to_i32(static_cast<float>(m.y + (static_cast<double>(m.height) - h) / 2)));
        }
    }
    // Without a monitor list or a primary monitor there is no position, and centring is left to
    // the window builder.
    if (!b.position) b.center = true;
    auto w = shell::build_window(b);
    // A failed build returns here, before any call that needs the window.
    if (!w.ok()) return AppError::shell(w.error().message);
    round_window_corners(w.value());
    make_tool_window(w.value());
    (void)set_exclude_from_capture(w.value(), true);
    return Ok{};
}

void install_app_collection_hooks() {
    CollectionHooks h;
    h.folder = [] { return app_state().data_root + "/collection"; };
    h.crop = [](const Rect& region) -> Res<RgbaImage> {
        auto& st = app_state();
        // The shared lock is held through the whole crop, so a writer of frozen_mu cannot change
        // the screens while they are read; other readers may go on.
        std::shared_lock g(st.frozen_mu);
        return crop_frozen_region(st.frozen, region);
    };
    h.write_png = [](const std::string& path, const RgbaImage& image) {
        return write_png_file(path, image, image.width, image.height);
    };
    h.store_last_region = [](const Rect& region) {
        auto& st = app_state();
        std::unique_lock g(st.last_region_mu);
        st.last_region = region;
    };
    h.last_region = []() -> std::optional<Rect> {
        auto& st = app_state();
        std::shared_lock g(st.last_region_mu);
        return st.last_region;
    };
    h.publish = publish_collection_status;
    h.park_overlays = park_overlays;
    h.ensure_window = ensure_collection_window;
    h.open_capture_overlay = [] { return open_capture_overlay(); };
    h.submission_feedback = [](std::optional<std::pair<double, double>> anchor) {
        dispatch_submission_feedback(anchor);
    };
    install_collection_hooks(std::move(h));
}

VoidRes add_scroll_result_to_collection(const RgbaImage& image) { return collection().add_scroll_result(image); }

void on_collection_window_event(const shell::WindowEvent& ev) {
    // A null prevent pointer means the close cannot be held back, so the event is ignored like one
    // from another window.
    if (ev.label != "collection" || ev.kind != shell::WindowEvent::Kind::CloseRequested || !ev.prevent) return;
    *ev.prevent = true;
    // Leaving waits for a picture being written; the main thread never does.
    shell::spawn([] { collection().exit(); });
}

void register_collection_commands() {
    register_commands({
        {"collection_begin", Launch::Async, false, false, {},
         [](const Call& c) { c.answer(collection().begin()); }},
        {"collection_ready", Launch::Async, false, false, {},
         [](const Call& c) {
             collection().ready();
             c.resolve_null();
         }},
        {"collection_next", Launch::Async, false, false,
         {{"region", ArgType::Rect}, {"annotations", ArgType::Annotations}},
         [](const Call& c) { c.answer(collection().next(c.rect("region"), c.annotations("annotations"))); }},
        {"collection_exit", Launch::Async, false, false, {},
         [](const Call& c) {
             collection().exit();
             c.resolve_null();
         }},
        {"collection_resume", Launch::Async, false, false, {},
         [](const Call& c) {
             // Success answers null and failure the error, so the page gets one answer on either
             // path.
             if (auto r = collection().resume(); !r) return c.reject(r.error());
             c.resolve_null();
         }},
        {"collection_status", Launch::Sync, false, false, {},
         [](const Call& c) { c.resolve_json(collection().status()); }},
    });
}

}  // namespace glimmora
