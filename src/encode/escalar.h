// Separable resizing: Lanczos3 for the PNG and JPEG writers' "other size" path, Catmull-Rom for
// enlarging small text before it is read.
#pragma once

#include <cstdint>

#include "encode/image.h"

namespace glimmora {

// Separable Lanczos3 (a = 3); the kernel is stretched by the reduction factor when shrinking so
// every source pixel is weighed. Colours are filtered premultiplied by alpha, so fully transparent
// pixels lend no colour to their neighbours; samples beyond the border repeat the edge pixel.
// Results are rounded and clamped to 0..255, and a pixel whose alpha rounds to 0 comes out as
// (0, 0, 0, 0). A target side of 0 gives an empty picture; a source without pixels gives a
// transparent one. Rows are computed in parallel.
RgbaImage resize_lanczos3(const RgbaImage& src, std::uint32_t width, std::uint32_t height);

// The same resampler with the Catmull-Rom cubic (a = -0.5, radius 2) in place of Lanczos3; its
// overshoot at edges is clamped to 0..255 like Lanczos3's.
RgbaImage resize_catmull_rom(const RgbaImage& src, std::uint32_t width, std::uint32_t height);

// Rows [first_row, first_row + rows) of resize_catmull_rom(src, width, height), pixel for pixel,
// computed from the source rows they reach alone; rows past the result's height are left out.
RgbaImage resize_catmull_rom_rows(const RgbaImage& src, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t first_row, std::uint32_t rows);

}  // namespace glimmora
