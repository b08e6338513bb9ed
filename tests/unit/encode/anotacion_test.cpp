/*
 * Checks the numbers and pixels behind picture annotations: float-to-integer saturation, sizes
 * derived from the picture width, colour parsing, coordinate mapping, and the drawing of each
 * tested kind. The drawing tests follow one path: filled or gradient makes a base picture, make
 * builds an Anotacion, and rendered draws a list on a copy, so the untouched base stays available
 * for comparison. Expected pixels come from known constants, from averages recomputed here, or
 * from a second rendering that must match or differ. Coordinates are fractions of the picture, so
 * tests pick picture sizes that make them land on known pixels.
 */
#include "encode/anotacion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encode/saturate.h"

namespace glimmora {
namespace {

// The three colour channels are equal, so a test that draws black or white on this picture can
// read channel 0 alone.
RgbaImage filled(std::uint32_t w, std::uint32_t h, std::uint8_t v, std::uint8_t a = 255) {
    RgbaImage img(w, h);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        img.pixels[i] = img.pixels[i + 1] = img.pixels[i + 2] = v;
        img.pixels[i + 3] = a;
    }
    return img;
}

// Every pixel a different colour, so a pixelation or stroke that lands one pixel off shows.
RgbaImage gradient(std::uint32_t w, std::uint32_t h) {
    RgbaImage img(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.at(x, y);
            // The casts wrap modulo 256: x = 86 gives 258, stored as 2. The third channel mixes x
            // and y, which separates pixels that the wrapped ones would leave alike.
            p[0] = static_cast<std::uint8_t>(x * 3);
            p[1] = static_cast<std::uint8_t>(y * 5);
            p[2] = static_cast<std::uint8_t>((x * 7 + y * 11) % 251);
            p[3] = 255;
        }
    return img;
}

// Sets only the kind, the two corners and the colour. Points, size, text and rotation keep the
// struct's defaults, so a test that depends on one of them assigns it afterwards.
Anotacion make(std::string kind, float x1, float y1, float x2, float y2, std::string color = "#3366FF") {
    Anotacion a;
    a.kind = std::move(kind);
    a.x1 = x1;
    a.y1 = y1;
    a.x2 = x2;
    a.y2 = y2;
    a.color = std::move(color);
    return a;
}

// The picture is taken by value because render_annotations draws in place; the caller's base is
// still unmarked when the result is compared with it.
RgbaImage rendered(RgbaImage img, const std::vector<Anotacion>& list) {
    render_annotations(img, list);
    return img;
}

// A plain cast of NaN, an infinity or 3e9 to a 32-bit integer is undefined in C++, so these inputs
// need fixed answers: NaN gives 0 and the rest stop at the nearest bound. Halves round away from
// zero on both sides, so 2.5 gives 3 and -2.5 gives -3.
TEST(Saturate, FloatToIntEdges) {
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(0, saturate_to_i32(std::nanf("")));
    EXPECT_EQ(std::numeric_limits<std::int32_t>::max(), saturate_to_i32(inf));
    EXPECT_EQ(std::numeric_limits<std::int32_t>::min(), saturate_to_i32(-inf));
    EXPECT_EQ(std::numeric_limits<std::int32_t>::max(), saturate_to_i32(3e9f));
    EXPECT_EQ(3, round_to_i32(2.5f));
    EXPECT_EQ(-3, round_to_i32(-2.5f));
    EXPECT_EQ(2, round_to_i32(2.49f));
}

TEST(AnotacionMedidas, PerPictureValues) {
    struct Case {
        std::uint32_t width;
        std::int32_t stroke;
        float step_radius;
    };
    // 400/400 = 1 is raised to 3; 1800/400 = 4.5 rounds away from zero to 5; 4000/400 = 10 caps
    // at 9. The step radius is W/26 between 15 and 60, not rounded.
    for (const Case c : {Case{400, 3, 400.0f / 26.0f}, Case{1800, 5, 60.0f}, Case{4000, 9, 60.0f},
                         Case{1000, 3, 1000.0f / 26.0f}, Case{100, 3, 15.0f}}) {
        SCOPED_TRACE(c.width);
        // The other two rows: width 1000 gives 2.5, which rounds to a stroke of 3, and an
        // unclamped radius of 38.46; width 100 gives a radius of 3.85, raised to 15.
        const MedidasAnotacion m = medidas_anotacion(c.width);
        EXPECT_EQ(c.stroke, m.stroke);
        EXPECT_FLOAT_EQ(c.step_radius, m.step_radius);
        // The ring and the arrow sizes follow the stroke after it is rounded and clamped, not the
        // raw width. At width 4000 the ring is 60 + 0.6 * 9 = 65.4 and the arrow head 4 * 9 = 36.
        EXPECT_FLOAT_EQ(c.step_radius + 0.6f * static_cast<float>(c.stroke), m.step_ring_radius);
        EXPECT_EQ(static_cast<std::int32_t>(std::round(1.15f * c.step_radius)), m.step_label_size);
        EXPECT_FLOAT_EQ(static_cast<float>(c.width) / 42.0f, m.text_size);
        EXPECT_FLOAT_EQ(4.0f * static_cast<float>(c.stroke), m.arrow_head);
        EXPECT_FLOAT_EQ(0.5f * static_cast<float>(c.stroke), m.arrow_half_width);
    }
    EXPECT_EQ(17, medidas_anotacion(100).step_label_size);   // round(1.15 * 15) = round(17.25)
    EXPECT_EQ(18, medidas_anotacion(400).step_label_size);   // round(1.15 * 15.38) = round(17.69)
    EXPECT_EQ(69, medidas_anotacion(4000).step_label_size);  // round(1.15 * 60)
}

// Exactly six hex digits must follow the hashes, in either case; three digits, seven digits, a
// stray letter or a space give the fallback colour instead of an error. "###102030" loses all
// three hashes and reads as 16, 32, 48.
TEST(AnotacionColor, ParsesSixHexDigitsAfterAnyHashes) {
    const ColorRgb fallback{239, 68, 68};
    struct Case {
        const char* text;
        ColorRgb want;
    };
    for (const Case c : {Case{"#ABC", fallback}, Case{"red", fallback}, Case{"", fallback}, Case{"#", fallback},
                         Case{"EF4444", fallback}, Case{"##ef4444", fallback}, Case{"#abcdef", {0xab, 0xcd, 0xef}},
                         Case{"#00ff7F", {0, 255, 127}}, Case{"###102030", {16, 32, 48}}, Case{"#12345G", fallback},
                         Case{"#1234567", fallback}, Case{" #123456", fallback}, Case{"#12 456", fallback}}) {
        EXPECT_EQ(c.want, parse_color(c.text)) << '"' << c.text << '"';
    }
}

// A given size counts in thousandths of the picture width: 20 at width 2000 is 40 pixels. Without
// one the width is divided by 42, so 2000 gives 47.6, rounded to 48. The result is held between 10
// and 144, NaN gives the lower bound, and 12.25 shows the rounding, 24.5 becoming 25.
TEST(AnotacionTexto, PixelSizeRules) {
    struct Case {
        std::optional<float> size;
        std::uint32_t width;
        std::int32_t want;
    };
    for (const Case c : {Case{20.0f, 2000, 40}, Case{std::nullopt, 2000, 48}, Case{std::nullopt, 300, 10},
                         Case{1.0f, 2000, 10}, Case{500.0f, 2000, 144}, Case{std::nanf(""), 2000, 10},
                         Case{12.25f, 2000, 25}}) {
        // The -1 only labels a missing size in the failure message; it is never passed to the
        // function under test.
        EXPECT_EQ(c.want, text_pixel_size(c.size, c.width)) << c.width << " " << c.size.value_or(-1);
    }
}

// Both mappings clamp the fraction to 0..1 and multiply by the length, but a box coordinate is
// also held to the last pixel. At length 100, 1.0 therefore gives 99 for a box and 100 for a path,
// one past the edge. NaN maps to 0 in both.
TEST(AnotacionPuntos, BoxPointsStayOnThePicturePathPointsDoNot) {
    EXPECT_EQ(99, map_point_coord(1.0f, 100));
    EXPECT_EQ(100, map_path_coord(1.0f, 100));
    EXPECT_EQ(0, map_point_coord(-0.5f, 100));
    EXPECT_EQ(0, map_path_coord(-0.5f, 100));
    EXPECT_EQ(99, map_point_coord(7.0f, 100));
    EXPECT_EQ(100, map_path_coord(7.0f, 100));
    EXPECT_EQ(0, map_point_coord(std::nanf(""), 100));
    EXPECT_EQ(0, map_path_coord(std::nanf(""), 100));
    EXPECT_EQ(1, map_point_coord(0.005f, 100));  // 0.5 rounds away from zero
    EXPECT_EQ(50, map_point_coord(0.5f, 100));
}

TEST(AnotacionRender, PathAtTheRightEdgeFallsOffWhileABoxDoesNot) {
    const RgbaImage white = filled(100, 60, 255);
    Anotacion brush = make("brush", 0, 0, 0, 0, "#000000");
    // On a picture 100 wide, x = 1.0 maps to column 100, just outside, so a stroke of size 1
    // leaves every pixel as it was.
    brush.points = {{1.0f, 0.2f}, {1.0f, 0.8f}};
    brush.size = 1.0f;
    EXPECT_TRUE(rendered(white, {brush}).pixels == white.pixels);

    Anotacion box = make("box", 1.0f, 0.2f, 1.0f, 0.8f, "#000000");
    box.size = 1.0f;
    const RgbaImage out = rendered(white, {box});
    // Row 30 lies between the box's ends at rows 12 and 48. The box is held to column 99, and the
    // unchanged column 97 shows that its line stays thin.
    EXPECT_EQ(0, out.at(99, 30)[0]);
    EXPECT_EQ(255, out.at(97, 30)[0]);
}

TEST(AnotacionRender, AliasKindsDrawTheSamePixels) {
    const RgbaImage base = gradient(120, 90);
    Anotacion box = make("box", 0.1f, 0.2f, 0.7f, 0.9f);
    Anotacion rounded = box;
    rounded.kind = "rounded_box";
    EXPECT_TRUE(rendered(base, {box}).pixels == rendered(base, {rounded}).pixels);
    // Without this check the equality above would also hold if neither kind drew at all.
    EXPECT_FALSE(rendered(base, {box}).pixels == base.pixels);
}

// A box that hides data averages blocks as large as its shorter side (16 pixels at least), from
// its top-left corner, the last ones cut at its edges; the mosaic box over the same pixels keeps
// its small blocks.
TEST(AnotacionRender, BlurAveragesBlocksAsLargeAsTheShorterSide) {
    struct Case {
        const char* name;
        std::uint32_t left, top, right, bottom;  // inclusive, on a 200 x 120 picture
        std::uint32_t block;
    };
    // The first two boxes take their shorter side as the block, 30 and 40. The last two have
    // shorter sides of 10 and 8, so the minimum of 16 applies and a block can be larger than the
    // box.
    const Case cases[] = {
        {"a wide box", 20, 30, 119, 59, 30},
        {"a tall box", 150, 10, 189, 109, 40},
        {"a thin strip", 10, 100, 69, 109, 16},
        {"a box under 16 pixels each way", 60, 70, 69, 77, 16},
    };
    const RgbaImage base = gradient(200, 120);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Corners at pixel centres, so they map to exactly these pixels.
        Anotacion a = make("blur", (c.left + 0.25f) / 200.0f, (c.top + 0.25f) / 120.0f, (c.right + 0.25f) / 200.0f,
                           (c.bottom + 0.25f) / 120.0f);
        // The quarter pixel added to each corner disappears in rounding, 20.25 giving 20, and
        // leaves room for float error in the division on either side.
        const RgbaImage out = rendered(base, {a});
        for (std::uint32_t y = 0; y < 120; ++y) {
            for (std::uint32_t x = 0; x < 200; ++x) {
                const bool inside = x >= c.left && x <= c.right && y >= c.top && y <= c.bottom;
                if (!inside) {
                    // All four bytes are compared, so a change to alpha outside the box fails too.
                    // ASSERT ends the test at the first bad pixel instead of reporting thousands.
                    ASSERT_EQ(0, std::memcmp(out.at(x, y), base.at(x, y), 4)) << x << "," << y;
                    continue;
                }
                // Integer division snaps x to the start of its block, counted from the box's
                // corner and not the picture's. In the wide box x = 115 gives 20 + 95 / 30 * 30 =
                // 110, and that block ends at 119 instead of 139 because the box does.
                const std::uint32_t bx = c.left + (x - c.left) / c.block * c.block;
                const std::uint32_t by = c.top + (y - c.top) / c.block * c.block;
                const std::uint32_t ex = std::min(bx + c.block - 1, c.right);
                const std::uint32_t ey = std::min(by + c.block - 1, c.bottom);
                std::uint64_t sum[3] = {0, 0, 0};
                for (std::uint32_t v = by; v <= ey; ++v)
                    for (std::uint32_t u = bx; u <= ex; ++u)
                        for (int k = 0; k < 3; ++k) sum[k] += base.at(u, v)[k];
                const std::uint64_t n = static_cast<std::uint64_t>(ex - bx + 1) * (ey - by + 1);
                // The division truncates, so the expected average is rounded down, never to
                // nearest.
                for (int k = 0; k < 3; ++k) ASSERT_EQ(sum[k] / n, out.at(x, y)[k]) << x << "," << y << " channel " << k;
            }
        }
        Anotacion mosaic = a;
        mosaic.kind = "mosaic_box";
        // Only boxes whose shorter side sets the block are compared. Their blocks of 30 and 40
        // stand against the mosaic's 6, which it uses for sides below 48.
        if (c.block > 16) {
            EXPECT_FALSE(rendered(base, {mosaic}).pixels == out.pixels);
        }
    }
}

