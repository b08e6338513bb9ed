/*
 * Feeds made-up monitors through a fake platform and checks how the listing fills gaps or fails,
 * and which monitor a point is matched to.
 */
#include <gtest/gtest.h>

#include "app/windows.h"
#include "fakes/fake_platform.h"

using namespace glimmora;

TEST(Monitors, ListingFillsWhatCannotBeRead) {
    auto fake = fakes::install_fake_platform();
    platform::RawMonitor unnamed;  // no name, scale or primary flag
    unnamed.x = 0;
    unnamed.y = 0;
    unnamed.width = 1920;
    unnamed.height = 1080;
    fake->monitor_list = {unnamed, fakes::FakePlatform::monitor("RIGHT", 1920, -200, 2560, 1440, true, 1.5f)};
    auto list = list_monitors();
    ASSERT_TRUE(list);
    ASSERT_EQ(list.value().size(), 2u);
    const auto& a = list.value()[0];
    // The made-up name counts from 1, while the id is the index in the list and counts from 0.
    EXPECT_EQ(a.label, "Monitor 1");
    EXPECT_EQ(a.scale, 1.0f);
    EXPECT_FALSE(a.is_primary);
    const auto& b = list.value()[1];
    EXPECT_EQ(b.id, 1u);
    EXPECT_EQ(b.label, "RIGHT");
    EXPECT_EQ(b.y, -200);
    EXPECT_TRUE(b.is_primary);
    EXPECT_EQ(monitor_info_json(b).dump(),
              R"({"id":1,"label":"RIGHT","x":1920,"y":-200,"width":2560,"height":1440,"scale":1.5,"isPrimary":true})");

    // One monitor without a readable mode fails the whole listing.
    platform::RawMonitor broken = unnamed;
    // Unlike the name or the scale, a missing width has no default.
    broken.width.reset();
    fake->monitor_list.push_back(broken);
    EXPECT_FALSE(list_monitors());
    fake->monitors_fail = true;
    EXPECT_FALSE(list_monitors());
}

TEST(Monitors, MonitorAtPoint) {
    auto fake = fakes::install_fake_platform();
    fake->monitor_list = {fakes::FakePlatform::monitor("A", 0, 0, 1920, 1080, true),
                          fakes::FakePlatform::monitor("B", 1920, 0, 1280, 1024, false, 2.0f)};
    // Right and bottom edges are exclusive: 1920 already belongs to B, whose last pixel is
    // 3199,1023 (1920+1280-1 and 1024-1). Points off both monitors, such as -1,0, fall back to A,
    // the primary.
    struct Case {
        int x, y, want_x;
    } cases[] = {{10, 10, 0}, {1920, 5, 1920}, {3199, 1023, 1920}, {5000, 5000, 0}, {-1, 0, 0}};
    for (const auto& c : cases) {
        auto m = monitor_at_point(c.x, c.y);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->x, c.want_x) << c.x << "," << c.y;
    }
    // With no monitors there is nothing to fall back to.
    fake->monitor_list.clear();
    EXPECT_FALSE(monitor_at_point(0, 0).has_value());
}
