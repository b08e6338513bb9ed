// JPEG through libjpeg-turbo: the export's baseline writer and the reader that takes written
// files back. libjpeg's own error handler would end the process; every failure here is an Image
// error instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "encode/image.h"
#include "util/app_error.h"

namespace glimmora {

// libjpeg-turbo's largest side (its own limit, below what the format could hold).
inline constexpr std::uint32_t kJpegMaxSide = 65500;

// A baseline JPEG of the picture's colour channels (alpha is ignored: callers flatten first),
// `quality` 1..100.
Res<std::vector<std::uint8_t>> encode_jpeg(const RgbaImage& picture, int quality);

// Any JPEG the library reads, as 8-bit RGBA with alpha 255; one whose header claims a picture
// beyond `limit` is an Image error.
Res<RgbaImage> decode_jpeg(const std::vector<std::uint8_t>& bytes, const PixelLimit& limit);

// Whether the bytes begin with PNG's signature.
bool is_png(const std::vector<std::uint8_t>& bytes);

// PNG or JPEG, told apart by the bytes themselves, within `limit`; anything else is an Image error.
Res<RgbaImage> decode_image(const std::vector<std::uint8_t>& bytes, const PixelLimit& limit);

// The export's JPEG file: resized with Lanczos3 when (width, height) differs from the picture,
// flattened onto white, encoded, and written atomically (write_file_atomic, mode 0644), missing
// parent folders created. A side of 0 or above kJpegMaxSide is an
// Image error and writes nothing.
VoidRes write_jpeg_file(const RgbaImage& picture, const std::string& path, std::uint32_t width,
                        std::uint32_t height, int quality);

}  // namespace glimmora
