/*
 * Darkens an RGBA picture through a 256-entry table built at compile time, so each channel costs
 * one lookup.
 */
#include "capture/curtain_picture.h"

#include <array>

namespace glimmora {

void paint_veiled_bgrx(const RgbaImage& picture, std::uint8_t* rows, std::size_t stride) {
    // For example, 255 becomes 255 * 141 >> 8 = 140.
    static constexpr auto kVeil = [] {
        std::array<std::uint8_t, 256> t{};
        for (unsigned c = 0; c < 256; ++c) t[c] = veiled_channel(static_cast<std::uint8_t>(c));
        return t;
    }();
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* in = picture.at(0, y);
        // Starting from the stride leaves any row padding untouched.
        std::uint8_t* out = rows + y * stride;
        for (std::uint32_t x = 0; x < picture.width; ++x, in += 4, out += 4) {
            // Red and blue swap places here.
            out[0] = kVeil[in[2]];
            out[1] = kVeil[in[1]];
            out[2] = kVeil[in[0]];
            out[3] = 0;
        }
    }
}

}  // namespace glimmora
