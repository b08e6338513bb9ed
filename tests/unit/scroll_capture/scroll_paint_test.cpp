#include "scroll_capture/scroll_paint.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "encode/png_decode.h"
#include "scroll_capture/scroll_icon_data.h"

namespace glimmora {
namespace {

using Bgra = std::array<std::uint8_t, 4>;

Bgra pixel_at(const std::vector<std::uint8_t>& pixels, std::int32_t width, std::int32_t x, std::int32_t y) {
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

// Opaque premultiplied pixel of #RRGGBB, in memory order.
Bgra opaque(std::uint32_t rgb) {
    return {static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb >> 16), 255};
}

bool premultiplied(const std::vector<std::uint8_t>& pixels) {
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
        if (pixels[i] > pixels[i + 3] || pixels[i + 1] > pixels[i + 3] || pixels[i + 2] > pixels[i + 3]) return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Icons

TEST(ScrollPaintIcons, AllFourteenDecodePremultipliedFromTheEmbeddedFiles) {
    const auto& icons = scroll_icons();
    ASSERT_EQ(icons.size(), 14u);
    for (std::size_t i = 0; i < icons.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(icons[i].size(), static_cast<std::size_t>(kScrollIconSize) * kScrollIconSize * 4);
        EXPECT_TRUE(premultiplied(icons[i]));
        // Blue, green, red order and the (a × v + 127) / 255 rounding, against the file itself.
        const auto png = decode_png(
            std::vector<std::uint8_t>(kScrollIconBytes[i].data, kScrollIconBytes[i].data + kScrollIconBytes[i].size),
            kPictureLimit);
        ASSERT_TRUE(png.ok());
        const auto& rgba = png.value().pixels;
        std::size_t visible = 0;
        for (std::size_t p = 0; p < rgba.size(); p += 4) {
            const unsigned a = rgba[p + 3];
            visible += a > 0;
            const Bgra want = {static_cast<std::uint8_t>((a * rgba[p + 2] + 127) / 255),
                               static_cast<std::uint8_t>((a * rgba[p + 1] + 127) / 255),
                               static_cast<std::uint8_t>((a * rgba[p] + 127) / 255), static_cast<std::uint8_t>(a)};
            ASSERT_EQ((Bgra{icons[i][p], icons[i][p + 1], icons[i][p + 2], icons[i][p + 3]}), want) << "byte " << p;
        }
        EXPECT_GT(visible, 200u) << "an icon with (almost) nothing drawn";
    }
}

TEST(ScrollPaintIcons, PairsDifferByThemeExceptCrossAndCheck) {
    const auto& icons = scroll_icons();
    ASSERT_EQ(icons.size(), 14u);
    EXPECT_NE(icons[0], icons[1]);    // pencil: dark grey, light grey
    EXPECT_NE(icons[2], icons[3]);    // sparkle
    EXPECT_EQ(icons[6], icons[7]);    // red cross in both themes
    EXPECT_EQ(icons[10], icons[11]);  // white check mark in both themes
    EXPECT_NE(icons[6], icons[10]);
}

// ---------------------------------------------------------------------------------------------
// Mask and shrink

std::vector<std::uint8_t> uniform_canvas(std::int32_t w, std::int32_t h, Bgra colour) {
    std::vector<std::uint8_t> big(static_cast<std::size_t>(w) * 3 * static_cast<std::size_t>(h) * 3 * 4);
    for (std::size_t i = 0; i < big.size(); i += 4) std::memcpy(&big[i], colour.data(), 4);
    return big;
}

TEST(ScrollPaintMask, CornersCutSmoothlyAndTheMiddleKeepsItsColour) {
    const std::int32_t w = 40, h = 30;
    const Bgra colour = {40, 80, 120, 255};
    const auto out = mask_and_shrink(uniform_canvas(w, h, colour), w, h, 36);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(w) * h * 4);
    EXPECT_TRUE(premultiplied(out));
    EXPECT_EQ(pixel_at(out, w, 0, 0), (Bgra{0, 0, 0, 0}));
    EXPECT_EQ(pixel_at(out, w, w - 1, h - 1), (Bgra{0, 0, 0, 0}));
    EXPECT_EQ(pixel_at(out, w, w / 2, h / 2), colour);
    // Along the top row the corner fades in: transparent, then partly covered, then opaque.
    std::uint8_t last = 0;
    bool partial = false;
    for (std::int32_t x = 0; x <= w / 2; ++x) {
        const Bgra p = pixel_at(out, w, x, 0);
        EXPECT_GE(p[3], last) << x;
        last = p[3];
        partial = partial || (p[3] > 0 && p[3] < 255);
    }
    EXPECT_TRUE(partial);
    EXPECT_EQ(last, 255);
}

TEST(ScrollPaintMask, KeptPixelsBecomeOpaqueAndAWrongSizeGivesNothing) {
    const auto out = mask_and_shrink(uniform_canvas(10, 10, {0, 0, 0, 0}), 10, 10, 6);
    ASSERT_EQ(out.size(), 400u);
    EXPECT_EQ(pixel_at(out, 10, 5, 5), (Bgra{0, 0, 0, 255}));
    EXPECT_TRUE(mask_and_shrink(std::vector<std::uint8_t>(10 * 10 * 9 * 4 - 4), 10, 10, 6).empty());
    EXPECT_TRUE(mask_and_shrink({}, 0, 10, 6).empty());
}

TEST(ScrollPaintMask, ShrinkIsATriangleFilterNotABox) {
    // One white canvas column among black ones: a box filter would give 85 to one output
    // column only, the triangle gives 2/9 to its own column and 1/9 to the one before.
    const std::int32_t w = 20, h = 4;
    auto big = uniform_canvas(w, h, {0, 0, 0, 255});
    for (std::int32_t j = 0; j < 3 * h; ++j) std::memset(&big[(static_cast<std::size_t>(j) * 3 * w + 30) * 4], 255, 4);
    const auto out = mask_and_shrink(big, w, h, 0);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(w) * h * 4);
    EXPECT_EQ(pixel_at(out, w, 10, 2), (Bgra{57, 57, 57, 255}));
    EXPECT_EQ(pixel_at(out, w, 9, 2), (Bgra{28, 28, 28, 255}));
    EXPECT_EQ(pixel_at(out, w, 11, 2), (Bgra{0, 0, 0, 255}));
}

// ---------------------------------------------------------------------------------------------
// Toolbar picture

constexpr ScrollUiConfig kZh1{1.0f, kScrollChinese, false};
constexpr std::int32_t kToolbarW = 476, kToolbarH = 48;

struct ToolbarCase {
    const char* name;
    bool dark;
    std::uint8_t hover, pressed;
    std::uint8_t item;  // probe beside this item's icon, or the band above the items for kNoToolbarItem
    std::uint32_t rgb;
};

TEST(ScrollPaintToolbar, FillsByStateAndTheme) {
    const ToolbarCase cases[] = {
        {"copy item idle", false, kNoToolbarItem, kNoToolbarItem, kItemCopy, 0x1765E8},
        {"copy item hovered keeps its fill", false, kItemCopy, kNoToolbarItem, kItemCopy, 0x1765E8},
        {"copy item pressed", false, kNoToolbarItem, kItemCopy, kItemCopy, 0x1257CB},
        {"edit item idle", false, kNoToolbarItem, kNoToolbarItem, kItemEdit, 0xFFFFFF},
        {"edit item hovered", false, kItemEdit, kNoToolbarItem, kItemEdit, 0xEDF4FF},
        {"edit item pressed", false, kItemEdit, kItemEdit, kItemEdit, 0xD2E4FA},
        {"edit item hovered, dark", true, kItemEdit, kNoToolbarItem, kItemEdit, 0x30343C},
        {"save item pressed, dark", true, kNoToolbarItem, kItemSave, kItemSave, 0x3A4555},
        {"band, light", false, kNoToolbarItem, kNoToolbarItem, kNoToolbarItem, 0xFFFFFF},
        {"band, dark", true, kNoToolbarItem, kNoToolbarItem, kNoToolbarItem, 0x23262D},
    };
    for (const ToolbarCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScrollUiConfig ui = kZh1;
        ui.dark = c.dark;
        const auto pic = render_toolbar_picture(kToolbarW, kToolbarH, ui, c.hover, c.pressed, false, "极简");
        ASSERT_TRUE(pic.error.empty()) << pic.error;
        ASSERT_EQ(pic.pixels.size(), static_cast<std::size_t>(kToolbarW) * kToolbarH * 4);
        EXPECT_TRUE(premultiplied(pic.pixels));
        EXPECT_EQ(pixel_at(pic.pixels, kToolbarW, 0, 0), (Bgra{0, 0, 0, 0}));
        std::int32_t x = kToolbarW / 2, y = 3;
        if (c.item != kNoToolbarItem) {
            const ToolbarItem item = toolbar_layout(kZh1, kToolbarW)[c.item];
            x = item.left + 3;  // between the item's rounded edge and its centred icon
            y = (item.top + item.bottom) / 2;
        }
        EXPECT_EQ(pixel_at(pic.pixels, kToolbarW, x, y), opaque(c.rgb));
    }
}

TEST(ScrollPaintToolbar, AlertTurnsTheBorderAmber) {
    // The 1-pixel border is a third of an output pixel, so the edge pixels mix it with the fill.
    const auto amberish = [](Bgra p) { return p[2] > p[1] && p[1] > p[0] && p[2] - p[0] > 25; };
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        ScrollUiConfig ui = kZh1;
        ui.dark = dark;
        const auto calm = render_toolbar_picture(kToolbarW, kToolbarH, ui, kNoToolbarItem, kNoToolbarItem, false, "");
        const auto alert = render_toolbar_picture(kToolbarW, kToolbarH, ui, kNoToolbarItem, kNoToolbarItem, true, "");
        for (const auto& [x, y] : {std::pair{kToolbarW / 2, 0}, {kToolbarW / 2, kToolbarH - 1}, {0, kToolbarH / 2}}) {
            EXPECT_TRUE(amberish(pixel_at(alert.pixels, kToolbarW, x, y))) << x << "," << y;
            EXPECT_FALSE(amberish(pixel_at(calm.pixels, kToolbarW, x, y))) << x << "," << y;
        }
        // Inside, away from the border and the separators, nothing changes.
        EXPECT_EQ(pixel_at(alert.pixels, kToolbarW, kToolbarW / 2, 3), pixel_at(calm.pixels, kToolbarW, kToolbarW / 2, 3));
    }
}

