#include "app/ocr_results.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "app/commands.h"
#include "app/windows.h"
#include "platform/clipboard.h"
#include "util/json.h"
#include "util/uuid.h"

namespace glimmora {

namespace {

// Not part of the app state: it also proves that a caller is a live result window.
struct Store {
    std::mutex mu;
    std::map<std::string, std::string> texts;
};

Store& store() {
    static auto* s = new Store;
    return *s;
}

std::optional<std::string> stored_text(const std::string& label) {
    auto& s = store();
    std::lock_guard g(s.mu);
    auto it = s.texts.find(label);
    if (it == s.texts.end()) return std::nullopt;
    return it->second;
}

void ocr_result_text(const Call& c) {
    auto text = stored_text(c.caller_label());
    if (!text) return c.reject(AppError::msg(kOcrResultGone));
    c.resolve_json(json_quote(*text));
}

void ocr_result_copy(const Call& c) {
    if (!stored_text(c.caller_label())) return c.reject(AppError::msg(kOcrResultGone));
    // What the page shows now, edits and all; the stored text stays as first read.
    if (auto r = platform::set_clipboard_text(c.text("text")); !r) return c.reject(r.error());
    c.resolve_null();
}

}  // namespace

std::optional<std::string> take_ocr_text(const std::string& label) {
    auto& s = store();
    std::lock_guard g(s.mu);
    auto it = s.texts.find(label);
    if (it == s.texts.end()) return std::nullopt;
    std::string text = std::move(it->second);
    s.texts.erase(it);
    return text;
}

namespace {

// The start of a span of `size` inside [lo, lo + length), as near `want` as it can be; `lo`
// when the span is longer than the room.
std::int64_t fit(std::int64_t want, std::int64_t lo, std::int64_t length, std::int64_t size) {
    const std::int64_t hi = lo + length - size;
    return hi < lo ? lo : std::clamp(want, lo, hi);
}

std::int32_t to_i32(std::int64_t v) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

ResultPlacement ocr_result_placement(const platform::ScreenRect& pin, const platform::ScreenRect& work,
                                     std::uint32_t width, std::uint32_t height, std::uint32_t gap) {
    const std::int64_t left = pin.x, top = pin.y, right = left + pin.width, bottom = top + pin.height;
    const std::int64_t w = width, h = height, g = gap;
    struct Spot {
        std::int64_t x, y;
    };
    const auto inside = [&](std::int64_t x, std::int64_t y) {
        return Spot{fit(x, work.x, work.width, w), fit(y, work.y, work.height, h)};
    };
    const auto covered = [&](const Spot& s) {
        const std::int64_t across = std::min(right, s.x + w) - std::max(left, s.x);
        const std::int64_t down = std::min(bottom, s.y + h) - std::max(top, s.y);
        return across > 0 && down > 0 ? across * down : 0;
    };
    const Spot beside[] = {inside(right + g, top), inside(left - g - w, top), inside(left, bottom + g),
                           inside(left, top - g - h)};
    for (const Spot& s : beside)
        if (covered(s) == 0) return {to_i32(s.x), to_i32(s.y), false};
    // Wherever it goes it covers some of the pin: where it covers least. The middle of the
    // screen reads best, though, when it does as well, or when the window lies mostly over the
    // pin wherever it goes (a few pixels less are no reason to push it into a corner).
    const Spot* best = &beside[0];
    for (const Spot& s : beside)
        if (covered(s) < covered(*best)) best = &s;
    const Spot middle = inside(work.x + (std::int64_t{work.width} - w) / 2, work.y + (std::int64_t{work.height} - h) / 2);
    if (covered(middle) <= covered(*best) || covered(*best) * 2 > w * h) best = &middle;
    return {to_i32(best->x), to_i32(best->y), true};
}

namespace {

// Beside the pin on the pin's monitor. None when the pin is gone.
std::optional<ResultPlacement> placement_beside(const std::string& label, double logical_width,
                                                double logical_height) {
    auto pin = shell::get_window(label);
    if (!pin) return std::nullopt;
    auto position = pin->position();
    auto size = pin->size();
    if (!position || !size) return std::nullopt;
    // The new window gets the pin's scale: both are windows of this display.
    const auto pin_scale = pin->scale_factor();
    const double scale = pin_scale ? pin_scale.value() : 1.0;
    const platform::ScreenRect rect{position.value().x, position.value().y, size.value().width, size.value().height};
    const std::int64_t cx = std::int64_t{rect.x} + rect.width / 2, cy = std::int64_t{rect.y} + rect.height / 2;
    auto monitor = monitor_at_point(to_i32(cx), to_i32(cy));
    if (!monitor) return std::nullopt;
    const platform::ScreenRect screen{monitor->x, monitor->y, static_cast<std::uint32_t>(std::max(0, monitor->width)),
                                      static_cast<std::uint32_t>(std::max(0, monitor->height))};
    const auto pixels = [scale](double logical) { return static_cast<std::uint32_t>(std::lround(logical * scale)); };
    return ocr_result_placement(rect, platform::monitor_work_area(screen, platform::desktop_work_area()),
                                pixels(logical_width), pixels(logical_height), pixels(12));
}

}  // namespace

VoidRes open_ocr_result_window(const std::string& text, const std::string& source_label) {
    auto uuid = uuid_v4_hyphenated();
    if (!uuid) return uuid.error();
    const std::string label = "ocr-result-" + uuid.value();
    {
        auto& s = store();
        std::lock_guard g(s.mu);
        s.texts.insert_or_assign(label, text);
    }
    auto b = new_webview_window_builder(label, "ocr-result.html");
    b.title = "Glimmora";
    b.width = 620;
    b.height = 520;
    b.min_width = 420;
    b.min_height = 300;
    b.resizable = true;
    b.visible = true;
    b.decorations = false;
    b.skip_taskbar = false;
    // The window the text came from is always on top: centred, the result could open beneath it.
    if (auto place = source_label.empty() ? std::nullopt : placement_beside(source_label, b.width, b.height)) {
        b.position = std::make_pair(place->x, place->y);
        if (place->over_pin) b.transient_for = source_label;
    } else {
        b.center = true;
    }
    auto w = shell::build_window(b);
    if (!w) {
        take_ocr_text(label);
        return AppError::shell(w.error().message);
    }
    round_window_corners(w.value());
    return Ok{};
}

void on_ocr_window_event(const shell::WindowEvent& ev) {
    if (ev.kind == shell::WindowEvent::Kind::Destroyed && ev.label.rfind("ocr-result-", 0) == 0)
        take_ocr_text(ev.label);
}

void register_ocr_result_commands() {
    register_commands({
        {"ocr_result_text", Launch::Sync, true, false, {}, ocr_result_text},
        {"ocr_result_copy", Launch::Sync, true, false, {{"text", ArgType::Text}}, ocr_result_copy},
    });
}

}  // namespace glimmora
