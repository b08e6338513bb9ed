/*
 * Computes where the windows of a scrolling capture go and what lies under the pointer: the
 * toolbar, the frame around the selection, the guidance text, the result window with its image,
 * and the style menu. Sizes are in design units, multiplied by a clamped UI scale and rounded;
 * positions are added up in 64 bits and cut to 32 only at the end. One table of item widths yields
 * the toolbar's width, layout and hit test, and the toolbar's place decides whether a region is
 * accepted. No state is kept between calls, so layout and hit test agree only when given the same
 * configuration and width.
 */
#include "scroll_capture/scroll_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace glimmora {
namespace {

// The 32-bit limits are held as 64-bit values so that sat32 compares before narrowing.
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::int32_t sat32(std::int64_t v) { return static_cast<std::int32_t>(std::clamp(v, kI32Min, kI32Max)); }

// Row counts come out of floating-point divisions; NaN and negatives mean no rows.
std::uint64_t saturate_to_u64(double v) {
    // Written as a negation because every comparison with NaN is false, so NaN leaves here too.
    if (!(v > 0.0)) return 0;
    // 2^64 itself is the bound, since the largest 64-bit integer has no exact double; converting a
    // double at or above 2^64 would be undefined.
    if (v >= 18446744073709551616.0) return kU64Max;  // 2^64
    return static_cast<std::uint64_t>(v);
}

// The test subtracts from the maximum instead of adding, so it cannot wrap itself.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

// An unknown language falls back to Chinese, which keeps the result usable as an index into the
// three-language tables.
std::uint8_t language_of(std::uint8_t language) { return language <= kScrollSpanish ? language : kScrollChinese; }

// Item widths in design units, by language.
constexpr std::int32_t kItemWidth[3][7] = {
    {32, 88, 100, 124, 32, 32, 32},
    {32, 112, 124, 124, 32, 32, 32},
    {32, 114, 152, 124, 32, 32, 32},
};

// Left and right edge of a toolbar item in design units, counted from the first item's left edge;
// the end is exclusive.
struct DesignSpan {
    std::int32_t start = 0, end = 0;
};

// Each item followed by a gap of 2, with 6 more before the separators ahead of items 1 and 4.
std::array<DesignSpan, 7> design_spans(std::uint8_t language) {
    const auto& widths = kItemWidth[language_of(language)];
    std::array<DesignSpan, 7> spans{};
    std::int32_t u = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        // In Chinese, item 0 spans 0 to 32, the gap moves on to 34, and this step makes item 1
        // start at 40 and end at 128.
        if (i == 1 || i == 4) u += 6;
        spans[i] = {u, u + widths[i]};
        u += widths[i] + 2;
    }
    return spans;
}

// The last item's end, without the gap that follows it: 464 for Chinese, 512 for English, 542 for
// Spanish.
std::int32_t content_width(std::uint8_t language) { return design_spans(language)[6].end; }

// Each call rounds on its own, so sums of scaled parts must be built from the same calls wherever
// they have to match.
std::int32_t units(double design, double s) { return scroll_px(design * s); }

// Edges that only touch do not count as overlap. The coordinates are widened first, so a rectangle
// near the 32-bit limit does not overflow.
bool overlaps(const ScrollRect& a, const ScrollRect& b) {
    const std::int64_t ax = a.x, ay = a.y, bx = b.x, by = b.y;
    return ax < bx + b.width && bx < ax + a.width && ay < by + b.height && by < ay + a.height;
}

ScrollRect rect64(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    return {sat32(x), sat32(y), sat32(w), sat32(h)};
}

// Width D of the shown image (never enlarged) and its display factor D / image width.
struct DisplayScale {
    std::int64_t width = 1;
    double factor = 1.0;
};
// Leaves 24 pixels of the client width free. In a client 1024 wide, an image 2000 wide is shown at
// 1000 with factor 0.5, and one 800 wide stays at 800 with factor 1. An image width of 0 makes the
// factor infinite, which the callers' divisions turn into no rows.
DisplayScale display_scale(std::uint64_t image_width, std::int32_t client_width) {
    const std::int64_t room = static_cast<std::int64_t>(client_width) - 24;
    std::int64_t d = 1;
    if (room > 1) d = image_width < static_cast<std::uint64_t>(room) ? static_cast<std::int64_t>(image_width) : room;
    d = std::max<std::int64_t>(1, d);
    return {d, static_cast<double>(d) / static_cast<double>(image_width)};
}

}  // namespace

