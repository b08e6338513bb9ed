/*
 * Rasterises short strings and checks the dimensions and RGBA pixels that come back. A helper
 * reduces a picture to counters of pixel faults and solid ink, which the tests compare with zero.
 * The cases share no state, so their order does not matter.
 */
#include "encode/texto.h"

#include <gtest/gtest.h>

namespace glimmora {
namespace {

// One pixel can raise several counters, so they do not add up to the pixel total.
struct Stats {
    int opaque = 0;          // alpha above 200
    int low_alpha = 0;       // alpha in 1..51
    int wrong_colour = 0;    // visible pixel whose RGB is not the requested colour
    int in_margin = 0;       // visible pixel within 2 px of an edge
};

Stats stats(const RgbaImage& img, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Stats s;
    for (std::uint32_t y = 0; y < img.height; ++y)
        for (std::uint32_t x = 0; x < img.width; ++x) {
            const std::uint8_t* p = img.at(x, y);
            if (p[3] == 0) {
                // A fully transparent pixel must have zero RGB as well; it then skips the
                // visible-pixel checks.
                if (p[0] | p[1] | p[2]) ++s.wrong_colour;
                continue;
            }
            if (p[3] <= 51) ++s.low_alpha;
            if (p[3] > 200) ++s.opaque;
            if (p[0] != r || p[1] != g || p[2] != b) ++s.wrong_colour;
            // Adding 2 to x, not subtracting it from the unsigned width, avoids wrapping on
            // pictures narrower than 2.
            if (x < 2 || y < 2 || x + 2 >= img.width || y + 2 >= img.height) ++s.in_margin;
        }
    return s;
}

TEST(RasterizeText, ColouredCoverageWithTransparentMargin) {
    for (const char* text : {"Hola 123", "jgÁÑy", "截图 Wg"}) {
        // The height tolerance grows with size: 10 accepts 11 to 17 rows, 144 accepts 132 to 164.
        for (const int size : {10, 20, 48, 144}) {
            SCOPED_TRACE(std::string(text) + " @" + std::to_string(size));
            const auto img = rasterize_text(text, size, 10, 200, 30);
            ASSERT_TRUE(img.has_value());
            ASSERT_EQ(std::size_t{img->width} * img->height * 4, img->pixels.size());
            // The line height is the pixel size, give or take the font's rounding.
            EXPECT_NEAR(size + 4, static_cast<int>(img->height), 2 + size / 10);
            const Stats s = stats(*img, 10, 200, 30);
            EXPECT_GT(s.opaque, 0);
            EXPECT_EQ(0, s.low_alpha);
            EXPECT_EQ(0, s.wrong_colour);
            EXPECT_EQ(0, s.in_margin);
        }
    }
}

TEST(RasterizeText, LineBreaksAreLaidOutAsSpaces) {
    const auto broken = rasterize_text("ab\ncd\r\nef", 24, 255, 255, 255);
    // Two spaces before "ef", because CR and LF each become one.
    const auto spaced = rasterize_text("ab cd  ef", 24, 255, 255, 255);
    ASSERT_TRUE(broken && spaced);
    EXPECT_EQ(spaced->width, broken->width);
    EXPECT_EQ(spaced->height, broken->height);
    EXPECT_TRUE(spaced->pixels == broken->pixels);
}

TEST(RasterizeText, EmptyTextIsAnEmptyLineAndBadSizesGiveNothing) {
    const auto empty = rasterize_text("", 20, 1, 2, 3);
    ASSERT_TRUE(empty.has_value());
    // No glyph advance remains, just the 2 px margin on either side.
    EXPECT_EQ(4u, empty->width);
    EXPECT_EQ(0, stats(*empty, 1, 2, 3).opaque);
    EXPECT_FALSE(rasterize_text("x", 0, 1, 2, 3).has_value());
    EXPECT_FALSE(rasterize_text("x", -5, 1, 2, 3).has_value());
}

TEST(RasterizeText, InvalidUtf8StillRenders) {
    // The literal is split so that 'b' is not read as another hex digit of \xfe.
    const auto img = rasterize_text(std::string("a\xff\xfe" "b", 4), 20, 9, 9, 9);
    ASSERT_TRUE(img.has_value());
    EXPECT_GT(stats(*img, 9, 9, 9).opaque, 0);
}

}  // namespace
}  // namespace glimmora
