/*
 * Checks the drawing steps that put a picture on a background with a margin and a shadow, and the
 * conversion of a fractional crop to pixels. Tables of inputs are compared with exact expected
 * values, so a change in rounding fails as clearly as a change in geometry. The helpers solid and
 * pixel build one-colour pictures and read single pixels back. The tests share no state and can
 * run in any order.
 */
#include "encode/marco.h"

#include <gtest/gtest.h>

#include <limits>

using namespace glimmora;

namespace {

RgbaImage solid(std::uint32_t w, std::uint32_t h, Rgba c) {
    RgbaImage img(w, h);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4)
        for (int k = 0; k < 4; ++k) img.pixels[i + k] = c[k];
    return img;
}

Rgba pixel(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = img.at(x, y);
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(Marco, BackgroundsByNameAndDiagonal) {
    const struct {
        const char* background;
        Rgba top_left, bottom_right;
        bool solid;
    } cases[] = {
        {"menta", {34, 197, 152, 255}, {55, 132, 231, 255}, false},  // t = 198/200 at (99, 99)
        {"atardecer", {88, 116, 245, 255}, {167, 85, 217, 255}, false},
        {"negro", {18, 18, 20, 255}, {18, 18, 20, 255}, true},
        {"gris", {232, 232, 234, 255}, {232, 232, 234, 255}, true},
        {"Negro", {255, 255, 255, 255}, {255, 255, 255, 255}, true},
        {"blanco", {255, 255, 255, 255}, {255, 255, 255, 255}, true},
        {"", {255, 255, 255, 255}, {255, 255, 255, 255}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.background);
        RgbaImage canvas(100, 100);
        fill_background(canvas, c.background);
        EXPECT_EQ(pixel(canvas, 0, 0), c.top_left);
        EXPECT_EQ(pixel(canvas, 99, 99), c.bottom_right);
        // The gradient runs along x + y: the anti-diagonal is one colour.
        EXPECT_EQ(pixel(canvas, 70, 10), pixel(canvas, 10, 70));
        if (c.solid) {
            for (std::uint32_t y = 0; y < 100; ++y)
                for (std::uint32_t x = 0; x < 100; ++x) ASSERT_EQ(pixel(canvas, x, y), c.top_left);
        }
    }
}

TEST(Marco, BlendOverAnOpaqueDestination) {
    const struct {
        Rgba s, d, want;
    } cases[] = {
        {{200, 100, 0, 0}, {0, 50, 255, 255}, {0, 50, 255, 255}},
        {{200, 100, 0, 128}, {0, 50, 255, 255}, {100, 75, 127, 255}},
        {{200, 100, 0, 255}, {0, 50, 255, 255}, {200, 100, 0, 255}},
        {{0, 0, 0, 107}, {255, 255, 255, 255}, {148, 148, 148, 255}},
    };
    for (const auto& c : cases) EXPECT_EQ(blend_over(c.s, c.d), c.want) << int(c.s[3]);
}

TEST(Marco, ShadowDarkensAStripUnderThePictureAndFadesOverItsRadius) {
    // margin 100: offset 22, radius 45. The picture covers columns and rows 100..149; the shadow's
    // rectangle is rows 122..171.
    const RgbaImage framed = frame_picture(solid(50, 50, {200, 0, 0, 255}), 100, "blanco", true);
    ASSERT_EQ(framed.width, 250u);
    const struct {
        const char* where;
        std::uint32_t x, y;
        Rgba want;
    } cases[] = {
        {"strip under the picture", 120, 160, {148, 148, 148, 255}},
        {"last strip row", 149, 171, {148, 148, 148, 255}},
        {"44 px right of the rectangle", 149 + 44, 130, {253, 253, 253, 255}},
        {"45 px right of the rectangle", 149 + 45, 130, {255, 255, 255, 255}},
        {"45 px below the rectangle", 120, 171 + 45, {255, 255, 255, 255}},
        {"corner beyond the radius", 149 + 32, 171 + 32, {255, 255, 255, 255}},
        {"the picture itself", 120, 130, {200, 0, 0, 255}},
    };
    for (const auto& c : cases) EXPECT_EQ(pixel(framed, c.x, c.y), c.want) << c.where;
}

TEST(Marco, TransparentPictureShowsWhatLiesUnderIt) {
    const RgbaImage clear = solid(20, 20, {0, 0, 0, 0});
    const RgbaImage plain = frame_picture(clear, 10, "negro", false);
    for (std::uint32_t y = 0; y < plain.height; ++y)
        for (std::uint32_t x = 0; x < plain.width; ++x) ASSERT_EQ(pixel(plain, x, y), (Rgba{18, 18, 20, 255}));
    // With a shadow, its full strength shows through where the picture lies over its rectangle
    // (rows 122 on): alpha 107 over white.
    const RgbaImage shaded = frame_picture(solid(50, 50, {0, 0, 0, 0}), 100, "blanco", true);
    // Column 110, row 130 lies inside both the picture and the shadow's rectangle, so a shadow
    // drawn just around the picture would leave this pixel white.
    EXPECT_EQ(pixel(shaded, 110, 130), (Rgba{148, 148, 148, 255}));
}

TEST(MarcoCrop, PixelRectangles) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        Recorte crop;
        std::uint32_t w, h;
        PixelRect want;
    } cases[] = {
        {"middle", {0.25f, 0.25f, 0.75f, 0.75f}, 8, 4, {2, 1, 4, 2}},
        {"swapped corners", {0.75f, 0.75f, 0.25f, 0.25f}, 8, 4, {2, 1, 4, 2}},
        {"zero area", {0.5f, 0.5f, 0.5f, 0.5f}, 8, 4, {4, 2, 1, 1}},
        {"whole", {0, 0, 1, 1}, 8, 4, {0, 0, 8, 4}},
        {"beyond the edges", {-1, -2, 3, 4}, 8, 4, {0, 0, 8, 4}},
        {"at the far corner", {1, 1, 1, 1}, 8, 4, {7, 3, 1, 1}},
        {"a NaN takes the other value", {nan, 0.25f, 0.5f, 0.75f}, 8, 4, {4, 1, 1, 2}},
        {"half rounds away from zero", {0.0625f, 0, 0.5625f, 1}, 8, 4, {1, 0, 4, 4}},
        {"empty picture", {0.25f, 0.25f, 0.75f, 0.75f}, 0, 0, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(crop_pixel_rect(c.crop, c.w, c.h), c.want) << c.name;
}