double clamp_ui_scale(double scale) {
    // std::clamp would hand NaN back unchanged, so it is caught first; infinities are clamped like
    // other values.
    if (std::isnan(scale)) return 1.0;
    return std::clamp(scale, 1.0, 16.0);
}

// Rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3. The limits are tested on the
// double because converting a value outside the 32-bit range is undefined.
std::int32_t scroll_px(double value) {
    if (std::isnan(value)) return 0;
    const double r = std::round(value);
    if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

// At scale 1 the Chinese toolbar is 464 + 2 * 6 = 476 wide. The padding is rounded separately, as
// toolbar_layout does when it places the first item.
std::int32_t toolbar_width(const ScrollUiConfig& ui) {
    const double s = clamp_ui_scale(ui.scale);
    return units(content_width(ui.language), s) + 2 * units(6, s);
}

std::int32_t toolbar_height(const ScrollUiConfig& ui) { return units(48, clamp_ui_scale(ui.scale)); }

std::array<ToolbarItem, 7> toolbar_layout(const ScrollUiConfig& ui, std::int32_t width) {
    const double s = clamp_ui_scale(ui.scale);
    // Centres the toolbar's content in a client area that may be wider than the toolbar; at
    // exactly the toolbar's width, the content starts at the padding.
    const std::int64_t x0 = (static_cast<std::int64_t>(width) - toolbar_width(ui)) / 2 + units(6, s);
    const std::int32_t top = units(6, s), bottom = units(42, s);
    const auto spans = design_spans(ui.language);
    std::array<ToolbarItem, 7> items{};
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Both edges are scaled from their design position instead of adding up rounded widths, so
        // rounding errors do not pile up towards the right.
        items[i] = {static_cast<std::uint8_t>(i), sat32(x0 + units(spans[i].start, s)), top,
                    sat32(x0 + units(spans[i].end, s)), bottom};
    }
    return items;
}

// Right and bottom edges are exclusive, and the gaps between items belong to none. With the
// Chinese toolbar at scale 1 and its own width, item 0 covers x 6 to 37, 38 to 45 hit nothing, and
// item 1 starts at 46.
std::uint8_t toolbar_hit_test(const ScrollUiConfig& ui, std::int32_t client_width, std::int32_t x, std::int32_t y) {
    for (const ToolbarItem& item : toolbar_layout(ui, client_width)) {
        if (item.left <= x && x < item.right && item.top <= y && y < item.bottom) return item.id;
    }
    return kNoToolbarItem;
}

const char* toolbar_item_label(std::uint8_t id, std::uint8_t language) {
    // Rows follow the item ids and the order of kItemWidth; columns follow the language codes.
    static constexpr const char* kLabels[7][3] = {
        {"编辑", "Edit", "Editar"},
        {"AI 整理", "AI Arrange", "Ordenar IA"},
        {"多图整理", "Multi-image", "Varias imágenes"},
        {"极简", "Minimal", "Minimalista"},
        {"取消 / 关闭 · Esc", "Cancel / Close · Esc", "Cancelar / Cerrar · Esc"},
        {"保存", "Save", "Guardar"},
        {"完成并复制", "Finish and copy", "Terminar y copiar"},
    };
    if (id >= 7) return "";
    return kLabels[id][language_of(language)];
}

// Ids without an action word here give an empty string, never null.
const char* toolbar_item_action(std::uint8_t id) {
    switch (id) {
        case kItemEdit: return "edit";
        case kItemAi: return "ai";
        case kItemMulti: return "multi";
        case kItemSave: return "save";
        case kItemCopy: return "copy";
        default: return "";
    }
}

std::optional<ScrollRect> place_toolbar(const ScrollRect& selection, std::int32_t screen_width,
                                        std::int32_t screen_height, const ScrollUiConfig& ui) {
    const double s = clamp_ui_scale(ui.scale);
    const std::int64_t t = toolbar_width(ui), h = toolbar_height(ui), m = units(8, s);
    // The width test also guarantees that the lower bound of the clamp below does not exceed the
    // upper one, which std::clamp requires.
    if (selection.width < 80 || selection.height < 80 || screen_width < t + 2 * m) return std::nullopt;
    const std::int64_t right = static_cast<std::int64_t>(selection.x) + selection.width;
    // Lines the toolbar up with the selection's right edge, then pushes it inside the screen
    // margins.
    const std::int64_t x = std::clamp(right - t, m, screen_width - m - t);
    const std::int64_t below = static_cast<std::int64_t>(selection.y) + selection.height + m;
    // Below the selection is preferred. With a selection at y 100 and 600 high, scale 1, the
    // toolbar starts at 708 and ends at 756, which fits a screen 1080 high.
    if (below + h <= screen_height - m) return rect64(x, below, t, h);
    // Above needs two margins, one to the screen's top and one to the selection: at scale 1, y
    // must be at least 2 * 8 + 48 = 64.
    if (selection.y >= 2 * m + h) return rect64(x, selection.y - m - h, t, h);
    return std::nullopt;
}

