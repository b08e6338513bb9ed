// Pixels the X server handed over, in whatever layout its visual uses, as an opaque RGBA
// picture.
//
// Include after shell/shell.h: Xlib defines a Status macro.
#pragma once

#include <X11/Xlib.h>

#include "encode/image.h"
#include "util/app_error.h"

namespace glimmora::platform {

// The image's red, green and blue masks say where each channel lies; alpha is always 255.
Res<RgbaImage> ximage_to_rgba(XImage* img);

}  // namespace glimmora::platform
