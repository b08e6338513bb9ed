// A deterministic stand-in for a desktop screenshot: flat window chrome, dense dark-on-light
// text strokes with antialiased edges, a colour gradient and a photo-like noisy area. Its mix of
// long runs and busy detail is what makes the PNG encoders' speed representative.
#pragma once

#include <algorithm>
#include <cstdint>

#include "encode/image.h"

namespace glimmora::bench {

inline RgbaImage screenshot_picture(std::uint32_t w, std::uint32_t h) {
    RgbaImage img(w, h);
    std::uint32_t seed = 0x9e3779b9u;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    auto fill = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, std::uint8_t r,
                    std::uint8_t g, std::uint8_t b) {
        for (std::uint32_t y = y0; y < std::min(y1, h); ++y)
            for (std::uint32_t x = x0; x < std::min(x1, w); ++x) {
                std::uint8_t* p = img.at(x, y);
                p[0] = r; p[1] = g; p[2] = b; p[3] = 255;
            }
    };
    // Desktop, a dark side bar, a title bar and a white document area.
    fill(0, 0, w, h, 236, 239, 244);
    fill(0, 0, w / 6, h, 32, 36, 44);
    fill(w / 6, 0, w, h / 30, 250, 250, 250);
    fill(w / 6 + 40, h / 30 + 40, w * 2 / 3, h - 40, 255, 255, 255);

    // Text lines: glyph-sized dark blocks with one-pixel grey edges, gaps between words.
    const std::uint32_t line_h = std::max<std::uint32_t>(h / 80, 8);
    for (std::uint32_t y = h / 30 + 60; y + line_h < h - 60; y += line_h * 2) {
        std::uint32_t x = w / 6 + 70;
        while (x + 20 < w * 2 / 3 - 30) {
            const std::uint32_t word = 3 + next() % 9;
            for (std::uint32_t k = 0; k < word && x + 12 < w * 2 / 3 - 30; ++k) {
                const std::uint32_t gw = 4 + next() % 7;
                const std::uint32_t top = y + next() % 4;
                fill(x, top, x + gw, y + line_h, 40, 40, 48);
                fill(x + gw, top, x + gw + 1, y + line_h, 150, 150, 160);
                x += gw + 3;
            }
            x += 10 + next() % 8;
        }
    }
    // Side-bar labels in light text.
    for (std::uint32_t y = 80; y + line_h < h; y += line_h * 3)
        for (std::uint32_t x = 30; x + 10 < w / 6 - 40; x += 9 + next() % 5)
            if (next() % 5 != 0) fill(x, y, x + 5 + next() % 3, y + line_h, 210, 214, 220);

    // A gradient panel and a photo with noise on the right.
    const std::uint32_t gx = w * 2 / 3 + 40;
    for (std::uint32_t y = h / 30 + 40; y < h / 2; ++y)
        for (std::uint32_t x = gx; x < w - 40; ++x) {
            std::uint8_t* p = img.at(x, y);
            p[0] = static_cast<std::uint8_t>(40 + (x - gx) * 180 / (w - 40 - gx));
            p[1] = static_cast<std::uint8_t>(90 + (y * 120) / h);
            p[2] = static_cast<std::uint8_t>(200 - (x - gx) * 100 / (w - 40 - gx));
            p[3] = 255;
        }
    for (std::uint32_t y = h / 2 + 20; y < h - 40; ++y)
        for (std::uint32_t x = gx; x < w - 40; ++x) {
            std::uint8_t* p = img.at(x, y);
            const std::uint32_t n = next();
            p[0] = static_cast<std::uint8_t>(90 + (x % 97) + (n & 15));
            p[1] = static_cast<std::uint8_t>(120 + (y % 61) + ((n >> 4) & 15));
            p[2] = static_cast<std::uint8_t>(60 + ((x + y) % 83) + ((n >> 8) & 15));
            p[3] = 255;
        }
    return img;
}

}  // namespace glimmora::bench