std::optional<std::string> validate_scroll_region(const ScrollRect& region, std::int32_t screen_width,
                                                  std::int32_t screen_height, const ScrollUiConfig& ui) {
    const std::int64_t right = static_cast<std::int64_t>(region.x) + region.width;
    const std::int64_t bottom = static_cast<std::int64_t>(region.y) + region.height;
    // The bounds are checked before the toolbar's place, so a region outside the screen gets the
    // general refusal and not the one about toolbar space.
    if (region.x < 0 || region.y < 0 || region.width < 80 || region.height < 80 || right > screen_width ||
        bottom > screen_height) {
        return std::string(kScrollRegionRefused);
    }
    if (!place_toolbar(region, screen_width, screen_height, ui)) {
        return std::string("请在选区上方或下方留出工具栏空间");
    }
    return std::nullopt;
}

SelectionFrame selection_frame(const ScrollRect& selection, std::int32_t screen_width, std::int32_t screen_height,
                               float scale) {
    const double s = clamp_ui_scale(scale);
    const std::int64_t x = selection.x, y = selection.y, w = selection.width, h = selection.height;
    const std::int64_t sw = screen_width, sh = screen_height;
    const std::int64_t t = units(1, s), d = units(12, s);

    SelectionFrame frame;
    frame.border = static_cast<std::int32_t>(t);
    frame.marker = static_cast<std::int32_t>(d);

    // The top and bottom strips take the whole screen width and the side strips only the
    // selection's height, so no pixel is shaded twice.
    const ScrollRect strips[4] = {rect64(0, 0, sw, y), rect64(0, y + h, sw, sh - y - h), rect64(0, y, x, h),
                                  rect64(x + w, y, sw - x - w, h)};
    for (const ScrollRect& strip : strips) {
        // A selection touching a screen edge leaves an empty strip on that side, which is dropped;
        // the number of shades therefore varies.
        if (strip.width >= 1 && strip.height >= 1) frame.shades.push_back(strip);
    }

    // The borders lie just outside the selection and cover none of its pixels. The top and bottom
    // ones are longer by a border at each end to fill the corners.
    frame.borders = {rect64(x - t, y - t, w + 2 * t, t), rect64(x - t, y + h, w + 2 * t, t), rect64(x - t, y, t, h),
                     rect64(x + w, y, t, h)};

    const std::int64_t mid_x = x + w / 2 - d / 2, mid_y = y + h / 2 - d / 2;
    // Clockwise from the top left corner, all outside the selection. For x 100, y 100, width 800
    // and scale 1, the top middle marker starts at x 100 + 400 - 6 = 494, y 88.
    const std::int64_t corners[8][2] = {{x - d, y - d}, {mid_x, y - d}, {x + w, y - d}, {x + w, mid_y},
                                        {x + w, y + h}, {mid_x, y + h}, {x - d, y + h}, {x - d, mid_y}};
    for (std::size_t i = 0; i < 8; ++i) frame.markers[i] = rect64(corners[i][0], corners[i][1], d, d);
    return frame;
}

// The order of the tests is the priority: a failure hides a mismatch, which hides the length
// limit, and each of them hides the start hint. Without a sampler the flags are ignored.
GuidanceKind choose_guidance(bool sampler_exists, const ScrollFlags& flags, bool hint_time) {
    if (sampler_exists) {
        if (flags.failed) return GuidanceKind::Failed;
        if (flags.mismatch) return GuidanceKind::Mismatch;
        if (flags.limit_reached) return GuidanceKind::Limit;
    }
    return hint_time ? GuidanceKind::StartHint : GuidanceKind::None;
}

