#include "app/parking.h"

#include <gtest/gtest.h>

namespace glimmora {
namespace {

MonitorInfo mon(std::uint32_t id, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                float scale = 1.0f) {
    MonitorInfo m;
    m.id = id;
    m.x = x;
    m.y = y;
    m.width = w;
    m.height = h;
    m.scale = scale;
    return m;
}

TEST(ParkingPosition, RestsBesideTheDesktop) {
    const struct {
        const char* name;
        std::vector<MonitorInfo> monitors;
        std::vector<ParkingPoint> want;  // one per monitor, in list order
    } cases[] = {
        {"one monitor", {mon(0, 0, 0, 1920, 1080)}, {{0, -1180}}},
        // Above, left and below of the second monitor are as near the first: ties go to it.
        {"two side by side", {mon(0, 0, 0, 1920, 1080), mon(1, 1920, 0, 1920, 1080)}, {{0, -1180}, {3940, 0}}},
        {"a monitor up and to the left",
         {mon(0, 0, 0, 1920, 1080), mon(1, -1280, -1024, 1280, 1024)},
         {{0, 1180}, {-1280, -2148}}},
        // The middle monitor is never nearest to itself; its right-hand place is nearest the
        // third monitor, which shares its scale.
        {"middle of three, same scale to the right",
         {mon(0, 0, 0, 1920, 1080, 2.0f), mon(1, 1920, 0, 1920, 1080), mon(2, 3840, 0, 1920, 1080, 1.004f)},
         {{0, -1180}, {5860, 0}, {5860, 0}}},
        {"middle of three, no scale alike",
         {mon(0, 0, 0, 1920, 1080, 2.0f), mon(1, 1920, 0, 1920, 1080), mon(2, 3840, 0, 1920, 1080, 1.5f)},
         {{0, -1180}, {1920, -1180}, {5860, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t i = 0; i < c.monitors.size(); ++i) {
            EXPECT_EQ(parking_position(c.monitors[i], c.monitors), c.want[i]) << "monitor " << i;
        }
    }
}

TEST(ParkingPosition, WithoutAListParksAboveTheMonitor) {
    EXPECT_EQ(parking_position(mon(3, 100, 50, 800, 600), {}), (ParkingPoint{100, -650}));
}

TEST(NearestMonitor, LeastSquaredGapEarlierOnTies) {
    const std::vector<MonitorInfo> ms = {mon(0, 0, 0, 100, 100), mon(1, 300, 0, 100, 100), mon(2, 0, 300, 100, 100)};
    const struct {
        DesktopBox box;
        std::uint32_t want;
    } cases[] = {
        {{150, 0, 50, 50}, 0},    // 50 from the first, 100 from the second
        {{200, 0, 50, 50}, 1},    // 100 from the first, 50 from the second
        {{175, 0, 50, 50}, 0},    // 75 from both
        {{150, 150, 50, 50}, 0},  // 50,50 from the first; 100,50 and 50,100 from the others
        {{320, 20, 10, 10}, 1},   // inside
        {{-5000, -5000, 10, 10}, 0},
    };
    for (const auto& c : cases) {
        const MonitorInfo* got = nearest_monitor(c.box, ms);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->id, c.want) << c.box.x << "," << c.box.y;
    }
    EXPECT_EQ(nearest_monitor({0, 0, 1, 1}, {}), nullptr);
}

TEST(OrphanParkingPosition, AboveAndLeftOfEverything) {
    const struct {
        std::vector<DesktopBox> screens;
        ParkingPoint want;
    } cases[] = {
        {{}, {-200, -1280}},
        {{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}, {-200, -1280}},
        {{{0, 0, 800, 600}}, {-200, -1280}},
        {{{-1280, -1024, 1280, 1024}, {0, 0, 1920, 1200}}, {-1480, -2424}},
    };
    for (const auto& c : cases) EXPECT_EQ(orphan_parking_position(c.screens), c.want);
}

}  // namespace
}  // namespace glimmora