TEST(AnotacionRender, ArrowIgnoresSize) {
    const RgbaImage base = gradient(200, 150);
    Anotacion plain = make("arrow", 0.1f, 0.1f, 0.8f, 0.6f);
    Anotacion sized = plain;
    sized.size = 20.0f;
    EXPECT_TRUE(rendered(base, {plain}).pixels == rendered(base, {sized}).pixels);
    // A line does use it.
    Anotacion line = plain;
    line.kind = "line";
    Anotacion thick = line;
    thick.size = 20.0f;
    // Proves that a size of 20 changes a stroke at this picture width, so the arrow's equality
    // above is not just two sizes that happen to look alike.
    EXPECT_FALSE(rendered(base, {line}).pixels == rendered(base, {thick}).pixels);
}

TEST(AnotacionRender, HighlightBlendsAtAThird) {
    const RgbaImage out = rendered(filled(50, 40, 255), {make("highlight", 0.2f, 0.25f, 0.6f, 0.5f, "#000000")});
    // Box 10..30 x 10..20, inclusive.
    for (std::uint32_t y = 0; y < 40; ++y)
        for (std::uint32_t x = 0; x < 50; ++x) {
            const bool inside = x >= 10 && x <= 30 && y >= 10 && y <= 20;
            // Black over white leaves 173 of 255, so the fill covers with a weight of about 0.32.
            // Both corners belong to the box, hence the inclusive bounds.
            ASSERT_EQ(inside ? 173 : 255, out.at(x, y)[0]) << x << "," << y;
        }
}

