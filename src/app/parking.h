// Where overlay windows wait between captures: just outside the desktop, beside their own
// monitor when possible. Depends on nothing but the monitor record.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/monitor_info.h"

namespace glimmora {

struct ParkingPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const ParkingPoint&) const = default;
};

struct DesktopBox {
    std::int64_t x = 0, y = 0, width = 0, height = 0;
};

// The listed monitor with the least squared gap to `box` (0 when they touch or overlap); ties
// go to the earlier monitor. Null for an empty list.
const MonitorInfo* nearest_monitor(const DesktopBox& box, const std::vector<MonitorInfo>& monitors);

// 100 px outside the desktop above, left of, below or right of `monitor`, the first of those
// nearest to the monitor itself, else to a monitor of the same scale, else above.
ParkingPoint parking_position(const MonitorInfo& monitor, const std::vector<MonitorInfo>& monitors);

// For an overlay whose monitor is gone: above and left of everything the display still shows.
ParkingPoint orphan_parking_position(const std::vector<DesktopBox>& screens);

}  // namespace glimmora