const char* guidance_text(GuidanceKind kind, std::uint8_t language) {
    static constexpr const char* kTexts[4][3] = {
        {"采集已暂停，可复制当前已拼接的内容", "Capture paused. You can copy the captured part.",
         "Captura pausada. Puedes copiar la parte capturada."},
        {"滚动过快或画面暂未衔接，请缓慢滚动", "Scroll more slowly so the frames can connect.",
         "Desplaza más despacio para unir las capturas."},
        {"已达长度上限，请点击勾选完成", "Length limit reached. Click the checkmark to finish.",
         "Límite alcanzado. Pulsa la marca para terminar."},
        {"请缓慢滑动鼠标滚轮进行截图", "Slowly scroll your mouse wheel to capture.",
         "Mueve despacio la rueda del ratón para capturar."},
    };
    const std::uint8_t lang = language_of(language);
    // The cases choose the table row explicitly, so the rows need not follow the numeric values of
    // GuidanceKind.
    switch (kind) {
        case GuidanceKind::Failed: return kTexts[0][lang];
        case GuidanceKind::Mismatch: return kTexts[1][lang];
        case GuidanceKind::Limit: return kTexts[2][lang];
        case GuidanceKind::StartHint: return kTexts[3][lang];
        case GuidanceKind::None: break;
    }
    return "";
}

std::optional<ScrollRect> guidance_place(const ScrollRect& selection, const ScrollRect& toolbar,
                                         std::int32_t screen_width, std::int32_t screen_height,
                                         const ScrollUiConfig& ui) {
    const double s = clamp_ui_scale(ui.scale);
    const std::int64_t preferred = units(language_of(ui.language) == kScrollChinese ? 320 : 440, s);
    const std::int64_t w = std::min<std::int64_t>(preferred, static_cast<std::int64_t>(screen_width) - 16);
    // A screen too narrow for any width leaves no window to make.
    if (w < 1) return std::nullopt;
    const std::int64_t g = units(36, s);
    // The upper bound is kept at 8 or more so that the clamp's bounds stay in order on a narrow
    // screen.
    const std::int64_t x = std::clamp(selection.x + (static_cast<std::int64_t>(selection.width) - w) / 2,
                                      std::int64_t{8}, std::max<std::int64_t>(8, screen_width - w - 8));
    // Tried in this order: above the selection, below the toolbar, above the toolbar.
    const std::int64_t tops[3] = {
        static_cast<std::int64_t>(selection.y) - units(8, s) - g,
        static_cast<std::int64_t>(toolbar.y) + toolbar.height + units(6, s),
        static_cast<std::int64_t>(toolbar.y) - units(6, s) - g,
    };
    for (const std::int64_t top : tops) {
        if (top < 0 || top + g > screen_height) continue;
        const ScrollRect candidate = rect64(x, top, w, g);
        // Needed because the toolbar may itself stand above the selection. At scale 1 with the
        // selection at y 200, the toolbar covers 144 to 192; the first place, 156 to 192, hits the
        // toolbar, the second, from 198, hits the selection, and the third, 102 to 138, is free,
        // provided the rectangles share columns.
        if (overlaps(candidate, selection) || overlaps(candidate, toolbar)) continue;
        return candidate;
    }
    return std::nullopt;
}

ScrollRect result_window_rect(std::uint64_t image_width, std::int32_t screen_width, std::int32_t screen_height,
                              const ScrollUiConfig& ui) {
    const std::int64_t cap = std::max<std::int64_t>(200, static_cast<std::int64_t>(screen_width) - 120);
    // The addition saturates, since a wrapped sum would turn a huge image width into a small
    // window. An image 800 wide asks for 848; one 300 wide asks for 348 and gets the Chinese
    // toolbar's 476 + 40 = 516 at scale 1.
    const std::uint64_t wanted =
        std::max(add_sat(image_width, 48), static_cast<std::uint64_t>(toolbar_width(ui)) + 40);
    const std::int64_t width =
        std::max<std::int64_t>(200, wanted < static_cast<std::uint64_t>(cap) ? static_cast<std::int64_t>(wanted) : cap);
    const std::int64_t tall = static_cast<std::int64_t>(screen_height) - 120;
    return rect64(60, 50, width, tall >= 301 ? tall : 300);
}

std::int32_t result_band_height(float scale) { return units(60, clamp_ui_scale(scale)); }

