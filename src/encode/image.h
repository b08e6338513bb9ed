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

// The largest picture a decoder may make, set by each caller for what it reads: the sides and
// the pixel count of the file's header are checked against it before any pixel is allocated,
// so a small file claiming a huge picture costs nothing.
struct PixelLimit {
    std::uint32_t max_side = 0;
    std::uint64_t max_pixels = 0;

    bool admits(std::uint32_t width, std::uint32_t height) const {
        return width > 0 && height > 0 && width <= max_side && height <= max_side &&
               std::uint64_t{width} * height <= max_pixels;
    }
};

// The Image error's detail for a picture beyond the decoder's limit.
inline constexpr const char* kUnsupportedImageSize = "tamaño de imagen no admitido";

// The largest picture the program keeps or exports (captures, pins, an export's canvas).
inline constexpr PixelLimit kPictureLimit{1u << 20, std::uint64_t{1} << 28};

}  // namespace glimmora
