// Reading PNG files back into RGBA pictures (pinned captures copied to the clipboard).
#pragma once

#include <cstdint>
#include <vector>

#include "encode/image.h"
#include "util/app_error.h"

namespace glimmora {

// Any PNG colour type is converted to 8-bit RGBA; a file that is not a PNG, or whose header
// claims a picture beyond `limit` or more rows than its compressed data could inflate to, is an
// Image error (the last two with kUnsupportedImageSize, before any pixel is allocated).
Res<RgbaImage> decode_png(const std::vector<std::uint8_t>& bytes, const PixelLimit& limit);

}  // namespace glimmora
