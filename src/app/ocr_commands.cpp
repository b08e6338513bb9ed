/*
 * Shows recognised text in a window of its own and serves that window's page.
 * open_ocr_result_window stores the text under a fresh window label, and the page's commands find
 * it again through the label of the calling window, so no identifier has to be passed to the page.
 * A window opened from a pin is placed by placement_beside; otherwise it is centred.
 */
#include "app/ocr_commands.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "app/commands.h"
#include "app/windows.h"
#include "capture/ocr_results.h"
#include "encode/saturate.h"
#include "platform/clipboard.h"
#include "shell/shell.h"
#include "util/json.h"
#include "util/uuid.h"

namespace glimmora {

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
    // The pin's centre decides which monitor counts when it straddles two. The sum is made in 64
    // bits and clamped afterwards, so extreme positions cannot overflow.
    const std::int64_t cx = std::int64_t{rect.x} + rect.width / 2, cy = std::int64_t{rect.y} + rect.height / 2;
    auto monitor = monitor_at_point(clamp_to_i32(cx), clamp_to_i32(cy));
    if (!monitor) return std::nullopt;
    // A negative size would turn into a huge unsigned number, so it is raised to zero first.
    const platform::ScreenRect screen{monitor->x, monitor->y, static_cast<std::uint32_t>(std::max(0, monitor->width)),
                                      static_cast<std::uint32_t>(std::max(0, monitor->height))};
    // The builder's sizes are logical while the screen rectangles are in pixels: at scale 1.5 a
    // width of 620 becomes 930 and the 12 becomes 18.
    const auto pixels = [scale](double logical) { return static_cast<std::uint32_t>(std::lround(logical * scale)); };
    return ocr_result_placement(rect, platform::monitor_work_area(screen, platform::desktop_work_area()),
                                pixels(logical_width), pixels(logical_height), pixels(12));
}

void ocr_result_text(const Call& c) {
    auto text = stored_ocr_text(c.caller_label());
    if (!text) return c.reject(AppError::msg(kOcrResultGone));
    c.resolve_json(json_quote(*text));
}

void ocr_result_copy(const Call& c) {
    // The stored text serves only as a check that this window still has a result; its content is
    // not what gets copied.
    if (!stored_ocr_text(c.caller_label())) return c.reject(AppError::msg(kOcrResultGone));
    // What the page shows now, edits and all; the stored text stays as first read.
    if (auto r = platform::set_clipboard_text(c.text("text")); !r) return c.reject(r.error());
    c.resolve_null();
}

}  // namespace

VoidRes open_ocr_result_window(const std::string& text, const std::string& source_label) {
    auto uuid = uuid_v4_hyphenated();
    if (!uuid) return uuid.error();
    const std::string label = "ocr-result-" + uuid.value();
    // Stored before the window is built, because the page may ask for its text as soon as it
    // loads.
    keep_ocr_text(label, text);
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
        // Reached without a source label and also when the pin, its geometry or its monitor could
        // not be found, so a lost pin does not stop the result from opening.
        b.center = true;
    }
    auto w = shell::build_window(b);
    if (!w) {
        // With no window, nothing would ask for the text under this label, so it is taken back out
        // of the store.
        take_ocr_text(label);
        return AppError::shell(w.error().message);
    }
    round_window_corners(w.value());
    return Ok{};
}

void register_ocr_result_commands() {
    register_commands({
        {"ocr_result_text", Launch::Sync, true, false, {}, ocr_result_text},
        {"ocr_result_copy", Launch::Sync, true, false, {{"text", ArgType::Text}}, ocr_result_copy},
    });
}

}  // namespace glimmora
