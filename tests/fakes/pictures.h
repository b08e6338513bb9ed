// Small pictures the tests build: one colour everywhere.
#pragma once

#include <cstdint>

#include "encode/image.h"

namespace glimmora::fakes {

inline RgbaImage filled(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                        std::uint8_t a = 255) {
    RgbaImage img(w, h);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        img.pixels[i] = r;
        img.pixels[i + 1] = g;
        img.pixels[i + 2] = b;
        img.pixels[i + 3] = a;
    }
    return img;
}

}  // namespace glimmora::fakes
