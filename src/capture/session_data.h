// One editor session as the process keeps it: a folder under the data root's `sessions`
// holding the picture and its description.
#pragma once

#include <cstdint>
#include <string>

#include "capture/rect.h"

namespace glimmora {

struct SessionData {
    std::string id;
    std::string dir;
    Rect region;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string image_path;
};

}  // namespace glimmora
