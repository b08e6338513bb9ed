/*
 * Checks, byte by byte, the two bitmap forms made from an RgbaImage: a whole 32-bit file that
 * keeps alpha, and a bare 24-bit DIB that a further step turns into a file. Both store rows bottom
 * up and pixels as blue, green, red. Tests encode a tiny image and read the little-endian fields
 * back by offset. The field readers check no bounds, so a size assertion comes before each use of
 * them.
 */
#include "capture/bmp.h"

#include <gtest/gtest.h>

namespace glimmora {
namespace {

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    // The top byte is widened to unsigned before its shift: as a promoted int, a value of 128 or
    // more would reach the sign bit.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

RgbaImage patterned(std::uint32_t w, std::uint32_t h) {
    RgbaImage img(w, h);
    // 7 is odd, so the bytes repeat only after 256 of them; in these small images a swapped
    // channel, row or column shows up as a wrong value.
    for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return img;
}

// The information header both forms share, at `at`.
void expect_info_header(const std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t w, std::uint32_t h,
                        std::uint16_t bits, std::uint32_t image_size) {
    EXPECT_EQ(u32_at(b, at), 40u);
    EXPECT_EQ(u32_at(b, at + 4), w);
    // A positive height is what tells a reader that the rows run bottom up.
    EXPECT_EQ(u32_at(b, at + 8), h);
    EXPECT_EQ(u16_at(b, at + 12), 1u);
    EXPECT_EQ(u16_at(b, at + 14), bits);
    EXPECT_EQ(u32_at(b, at + 16), 0u);
    EXPECT_EQ(u32_at(b, at + 20), image_size);
    EXPECT_EQ(u32_at(b, at + 24), 2835u);
    EXPECT_EQ(u32_at(b, at + 28), 2835u);
    EXPECT_EQ(u32_at(b, at + 32), 0u);
    EXPECT_EQ(u32_at(b, at + 36), 0u);
}

TEST(FreezeBmp, OnePixelIsFiftyEightBytes) {
    RgbaImage img(1, 1);
    const std::uint8_t rgba[] = {10, 20, 30, 40};
    std::copy(rgba, rgba + 4, img.at(0, 0));
    const auto bmp = freeze_bmp(img);
    // 14 bytes of file header, 40 of information header and 4 for the pixel.
    ASSERT_EQ(bmp.size(), 58u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(u32_at(bmp, 2), 58u);
    EXPECT_EQ(u32_at(bmp, 6), 0u);
    EXPECT_EQ(u32_at(bmp, 10), 54u);
    expect_info_header(bmp, 14, 1, 1, 32, 4);
    EXPECT_EQ(std::vector<std::uint8_t>(bmp.end() - 4, bmp.end()), (std::vector<std::uint8_t>{30, 20, 10, 40}));
}

TEST(FreezeBmp, RowsRunBottomUpWithRedAndBlueExchanged) {
    const RgbaImage img = patterned(3, 4);
    const auto bmp = freeze_bmp(img);
    ASSERT_EQ(bmp.size(), 54u + 3 * 4 * 4);
    EXPECT_EQ(u32_at(bmp, 2), bmp.size());
    expect_info_header(bmp, 14, 3, 4, 32, 48);
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 3; ++x) {
            const std::uint8_t* p = img.at(x, y);
            // Image row 0 is stored last: for y = 0, x = 0 the offset is 54 + 9 * 4 = 90, the
            // start of the final 12-byte row.
            const std::size_t at = 54 + ((3 - y) * 3 + x) * 4;
            EXPECT_EQ(bmp[at], p[2]);
            EXPECT_EQ(bmp[at + 1], p[1]);
            EXPECT_EQ(bmp[at + 2], p[0]);
            EXPECT_EQ(bmp[at + 3], p[3]);
        }
    }
}

TEST(Dib24, PadsRowsAndStoresThemBottomUp) {
    const struct {
        // The stride is three bytes a pixel rounded up to a multiple of 4, so width 5 gives 15 and
        // then 16. The widths cover one, two and three bytes of padding.
        std::uint32_t w, h, stride;
    } cases[] = {{1, 2, 4}, {2, 3, 8}, {3, 1, 12}, {5, 2, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        RgbaImage img = patterned(c.w, c.h);
        // Full alpha keeps the blend over white from changing the colours compared below.
        for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;
        const auto dib = dib_24(img);
        ASSERT_EQ(dib.size(), 40u + c.stride * c.h);
        expect_info_header(dib, 0, c.w, c.h, 24, c.stride * c.h);
        for (std::uint32_t y = 0; y < c.h; ++y) {
            const std::size_t row = 40 + std::size_t{c.h - 1 - y} * c.stride;
            for (std::uint32_t x = 0; x < c.w; ++x) {
                const std::uint8_t* p = img.at(x, y);
                EXPECT_EQ(dib[row + x * 3], p[2]);
                EXPECT_EQ(dib[row + x * 3 + 1], p[1]);
                EXPECT_EQ(dib[row + x * 3 + 2], p[0]);
            }
            for (std::size_t pad = c.w * 3; pad < c.stride; ++pad) EXPECT_EQ(dib[row + pad], 0) << "padding";
        }
    }
}

TEST(Dib24, CompositesOverWhite) {
    // Each channel is (c * a + 255 * (255 - a)) / 255, rounded down. With alpha 1, blue 200 gives
    // 64970 / 255 = 254.78 and is stored as 254; rounding to nearest would give 255.
    const struct {
        std::uint8_t rgba[4];
        std::uint8_t bgr[3];
    } cases[] = {
        {{255, 0, 0, 128}, {127, 127, 255}},
        {{12, 34, 56, 0}, {255, 255, 255}},
        {{12, 34, 56, 255}, {56, 34, 12}},
        {{0, 100, 200, 1}, {254, 254, 254}},
        {{0, 100, 200, 254}, {200, 100, 1}},
    };
    for (const auto& c : cases) {
        RgbaImage img(1, 1);
        std::copy(c.rgba, c.rgba + 4, img.at(0, 0));
        const auto dib = dib_24(img);
        SCOPED_TRACE(static_cast<int>(c.rgba[3]));
        EXPECT_EQ(dib[40], c.bgr[0]);
        EXPECT_EQ(dib[41], c.bgr[1]);
        EXPECT_EQ(dib[42], c.bgr[2]);
    }
}

TEST(BmpFileFromDib, PrefixesTheFileHeader) {
    const auto dib = dib_24(patterned(2, 2));
    const auto file = bmp_file_from_dib(dib);
    ASSERT_EQ(file.size(), 14 + dib.size());
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(u32_at(file, 2), file.size());
    EXPECT_EQ(u32_at(file, 6), 0u);
    // The pixel offset counts from the start of the file, so it is the 14 bytes added here plus
    // the DIB's own 40.
    EXPECT_EQ(u32_at(file, 10), 54u);
    EXPECT_TRUE(std::equal(dib.begin(), dib.end(), file.begin() + 14));
}

}  // namespace
}  // namespace glimmora
