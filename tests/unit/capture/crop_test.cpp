/*
 * Builds small frozen screens whose pixels encode their own position and screen id, then checks
 * what cropping and composing make of them. The helpers paint that pattern, read single pixels
 * back and lay out a fixed desktop with one screen at negative coordinates. An expected pixel can
 * so be computed from a desktop position alone, without reference pictures. Error cases compare
 * the exact message shown to the user.
 */
#include "capture/crop.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace glimmora {
namespace {

// Every pixel tells where it came from: (x, y, screen id, 255).
std::array<std::uint8_t, 4> origin(std::uint32_t id, std::uint32_t x, std::uint32_t y) {
    // Adding 1 to the id gives screen 0 a non-zero blue value, and alpha 255 sets painted pixels
    // apart from transparent black. Coordinates are cut to 8 bits, so positions stay unique only
    // while pictures are at most 256 pixels on a side.
    return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(id + 1), 255};
}

FrozenScreen screen(std::uint32_t id, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                    std::optional<std::uint32_t> picture_height = std::nullopt) {
    FrozenScreen s;
    s.monitor.id = id;
    s.monitor.x = x;
    s.monitor.y = y;
    s.monitor.width = w;
    s.monitor.height = h;
    // The monitor keeps height h even when picture_height differs, which lets a test pair a
    // monitor with a picture taller than itself.
    RgbaImage img(w, picture_height.value_or(h));
    for (std::uint32_t py = 0; py < img.height; ++py) {
        for (std::uint32_t px = 0; px < w; ++px) {
            const auto o = origin(id, px, py);
            std::copy(o.begin(), o.end(), img.at(px, py));
        }
    }
    s.pixels = std::make_shared<const RgbaImage>(std::move(img));
    return s;
}

std::array<std::uint8_t, 4> pixel(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = img.at(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// Two monitors of different heights side by side and one up and to the left:
//   id 2 at (-6,-3) 6x3;  id 0 at (0,0) 8x6;  id 1 at (8,0) 10x4.
std::vector<FrozenScreen> desk() { return {screen(0, 0, 0, 8, 6), screen(1, 8, 0, 10, 4), screen(2, -6, -3, 6, 3)}; }

struct CropCase {
    const char* name;
    Rect region;
    std::uint32_t screen_id;  // where the pixels must come from
    std::uint32_t ox, oy, w, h;
};

TEST(CropFrozenRegion, CutsFromTheMonitorUnderTheCentre) {
    // The start is moved into the chosen monitor, then the size is limited to what is left there.
    // For {6, 0, 6, 2} the centre x is 6 + 3 = 9, on screen 1; the start moves from 6 to 8 and the
    // width stays 6. For {6, 4, 6, 2} the centre (9,5) is on no monitor, the first one serves, and
    // 8 - 6 = 2 columns remain.
    const CropCase cases[] = {
        {"inside the second monitor", {9, 1, 4, 2}, 1, 1, 1, 4, 2},
        {"spanning two monitors, centre on the second", {6, 0, 6, 2}, 1, 0, 0, 6, 2},
        {"centre in the gap below the shorter monitor", {6, 4, 6, 2}, 0, 6, 4, 2, 2},
        {"negative coordinates", {-5, -2, 3, 2}, 2, 1, 1, 3, 2},
        {"larger than its monitor", {-1, -1, 20, 20}, 0, 0, 0, 8, 6},
        {"one pixel wide", {3, 2, 1, 3}, 0, 3, 2, 1, 3},
    };
    const auto screens = desk();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = crop_frozen_region(screens, c.region);
        ASSERT_TRUE(got.ok()) << got.error().display();
        const RgbaImage& img = got.value();
        ASSERT_EQ(img.width, c.w);
        ASSERT_EQ(img.height, c.h);
        ASSERT_EQ(img.pixels.size(), std::size_t{c.w} * c.h * 4);
        for (std::uint32_t y = 0; y < c.h; ++y) {
            for (std::uint32_t x = 0; x < c.w; ++x) {
                ASSERT_EQ(pixel(img, x, y), origin(c.screen_id, c.ox + x, c.oy + y)) << "at " << x << "," << y;
            }
        }
    }
}

TEST(CropFrozenRegion, Failures) {
    const struct {
        std::vector<FrozenScreen> screens;
        Rect region;
        const char* message;
    } cases[] = {
        {{}, {0, 0, 4, 4}, "no hay pantalla congelada"},
        // Centre (12,5) lies on no monitor; the first monitor ends at x = 8.
        {desk(), {10, 4, 4, 2}, "la selección queda fuera de la pantalla"},
        {desk(), {2, 2, 0, 3}, "la selección queda fuera de la pantalla"},
        {desk(), {2, 6, 3, 0}, "la selección queda fuera de la pantalla"},
    };
    for (const auto& c : cases) {
        auto got = crop_frozen_region(c.screens, c.region);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().display(), c.message);
    }
}

TEST(ComposeAllScreens, PlacesEveryMonitorOverTransparentBlack) {
    auto screens = desk();
    screens.push_back(screen(3, 2, 2, 2, 2));  // over the first monitor: later wins
    auto got = compose_all_screens(screens);
    ASSERT_TRUE(got.ok()) << got.error().display();
    const auto& [img, area] = got.value();
    // The union runs from the smallest left and top, -6 and -3, to the largest right and bottom,
    // 18 and 6, so it is 24 wide and 9 high.
    EXPECT_EQ(area, (Rect{-6, -3, 24, 9}));
    ASSERT_EQ(img.width, 24u);
    ASSERT_EQ(img.height, 9u);
    for (std::uint32_t y = 0; y < img.height; ++y) {
        for (std::uint32_t x = 0; x < img.width; ++x) {
            // Image pixel (0,0) is desktop (-6,-3). The sum is made in signed 64 bits because an
            // unsigned x plus a negative origin would wrap.
            const std::int64_t dx = std::int64_t{x} + area.x, dy = std::int64_t{y} + area.y;
            // Screens are tried in drawing order and the last match stays: desktop (2,2) first
            // gives screen 0, then screen 3. Where none matches, as at (10,5), the pixel must
            // remain zero.
            std::array<std::uint8_t, 4> want{0, 0, 0, 0};
            for (const auto& s : screens) {
                if (s.monitor.contains(dx, dy)) {
                    want = origin(s.monitor.id, static_cast<std::uint32_t>(dx - s.monitor.x),
                                  static_cast<std::uint32_t>(dy - s.monitor.y));
                }
            }
            ASSERT_EQ(pixel(img, x, y), want) << "at desktop " << dx << "," << dy;
        }
    }
}

TEST(ComposeAllScreens, StopsAtTheEndOfTheImage) {
    // A picture taller than its monitor: the rows that would run past the union are dropped.
    auto got = compose_all_screens({screen(0, 0, 0, 4, 2, 5)});
    ASSERT_TRUE(got.ok());
    const auto& img = got.value().first;
    ASSERT_EQ(img.pixels.size(), 4u * 2 * 4);
    EXPECT_EQ(pixel(img, 3, 1), origin(0, 3, 1));
}

TEST(ComposeAllScreens, NeedsAFrozenScreen) {
    auto got = compose_all_screens({});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().display(), "no hay ninguna pantalla congelada");
}

}  // namespace
}  // namespace glimmora
