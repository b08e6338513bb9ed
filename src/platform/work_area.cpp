#include "platform/work_area.h"

#include <algorithm>

namespace glimmora::platform {

ScreenRect monitor_work_area(const ScreenRect& monitor, const std::optional<ScreenRect>& work) {
    if (!work) return monitor;
    // 64 bits: a right or bottom edge may lie beyond the 32-bit range.
    const std::int64_t left = std::max<std::int64_t>(monitor.x, work->x);
    const std::int64_t top = std::max<std::int64_t>(monitor.y, work->y);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{monitor.x} + monitor.width,
                                                      std::int64_t{work->x} + work->width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{monitor.y} + monitor.height,
                                                       std::int64_t{work->y} + work->height);
    if (right <= left || bottom <= top) return monitor;
    // Inside the monitor, so every value fits its field.
    return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::uint32_t>(right - left),
            static_cast<std::uint32_t>(bottom - top)};
}

}  // namespace glimmora::platform
