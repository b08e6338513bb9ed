// Uncompressed bitmap forms of an RGBA picture: the overlay's fallback picture and the
// clipboard's bitmap form.
#pragma once

#include <cstdint>
#include <vector>

#include "encode/image.h"

namespace glimmora {

// A complete 32-bit bitmap file, rows bottom-up, pixels B, G, R, A, alpha kept.
std::vector<std::uint8_t> freeze_bmp(const RgbaImage& image);

// A packed 24-bit device-independent bitmap (information header + rows, no file header),
// composited over white since the form has no alpha.
std::vector<std::uint8_t> dib_24(const RgbaImage& image);

// The bitmap file whose body is `dib`: what the clipboard offers as image/bmp.
std::vector<std::uint8_t> bmp_file_from_dib(const std::vector<std::uint8_t>& dib);

}  // namespace glimmora
