// Where a text-recognition result goes when it was read from a pin: never beneath the pin.
#include <gtest/gtest.h>

#include "capture/ocr_results.h"

using namespace glimmora;
using platform::ScreenRect;

namespace {

// Two 1920 x 1080 monitors side by side, each losing 40 px to a panel at the bottom, and one
// to the left of the primary.
constexpr ScreenRect kFirst{0, 0, 1920, 1040};
constexpr ScreenRect kSecond{1920, 0, 1920, 1040};
constexpr ScreenRect kLeftOfPrimary{-1920, 0, 1920, 1040};
constexpr std::uint32_t kWidth = 620, kHeight = 520, kGap = 12;

bool overlaps(const ScreenRect& a, std::int64_t x, std::int64_t y) {
    return x < a.x + std::int64_t{a.width} && a.x < x + kWidth && y < a.y + std::int64_t{a.height} && a.y < y + kHeight;
}

bool inside(const ScreenRect& work, std::int64_t x, std::int64_t y) {
    return x >= work.x && y >= work.y && x + kWidth <= work.x + std::int64_t{work.width} &&
           y + kHeight <= work.y + std::int64_t{work.height};
}

}  // namespace

TEST(OcrResultPlacement, BesideThePinInsideItsMonitor) {
    struct Case {
        const char* name;
        ScreenRect pin, work;
        ResultPlacement want;
    } cases[] = {
        {"room on the right", {300, 200, 160, 120}, kFirst, {472, 200, false}},
        {"pin at the left edge", {0, 300, 200, 150}, kFirst, {212, 300, false}},
        {"pin at the right edge: on its left", {1500, 100, 420, 300}, kFirst, {868, 100, false}},
        {"pin low on the screen: lifted into the work area", {100, 900, 200, 100}, kFirst, {312, 520, false}},
        {"full-width pin: below it", {0, 0, 1920, 300}, kFirst, {0, 312, false}},
        {"full-width pin at the bottom: above it", {0, 700, 1920, 340}, kFirst, {0, 168, false}},
        {"tall pin: beside it, from the top of the work area", {800, 0, 400, 1080}, kFirst, {1212, 0, false}},
        {"pin on the second monitor", {2400, 500, 200, 100}, kSecond, {2612, 500, false}},
        {"right edge of the second monitor: on its left", {3500, 50, 340, 200}, kSecond, {2868, 50, false}},
        // The left side would be on the first monitor: below, still on the pin's own monitor.
        {"wide pin on the second monitor", {1950, 50, 1700, 200}, kSecond, {1950, 262, false}},
        {"monitor left of the primary", {-300, 100, 280, 200}, kLeftOfPrimary, {-932, 100, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = ocr_result_placement(c.pin, c.work, kWidth, kHeight, kGap);
        EXPECT_EQ(got, c.want) << got.x << "," << got.y << " over " << got.over_pin;
        EXPECT_FALSE(overlaps(c.pin, got.x, got.y));
        EXPECT_TRUE(inside(c.work, got.x, got.y));
    }
}

TEST(OcrResultPlacement, NoRoomBesideThePinKeepsItAbove) {
    struct Case {
        const char* name;
        ScreenRect pin, work;
        ResultPlacement want;
    } cases[] = {
        // Only 220 px are left on the right: the window covers the least of the pin there.
        {"pin over most of the screen", {0, 0, 1500, 1040}, kFirst, {1300, 0, true}},
        {"pin over the whole screen: centred", {0, 0, 1920, 1080}, kFirst, {650, 260, true}},
        // Every place leaves the window mostly over the pin.
        {"pin a few pixels short of the screen's edges: centred", {1925, 5, 1910, 1030}, kSecond, {2570, 260, true}},
        {"screen smaller than the window around a pin: centred", {300, 200, 100, 100}, {0, 0, 800, 600},
         {90, 40, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = ocr_result_placement(c.pin, c.work, kWidth, kHeight, kGap);
        EXPECT_EQ(got, c.want) << got.x << "," << got.y << " over " << got.over_pin;
    }
}
