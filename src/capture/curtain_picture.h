// The frozen picture as the capture page first shows it, for the curtain that stands in for the
// page until it has painted: the screen under the page's black veil of 45 %.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encode/image.h"

namespace glimmora {

// One channel under the veil, rounded as the page's renderer rounds it: the curtain and the
// page's first frame must not differ by a single step, or the hand-over shows.
constexpr std::uint8_t veiled_channel(std::uint8_t c) { return static_cast<std::uint8_t>((c * 141u) >> 8); }

// Writes `picture` under the veil as rows of blue, green, red and an unused byte, `stride`
// bytes apart.
void paint_veiled_bgrx(const RgbaImage& picture, std::uint8_t* rows, std::size_t stride);

}  // namespace glimmora
