// The part of a monitor that windows may cover: the desktop's work area (the screen minus the
// panels and docks that reserve space), cut to the monitor.
#pragma once

#include <cstdint>
#include <optional>

namespace glimmora::platform {

// A rectangle in physical desktop pixels.
struct ScreenRect {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// The monitor cut to the desktop's work area. The whole monitor when no work area is known, or
// when the work area leaves nothing of this monitor (a panel cannot take a whole screen away).
ScreenRect monitor_work_area(const ScreenRect& monitor, const std::optional<ScreenRect>& desktop_work_area);

// The work area the window manager publishes for the current desktop; none when it publishes
// none or the display cannot be reached.
std::optional<ScreenRect> desktop_work_area();

}  // namespace glimmora::platform
