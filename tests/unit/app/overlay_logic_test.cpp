#include <gtest/gtest.h>

#include "app/overlays.h"
#include "app/tray.h"

using namespace glimmora;

namespace {
MonitorInfo mon(std::uint32_t id, int x, int y, unsigned w, unsigned h, bool primary = false) {
    MonitorInfo m;
    m.id = id;
    m.x = x;
    m.y = y;
    m.width = w;
    m.height = h;
    m.is_primary = primary;
    return m;
}
PendingOverlay entry(const MonitorInfo& m) { return {overlay_label(m.id), m.id, m}; }
}  // namespace

TEST(Overlays, CursorMonitorIndex) {
    const std::vector<MonitorInfo> two = {mon(0, 0, 0, 1920, 1080), mon(1, 1920, 0, 1920, 1080, true)};
    struct Case {
        std::optional<platform::Point> cursor;
        std::size_t index;
    } cases[] = {
        {platform::Point{10, 10}, 0},
        {platform::Point{1920, 0}, 1},    // left and top edges belong to the monitor
        {platform::Point{3840, 10}, 1},   // outside every monitor: the primary one
        {std::nullopt, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(cursor_monitor_index(two, c.cursor), c.index);
    const std::vector<MonitorInfo> no_primary = {mon(0, 0, 0, 10, 10), mon(1, 10, 0, 10, 10)};
    EXPECT_EQ(cursor_monitor_index(no_primary, platform::Point{-5, -5}), 0u);
}

TEST(Overlays, FocusGoesToTheOverlayUnderThePointer) {
    const auto a = mon(0, 0, 0, 1920, 1080), b = mon(1, 1920, 0, 1920, 1080);
    const platform::Point on_b{2000, 10};
    // The pointer lies on b, whose overlay is still pending: a ready first gets no focus.
    EXPECT_FALSE(overlay_focus_candidate(entry(a), {entry(b)}, on_b));
    // b itself becomes ready while a still waits: b is the candidate.
    EXPECT_TRUE(overlay_focus_candidate(entry(b), {entry(a)}, on_b));
    // The last pending overlay, or an unknown pointer, is always a candidate.
    EXPECT_TRUE(overlay_focus_candidate(entry(a), {}, on_b));
    EXPECT_TRUE(overlay_focus_candidate(entry(a), {entry(b)}, std::nullopt));
    // No remaining overlay holds the pointer: a candidate.
    EXPECT_TRUE(overlay_focus_candidate(entry(a), {entry(b)}, platform::Point{-50, -50}));
}

// The later monitors' pass waits on this: it must hold from the capture's start, before the
// main thread has prepared anything, until that monitor's overlay is shown or another capture
// begins.
TEST(Overlays, AnOverlayIsAwaitedUntilShownEvenBeforeItIsPrepared) {
    auto& p = pending_overlays();
    std::uint64_t gen;
    {
        std::lock_guard<std::mutex> g(p.mu);
        gen = ++p.generation;
        p.entries.clear();
        p.shown.clear();
    }
    EXPECT_TRUE(overlay_awaited(gen, 1));  // nothing prepared yet
    {
        std::lock_guard<std::mutex> g(p.mu);
        p.shown.push_back(0);
    }
    EXPECT_TRUE(overlay_awaited(gen, 1));  // another monitor's showing says nothing
    EXPECT_FALSE(overlay_awaited(gen, 0));
    EXPECT_FALSE(overlay_awaited(gen - 1, 1));  // an older capture is never awaited
    {
        std::lock_guard<std::mutex> g(p.mu);
        ++p.generation;
    }
    EXPECT_FALSE(overlay_awaited(gen, 1));  // parked or replaced
}

TEST(TrayMenu, PlacementTable) {
    const MonitorRectF m{1.0, 0, 0, 1920, 1080};
    struct Case {
        const char* name;
        std::int32_t x, y;
        double height;
        std::optional<MonitorRectF> monitor;
        TrayMenuGeometry want;
    } cases[] = {
        {"above the click, centred", 1000, 1070, 300, m, {858, 762, 284, 300}},
        {"no room above: below", 1000, 20, 300, m, {858, 28, 284, 300}},
        {"right edge kept 8 px inside", 1919, 1070, 300, m, {1628, 762, 284, 300}},
        {"height never below 80", 1000, 1070, 10, m, {858, 982, 284, 80}},
        {"scale 2 doubles size and gap", 1000, 1070, 300, MonitorRectF{2.0, 0, 0, 1920, 1080}, {716, 454, 568, 600}},
        {"no monitor: plain gap of 8", 100, 500, 300, std::nullopt, {-42, 192, 284, 300}},
    };
    for (const auto& c : cases) {
        auto g = tray_menu_geometry(c.x, c.y, c.height, c.monitor, 1.0);
        EXPECT_EQ(g.x, c.want.x) << c.name;
        EXPECT_EQ(g.y, c.want.y) << c.name;
        EXPECT_EQ(g.width, c.want.width) << c.name;
        EXPECT_EQ(g.height, c.want.height) << c.name;
    }
}

TEST(TrayMenu, ClickPointsSaturate) {
    EXPECT_EQ(saturate_i32(12.7), 12);
    EXPECT_EQ(saturate_i32(-1e12), INT32_MIN);
    EXPECT_EQ(saturate_i32(1e12), INT32_MAX);
    EXPECT_EQ(saturate_i32(std::nan("")), 0);
}
