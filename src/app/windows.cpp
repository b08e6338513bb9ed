/*
 * Turns the platform's monitor list into records, JSON and point lookups, and gathers the shared
 * steps for building, showing and notifying windows. Monitor lookups query the platform afresh on
 * each call, so nothing here goes stale when a screen is plugged in. Floating windows start from
 * the general web-view builder and override parts of it. Window calls whose failure is tolerable
 * have their result dropped; showing the settings window and the events with a payload report
 * theirs.
 */
#include "app/windows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "config/config_record.h"
#include "platform/platform.h"

namespace glimmora {

Res<std::vector<MonitorInfo>> list_monitors() {
    auto raw = platform::current().monitors();
    if (!raw) return AppError::msg(raw.error().display());
    std::vector<MonitorInfo> out;
    std::uint32_t i = 0;
    for (const auto& r : raw.value()) {
        // One unreadable monitor fails the whole list, whereas monitor_at_point skips it. The
        // message counts from 1, the id from 0.
        if (!r.x || !r.y || !r.width || !r.height)
            return AppError::msg("no se ha podido leer el modo de pantalla del monitor " + std::to_string(i + 1));
        MonitorInfo m;
        m.id = i;
        // A nameless first monitor gets id 0 and the label "Monitor 1".
        m.label = r.name ? *r.name : "Monitor " + std::to_string(i + 1);
        m.x = *r.x;
        m.y = *r.y;
        m.width = *r.width;
        m.height = *r.height;
        m.scale = r.scale.value_or(1.0f);
        m.is_primary = r.primary.value_or(false);
        out.push_back(std::move(m));
        ++i;
    }
    return out;
}

OrderedJson monitor_info_json(const MonitorInfo& m) {
    OrderedJson j = OrderedJson::object();
    j["id"] = m.id;
    j["label"] = m.label;
    j["x"] = m.x;
    j["y"] = m.y;
    j["width"] = m.width;
    j["height"] = m.height;
    // JSON has no form for NaN or infinity, so such a scale goes out as null.
    j["scale"] = std::isfinite(m.scale) ? OrderedJson(static_cast<double>(m.scale)) : OrderedJson(nullptr);
    j["isPrimary"] = m.is_primary;
    return j;
}

std::optional<MonitorBounds> monitor_at_point(std::int32_t px, std::int32_t py) {
    auto raw = platform::current().monitors();
    if (!raw) return std::nullopt;
    std::optional<MonitorBounds> first;
    for (const auto& r : raw.value()) {
        // The scale is required here too, because MonitorBounds has no way to say it is missing;
        // list_monitors falls back to 1.0 instead.
        if (!r.x || !r.y || !r.width || !r.height || !r.scale) continue;
        MonitorBounds b{static_cast<double>(*r.scale), *r.x, *r.y, static_cast<std::int32_t>(*r.width),
                        static_cast<std::int32_t>(*r.height)};
        if (!first) first = b;
        // The right and bottom edges are exclusive: a monitor at x 0 with width 1920 holds 0 to
        // 1919, and 1920 belongs to its neighbour. The sums are 64-bit so that an origin near the
        // 32-bit limit cannot overflow.
        if (px >= b.x && static_cast<std::int64_t>(px) < static_cast<std::int64_t>(b.x) + b.width && py >= b.y &&
            static_cast<std::int64_t>(py) < static_cast<std::int64_t>(b.y) + b.height)
            return b;
    }
    return first;
}

shell::DialogPlace dialog_on_monitor_of(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
    // Finds the middle of one axis, then clamps it to the 32-bit range monitor_at_point takes:
    // start 100 and length 301 give 250.
    const auto point = [](std::int64_t start, std::int64_t length) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(start + length / 2, INT32_MIN, INT32_MAX));
    };
    shell::DialogPlace place;
    if (auto m = monitor_at_point(point(x, width), point(y, height)))
        place.area = shell::MonitorRect{m->x, m->y, m->width, m->height, m->scale};
    return place;
}

shell::WindowBuilder new_webview_window_builder(const std::string& label, const std::string& page) {
    shell::WindowBuilder b;
    b.label = label;
    b.url = page;
    // No window of ours shows a blank frame: each comes on screen with its page painted in it.
    b.show_when_painted = true;
    b.web_process = kPagesWebProcess;
    return b;
}

// Sets visible to false on top of the paint rule, so the window has to be shown explicitly by its
// owner.
shell::WindowBuilder floating_window_builder(const std::string& label, const std::string& page) {
    auto b = new_webview_window_builder(label, page);
    b.title = "pavolkin";
    b.visible = false;
    b.decorations = false;
    b.resizable = false;
    b.always_on_top = true;
    b.skip_taskbar = true;
    return b;
}

void round_window_corners(const shell::Window& w) { (void)w.set_rounded_corners(8); }

bool set_exclude_from_capture(const shell::Window&, bool) { return false; }

void make_tool_window(const shell::Window& w) { (void)w.set_focusable(false); }

void focus_window(const shell::Window& w) { (void)w.set_focus(); }

void force_foreground(const shell::Window& w) {
    (void)w.show();
    (void)w.raise();
    (void)w.set_focus();
}

void emit_without_payload(const std::string& event) { (void)shell::emit(event, "null"); }

// The number travels as bare JSON, so sequence 7 is sent as 7 and not as a string.
VoidRes emit_popup_event(const std::string& event, std::uint64_t sequence) {
    if (auto r = shell::emit(event, std::to_string(sequence)); !r) return AppError::shell(r.error().message);
    return Ok{};
}

// Quoting turns the text into a JSON string; raw text containing quotes or line breaks would not
// be a valid payload.
VoidRes emit_string_event(const std::string& event, const std::string& text) {
    if (auto r = shell::emit(event, json_quote(text)); !r) return AppError::shell(r.error().message);
    return Ok{};
}

// A missing main window counts as success and emits nothing. Of the window calls, just a failing
// show() ends the work with an error; the event follows last, once the window has been shown and
// raised.
VoidRes show_settings_window() {
    auto w = shell::get_window("main");
    if (!w) return Ok{};
    round_window_corners(*w);
    if (auto r = w->show(); !r) return AppError::shell(r.error().message);
    (void)w->unminimize();
    focus_window(*w);
    force_foreground(*w);
    emit_without_payload("pavolkin://settings-shown");
    return Ok{};
}

}  // namespace glimmora