// Pixels of the item-text colour (#1765E8 over white) in an item's text box.
std::size_t text_pixels(const std::vector<std::uint8_t>& pixels, const ToolbarItem& item, std::int32_t from) {
    std::size_t n = 0;
    for (std::int32_t y = item.top; y < item.bottom; ++y)
        for (std::int32_t x = item.left + from; x < item.right - 6; ++x) {
            const Bgra p = pixel_at(pixels, kToolbarW, x, y);
            n += p[0] > 200 && p[2] < 170;
        }
    return n;
}

TEST(ScrollPaintToolbar, LabelsAndStyleNameAreWritten) {
    const auto layout = toolbar_layout(kZh1, kToolbarW);
    const auto named = render_toolbar_picture(kToolbarW, kToolbarH, kZh1, kNoToolbarItem, kNoToolbarItem, false, "极简");
    const auto unnamed = render_toolbar_picture(kToolbarW, kToolbarH, kZh1, kNoToolbarItem, kNoToolbarItem, false, "");
    EXPECT_GT(text_pixels(named.pixels, layout[kItemStyle], 10), 10u);
    EXPECT_EQ(text_pixels(unnamed.pixels, layout[kItemStyle], 10), 0u);
    // Right of the icons of items 1 and 2: their labels.
    EXPECT_GT(text_pixels(unnamed.pixels, layout[kItemAi], 10 + 19 + 7), 10u);
    EXPECT_GT(text_pixels(unnamed.pixels, layout[kItemMulti], 10 + 19 + 7), 10u);
}

