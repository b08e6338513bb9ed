// The program's 16 x 16 default window icon: blue corner brackets around a white letter.
#pragma once

#include <cstdint>
#include <span>

#include "encode/image.h"

namespace glimmora {

// RGBA rows, top to bottom: 1,024 bytes of static data in the program image.
std::span<const std::uint8_t> default_window_icon_pixels();

// The same pixels as an image, for the places that take one (the tray).
const RgbaImage& default_window_icon();

}  // namespace glimmora
