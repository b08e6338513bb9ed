/*
 * Paints the icon in the compiler from a drawing made of characters, and hands out the result as a
 * view of the constant bytes or as an image built from them on first use. A wrong row width or an
 * unknown character therefore breaks the build instead of a run. Both forms come from the same
 * pixels, so an edit to the drawing reaches both.
 */
#include "config/default_icon.h"

#include <array>
#include <stdexcept>
#include <string_view>

namespace glimmora {

namespace {

constexpr std::size_t kSide = 16;

// '#' bracket, '+' bracket edge (half transparent), 'o' the letter, '.' transparent.
constexpr std::array<std::string_view, kSide> kRows = {
    "+####......####+",
    "#+..........+..#",
    "#..............#",
    "#......oooo....#",
    "......oo..oo....",
    ".....oo.........",
    ".....oo.........",
    ".....oo..ooo....",
    ".....oo...oo....",
    ".....oo...oo....",
    "......oo..oo....",
    "#......oooo....#",
    "#..............#",
    "#..............#",
    "#+............+#",
    "+####......####+",
};

consteval std::array<std::uint8_t, kSide * kSide * 4> paint() {
    std::array<std::uint8_t, kSide * kSide * 4> px{};
    for (std::size_t y = 0; y < kSide; ++y) {
        if (kRows[y].size() != kSide) throw std::logic_error("an icon row of the wrong width");
        for (std::size_t x = 0; x < kSide; ++x) {
            // Four bytes per pixel, row by row: x = 2, y = 1 starts at byte (16 + 2) * 4 = 72.
            std::uint8_t* p = px.data() + (y * kSide + x) * 4;
            auto set = [p](std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
                p[0] = r, p[1] = g, p[2] = b, p[3] = a;
            };
            switch (kRows[y][x]) {
                case '#': set(2, 115, 253, 255); break;
                case '+': set(2, 115, 253, 128); break;
                case 'o': set(255, 255, 255, 255); break;
                // The array starts zeroed, so a transparent pixel needs no write.
                case '.': break;
                default: throw std::logic_error("an unknown icon character");
            }
        }
    }
    return px;
}

constexpr std::array<std::uint8_t, kSide * kSide * 4> kPixels = paint();
static_assert(kPixels.size() == 1024);

}  // namespace

std::span<const std::uint8_t> default_window_icon_pixels() { return kPixels; }

const RgbaImage& default_window_icon() {
    // Built once, on the first call, even if threads race for it; later calls return the same
    // object.
    static const RgbaImage icon = [] {
        RgbaImage img(kSide, kSide);
        img.pixels.assign(kPixels.begin(), kPixels.end());
        return img;
    }();
    return icon;
}

}  // namespace glimmora