TEST(ScrollPaintToolbar, ImpossibleSizeReportsInsteadOfPainting) {
    const auto pic = render_toolbar_picture(0, kToolbarH, kZh1, kNoToolbarItem, kNoToolbarItem, false, "");
    EXPECT_TRUE(pic.pixels.empty());
    EXPECT_FALSE(pic.error.empty());
}

// ---------------------------------------------------------------------------------------------
// Guidance picture

TEST(ScrollPaintGuidance, TextDarkInTheMiddleOfTheCentreRow) {
    const std::int32_t w = 320, h = 36;
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        const ScrollUiConfig ui{1.0f, kScrollChinese, dark};
        const auto pic = render_guidance_picture(w, h, ui, "请缓慢滑动鼠标滚轮进行截图");
        ASSERT_TRUE(pic.error.empty()) << pic.error;
        ASSERT_EQ(pic.pixels.size(), static_cast<std::size_t>(w) * h * 4);
        EXPECT_TRUE(premultiplied(pic.pixels));
        const Bgra background = opaque(dark ? 0x23262D : 0xFFFFFF);
        EXPECT_EQ(pixel_at(pic.pixels, w, 0, 0), (Bgra{0, 0, 0, 0}));
        for (const std::int32_t x : {16, 40, w - 40, w - 16}) EXPECT_EQ(pixel_at(pic.pixels, w, x, h / 2), background) << x;
        // The text's ink lies near its own colour (#27313F, or #E5E8EF on dark), unlike the fill.
        std::size_t ink = 0;
        for (std::int32_t y = h / 2 - 3; y <= h / 2 + 3; ++y)
            for (std::int32_t x = w / 3; x < 2 * w / 3; ++x) {
                const Bgra p = pixel_at(pic.pixels, w, x, y);
                ink += dark ? p[2] > 150 : p[2] < 110;
            }
        EXPECT_GT(ink, 20u);
    }
}