// Starts from a fully transparent picture, so a kind that blends colour but leaves alpha alone
// would be caught. The kinds that follow a path get their points separately, since make sets only
// corners.
TEST(AnotacionRender, TouchedPixelsBecomeOpaque) {
    const RgbaImage clear(160, 120);  // transparent black
    Anotacion brush = make("brush", 0, 0, 0, 0);
    brush.points = {{0.1f, 0.9f}, {0.5f, 0.5f}, {0.9f, 0.95f}};
    Anotacion mosaic = make("mosaic", 0, 0, 0, 0);
    mosaic.points = {{0.0f, 0.0f}, {0.3f, 0.1f}};
    Anotacion step = make("step", 0.5f, 0.5f, 0, 0);
    const std::vector<Anotacion> list = {make("box", 0.1f, 0.1f, 0.4f, 0.3f), make("ellipse", 0.5f, 0.1f, 0.9f, 0.4f),
                                         make("arrow", 0.9f, 0.9f, 0.6f, 0.6f), make("highlight", 0.0f, 0.6f, 0.2f, 0.7f),
                                         make("mosaic_box", 0.3f, 0.7f, 0.5f, 0.9f), brush, mosaic, step};
    for (const Anotacion& a : list) {
        SCOPED_TRACE(a.kind);
        const RgbaImage out = rendered(clear, {a});
        int touched = 0;
        for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
            // The base is all zeros, so a non-zero byte marks a drawn pixel. Averaging clear black
            // gives black again, so for the mosaic kinds alpha alone shows the touch.
            const bool changed = out.pixels[i] | out.pixels[i + 1] | out.pixels[i + 2] | out.pixels[i + 3];
            if (!changed) continue;
            ++touched;
            ASSERT_EQ(255, out.pixels[i + 3]) << "pixel " << i / 4;
        }
        // The loop above passes when no pixel changed, so each kind must also prove that it drew
        // something.
        EXPECT_GT(touched, 0);
    }
}

