// Rows of seeded noise in the scrolling capture's frame layout (blue, green, red, 255): any
// wrong shift, dropped or repeated row shows in a byte-for-byte comparison.
#pragma once

#include <cstdint>
#include <vector>

#include "scroll_capture/scroll_stitch.h"

namespace glimmora::fakes {

struct NoiseRows {
    std::uint64_t width;
    std::vector<std::uint8_t> pixels;

    NoiseRows(std::uint64_t w, std::uint64_t rows, std::uint64_t seed) : width(w), pixels(w * rows * 4) {
        std::uint64_t state = seed * 0x9e3779b97f4a7c15ull + 1;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            pixels[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(state >> 24);
        }
    }
    const std::uint8_t* row(std::uint64_t y) const { return pixels.data() + y * width * 4; }
    std::vector<std::uint8_t> rows(std::uint64_t from, std::uint64_t to) const { return {row(from), row(to)}; }
    // What the region shows with the content scrolled so that row `top` is at its top.
    ScrollFrame frame(std::uint64_t top, std::uint64_t h) const { return {width, h, rows(top, top + h)}; }
};

}  // namespace glimmora::fakes
