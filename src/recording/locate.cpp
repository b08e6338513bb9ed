#include <algorithm>
#include <limits>

#include "recording/engine.h"

namespace glimmora::recording {

std::variant<RegionMonitor, std::string> locate_region_monitor(
    const Region& region, const Res<std::vector<platform::RawMonitor>>& monitors) {
    const std::int64_t left = region.x, top = region.y;
    const std::int64_t right = left + region.width, bottom = top + region.height;
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    if (right > kMax || bottom > kMax) return std::string("选区超出范围");

    if (!monitors.ok()) return std::string("无法读取录屏屏幕信息");
    // A monitor whose name or geometry is missing could be the one holding the region, so no
    // choice among the others can be trusted.
    for (const platform::RawMonitor& m : monitors.value())
        if (!m.name || !m.x || !m.y || !m.width || !m.height) return std::string("无法读取录屏屏幕信息");

    const platform::RawMonitor* best = nullptr;
    std::int64_t best_area = 0;
    for (const platform::RawMonitor& m : monitors.value()) {
        const std::int64_t ml = *m.x, mt = *m.y;
        const std::int64_t mr = ml + *m.width, mb = mt + *m.height;
        const std::int64_t w = std::min(right, mr) - std::max(left, ml);
        const std::int64_t h = std::min(bottom, mb) - std::max(top, mt);
        if (w <= 0 || h <= 0) continue;
        // The first in enumeration order wins a tie, so the choice is stable between calls.
        if (w * h > best_area) {
            best_area = w * h;
            best = &m;
        }
    }
    if (!best) return std::string("未找到录屏区域所在屏幕");

    const std::int64_t ml = *best->x, mt = *best->y;
    if (left < ml || top < mt || right > ml + *best->width || bottom > mt + *best->height)
        return std::string("录屏选区需要位于同一块屏幕内");

    RegionMonitor found;
    found.name = *best->name;
    found.left = *best->x;
    found.top = *best->y;
    found.width = *best->width;
    found.height = *best->height;
    found.offset_x = static_cast<std::int32_t>(left - ml);
    found.offset_y = static_cast<std::int32_t>(top - mt);
    return found;
}

}  // namespace glimmora::recording
