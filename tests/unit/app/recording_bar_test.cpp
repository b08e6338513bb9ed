/*
 * Checks where place_recording_bar puts the bar for a recorded region, as either its top-left
 * corner in desktop coordinates or an error text. The bar goes below the region if it fits, else
 * above, else over the lower edge when it is kept out of the picture.
 */
#include <gtest/gtest.h>

#include "app/recording.h"

namespace glimmora {
namespace {

using recording::Region;
using Placed = std::pair<std::int64_t, std::int64_t>;

std::vector<MonitorInfo> two_monitors() {
    MonitorInfo left, right;
    left.width = right.width = 1920;
    left.height = right.height = 1080;
    right.x = 1920;
    right.id = 1;
    return {left, right};
}

TEST(RecordingBarPlace, BelowAboveOrOverTheLowerEdge) {
    const auto m = two_monitors();
    // Both distances include a 12-pixel gap. For {100, 100, 800, 400}, x = 100 + 400 - 260 = 240
    // and y = 100 + 400 + 12 = 512; above a region at y = 900 it is 900 - 136 - 12 = 752.
    constexpr std::int64_t bw = 520, bh = 136;
    struct Case {
        const char* what;
        Region region;
        bool excluded;
        std::variant<Placed, std::string> want;
    } cases[] = {
        {"below, centred", {100, 100, 800, 400}, false, Placed{240, 512}},
        {"above at the bottom", {100, 900, 800, 170}, false, Placed{240, 752}},
        {"on the right monitor", {2000, 100, 600, 300}, false, Placed{2040, 412}},
        {"narrower than the bar, clamped at the left edge", {10, 100, 100, 100}, false, Placed{0, 212}},
        {"clamped at the right edge", {1800, 100, 116, 100}, false, Placed{1400, 212}},
        {"full height covers the region", {100, 0, 800, 1080}, false,
         std::string("控制栏无法安全排除，请缩小录屏区域，在区域外留出控制栏位置")},
        {"full height when the bar is kept out", {100, 0, 800, 1080}, true, Placed{240, 932}},
        {"across two monitors", {1800, 100, 400, 100}, false, std::string("无法定位录屏控制栏")},
    };
    for (const auto& k : cases) EXPECT_EQ(place_recording_bar(k.region, bw, bh, m, k.excluded), k.want) << k.what;
}

TEST(RecordingBarPlace, ABarWiderThanTheMonitorStartsAtItsLeftEdge) {
    MonitorInfo small;
    small.x = 1920;
    small.width = 400;
    small.height = 600;
    // Centring gives 1950 + 150 - 260 = 1840, and the right-hand limit is 1920 + 400 - 520 = 1800.
    // Both lie left of the monitor, so its left edge at 1920 has to win.
    EXPECT_EQ(place_recording_bar({1950, 50, 300, 200}, 520, 136, {small}, false), (std::variant<Placed, std::string>(Placed{1920, 262})));
}

}  // namespace
}  // namespace glimmora
