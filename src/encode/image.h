// An RGBA picture as every part of the core passes it: 8 bits per channel in the order
// R, G, B, A, rows top to bottom, no row padding.
#pragma once

#include <cstdint>
#include <vector>

#include "util/memory.h"

namespace glimmora {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

    RgbaImage() = default;
    RgbaImage(std::uint32_t w, std::uint32_t h)
        : width(w), height(h), pixels(zeroed_bytes(static_cast<std::size_t>(w) * h * 4)) {}
    std::uint8_t* at(std::uint32_t x, std::uint32_t y) {
        return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
};

}  // namespace glimmora
