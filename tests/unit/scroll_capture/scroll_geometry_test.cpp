/*
 * Pins down the integer geometry and texts of the scrolling screenshot: toolbar, selection frame,
 * guidance strip, result window and style menu. Nearly every test is a table run through one
 * function, with rows placed in pairs on both sides of a limit, so moving a limit by one pixel
 * fails a named row. The functions get sizes, scale and language as arguments, so no screen is
 * needed and the tests can run in any order. The rounding and scale clamping checked first
 * underlie the later numbers. Rectangles are x, y, width, height, and right and bottom edges lie
 * outside.
 */
#include "scroll_capture/scroll_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <set>
#include <string>

namespace glimmora {

// Readable failures for rectangles and items.
void PrintTo(const ScrollRect& r, std::ostream* os) {
    *os << "{" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "}";
}
// The id is converted to int because a stream would print an 8-bit value as a character.
// GoogleTest finds both printers by argument-dependent lookup, so they must stay in the types' own
// namespace.
void PrintTo(const ToolbarItem& i, std::ostream* os) {
    *os << "{id " << int(i.id) << ": " << i.left << ", " << i.top << ", " << i.right << ", " << i.bottom << "}";
}

namespace {

// The 32-bit limits are the expected results of saturation, and also inputs on which careless sums
// would overflow.
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Refusals are compared word for word. This one covers a selection that is too small or not fully
// on the primary screen; the next one is for a valid selection that leaves no room for the
// toolbar.
const char* const kSizeText = "滚动截图当前支持主屏幕内至少 80×80 的选区";
const char* const kToolbarText = "请在选区上方或下方留出工具栏空间";

// The braces follow the member order of the config, scale before language, which is the reverse of
// this helper's arguments.
ScrollUiConfig ui_of(std::uint8_t language, float scale) { return {scale, language, false}; }
const ScrollUiConfig kZh1 = ui_of(kScrollChinese, 1.0f);

// Halves go away from zero, unlike rounding to even, which would turn 2.5 into 2. Values outside
// 32 bits stop at the nearest limit and NaN becomes 0, so no input reaches an undefined
// conversion. 2147483646.6 rounds up to exactly the largest value.
TEST(ScrollGeometryNumbers, PxRoundsHalvesAwayAndSaturates) {
    struct Case {
        double in;
        std::int32_t out;
    } cases[] = {
        {2.5, 3},       {-2.5, -3},     {2.4999, 2},      {0.5, 1},       {-0.5, -1},
        {1e12, kMax32}, {-1e12, kMin32}, {kInf, kMax32}, {-kInf, kMin32}, {kNaN, 0},
        {2147483646.6, kMax32}, {-2147483648.4, kMin32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(scroll_px(c.in), c.out);
    }
}

// Scales are kept between 1 and 16. NaN compares false with both bounds, so it needs its own path
// to 1, while the infinities end at the bound on their side.
TEST(ScrollGeometryNumbers, ScaleClampedWithNaNAsOne) {
    struct Case {
        double in, out;
    } cases[] = {{kNaN, 1.0}, {0.0, 1.0}, {-3.0, 1.0}, {0.5, 1.0}, {1.5, 1.5}, {16.0, 16.0}, {20.0, 16.0},
                 {kInf, 16.0}, {-kInf, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(clamp_ui_scale(c.in), c.out);
    }
}

TEST(ScrollGeometryToolbar, WidthAndHeightByLanguageAndScale) {
    struct Case {
        std::uint8_t language;
        float scale;
        std::int32_t width, height;
    } cases[] = {
        {kScrollChinese, 1.0f, 476, 48},   {kScrollEnglish, 1.0f, 524, 48},   {kScrollSpanish, 1.0f, 554, 48},
        {kScrollChinese, 1.5f, 714, 72},   {kScrollEnglish, 1.5f, 786, 72},   {kScrollSpanish, 1.5f, 831, 72},
        {kScrollChinese, 2.0f, 952, 96},   {kScrollEnglish, 2.0f, 1048, 96},  {kScrollSpanish, 2.0f, 1108, 96},
        // 542 × 1.25 = 677.5 and 6 × 1.25 = 7.5 both round up.
        {kScrollSpanish, 1.25f, 694, 60},  {kScrollChinese, 1.25f, 596, 60},
        // Scales outside 1…16 and NaN.
        {kScrollChinese, 0.5f, 476, 48},   {kScrollChinese, 40.0f, 7616, 768},
        {kScrollEnglish, std::numeric_limits<float>::quiet_NaN(), 524, 48},
        // An unknown language reads as Chinese.
        {9, 1.0f, 476, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "language " << int(c.language) << " scale " << c.scale);
        EXPECT_EQ(toolbar_width(ui_of(c.language, c.scale)), c.width);
        EXPECT_EQ(toolbar_height(ui_of(c.language, c.scale)), c.height);
    }
}

TEST(ScrollGeometryToolbar, LayoutInOwnWindowFillsItExactly) {
    // Neighbours are 2 apart, except for 8 after items 0 and 3, where a separator stands. The
    // widths and gaps add up to 464, and a margin of 6 on each side makes 476.
    const std::array<ToolbarItem, 7> zh = {{{0, 6, 6, 38, 42},
                                            {1, 46, 6, 134, 42},
                                            {2, 136, 6, 236, 42},
                                            {3, 238, 6, 362, 42},
                                            {4, 370, 6, 402, 42},
                                            {5, 404, 6, 436, 42},
                                            {6, 438, 6, 470, 42}}};
    EXPECT_EQ(toolbar_layout(kZh1, 476), zh);

    // The same rules are checked over other languages and fractional scales, where separate
    // rounding could leave items overlapping or the last one off the margin.
    for (std::uint8_t language : {kScrollChinese, kScrollEnglish, kScrollSpanish}) {
        for (float scale : {1.0f, 1.25f, 1.5f, 2.0f, 3.0f}) {
            SCOPED_TRACE(testing::Message() << "language " << int(language) << " scale " << scale);
            const ScrollUiConfig ui = ui_of(language, scale);
            // Laying out in exactly the toolbar's own width leaves nothing to centre, so the first
            // item must start at the margin.
            const std::int32_t t = toolbar_width(ui);
            const std::int32_t margin = scroll_px(6.0 * scale);
            const auto items = toolbar_layout(ui, t);
            EXPECT_EQ(items.front().left, margin);
            EXPECT_EQ(items.back().right + margin, t);
            for (std::size_t i = 0; i < items.size(); ++i) {
                EXPECT_EQ(items[i].id, i);
                EXPECT_EQ(items[i].top, margin);
                // The bottom edge is rounded from 42 by itself, not derived from the height. At
                // 1.25 it is 52.5, so 53, while height less margin would be 60 - 8 = 52.
                EXPECT_EQ(items[i].bottom, scroll_px(42.0 * scale));
                EXPECT_LT(items[i].left, items[i].right);
                if (i > 0) {
                    // Strictly less, so at least one pixel between two items belongs to neither;
                    // the hit test answers no item there.
                    EXPECT_LT(items[i - 1].right, items[i].left) << "items must not touch";
                }
            }
        }
    }
}

TEST(ScrollGeometryToolbar, HitTestEdges) {
    // Points come in pairs around an edge: the left and top pixels belong to an item, the pixels
    // at right and bottom do not. In a 1002 wide window the offset is 263, so item 0 starts at 269
    // and x = 268 misses it.
    struct Case {
        std::uint8_t language;
        float scale;
        std::int32_t width, x, y;
        std::uint8_t id;
    } cases[] = {
        // zh at 1 in its own window: item 0 is [6, 38) × [6, 42).
        {kScrollChinese, 1.0f, 476, 6, 6, kItemEdit},
        {kScrollChinese, 1.0f, 476, 37, 41, kItemEdit},
        {kScrollChinese, 1.0f, 476, 38, 20, kNoToolbarItem},
        {kScrollChinese, 1.0f, 476, 5, 20, kNoToolbarItem},
        {kScrollChinese, 1.0f, 476, 6, 5, kNoToolbarItem},
        {kScrollChinese, 1.0f, 476, 6, 42, kNoToolbarItem},
        {kScrollChinese, 1.0f, 476, 45, 20, kNoToolbarItem},
        {kScrollChinese, 1.0f, 476, 46, 20, kItemAi},
        {kScrollChinese, 1.0f, 476, 135, 20, kNoToolbarItem},  // the gap between items 1 and 2
        {kScrollChinese, 1.0f, 476, 469, 20, kItemCopy},
        {kScrollChinese, 1.0f, 476, 470, 20, kNoToolbarItem},
        // en at 1.5: item 2 is [240, 426) × [9, 63), item 3 starts at 429.
        {kScrollEnglish, 1.5f, 786, 240, 9, kItemMulti},
        {kScrollEnglish, 1.5f, 786, 425, 62, kItemMulti},
        {kScrollEnglish, 1.5f, 786, 426, 30, kNoToolbarItem},
        {kScrollEnglish, 1.5f, 786, 428, 30, kNoToolbarItem},
        {kScrollEnglish, 1.5f, 786, 429, 30, kItemStyle},
        {kScrollEnglish, 1.5f, 786, 240, 63, kNoToolbarItem},
        // es at 2: item 4 is [896, 960) × [12, 84), after the separator gap from item 3's end at 880.
        {kScrollSpanish, 2.0f, 1108, 896, 12, kItemCancel},
        {kScrollSpanish, 2.0f, 1108, 959, 83, kItemCancel},
        {kScrollSpanish, 2.0f, 1108, 960, 50, kNoToolbarItem},
        {kScrollSpanish, 2.0f, 1108, 895, 50, kNoToolbarItem},
        {kScrollSpanish, 2.0f, 1108, 964, 50, kItemSave},
        // Centred in a wider result window: (1000 − 476) / 2 + 6 = 268, and 1001 halves toward zero.
        {kScrollChinese, 1.0f, 1000, 268, 6, kItemEdit},
        {kScrollChinese, 1.0f, 1000, 267, 6, kNoToolbarItem},
        {kScrollChinese, 1.0f, 1001, 268, 6, kItemEdit},
        {kScrollChinese, 1.0f, 1001, 267, 6, kNoToolbarItem},
        {kScrollChinese, 1.0f, 1002, 268, 6, kNoToolbarItem},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "language " << int(c.language) << " scale " << c.scale << " width "
                                        << c.width << " at (" << c.x << ", " << c.y << ")");
        // Both sides are converted to int so that a failure prints numbers and not characters.
        EXPECT_EQ(int(toolbar_hit_test(ui_of(c.language, c.scale), c.width, c.x, c.y)), int(c.id));
    }
}

TEST(ScrollGeometryToolbar, LabelsAndActions) {
    struct Case {
        std::uint8_t id, language;
        const char* label;
    } labels[] = {
        {kItemCopy, kScrollEnglish, "Finish and copy"},
        {kItemCancel, kScrollChinese, "取消 / 关闭 · Esc"},
        {kItemMulti, kScrollSpanish, "Varias imágenes"},
        {kItemStyle, kScrollChinese, "极简"},
        {kItemAi, 200, "AI 整理"},  // unknown language reads as Chinese
        {7, kScrollEnglish, ""},
        {kNoToolbarItem, kScrollChinese, ""},
    };
    // Compares contents and not pointers. Ids past the last item answer an empty string, so
    // callers need no null check for them.
    for (const Case& c : labels) {
        SCOPED_TRACE(testing::Message() << "id " << int(c.id) << " language " << int(c.language));
        EXPECT_STREQ(toolbar_item_label(c.id, c.language), c.label);
    }
    // Every item has a label of its own in each language.
    for (std::uint8_t language : {kScrollChinese, kScrollEnglish, kScrollSpanish}) {
        // The set drops duplicates, so seven entries mean that no two items share a label within a
        // language.
        std::set<std::string> seen;
        for (std::uint8_t id = 0; id < 7; ++id) seen.insert(toolbar_item_label(id, language));
        EXPECT_EQ(seen.size(), 7u);
        EXPECT_EQ(seen.count(""), 0u);
    }

    // Indexed by item id. Style (3) and cancel (4) have no action name, and neither does 7, which
    // is past the last item. A caller therefore has to handle those two items by id.
    const char* actions[8] = {"edit", "ai", "multi", "", "", "save", "copy", ""};
    for (std::uint8_t id = 0; id < 8; ++id) {
        SCOPED_TRACE(int(id));
        EXPECT_STREQ(toolbar_item_action(id), actions[id]);
    }
    EXPECT_STREQ(toolbar_item_action(kNoToolbarItem), "");
}

// One placement with the screen and settings it depends on. An empty place means that the toolbar
// fits neither below nor above, or that the selection or screen is too small.
struct PlaceCase {
    const char* name;
    ScrollRect selection;
    std::int32_t screen_width, screen_height;
    ScrollUiConfig ui;
    std::optional<ScrollRect> place;
};

// The toolbar is aligned with the selection's right edge, kept 8 from the screen's sides, and put
// 8 below the selection or else 8 above it. A selection ending at 1016 gives top 1024, and 1024 +
// 48 + 8 is just 1080; one row more sends it above, to 100 - 8 - 48 = 44. Gap and margin grow with
// the scale, to 16 at 2.
TEST(ScrollGeometryToolbar, PlaceBesideSelection) {
    const PlaceCase cases[] = {
        {"below, clamped to the margin", {100, 100, 400, 300}, 1920, 1080, kZh1, ScrollRect{24, 408, 476, 48}},
        {"below, last fitting bottom", {600, 100, 400, 916}, 1920, 1080, kZh1, ScrollRect{524, 1024, 476, 48}},
        {"one row lower goes above", {600, 100, 400, 917}, 1920, 1080, kZh1, ScrollRect{524, 44, 476, 48}},
        {"touching the screen bottom", {600, 500, 400, 580}, 1920, 1080, kZh1, ScrollRect{524, 444, 476, 48}},
        {"above, lowest fitting top", {600, 64, 400, 1016}, 1920, 1080, kZh1, ScrollRect{524, 8, 476, 48}},
        {"no room above or below", {600, 63, 400, 1017}, 1920, 1080, kZh1, std::nullopt},
        {"full screen", {0, 0, 1920, 1080}, 1920, 1080, kZh1, std::nullopt},
        {"narrower than the toolbar", {10, 100, 100, 100}, 1920, 1080, kZh1, ScrollRect{8, 208, 476, 48}},
        {"right-aligned, clamped at the right", {1830, 100, 90, 100}, 1920, 1080, kZh1,
         ScrollRect{1436, 208, 476, 48}},
        {"right-aligned inside", {1000, 100, 500, 100}, 1920, 1080, kZh1, ScrollRect{1024, 208, 476, 48}},
        {"selection below 80 wide", {100, 100, 79, 100}, 1920, 1080, kZh1, std::nullopt},
        {"selection below 80 tall", {100, 100, 100, 79}, 1920, 1080, kZh1, std::nullopt},
        {"screen exactly T + 2M", {0, 0, 100, 100}, 492, 1080, kZh1, ScrollRect{8, 108, 476, 48}},
        {"screen narrower than T + 2M", {0, 0, 100, 100}, 491, 1080, kZh1, std::nullopt},
        {"Spanish at 2", {100, 100, 400, 300}, 1920, 1080, ui_of(kScrollSpanish, 2.0f),
         ScrollRect{16, 416, 1108, 96}},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(place_toolbar(c.selection, c.screen_width, c.screen_height, c.ui), c.place);
    }
}

// The size and position rule is checked before the toolbar rule, so a bad rectangle gets the size
// text whatever room there is. 2147483000 + 1000 does not fit in 32 bits; a wrapped, negative sum
// would look as if it lay inside the screen, so the edges must be compared without overflow.
TEST(ScrollGeometryValidation, RegionOnPrimaryScreen) {
    struct Case {
        const char* name;
        ScrollRect region;
        std::optional<std::string> refusal;
    } cases[] = {
        {"80 x 80 at the origin", {0, 0, 80, 80}, std::nullopt},
        {"80 x 80 in the bottom-right corner", {1840, 1000, 80, 80}, std::nullopt},
        {"79 wide", {0, 0, 79, 80}, kSizeText},
        {"79 tall", {0, 0, 80, 79}, kSizeText},
        {"x = -1", {-1, 0, 80, 80}, kSizeText},
        {"y = -1", {0, -1, 80, 80}, kSizeText},
        {"one past the right edge", {1841, 0, 80, 80}, kSizeText},
        {"one past the bottom edge", {0, 1001, 80, 80}, kSizeText},
        {"on a monitor to the right", {1920, 0, 800, 600}, kSizeText},
        {"x + width beyond 32 bits", {2147483000, 0, 1000, 80}, kSizeText},
        {"y + height beyond 32 bits", {0, 2147483000, 80, 1000}, kSizeText},
        {"widest width", {0, 0, kMax32, 80}, kSizeText},
        {"full screen", {0, 0, 1920, 1080}, kToolbarText},
        {"full width, no room above or below", {0, 30, 1920, 1000}, kToolbarText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validate_scroll_region(c.region, 1920, 1080, kZh1), c.refusal);
    }
}

TEST(ScrollGeometryValidation, ToolbarRuleFollowsLanguageAndScale) {
    // 1000 wide: room for Chinese at 2 (952 + 32), none for Spanish at 2 (1108 + 32).
    const ScrollRect region{0, 0, 200, 200};
    // The region satisfies the size rule in both calls, so only the toolbar's width decides: 984
    // fits into 1000 and 1140 does not. The refusal is the Chinese sentence even when the language
    // is Spanish.
    EXPECT_EQ(validate_scroll_region(region, 1000, 800, ui_of(kScrollChinese, 2.0f)), std::nullopt);
    EXPECT_EQ(validate_scroll_region(region, 1000, 800, ui_of(kScrollSpanish, 2.0f)), kToolbarText);
}

// The shades come in the order top, bottom, left, right. Top and bottom span the whole screen, the
// sides only the selection's rows, so the strips do not overlap and together with the selection
// cover the screen exactly. A strip without area is left out, so the list can have zero to four
// entries and a position in it has no fixed meaning.
TEST(ScrollGeometryFrame, StripsSkippedAtEdges) {
    struct Case {
        const char* name;
        ScrollRect selection;
        std::vector<ScrollRect> shades;
    } cases[] = {
        {"inside", {100, 200, 400, 300},
         {{0, 0, 1920, 200}, {0, 500, 1920, 580}, {0, 200, 100, 300}, {500, 200, 1420, 300}}},
        {"touching the top", {100, 0, 400, 300}, {{0, 300, 1920, 780}, {0, 0, 100, 300}, {500, 0, 1420, 300}}},
        {"full width", {0, 200, 1920, 300}, {{0, 0, 1920, 200}, {0, 500, 1920, 580}}},
        {"touching bottom and right", {1520, 780, 400, 300}, {{0, 0, 1920, 780}, {0, 780, 1520, 300}}},
        {"whole screen", {0, 0, 1920, 1080}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(selection_frame(c.selection, 1920, 1080, 1.0f).shades, c.shades);
    }
}

TEST(ScrollGeometryFrame, ThicknessAndMarkerSizeFollowClampedScale) {
    struct Case {
        float scale;
        std::int32_t t, d;
    } cases[] = {
        {1.0f, 1, 12}, {2.0f, 2, 24}, {20.0f, 16, 192}, {16.0f, 16, 192}, {1.5f, 2, 18}, {1.125f, 1, 14},
        {0.25f, 1, 12}, {std::numeric_limits<float>::quiet_NaN(), 1, 12},
    };
    const ScrollRect sel{100, 200, 400, 300};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        const SelectionFrame f = selection_frame(sel, 1920, 1080, c.scale);
        EXPECT_EQ(f.border, c.t);
        EXPECT_EQ(f.marker, c.d);
        // The strips hug the selection from outside.
        const std::array<ScrollRect, 4> borders = {{{100 - c.t, 200 - c.t, 400 + 2 * c.t, c.t},
                                                    {100 - c.t, 500, 400 + 2 * c.t, c.t},
                                                    {100 - c.t, 200, c.t, 300},
                                                    {500, 200, c.t, 300}}};
        EXPECT_EQ(f.borders, borders);
        // Only sizes are checked here; the next test fixes the positions.
        for (const ScrollRect& m : f.markers) {
            EXPECT_EQ(m.width, c.d);
            EXPECT_EQ(m.height, c.d);
        }
    }
}

TEST(ScrollGeometryFrame, MarkersClockwiseWithOddHalves) {
    // d = 18 at 1.5; 401 / 2 = 200, 301 / 2 = 150, 18 / 2 = 9.
    const SelectionFrame f = selection_frame({101, 200, 401, 301}, 1920, 1080, 1.5f);
    const std::array<ScrollRect, 8> markers = {{{83, 182, 18, 18},
                                                {292, 182, 18, 18},
                                                {502, 182, 18, 18},
                                                {502, 341, 18, 18},
                                                {502, 501, 18, 18},
                                                {292, 501, 18, 18},
                                                {83, 501, 18, 18},
                                                {83, 341, 18, 18}}};
    EXPECT_EQ(f.markers, markers);
    // d / 2 also halves toward zero: d = 15 at 1.25 puts the midpoints 7 back.
    const SelectionFrame g = selection_frame({100, 200, 400, 300}, 1920, 1080, 1.25f);
    // Index 1 is the middle of the top edge, 100 + 200 - 7 = 293, and index 7 the middle of the
    // left edge, 200 + 150 - 7 = 343. Rounding 7.5 up would move both by one.
    EXPECT_EQ(g.markers[1], (ScrollRect{293, 185, 15, 15}));
    EXPECT_EQ(g.markers[7], (ScrollRect{85, 343, 15, 15}));
}

// With a sampler the order is failure, mismatch, limit, then the start hint. Without one the three
// flags are ignored, so old flags cannot bring up a message and only the hint remains.
TEST(ScrollGeometryGuidance, ChoiceByPriority) {
    struct Case {
        bool sampler, failed, mismatch, limit, hint;
        GuidanceKind kind;
    } cases[] = {
        {true, true, true, true, true, GuidanceKind::Failed},
        {true, true, false, false, false, GuidanceKind::Failed},
        {true, false, true, true, true, GuidanceKind::Mismatch},
        {true, false, true, false, false, GuidanceKind::Mismatch},
        {true, false, false, true, true, GuidanceKind::Limit},
        {true, false, false, false, true, GuidanceKind::StartHint},
        {true, false, false, false, false, GuidanceKind::None},
        {false, true, true, true, true, GuidanceKind::StartHint},
        {false, true, true, true, false, GuidanceKind::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sampler " << c.sampler << " failed " << c.failed << " mismatch "
                                        << c.mismatch << " limit " << c.limit << " hint " << c.hint);
        // Only the three flags that the choice is tested on are set; the rest of the struct keeps
        // its defaults.
        ScrollFlags flags;
        flags.failed = c.failed;
        flags.mismatch = c.mismatch;
        flags.limit_reached = c.limit;
        EXPECT_EQ(choose_guidance(c.sampler, flags, c.hint), c.kind);
    }
}

// An unknown language falls back to Chinese, as it does for the toolbar. The kind None gives an
// empty string and not null.
TEST(ScrollGeometryGuidance, TextsByLanguage) {
    struct Case {
        GuidanceKind kind;
        std::uint8_t language;
        const char* text;
    } cases[] = {
        {GuidanceKind::Failed, kScrollChinese, "采集已暂停，可复制当前已拼接的内容"},
        {GuidanceKind::Mismatch, kScrollEnglish, "Scroll more slowly so the frames can connect."},
        {GuidanceKind::Limit, kScrollSpanish, "Límite alcanzado. Pulsa la marca para terminar."},
        {GuidanceKind::StartHint, kScrollChinese, "请缓慢滑动鼠标滚轮进行截图"},
        {GuidanceKind::StartHint, 3, "请缓慢滑动鼠标滚轮进行截图"},
        {GuidanceKind::None, kScrollEnglish, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " language " << int(c.language));
        EXPECT_STREQ(guidance_text(c.kind, c.language), c.text);
    }
    // Four kinds in three languages must give twelve different texts, so a copied or untranslated
    // entry would shrink the set.
    std::set<std::string> seen;
    for (auto kind : {GuidanceKind::Failed, GuidanceKind::Mismatch, GuidanceKind::Limit, GuidanceKind::StartHint}) {
        for (std::uint8_t language : {kScrollChinese, kScrollEnglish, kScrollSpanish}) {
            seen.insert(guidance_text(kind, language));
        }
    }
    EXPECT_EQ(seen.size(), 12u);
    EXPECT_EQ(seen.count(""), 0u);
}

// The strip is centred on the selection, first 8 above it; if that leaves the screen or overlaps
// the toolbar, it goes 6 beyond the toolbar, on the side away from the selection. With the
// selection at 300 the top is 300 - 8 - 36 = 256. Toolbars above and below cover both sides: 408 +
// 48 + 6 = 462 and 544 - 6 - 36 = 502. Sideways it stays 8 from the screen edges, but it may touch
// the top or bottom.
TEST(ScrollGeometryGuidance, PlaceFirstFittingCandidate) {
    struct Case {
        const char* name;
        ScrollRect selection, toolbar;
        std::int32_t screen_width, screen_height;
        ScrollUiConfig ui;
        std::optional<ScrollRect> place;
    } cases[] = {
        {"above the selection", {400, 300, 800, 400}, {724, 708, 476, 48}, 1920, 1080, kZh1,
         ScrollRect{640, 256, 320, 36}},
        {"touching the screen top", {400, 44, 800, 400}, {724, 452, 476, 48}, 1920, 1080, kZh1,
         ScrollRect{640, 0, 320, 36}},
        {"selection at the top: below the toolbar", {400, 0, 800, 400}, {724, 408, 476, 48}, 1920, 1080, kZh1,
         ScrollRect{640, 462, 320, 36}},
        {"toolbar above the selection: above the toolbar", {400, 600, 800, 480}, {724, 544, 476, 48}, 1920, 1080,
         kZh1, ScrollRect{640, 502, 320, 36}},
        {"touching the toolbar's edge is allowed", {400, 300, 800, 400}, {960, 256, 476, 48}, 1920, 1080, kZh1,
         ScrollRect{640, 256, 320, 36}},
        {"one pixel of overlap is not", {400, 300, 800, 400}, {959, 256, 476, 48}, 1920, 1080, kZh1,
         ScrollRect{640, 214, 320, 36}},
        {"toolbar ending at its left edge", {400, 300, 800, 400}, {164, 256, 476, 48}, 1920, 1080, kZh1,
         ScrollRect{640, 256, 320, 36}},
        {"toolbar starting at its bottom edge", {400, 300, 800, 400}, {724, 292, 476, 8}, 1920, 1080, kZh1,
         ScrollRect{640, 256, 320, 36}},
        {"toolbar ending at its top edge", {400, 300, 800, 400}, {724, 208, 476, 48}, 1920, 1080, kZh1,
         ScrollRect{640, 256, 320, 36}},
        {"nothing fits", {400, 64, 800, 1016}, {724, 8, 476, 48}, 1920, 1080, kZh1, std::nullopt},
        {"below the toolbar, reaching the screen bottom", {400, 0, 800, 1000}, {724, 1010, 476, 48}, 1920, 1100,
         kZh1, ScrollRect{640, 1064, 320, 36}},
        {"below the toolbar, one past the screen bottom", {400, 0, 800, 1000}, {724, 1010, 476, 48}, 1920, 1099,
         kZh1, std::nullopt},
        {"clamped to the left", {0, 300, 100, 400}, {8, 708, 476, 48}, 1920, 1080, kZh1,
         ScrollRect{8, 256, 320, 36}},
        {"clamped to the right", {1820, 300, 100, 400}, {1436, 708, 476, 48}, 1920, 1080, kZh1,
         ScrollRect{1592, 256, 320, 36}},
        {"English is wider", {400, 300, 800, 400}, {676, 708, 524, 48}, 1920, 1080, ui_of(kScrollEnglish, 1.0f),
         ScrollRect{580, 256, 440, 36}},
        {"Chinese at 2", {400, 300, 800, 400}, {248, 716, 952, 96}, 1920, 1080, ui_of(kScrollChinese, 2.0f),
         ScrollRect{480, 212, 640, 72}},
        {"narrow screen limits the width", {10, 300, 200, 200}, {0, 0, 1, 1}, 300, 600, kZh1,
         ScrollRect{8, 256, 284, 36}},
        {"screen too narrow for any width", {0, 300, 80, 80}, {0, 0, 1, 1}, 16, 600, kZh1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared edges are no overlap: a toolbar starting at x = 960 leaves the strip that ends
        // there in place, and one at 959 moves it to 256 - 6 - 36 = 214. The tiny 1x1 toolbars in
        // the narrow-screen rows only keep the toolbar out of the way.
        EXPECT_EQ(guidance_place(c.selection, c.toolbar, c.screen_width, c.screen_height, c.ui), c.place);
    }
}

// The width is the larger of the toolbar plus 40 and the image plus 48, cut to the screen less 120
// but not below 200. The height is the screen less 120, at least 300. The widest image is there
// for the addition: 48 more than the largest 64-bit value wraps to 47 and would give the narrow
// window of 516.
TEST(ScrollGeometryResult, WindowRect) {
    struct Case {
        const char* name;
        std::uint64_t image_width;
        std::int32_t screen_width, screen_height;
        ScrollUiConfig ui;
        ScrollRect rect;
    } cases[] = {
        {"narrow image: toolbar + 40", 100, 1920, 1080, kZh1, {60, 50, 516, 960}},
        {"wide image: screen - 120", 3000, 1920, 1080, kZh1, {60, 50, 1800, 960}},
        {"image + 48", 1000, 1920, 1080, kZh1, {60, 50, 1048, 960}},
        {"Spanish toolbar", 100, 1920, 1080, ui_of(kScrollSpanish, 1.0f), {60, 50, 594, 960}},
        {"Chinese at 2", 100, 1920, 1080, ui_of(kScrollChinese, 2.0f), {60, 50, 992, 960}},
        {"small screen", 100, 800, 400, kZh1, {60, 50, 516, 300}},
        {"height 301 kept", 100, 800, 421, kZh1, {60, 50, 516, 301}},
        {"height 300 replaced by 300", 100, 800, 420, kZh1, {60, 50, 516, 300}},
        {"tiny screen: at least 200", 100, 250, 100, kZh1, {60, 50, 200, 300}},
        {"widest image", std::numeric_limits<std::uint64_t>::max(), 1920, 1080, kZh1, {60, 50, 1800, 960}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(result_window_rect(c.image_width, c.screen_width, c.screen_height, c.ui), c.rect);
    }
}

// The band is 60 times the clamped scale, rounded with halves up: 67.5 becomes 68, and a scale of
// 20 stops at 960.
TEST(ScrollGeometryResult, BandHeight) {
    struct Case {
        float scale;
        std::int32_t band;
    } cases[] = {{1.0f, 60}, {1.125f, 68}, {2.0f, 120}, {0.5f, 60}, {20.0f, 960},
                 {std::numeric_limits<float>::quiet_NaN(), 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(result_band_height(c.scale), c.band);
    }
}

// A notch is 120 wheel units, and a negative delta moves down. The remainder is cut toward zero in
// both directions, so 359 counts as two notches either way. Visible rows are the client height
// less the band and 12 more, divided by the factor: 800 - 60 - 12 = 728. The last first row is
// then 5000 - 728 = 4272.
TEST(ScrollGeometryResult, WheelMovesWholeNotchesWithinPages) {
    struct Case {
        const char* name;
        std::uint64_t first_row;
        std::int32_t delta;
        std::uint64_t image_width, image_height;
        std::int32_t client_width, client_height;
        float scale;
        std::uint64_t row;
    } cases[] = {
        // 500 x 5000 in 1000 x 800 at 1: factor 1, 728 rows visible, last page starts at 4272.
        {"half notch down", 0, -60, 500, 5000, 1000, 800, 1.0f, 0},
        {"half notch up", 1000, 60, 500, 5000, 1000, 800, 1.0f, 1000},
        {"two notches down", 0, -240, 500, 5000, 1000, 800, 1.0f, 240},
        {"one notch up", 1000, 120, 500, 5000, 1000, 800, 1.0f, 880},
        {"up at the top", 0, 120, 500, 5000, 1000, 800, 1.0f, 0},
        {"up past the top", 100, 240, 500, 5000, 1000, 800, 1.0f, 0},
        {"down past the last page", 4200, -240, 500, 5000, 1000, 800, 1.0f, 4272},
        {"down on the last page", 4272, -120, 500, 5000, 1000, 800, 1.0f, 4272},
        {"partial notches truncate down", 0, -359, 500, 5000, 1000, 800, 1.0f, 240},
        {"partial notches truncate up", 1000, 359, 500, 5000, 1000, 800, 1.0f, 760},
        {"most negative delta", 0, kMin32, 500, 5000, 1000, 800, 1.0f, 4272},
        {"most positive delta", 3000, kMax32, 500, 5000, 1000, 800, 1.0f, 0},
        // 2000 wide in 1024: factor 0.5, 1456 rows visible, last page at 8544.
        {"scaled image", 8000, -720, 2000, 10000, 1024, 800, 1.0f, 8544},
        {"image shorter than a page", 0, -240, 500, 300, 1000, 800, 1.0f, 0},
        // 1000 wide in 774: factor 0.75, 728 / 0.75 = 970.67 rows, so 970 visible and the last page at 4030.
        {"partly visible row not counted", 4000, -120, 1000, 5000, 774, 800, 1.0f, 4030},
        // Band 120 at scale 2: 668 rows visible, last page at 4332.
        {"band follows the scale", 4300, -120, 500, 5000, 1000, 800, 2.0f, 4332},
        // No room below the band still shows one row.
        {"client shorter than the band", 4990, -120, 500, 5000, 1000, 50, 1.0f, 4999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The most negative delta has no positive counterpart in 32 bits, so its size must be
        // taken in a wider type. Moves past either end stop at row 0 or at the last page and do
        // not wrap in the unsigned row number.
        EXPECT_EQ(scroll_result_rows(c.first_row, c.delta, c.image_width, c.image_height, c.client_width,
                                     c.client_height, c.scale),
                  c.row);
    }
}

// The image is shrunk to the client width less 24 but not enlarged, then centred. Here a partly
// visible row counts, so factor 0.75 gives 971 rows, while scrolling counts 970 whole ones;
// otherwise the window would end in a blank strip or the last row could not be scrolled fully into
// view.
TEST(ScrollGeometryResult, ImagePlace) {
    struct Case {
        const char* name;
        std::uint64_t image_width, image_height, first_row;
        std::int32_t client_width, client_height, top;
        std::uint64_t rows;
        ScrollRect target;
    } cases[] = {
        {"narrow image at its own size, centred", 500, 5000, 0, 1000, 800, 60, 728, {250, 60, 500, 728}},
        {"odd margin halves toward zero", 500, 5000, 0, 1001, 800, 60, 728, {250, 60, 500, 728}},
        {"image exactly client - 24", 976, 5000, 0, 1000, 800, 60, 728, {12, 60, 976, 728}},
        {"wide image scaled to client - 24", 2000, 10000, 0, 1024, 800, 60, 1456, {12, 60, 1000, 728}},
        {"quarter scale", 4000, 10000, 0, 1024, 800, 60, 2912, {12, 60, 1000, 728}},
        // Factor 0.75: 728 / 0.75 = 970.67 rows, the partly shown one included.
        {"partly shown row included", 1000, 5000, 0, 774, 800, 60, 971, {12, 60, 750, 728}},
        {"last rows only", 500, 5000, 4800, 1000, 800, 60, 200, {250, 60, 500, 200}},
        {"half rows round away from zero", 2000, 10000, 9997, 1024, 800, 60, 3, {12, 60, 1000, 2}},
        {"first row at the end", 500, 5000, 5000, 1000, 800, 60, 0, {}},
        {"first row past the end", 500, 5000, 6000, 1000, 800, 60, 0, {}},
        {"band at scale 2", 500, 5000, 0, 1000, 800, 120, 668, {250, 120, 500, 668}},
        {"no room still draws a row", 500, 5000, 0, 1000, 10, 60, 1, {250, 60, 500, 1}},
        {"empty image", 0, 0, 0, 1000, 800, 60, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Unlike the scrolling function, this one takes the top in pixels instead of a scale, so
        // the caller passes the band height it already has.
        const ResultImagePlace p =
            result_image_place(c.image_width, c.image_height, c.first_row, c.client_width, c.client_height, c.top);
        // The first row is handed back unchanged even when it lies past the end of the image. Zero
        // rows is the sign that there is nothing to draw.
        EXPECT_EQ(p.first_row, c.first_row);
        EXPECT_EQ(p.rows, c.rows);
        // With no rows the target has no meaning, so it is not compared and callers should not
        // rely on it.
        if (c.rows > 0) {
            EXPECT_EQ(p.target, c.target);
        }
    }
}

// The menu's corner sits at the pointer. An axis without room flips to the pointer's other side,
// each axis by itself: 1800 - 160 = 1640, and 1000 - 108 = 892. Ending exactly on the screen edge
// still counts as room, so 1760 + 160 = 1920 does not flip. What lies off the screen after that is
// clamped, so 200 - 1000 = -800 becomes 0.
TEST(ScrollGeometryStyleMenu, PlacedAtThePointerAndKeptOnTheScreen) {
    const struct {
        const char* name;
        std::int32_t x, y, w, h;
        ScrollRect expected;
    } cases[] = {
        {"room right and below", 300, 400, 160, 108, {300, 400, 160, 108}},
        {"touching the right edge still fits", 1760, 400, 160, 108, {1760, 400, 160, 108}},
        {"turns left at the right edge", 1800, 400, 160, 108, {1640, 400, 160, 108}},
        {"turns up at the bottom", 300, 1000, 160, 108, {300, 892, 160, 108}},
        {"both turns in the corner", 1900, 1070, 160, 108, {1740, 962, 160, 108}},
        {"turning would leave the screen: clamped to its edge", 100, 200, 160, 1000, {100, 0, 160, 1000}},
        {"taller than the screen: from its top", 100, 500, 160, 1200, {100, 0, 160, 1200}},
        {"pointer left of the screen", -50, 400, 160, 108, {0, 400, 160, 108}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(place_style_menu(c.x, c.y, c.w, c.h, 1920, 1080), c.expected);
    }
}

TEST(ScrollGeometryStyleMenu, RowsAndHitTest) {
    // The default config behaves like scale 1: a padding of 6 and rows of 32. At 1.5 these become
    // 9 and 48.
    const ScrollUiConfig one{};
    const ScrollUiConfig big{1.5f, kScrollChinese, false};
    EXPECT_EQ(style_menu_height(one, 3), 6 + 3 * 32 + 6);
    EXPECT_EQ(style_menu_height(big, 2), 9 + 2 * 48 + 9);
    const struct {
        std::int32_t x, y;
        std::optional<std::size_t> row;
    } cases[] = {
        {10, 5, std::nullopt},  // top padding
        {10, 6, 0u},          {10, 37, 0u}, {10, 38, 1u}, {159, 101, 2u},
        {10, 102, std::nullopt},  // bottom padding
        {160, 50, std::nullopt},  // right of the menu
        {-1, 50, std::nullopt},
    };
    // Rows touch without gaps: y = 37 is the last pixel of row 0 and 38 the first of row 1. Three
    // rows end at 6 + 96 = 102, which already belongs to the padding. Sideways the full width
    // counts, from 0 to 159.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(style_menu_hit_test(one, 160, 3, c.x, c.y), c.row);
    }
    // The first pixel of the second row at 1.5, which fails if the padding or the row height is
    // left unscaled.
    EXPECT_EQ(style_menu_hit_test(big, 160, 2, 10, 9 + 48), std::optional<std::size_t>(1));
}

}  // namespace
}  // namespace glimmora
