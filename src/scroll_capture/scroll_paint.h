// Painting the scrolling capture's toolbar, guidance and result windows with Cairo and Pango.
// Called on the scroll UI thread only (tests call it from theirs); the text goes through a
// Pango font map of this module's own, so it never waits for the still capture's text.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scroll_capture/scroll_geometry.h"
#include "scroll_capture/scroll_stitch.h"

namespace glimmora {

struct ScrollColour {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const ScrollColour&) const = default;
};

// A rounded rectangle from (x0, y0) to (x1, y1) with corner ellipses `corner` wide and high,
// filled with `fill` and edged by a 1-pixel line of `edge`.
void fill_rounded_box(cairo_t* cr, double x0, double y0, double x1, double y1, double corner, ScrollColour fill,
                      ScrollColour edge);

// What one paint of a toolbar needs. `painting` carries the painting scale (3 × the display
// scale on the supersampled canvas, the display scale in the result window).
struct ToolbarPaint {
    std::int32_t width = 0;
    ScrollUiConfig painting;
    std::uint8_t hover = kNoToolbarItem;
    std::uint8_t pressed = kNoToolbarItem;
    bool alert = false;
    std::string style_name = "极简";  // item 3's text
};
// The band, separators, item fills, icons and texts, from the context's origin down to 48
// design units.
void paint_toolbar(cairo_t* cr, const ToolbarPaint& p);

// The 14 icons, decoded once for the process: 96 × 96, premultiplied, bytes blue, green, red,
// alpha (Cairo ARGB32 on a little-endian machine). The picture of item `item` is
// 2 × pair + (1 when dark); the pair table is 0→0, 1→1, 2→2, 4→3, 5→4, 6→5.
inline constexpr int kScrollIconSize = 96;
const std::vector<std::vector<std::uint8_t>>& scroll_icons();

// The layered windows' pictures: w × h premultiplied pixels (blue, green, red, alpha), painted
// three times larger, cut to rounded corners and shrunk with a triangle filter. Empty when the
// canvas cannot be made (the caller writes "scroll surface: " and the reason to stderr).
struct LayeredPicture {
    std::vector<std::uint8_t> pixels;
    std::string error;  // why there are no pixels
};
LayeredPicture render_toolbar_picture(std::int32_t w, std::int32_t h, const ScrollUiConfig& ui,
                                      std::uint8_t hover, std::uint8_t pressed, bool alert,
                                      const std::string& style_name);
LayeredPicture render_guidance_picture(std::int32_t w, std::int32_t h, const ScrollUiConfig& ui,
                                       const std::string& text);

// The style menu's picture, in the toolbar's look: one row per name, a check mark on row
// `current`, the row `hover` highlighted (an index past the names marks none).
struct StyleMenuPaint {
    std::vector<std::string> names;
    std::size_t current = static_cast<std::size_t>(-1);
    std::size_t hover = static_cast<std::size_t>(-1);
};
LayeredPicture render_style_menu_picture(std::int32_t w, std::int32_t h, const ScrollUiConfig& ui,
                                         const StyleMenuPaint& menu);
// The menu's width: the widest name with the check column and insets, within 140…360 design units.
std::int32_t style_menu_width(const ScrollUiConfig& ui, const std::vector<std::string>& names);

// The rounded mask and the triangle shrink, apart for testing: `big` is (3w) × (3h) pixels in
// blue, green, red, alpha order; pixels outside the corner circles of radius `radius` become 0,
// the rest opaque; the answer is w × h premultiplied pixels.
std::vector<std::uint8_t> mask_and_shrink(std::vector<std::uint8_t> big, std::int32_t w, std::int32_t h,
                                          std::int32_t radius);

// The whole result window at the display scale: background, toolbar band, image preview.
void paint_result_window(cairo_t* cr, std::int32_t client_width, std::int32_t client_height,
                         const ScrollUiConfig& ui, std::uint8_t hover, std::uint8_t pressed,
                         const std::string& style_name, const StitchedImage* image, std::uint64_t first_row);
// The preview: rows from `first_row` stretched (CAIRO_FILTER_GOOD) into the place
// `result_image_place` gives, reading only the rows that show.
void draw_result_image(cairo_t* cr, const StitchedImage& image, std::uint64_t first_row, std::int32_t client_width,
                       std::int32_t client_height, std::int32_t top);

}  // namespace glimmora