TEST(AnotacionRender, PixelationUsesTruncatedBlockAverages) {
    struct Case {
        std::uint32_t w, h;
        std::uint32_t block;
    };
    // Sides below 48 use 6-pixel blocks; larger boxes use side/8 up to 40.
    for (const Case c : {Case{20, 14, 6}, Case{100, 64, 8}, Case{400, 400, 40}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const RgbaImage base = gradient(c.w, c.h);
        // Corners 0 and 1 cover the whole picture because the far corner is held to the last
        // pixel. The block grid then starts at 0, 0.
        const RgbaImage out = rendered(base, {make("mosaic_box", 0, 0, 1, 1)});
        for (std::uint32_t by = 0; by < c.h; by += c.block)
            for (std::uint32_t bx = 0; bx < c.w; bx += c.block) {
                // These ends are exclusive. With 20 columns and blocks of 6 the last block starts
                // at 18 and is 2 wide, and its average must be taken over those 2 columns only.
                const std::uint32_t ex = std::min(bx + c.block, c.w), ey = std::min(by + c.block, c.h);
                for (int ch = 0; ch < 3; ++ch) {
                    std::uint32_t sum = 0;
                    for (std::uint32_t y = by; y < ey; ++y)
                        for (std::uint32_t x = bx; x < ex; ++x) sum += base.at(x, y)[ch];
                    // Integer division drops the fraction. In the 20 x 14 picture the first
                    // block's red values run from 0 to 15 and average 7.5, so 7 is expected.
                    const std::uint32_t avg = sum / ((ex - bx) * (ey - by));
                    for (std::uint32_t y = by; y < ey; ++y)
                        for (std::uint32_t x = bx; x < ex; ++x) ASSERT_EQ(avg, out.at(x, y)[ch]) << x << "," << y;
                }
            }
    }
}

TEST(AnotacionRender, StepIsAWhiteRingAroundAColouredDisc) {
    // W = 390 gives S = 3 (round(0.975) raised) and R = 15, ring 16.8.
    const RgbaImage out = rendered(filled(390, 200, 0), {make("step", 0.5f, 0.5f, 0, 0, "#00FF00")});
    const std::uint8_t* centre = out.at(195, 100);
    EXPECT_EQ(0, centre[0]);
    EXPECT_EQ(255, centre[1]);
    // 16 pixels from the centre is past the disc's 15 and inside the ring's 16.8. Green is not
    // compared here, since disc and ring both have it at 255.
    const std::uint8_t* ring = out.at(195 + 16, 100);  // between R and the ring radius
    EXPECT_EQ(255, ring[0]);
    EXPECT_EQ(255, ring[2]);
    EXPECT_EQ(0, out.at(195 + 19, 100)[0]);  // beyond the ring's soft edge
}

// Kind names match by exact case, so "Box" is unknown. A text without characters and a path with a
// single point are skipped silently and must leave the picture byte for byte the same.
TEST(AnotacionRender, NothingIsDrawnForUnknownKindsEmptyTextsAndShortPaths) {
    const RgbaImage base = gradient(80, 60);
    Anotacion short_path = make("brush", 0, 0, 0, 0);
    short_path.points = {{0.5f, 0.5f}};
    const std::vector<Anotacion> list = {make("Box", 0.1f, 0.1f, 0.9f, 0.9f), make("text", 0.1f, 0.1f, 0, 0),
                                         make("", 0.1f, 0.1f, 0.5f, 0.5f), short_path};
    EXPECT_TRUE(rendered(base, list).pixels == base.pixels);
    RgbaImage empty;
    // A picture without pixels has no last column to hold a box to, so rendering must leave it
    // empty.
    render_annotations(empty, {make("box", 0, 0, 1, 1)});
    EXPECT_TRUE(empty.pixels.empty());
}

TEST(AnotacionRender, TextTurnsClockwiseAboutItsAnchor) {
    // Text anchored at the centre: unrotated it lies right of and below the anchor; turned 90
    // degrees clockwise on screen it runs downwards and its lines stack to the left.
    struct Case {
        float degrees;
        bool right_of_anchor;
    };
    for (const Case c : {Case{0.0f, true}, Case{90.0f, false}}) {
        Anotacion text = make("text", 0.5f, 0.5f, 0, 0, "#FFFFFF");
        text.text = "Hola";
        text.size = 40.0f;  // 40 * 400 / 1000 = 16 px
        text.rotation = c.degrees;
        const RgbaImage out = rendered(filled(400, 400, 0), {text});
        // The bounds start outside the picture, so the first lit pixel replaces all four. If
        // nothing is lit, max_x stays at -1 and the assertion below stops the test before the
        // bounds are used.
        std::int64_t min_x = 400, max_x = -1, min_y = 400, max_y = -1;
        for (std::uint32_t y = 0; y < 400; ++y)
            for (std::uint32_t x = 0; x < 400; ++x)
                if (out.at(x, y)[0] != 0) {
                    min_x = std::min<std::int64_t>(min_x, x);
                    max_x = std::max<std::int64_t>(max_x, x);
                    min_y = std::min<std::int64_t>(min_y, y);
                    max_y = std::max<std::int64_t>(max_y, y);
                }
        ASSERT_GE(max_x, 0) << "nothing drawn";
        // Holds for both angles: text hangs below its anchor when unrotated, and its reading
        // direction points down after the quarter turn.
        EXPECT_GE(min_y, 200);
        if (c.right_of_anchor) {
            EXPECT_GE(min_x, 200);
            EXPECT_GT(max_x - min_x, max_y - min_y);  // a word is wider than tall
        } else {
            // The turn sends right to down and down to left, so the letters' height now extends
            // left from column 200 and the word's length is measured in y.
            EXPECT_LE(max_x, 200);
            EXPECT_GT(max_y - min_y, max_x - min_x);
        }
    }
}

}  // namespace
}  // namespace glimmora
