// Where the scrolling capture's windows go and what its toolbar and guidance say: pure
// arithmetic on the selection, the primary screen's size and the display settings. Every
// rectangle here is relative to the primary screen's top-left corner.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scroll_capture/scroll_stitch.h"

namespace glimmora {

// Language indices of the scroll windows' texts.
inline constexpr std::uint8_t kScrollChinese = 0;
inline constexpr std::uint8_t kScrollEnglish = 1;
inline constexpr std::uint8_t kScrollSpanish = 2;

struct ScrollUiConfig {
    float scale = 1.0f;             // the primary monitor's scale
    std::uint8_t language = kScrollChinese;
    bool dark = false;
    bool operator==(const ScrollUiConfig&) const = default;
};

struct ScrollRect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScrollRect&) const = default;
};

// "no item" in hit tests, hover and press.
inline constexpr std::uint8_t kNoToolbarItem = 255;
inline constexpr std::uint8_t kItemEdit = 0, kItemAi = 1, kItemMulti = 2, kItemStyle = 3, kItemCancel = 4,
                              kItemSave = 5, kItemCopy = 6;

struct ToolbarItem {
    std::uint8_t id = kNoToolbarItem;
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
    bool operator==(const ToolbarItem&) const = default;
};

// The scale clamped to 1…16 (NaN counts as 1).
double clamp_ui_scale(double scale);
// Nearest integer, halves away from zero, saturating at the 32-bit ends; NaN gives 0.
std::int32_t scroll_px(double value);

// Width T of the toolbar window: 476, 524 or 554 at scale 1 (zh, en, es).
std::int32_t toolbar_width(const ScrollUiConfig& ui);
// Height of the toolbar window: px(48 × s).
std::int32_t toolbar_height(const ScrollUiConfig& ui);
// The seven items, centred in `width`, at the clamped scale of `ui`.
std::array<ToolbarItem, 7> toolbar_layout(const ScrollUiConfig& ui, std::int32_t width);
// The id of the item containing (x, y), or kNoToolbarItem.
std::uint8_t toolbar_hit_test(const ScrollUiConfig& ui, std::int32_t client_width, std::int32_t x, std::int32_t y);
// The item's label in the language (an unknown language reads as Chinese); "" for an unknown id.
const char* toolbar_item_label(std::uint8_t id, std::uint8_t language);
// The action name of items 0, 1, 2, 5 and 6 ("edit", "ai", "multi", "save", "copy"); "" otherwise.
const char* toolbar_item_action(std::uint8_t id);
// The refusal of a toolbar item that names no action.
inline constexpr char kUnknownScrollAction[] = "未知长图操作";

// The toolbar's rectangle beside the selection (below it, else above it), or none.
std::optional<ScrollRect> place_toolbar(const ScrollRect& selection, std::int32_t screen_width,
                                        std::int32_t screen_height, const ScrollUiConfig& ui);

inline constexpr char kScrollRegionRefused[] = "滚动截图当前支持主屏幕内至少 80×80 的选区";
// None when the region may be scroll-captured on a screen of that size; otherwise the refusal
// ("滚动截图当前支持主屏幕内至少 80×80 的选区", "请在选区上方或下方留出工具栏空间").
std::optional<std::string> validate_scroll_region(const ScrollRect& region, std::int32_t screen_width,
                                                  std::int32_t screen_height, const ScrollUiConfig& ui);

// The windows that frame the selection, in creation order.
struct SelectionFrame {
    std::vector<ScrollRect> shades;      // top, bottom, left, right; empty strips left out
    std::array<ScrollRect, 4> borders;   // top, bottom, left, right
    std::array<ScrollRect, 8> markers;   // clockwise from the top-left corner
    std::int32_t border = 1;             // strip thickness t
    std::int32_t marker = 12;            // dot diameter d
};
SelectionFrame selection_frame(const ScrollRect& selection, std::int32_t screen_width, std::int32_t screen_height,
                               float scale);

enum class GuidanceKind { None, Failed, Mismatch, Limit, StartHint };
// Which text the guidance shows; `hint_time` is true during the first 4 seconds of sampling.
GuidanceKind choose_guidance(bool sampler_exists, const ScrollFlags& flags, bool hint_time);
// The text in the language; "" for None.
const char* guidance_text(GuidanceKind kind, std::uint8_t language);
// Where the guidance window goes (fixed when it is made), or none when no candidate fits.
std::optional<ScrollRect> guidance_place(const ScrollRect& selection, const ScrollRect& toolbar,
                                         std::int32_t screen_width, std::int32_t screen_height,
                                         const ScrollUiConfig& ui);

// The result window's outer place: (60, 50), sized from the image width and the screen.
ScrollRect result_window_rect(std::uint64_t image_width, std::int32_t screen_width, std::int32_t screen_height,
                              const ScrollUiConfig& ui);
// Height of the result window's toolbar band: px(min(max(scale, 1), 16) × 60).
std::int32_t result_band_height(float scale);
// The first image row shown after a wheel turn of `delta` (120 a notch, positive away from the
// user), clamped to the last page.
std::uint64_t scroll_result_rows(std::uint64_t first_row, std::int32_t delta, std::uint64_t image_width,
                                 std::uint64_t image_height, std::int32_t client_width,
                                 std::int32_t client_height, float scale);

// The style menu: `rows` rows of `row` pixels between a `padding` above and below.
struct StyleMenuMetrics {
    std::int32_t padding = 0, row = 0;
};
StyleMenuMetrics style_menu_metrics(const ScrollUiConfig& ui);
// The menu's height for that many rows.
std::int32_t style_menu_height(const ScrollUiConfig& ui, std::size_t rows);
// The row under (x, y) of a menu `width` wide, or none (padding, outside).
std::optional<std::size_t> style_menu_hit_test(const ScrollUiConfig& ui, std::int32_t width, std::size_t rows,
                                               std::int32_t x, std::int32_t y);
// The menu's place for a pointer at (x, y): opening right and down from it, turned to the other
// side where the screen ends there, and kept on the screen.
ScrollRect place_style_menu(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                            std::int32_t screen_width, std::int32_t screen_height);

// Where the preview of the stitched image lands in the result window's client area.
struct ResultImagePlace {
    std::uint64_t first_row = 0;  // image rows [first_row, first_row + rows) are drawn
    std::uint64_t rows = 0;       // 0: nothing is drawn
    ScrollRect target;            // stretched into this rectangle
};
ResultImagePlace result_image_place(std::uint64_t image_width, std::uint64_t image_height, std::uint64_t first_row,
                                    std::int32_t client_width, std::int32_t client_height, std::int32_t top);

}  // namespace glimmora