std::uint64_t scroll_result_rows(std::uint64_t first_row, std::int32_t delta, std::uint64_t image_width,
                                 std::uint64_t image_height, std::int32_t client_width,
                                 std::int32_t client_height, float scale) {
    // Whole wheel steps only: the division truncates towards zero, so a delta between -119 and 119
    // moves nothing and the row is merely clamped again. Positive steps go up, 120 image rows
    // each.
    const std::int64_t steps = delta / 120;
    std::uint64_t row = first_row;
    if (steps > 0) {
        const std::uint64_t up = static_cast<std::uint64_t>(steps) * 120;
        row = row > up ? row - up : 0;
    } else if (steps < 0) {
        row = add_sat(row, static_cast<std::uint64_t>(-steps) * 120);
    }
    const DisplayScale shown = display_scale(image_width, client_width);
    const std::int64_t room = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(client_height) - result_band_height(scale) - 12);
    // Rounded down to count only rows that fit wholly, so the image's last row can be scrolled
    // fully into view.
    const std::uint64_t visible = saturate_to_u64(std::floor(static_cast<double>(room) / shown.factor));
    // For an image 2000 by 10000 in a client 1024 by 1072 at scale 1, the room is 1000 and the
    // factor 0.5, so 2000 rows fit and the last first row is 8000. From row 7950, a delta of -240
    // asks for 8190 and gets 8000.
    const std::uint64_t last = image_height > visible ? image_height - visible : 0;
    return std::min(row, last);
}

StyleMenuMetrics style_menu_metrics(const ScrollUiConfig& ui) {
    const double s = clamp_ui_scale(ui.scale);
    return {units(6, s), units(32, s)};
}

std::int32_t style_menu_height(const ScrollUiConfig& ui, std::size_t rows) {
    const StyleMenuMetrics m = style_menu_metrics(ui);
    // The row count is capped before the multiplication so that the product stays within 64 bits.
    // Five rows at scale 1 give 12 + 160 = 172.
    return sat32(2 * static_cast<std::int64_t>(m.padding) +
                 static_cast<std::int64_t>(std::min<std::size_t>(rows, INT32_MAX)) * m.row);
}

std::optional<std::size_t> style_menu_hit_test(const ScrollUiConfig& ui, std::int32_t width, std::size_t rows,
                                               std::int32_t x, std::int32_t y) {
    const StyleMenuMetrics m = style_menu_metrics(ui);
    // Points in the top padding must be refused before the division, which truncates towards zero
    // and would put them in row 0. The row height is checked because it is the divisor.
    if (x < 0 || x >= width || y < m.padding || m.row < 1) return std::nullopt;
    const auto row = static_cast<std::size_t>((y - m.padding) / m.row);
    if (row >= rows) return std::nullopt;
    return row;
}

ScrollRect place_style_menu(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                            std::int32_t screen_width, std::int32_t screen_height) {
    const auto place = [](std::int64_t at, std::int64_t size, std::int64_t screen) {
        // Flips to the other side of the point when the menu would run off the screen: at 1000
        // with size 172 on a screen of 1080, it starts at 828.
        std::int64_t p = at + size > screen ? at - size : at;
        // The limit at 0 is applied last, so a menu larger than the screen keeps its start
        // visible.
        return std::max<std::int64_t>(0, std::min(p, screen - size));
    };
    return rect64(place(x, width, screen_width), place(y, height, screen_height), width, height);
}

ResultImagePlace result_image_place(std::uint64_t image_width, std::uint64_t image_height, std::uint64_t first_row,
                                    std::int32_t client_width, std::int32_t client_height, std::int32_t top) {
    ResultImagePlace place;
    place.first_row = first_row;
    const DisplayScale shown = display_scale(image_width, client_width);
    const std::int64_t room =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(client_height) - top - 12);
    const std::uint64_t remaining = image_height > first_row ? image_height - first_row : 0;
    // Rounded up, unlike in scroll_result_rows, so that a partly visible last row is drawn too
    // instead of leaving a strip bare.
    place.rows = std::min(remaining, saturate_to_u64(std::ceil(static_cast<double>(room) / shown.factor)));
    // With nothing to draw, the target keeps its default value.
    if (place.rows == 0) return place;
    // The height comes from the rows really drawn, so near the image's end the picture gets
    // shorter instead of being stretched over the room.
    place.target = rect64((static_cast<std::int64_t>(client_width) - shown.width) / 2, top, shown.width,
                          scroll_px(static_cast<double>(place.rows) * shown.factor));
    return place;
}

}  // namespace glimmora
