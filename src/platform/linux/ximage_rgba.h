// Pixels the X server handed over, in whatever layout its visual uses, as an opaque RGBA
// picture.
//
// Include after shell/shell.h: Xlib defines a Status macro.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

#include "encode/image.h"
#include "util/app_error.h"

namespace glimmora::platform {

// The image's red, green and blue masks say where each channel lies; alpha is always 255.
Res<RgbaImage> ximage_to_rgba(XImage* img);

// The top-left `w` × `h` of the same pixels as blue, green, red, 255 into `out`, which holds
// w × h × 4 bytes; false, `out` unspecified, for a layout it cannot read.
bool ximage_to_bgrx_into(XImage* img, std::uint32_t w, std::uint32_t h, std::uint8_t* out);

}  // namespace glimmora::platform