// ---------------------------------------------------------------------------------------------
// Result window

struct Canvas {
    std::int32_t w, h;
    cairo_surface_t* surface;
    cairo_t* cr;
    Canvas(std::int32_t width, std::int32_t height)
        : w(width), h(height), surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)),
          cr(cairo_create(surface)) {}
    ~Canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    Bgra at(std::int32_t x, std::int32_t y) {
        cairo_surface_flush(surface);
        const unsigned char* p = cairo_image_surface_get_data(surface) +
                                 static_cast<std::size_t>(y) * static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) + 4 * static_cast<std::size_t>(x);
        return {p[0], p[1], p[2], 255};  // the fourth byte of RGB24 is undefined
    }
};

// 100 × 50: the top 25 rows red, the rest green.
StitchedImage two_band_image() {
    StitchedImage img;
    img.width = 100;
    img.height = 50;
    img.pixels.resize(100 * 50 * 4);
    for (std::size_t row = 0; row < 50; ++row)
        for (std::size_t x = 0; x < 100; ++x) {
            std::uint8_t* p = &img.pixels[(row * 100 + x) * 4];
            p[0] = 0;
            p[1] = row < 25 ? 0 : 255;
            p[2] = row < 25 ? 255 : 0;
            p[3] = 255;
        }
    return img;
}

struct ResultCase {
    const char* name;
    std::uint64_t first_row;
    std::int32_t x, y;
    std::uint32_t rgb;
};

TEST(ScrollPaintResult, NarrowImageAtItsOwnSizeCentredBelowTheBand) {
    // Client 600 × 300 at scale 1: the image lands at (250, 60), 100 × 50.
    const StitchedImage img = two_band_image();
    const ResultCase cases[] = {
        {"top band", 0, 300, 70, 0xFF0000},
        {"lower band", 0, 300, 100, 0x00FF00},
        {"first image column", 0, 250, 70, 0xFF0000},
        {"last image column", 0, 349, 100, 0x00FF00},
        {"left of the image", 0, 249, 70, 0xFFFFFF},
        {"right of the image", 0, 350, 70, 0xFFFFFF},
        {"below the image", 0, 300, 110, 0xFFFFFF},
        {"scrolled: row 25 at the top", 25, 300, 60, 0x00FF00},
        {"scrolled: last row", 25, 300, 84, 0x00FF00},
        {"scrolled: nothing below the last row", 25, 300, 85, 0xFFFFFF},
        {"first row past the end: no image", 50, 300, 70, 0xFFFFFF},
        {"far past the end: no image", 1'000'000, 300, 60, 0xFFFFFF},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas(600, 300);
        paint_result_window(canvas.cr, canvas.w, canvas.h, kZh1, kNoToolbarItem, kNoToolbarItem, "极简", &img,
                            c.first_row);
        EXPECT_EQ(canvas.at(c.x, c.y), opaque(c.rgb));
        // The toolbar band is painted across the top in every case.
        const ToolbarItem copy = toolbar_layout(kZh1, canvas.w)[kItemCopy];
        EXPECT_EQ(canvas.at(copy.left + 3, (copy.top + copy.bottom) / 2), opaque(0x1765E8));
    }
}

TEST(ScrollPaintResult, DarkBackgroundAndNoImage) {
    Canvas canvas(400, 300);
    paint_result_window(canvas.cr, canvas.w, canvas.h, {1.0f, kScrollEnglish, true}, kNoToolbarItem, kNoToolbarItem,
                        "Minimal", nullptr, 0);
    EXPECT_EQ(canvas.at(200, 150), opaque(0x23262D));
    EXPECT_EQ(canvas.at(5, 290), opaque(0x23262D));
}

}  // namespace
}  // namespace glimmora
