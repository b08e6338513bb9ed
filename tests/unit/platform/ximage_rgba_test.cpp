// Pixel layouts of X visuals other than the common one, which the headless desktop does not
// use, turned into RGBA. No server needed: the images are built by hand.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <vector>

#include "platform/linux/ximage_rgba.h"

namespace glimmora {
namespace {

using Raw = std::array<unsigned long, 3>;  // channel values as the visual stores them
using Rgb = std::array<int, 3>;

// One pixel format and the colours to try in it. Each Raw value is right-aligned in its channel,
// before the shift to the mask's position; the paired Rgb is the 8-bit result expected from it.
struct Layout {
    const char* what;
    int bits_per_pixel, depth, byte_order;
    unsigned long red, green, blue;
    std::vector<std::pair<Raw, Rgb>> colours;
};

// Narrow channels must spread over the full 0-255 range: in 5-6-5, red 16 of 31 gives 132 and
// green 32 of 63 gives 130. Ten-bit channels keep their top eight bits, so 3 becomes 0 (3 >> 2)
// and 1020 becomes 255; scaling by 255/1023 with rounding would give 1 and 254.
const Layout kLayouts[] = {
    {"B,G,R,pad little-endian", 32, 24, LSBFirst, 0xff0000, 0xff00, 0xff,
     {{{0x12, 0x34, 0x56}, {0x12, 0x34, 0x56}}, {{255, 0, 128}, {255, 0, 128}}, {{1, 2, 3}, {1, 2, 3}}}},
    {"R,G,B,pad little-endian", 32, 24, LSBFirst, 0xff, 0xff00, 0xff0000,
     {{{0x12, 0x34, 0x56}, {0x12, 0x34, 0x56}}, {{255, 0, 128}, {255, 0, 128}}}},
    {"pad,R,G,B big-endian", 32, 24, MSBFirst, 0xff0000, 0xff00, 0xff,
     {{{0x12, 0x34, 0x56}, {0x12, 0x34, 0x56}}, {{0, 200, 7}, {0, 200, 7}}}},
    {"packed 24-bit", 24, 24, LSBFirst, 0xff0000, 0xff00, 0xff, {{{9, 99, 199}, {9, 99, 199}}}},
    {"5-6-5", 16, 16, LSBFirst, 0xf800, 0x07e0, 0x001f,
     {{{31, 63, 0}, {255, 255, 0}}, {{16, 32, 1}, {132, 130, 8}}, {{0, 0, 31}, {0, 0, 255}}}},
    {"10 bits a channel", 32, 30, LSBFirst, 0x3ff00000, 0xffc00, 0x3ff,
     {{{1023, 512, 3}, {255, 128, 0}}, {{4, 1020, 0}, {1, 255, 0}}}},
};

TEST(XImageToRgba, EveryVisualLayoutGivesOpaqueRgba) {
    for (const auto& l : kLayouts) {
        SCOPED_TRACE(l.what);
        // Odd width: the four-at-a-time loop and its remainder both run.
        const int w = 7, h = 3;
        XImage img{};
        img.width = w;
        img.height = h;
        img.format = ZPixmap;
        img.byte_order = l.byte_order;
        img.bitmap_unit = 32;
        img.bitmap_bit_order = MSBFirst;
        img.bitmap_pad = 32;
        img.depth = l.depth;
        img.bits_per_pixel = l.bits_per_pixel;
        // Rows are padded to 32 bits and then by 8 bytes more. At 24 bits a pixel, 7 pixels take
        // 21 bytes but the row takes 32, so a reader that steps by width instead of bytes_per_line
        // lands on wrong pixels.
        img.bytes_per_line = ((w * l.bits_per_pixel + 31) / 32) * 4 + 8;  // rows carry padding
        img.red_mask = l.red;
        img.green_mask = l.green;
        img.blue_mask = l.blue;
        // The filler stays in the row padding, so reading from there yields 0x5a rather than a
        // plausible black.
        std::vector<char> data(static_cast<std::size_t>(img.bytes_per_line) * h, 0x5a);
        img.data = data.data();
        // XInitImage installs the functions XPutPixel calls through, and it picks them from the
        // fields set above, so it must come after them and before the first pixel.
        ASSERT_NE(XInitImage(&img), 0);

        // Indexing by x + y shifts the pattern by one colour on each row, which exposes swapped or
        // skipped rows wherever a layout lists more than one colour.
        auto colour_at = [&](int x, int y) { return l.colours[static_cast<std::size_t>(x + y) % l.colours.size()]; };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Raw raw = colour_at(x, y).first;
                // The mask's trailing zeros give the shift: in 5-6-5, {16, 32, 1} becomes 16 << 11
                // | 32 << 5 | 1, which is 0x8401.
                XPutPixel(&img, x, y,
                          (raw[0] << std::countr_zero(l.red)) | (raw[1] << std::countr_zero(l.green)) |
                              (raw[2] << std::countr_zero(l.blue)));
            }

        auto out = platform::ximage_to_rgba(&img);
        ASSERT_TRUE(out) << out.error().display();
        ASSERT_EQ(out.value().width, std::uint32_t(w));
        ASSERT_EQ(out.value().height, std::uint32_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = out.value().at(std::uint32_t(x), std::uint32_t(y));
                const Rgb want = colour_at(x, y).second;
                ASSERT_EQ((Rgb{p[0], p[1], p[2]}), want) << "pixel " << x << "," << y;
                // No alpha bits were written into the source pixels, so 255 has to come from the
                // conversion.
                ASSERT_EQ(p[3], 255) << "pixel " << x << "," << y;
            }
    }
}

TEST(XImageToRgba, AVisualWithoutColourMasksIsRefused) {
    XImage img{};
    img.width = 2;
    img.height = 2;
    img.format = ZPixmap;
    img.byte_order = LSBFirst;
    img.bitmap_unit = 32;
    img.bitmap_pad = 32;
    img.depth = 8;
    img.bits_per_pixel = 8;
    img.bytes_per_line = 4;
    std::vector<char> data(8, 0);
    img.data = data.data();
    // Xlib accepts this image, whose masks are all zero, so the refusal below comes from the
    // conversion itself.
    ASSERT_NE(XInitImage(&img), 0);
    auto out = platform::ximage_to_rgba(&img);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "formato de píxeles de la pantalla no admitido");
}

}  // namespace
}  // namespace glimmora
