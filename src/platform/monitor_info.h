// One attached monitor as the application and its pages see it.
#pragma once

#include <cstdint>
#include <string>

namespace glimmora {

struct MonitorInfo {
    std::uint32_t id = 0;  // index in enumeration order; names the overlay window
    std::string label;
    std::int32_t x = 0, y = 0;  // physical desktop pixels
    std::uint32_t width = 0, height = 0;
    float scale = 1.0f;
    bool is_primary = false;

    bool contains(std::int64_t px, std::int64_t py) const {
        return px >= x && px < static_cast<std::int64_t>(x) + width && py >= y &&
               py < static_cast<std::int64_t>(y) + height;
    }
};

}  // namespace glimmora
