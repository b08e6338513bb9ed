// One monitor's frozen picture, created once per capture and never changed; both buffers are
// shared so commands can answer from them without holding the frozen list's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/monitor_info.h"
#include "encode/image.h"

namespace glimmora {

struct FrozenScreen {
    MonitorInfo monitor;
    std::shared_ptr<const RgbaImage> pixels;
    std::shared_ptr<const std::vector<std::uint8_t>> png;
};

}  // namespace glimmora
