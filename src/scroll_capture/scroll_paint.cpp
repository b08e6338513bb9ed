/*
 * Paints the scrolling capture's toolbar, guidance and style menu as pictures with rounded
 * corners, and the result window straight onto a Cairo context. The three picture functions hand a
 * painting callback to render_layered, which runs it on a canvas of triple size, copies the bytes
 * out and passes them to mask_and_shrink for corner cutting and averaging. The result window goes
 * through the same paint_toolbar at its own scale and then gets the stitched image below the
 * toolbar band. Text is laid out on a private font map that the painting threads share, so
 * measuring and drawing take one lock. Cairo errors and exhausted memory on the picture path come
 * back as a LayeredPicture with an error text.
 */
#include "scroll_capture/scroll_paint.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <numbers>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "encode/texto.h"

namespace glimmora {
namespace {

// Takes 0xRRGGBB; the narrowing casts keep the low byte of each shift. 0x1765E8 gives r 0x17, g
// 0x65 and b 0xE8.
constexpr ScrollColour rgb(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

constexpr ScrollColour kWhite = rgb(0xFFFFFF);
constexpr ScrollColour kDarkFill = rgb(0x23262D);
constexpr ScrollColour kLightEdge = rgb(0xE2E6EC);
constexpr ScrollColour kDarkEdge = rgb(0x3A3E48);
constexpr ScrollColour kAlertEdge = rgb(0xD49B3B);
constexpr ScrollColour kLightHover = rgb(0xEDF4FF);
constexpr ScrollColour kDarkHover = rgb(0x30343C);
constexpr ScrollColour kLightPressed = rgb(0xD2E4FA);
constexpr ScrollColour kDarkPressed = rgb(0x3A4555);
constexpr ScrollColour kPrimary = rgb(0x1765E8);
constexpr ScrollColour kPrimaryPressed = rgb(0x1257CB);
constexpr ScrollColour kLightItemText = rgb(0x1765E8);
constexpr ScrollColour kDarkItemText = rgb(0x8CB5FF);
constexpr ScrollColour kLightGuidanceText = rgb(0x27313F);
constexpr ScrollColour kDarkGuidanceText = rgb(0xE5E8EF);

constexpr double kPi = std::numbers::pi;
constexpr double kToolbarCorner = 12;   // corner radius of the toolbar window, design units
constexpr double kGuidanceCorner = 10;  // and of the guidance window
constexpr double kMenuCorner = 8;       // and of the style menu

void set_colour(cairo_t* cr, ScrollColour c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

// The scroll thread's own font map: the still capture's text module locks the shared one while it
// draws, and the scroll windows must not wait on it. Pango objects are not thread-safe, so every
// use of this map (tests paint from their own threads) goes through this module's lock.
std::mutex g_text_lock;

// Created on the first call and kept for the life of the process. Contexts are made from it for
// each measurement or drawing, so callers must already hold g_text_lock.
PangoFontMap* text_font_map() {
    static PangoFontMap* const map = pango_cairo_font_map_new();
    return map;
}

template <class T, void (*Free)(T*)>
struct Freer {
    // The free function is a template argument, so the deleter carries no state. unique_ptr skips
    // it for a null pointer.
    void operator()(T* p) const { Free(p); }
};
// Taking void* lets one deleter type serve both PangoContext and PangoLayout, which are GObjects
// and are released by dropping a reference.
void unref_object(void* p) { g_object_unref(p); }
using PangoContextPtr = std::unique_ptr<PangoContext, Freer<void, unref_object>>;
using PangoLayoutPtr = std::unique_ptr<PangoLayout, Freer<void, unref_object>>;
using FontDescPtr = std::unique_ptr<PangoFontDescription, Freer<PangoFontDescription, pango_font_description_free>>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, Freer<cairo_surface_t, cairo_surface_destroy>>;
using CairoPtr = std::unique_ptr<cairo_t, Freer<cairo_t, cairo_destroy>>;

// One line of `text` (made valid UTF-8) in the toolbar's font at `em` pixels. Under g_text_lock.
PangoLayoutPtr text_layout(PangoContext* ctx, const std::string& text, std::int32_t em) {
    PangoLayoutPtr layout(pango_layout_new(ctx));
    // Line breaks inside the text stay within the one paragraph, so a name with a newline cannot
    // grow a second line.
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    // Returns a fresh copy with invalid bytes replaced. The layout keeps its own copy of the text,
    // so this one is freed right after it is set.
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    pango_layout_set_text(layout.get(), valid, -1);
    g_free(valid);
    FontDescPtr font(pango_font_description_new());
    pango_font_description_set_family(font.get(), kTextFamilies);
    pango_font_description_set_weight(font.get(), PANGO_WEIGHT_NORMAL);
    // An absolute size is in Pango units per device pixel and ignores the font resolution: em 12
    // becomes 12 × 1024 = 12288. The layout also copies the description, so `font` may be released
    // on return.
    pango_font_description_set_absolute_size(font.get(), static_cast<double>(em) * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());
    return layout;
}

// The width one line of `text` takes at `em` pixels.
std::int32_t text_width(const std::string& text, std::int32_t em) {
    if (text.empty() || em < 1) return 0;
    // The lock is not recursive, so this must not be called while it is held. Being declared
    // before the Pango objects, it is released after they are destroyed.
    std::lock_guard<std::mutex> lock(g_text_lock);
    PangoContextPtr ctx(pango_font_map_create_context(text_font_map()));
    PangoLayoutPtr layout = text_layout(ctx.get(), text, em);
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
    return std::max(0, logical.width);
}

// Edges in the context's current units. A box whose right or bottom does not lie past its left or
// top draws no text.
struct TextBox {
    double left, top, right, bottom;
};

// One line of text in the box, vertically centred and clipped to it; left-aligned and cut with
// an ellipsis at the end, or centred and cut at both sides.
void draw_text(cairo_t* cr, const std::string& text, std::int32_t em, ScrollColour colour, TextBox box,
               bool centred) {
    const double width = box.right - box.left;
    const double height = box.bottom - box.top;
    if (text.empty() || em < 1 || width <= 0 || height <= 0) return;

    std::lock_guard<std::mutex> lock(g_text_lock);
    PangoContextPtr ctx(pango_font_map_create_context(text_font_map()));
    // Takes over the target's transformation and font options first; the grey antialiasing set
    // below then overrides the surface's own choice.
    pango_cairo_update_context(cr, ctx.get());
    cairo_font_options_t* options = cairo_font_options_create();
    // Layered windows carry alpha, so coverage is grey: subpixel colour fringes would show.
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(ctx.get(), options);
    cairo_font_options_destroy(options);

    PangoLayoutPtr layout = text_layout(ctx.get(), text, em);
    if (!centred) {
        // Pango shortens a line only when a width is set. Centred text gets no width, so it keeps
        // its full length and the clip below cuts it.
        pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
        pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    }
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
    // Too long a centred text starts left of the box: 140 pixels in a box of 100 begin 20 before
    // its left edge and lose 20 at each end. Subtracting logical.x and logical.y puts the logical
    // rectangle, not the layout's origin, at the computed place.
    const double x = centred ? box.left + (width - logical.width) / 2.0 - logical.x : box.left;
    const double y = box.top + (height - logical.height) / 2.0 - logical.y;

    cairo_save(cr);
    cairo_rectangle(cr, box.left, box.top, width, height);
    cairo_clip(cr);
    set_colour(cr, colour);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
}

// The picture at (x, y), `size` pixels square, blended over what is there.
void draw_icon(cairo_t* cr, const std::vector<std::uint8_t>& icon, std::int32_t x, std::int32_t y,
               std::int32_t size) {
    constexpr int kStride = kScrollIconSize * 4;
    // An icon that failed to decode is an empty vector and stops here; the size check also
    // guarantees that Cairo reads only bytes the vector holds.
    if (size < 1 || icon.size() != static_cast<std::size_t>(kStride) * kScrollIconSize) return;
    // Cairo only reads a surface it paints from; the bytes stay shared and unchanged.
    SurfacePtr surface(cairo_image_surface_create_for_data(const_cast<std::uint8_t*>(icon.data()), CAIRO_FORMAT_ARGB32,
                                                           kScrollIconSize, kScrollIconSize, kStride));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return;
    cairo_save(cr);
    // Translating before scaling keeps x and y in canvas pixels; the other order would scale the
    // position too. The source is set afterwards because a pattern is fixed to the transformation
    // in force when it is set.
    cairo_translate(cr, x, y);
    cairo_scale(cr, static_cast<double>(size) / kScrollIconSize, static_cast<double>(size) / kScrollIconSize);
    cairo_set_source_surface(cr, surface.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Icon pair of each item (item 3 draws none).
constexpr int kIconPair[7] = {0, 1, 2, -1, 3, 4, 5};

const std::vector<std::vector<std::uint8_t>>* icons_or_none() {
    try {
        // The list is a function-local static: if its construction throws, it stays unconstructed
        // and a later call builds it afresh.
        return &scroll_icons();
    } catch (const std::bad_alloc&) {
        return nullptr;  // painted without icons; the next paint tries again
    }
}

// The pixels stay empty; callers tell a failure by the error text.
LayeredPicture failure(cairo_status_t status) {
    LayeredPicture out;
    out.error = cairo_status_to_string(status);
    return out;
}

// Paints on a canvas three times the window's size, then cuts the corners and shrinks it.
template <class Paint>
LayeredPicture render_layered(std::int32_t w, std::int32_t h, double corner_units, float scale, Paint&& paint) {
    // Keeps 3 × w and 3 × h within 32 bits, here and in the painting callbacks, which run only
    // after this check.
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max() / 3;
    if (w < 1 || h < 1 || w > kMax || h > kMax) return failure(CAIRO_STATUS_INVALID_SIZE);
    try {
        SurfacePtr canvas(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3 * w, 3 * h));
        if (cairo_surface_status(canvas.get()) != CAIRO_STATUS_SUCCESS)
            return failure(cairo_surface_status(canvas.get()));
        {
            // The inner scope ends the context before the canvas bytes are read. Cairo errors
            // stick to the context, so the one status check after painting covers each drawing
            // call made on it.
            CairoPtr cr(cairo_create(canvas.get()));
            if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return failure(cairo_status(cr.get()));
            paint(cr.get());
            if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return failure(cairo_status(cr.get()));
        }
        // Cairo requires a flush before the pixels of a surface are read directly.
        cairo_surface_flush(canvas.get());
        const std::size_t row_bytes = static_cast<std::size_t>(w) * 3 * 4;
        const std::size_t rows = static_cast<std::size_t>(h) * 3;
        const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(canvas.get()));
        const unsigned char* data = cairo_image_surface_get_data(canvas.get());
        // Rows are packed without stride padding, because mask_and_shrink accepts only a buffer of
        // exactly 3w × 3h × 4 bytes.
        std::vector<std::uint8_t> big(row_bytes * rows);
        for (std::size_t y = 0; y < rows; ++y) std::memcpy(big.data() + y * row_bytes, data + y * stride, row_bytes);
        // Releases the canvas before the filter allocates its own buffers, which lowers the peak
        // memory.
        canvas.reset();

        // The radius is rounded in display pixels and then tripled, so it is a whole number of
        // them after shrinking: 12 units at scale 1.25 give 15, hence 45 on the canvas. `scale` is
        // the untripled one.
        const std::int32_t radius = 3 * scroll_px(clamp_ui_scale(scale) * corner_units);
        LayeredPicture out;
        out.pixels = mask_and_shrink(std::move(big), w, h, radius);
        return out;
    } catch (const std::bad_alloc&) {
        return failure(CAIRO_STATUS_NO_MEMORY);
    }
}

}  // namespace

// `corner` is the diameter of the corner circle, not its radius: the toolbar passes 24 units for a
// radius of 12. Passing the same colour as fill and edge gives a plain solid shape.
void fill_rounded_box(cairo_t* cr, double x0, double y0, double x1, double y1, double corner, ScrollColour fill,
                      ScrollColour edge) {
    // Written as negated comparisons so that NaN coordinates are refused along with empty and
    // reversed boxes.
    if (!(x1 > x0) || !(y1 > y0)) return;
    // The 1-pixel edge lies on the box's outermost pixels, as a pen of width 1 drawn inside it.
    const double l = x0 + 0.5, t = y0 + 0.5;
    const double r = std::max(l, x1 - 0.5), b = std::max(t, y1 - 0.5);
    // Limited to half of the shorter side, so a large corner gives a pill and the arcs cannot
    // overlap.
    const double radius = std::max(0.0, std::min({corner / 2.0, (r - l) / 2.0, (b - t) / 2.0}));
    cairo_save(cr);
    // draw_text leaves a current point that cairo_restore does not reset; without a new path, the
    // first arc would be joined to it by a line.
    cairo_new_path(cr);
    if (radius > 0) {
        // With y pointing down, growing angles run clockwise: top right, bottom right, bottom
        // left, top left. cairo_arc adds the straight sides between them itself.
        cairo_arc(cr, r - radius, t + radius, radius, -kPi / 2, 0);
        cairo_arc(cr, r - radius, b - radius, radius, 0, kPi / 2);
        cairo_arc(cr, l + radius, b - radius, radius, kPi / 2, kPi);
        cairo_arc(cr, l + radius, t + radius, radius, kPi, 3 * kPi / 2);
        cairo_close_path(cr);
    } else {
        cairo_rectangle(cr, l, t, r - l, b - t);
    }
    set_colour(cr, fill);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    // Keeps the path for the stroke, which must come second so that the edge covers the rim of the
    // fill.
    cairo_fill_preserve(cr);
    set_colour(cr, edge);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// Draws from back to front: band, dividers, item backgrounds, then icons and labels. The layout is
// taken from the same width and scale, so a caller painting on a tripled canvas must triple both.
void paint_toolbar(cairo_t* cr, const ToolbarPaint& p) {
    const double s = clamp_ui_scale(p.painting.scale);
    const auto u = [s](double units) { return scroll_px(units * s); };
    const bool dark = p.painting.dark;
    const ScrollColour band = dark ? kDarkFill : kWhite;
    const ScrollColour border = p.alert ? kAlertEdge : (dark ? kDarkEdge : kLightEdge);

    fill_rounded_box(cr, 0, 0, p.width, u(48), u(24), band, border);

    const auto* icons = icons_or_none();
    for (const ToolbarItem& item : toolbar_layout(p.painting, p.width)) {
        const std::uint8_t id = item.id;
        if (id == kItemAi || id == kItemCancel) {
            cairo_save(cr);
            set_colour(cr, border);
            // The height is the difference of two rounded ends, so the line ends exactly at u(36).
            // At scale 1.25 that is 45 − 18 = 27, while u(22) would give 28.
            cairo_rectangle(cr, item.left - u(5), u(14), 1, u(36) - u(14));
            cairo_fill(cr);
            cairo_restore(cr);
        }
        const bool pressed = p.pressed == id;
        // The copy item has a solid background in every state and ignores hover; for the others a
        // press takes precedence over hover. kNoToolbarItem matches no id, so it highlights
        // nothing.
        if (id == kItemCopy) {
            const ScrollColour c = pressed ? kPrimaryPressed : kPrimary;
            fill_rounded_box(cr, item.left, item.top, item.right, item.bottom, u(14), c, c);
        } else if (pressed || p.hover == id) {
            const ScrollColour c = pressed ? (dark ? kDarkPressed : kLightPressed) : (dark ? kDarkHover : kLightHover);
            fill_rounded_box(cr, item.left, item.top, item.right, item.bottom, u(14), c, c);
        }
        // Only the icon and label move down while pressed; the background stays in place.
        const std::int32_t shift = pressed ? u(1) : 0;
        const std::int32_t top = item.top + shift;
        const std::int32_t bottom = item.bottom + shift;

        const bool labelled = id == kItemAi || id == kItemMulti;
        if (kIconPair[id] >= 0 && icons) {
            const std::size_t picture = static_cast<std::size_t>(2 * kIconPair[id] + (dark ? 1 : 0));
            const std::int32_t size = u(19);
            // Beside a label the icon sits 10 units in from the left; alone it is centred in the
            // item.
            const std::int32_t x = labelled ? item.left + u(10) : item.left + (item.right - item.left - size) / 2;
            if (picture < icons->size()) draw_icon(cr, (*icons)[picture], x, top + (bottom - top - size) / 2, size);
        }
        if (labelled || id == kItemStyle) {
            const std::string text = id == kItemStyle ? p.style_name : toolbar_item_label(id, p.painting.language);
            // A label starts after the inset, icon and gap, 10 + 19 + 7 = 36 units in at scale 1.
            // The style name has no icon and starts at 10. Each part is rounded separately,
            // matching the icon's own position.
            const std::int32_t left = item.left + u(10) + (labelled ? u(19) + u(7) : 0);
            draw_text(cr, text, u(12), dark ? kDarkItemText : kLightItemText,
                      {static_cast<double>(left), static_cast<double>(top), static_cast<double>(item.right - u(6)),
                       static_cast<double>(bottom)},
                      false);
        }
    }
}

// Takes the canvas by value and masks it in place. `radius` is in canvas pixels; a negative one
// counts as 0, and a buffer of the wrong size gives an empty result.
std::vector<std::uint8_t> mask_and_shrink(std::vector<std::uint8_t> big, std::int32_t w, std::int32_t h,
                                          std::int32_t radius) {
    if (w < 1 || h < 1) return {};
    const std::int64_t bw = 3 * static_cast<std::int64_t>(w);
    const std::int64_t bh = 3 * static_cast<std::int64_t>(h);
    if (static_cast<std::uint64_t>(bw) * static_cast<std::uint64_t>(bh) * 4 != big.size()) return {};
    const std::int64_t r = std::max<std::int32_t>(0, radius);

    // Distances in half pixels keep the pixel centres (i + 0.5) whole.
    const std::int64_t lo = 2 * r;
    const std::int64_t hi_x = 2 * (bw - r);
    const std::int64_t hi_y = 2 * (bh - r);
    const std::int64_t limit = 4 * r * r;
    const auto outside = [](std::int64_t c, std::int64_t lo_edge, std::int64_t hi_edge) -> std::int64_t {
        if (c < lo_edge) return lo_edge - c;
        if (c > hi_edge) return c - hi_edge;
        return 0;
    };
    for (std::int64_t j = 0; j < bh; ++j) {
        const std::int64_t dy = outside(2 * j + 1, lo, hi_y);
        std::uint8_t* row = big.data() + static_cast<std::size_t>(j * bw * 4);
        for (std::int64_t i = 0; i < bw; ++i) {
            const std::int64_t dx = outside(2 * i + 1, lo, hi_x);
            std::uint8_t* px = row + i * 4;
            // Both distances are 0 except in a corner square, so only corners can be cleared.
            // Cleared pixels lose their colour as well, so they add nothing to the averages; kept
            // ones become fully opaque whatever alpha the painting left.
            if (dx * dx + dy * dy > limit)
                std::memset(px, 0, 4);
            else
                px[3] = 255;
        }
    }

    // Triangle filter one output pixel wide on each side: source offsets −1…+3 around the
    // block of three weigh 1, 2, 3, 2, 1; taps past the canvas edge are left out and the rest
    // renormalised. Colour and alpha are averaged alike, which premultiplies the colour.
    static constexpr std::uint32_t kWeights[5] = {1, 2, 3, 2, 1};
    // The weights add up to 9 inside. The first and last output pixels each lose one outer tap and
    // total 8; a side of one output pixel loses both and totals 7. The total is therefore never 0.
    const auto taps = [](std::int64_t out, std::int64_t size, std::int64_t& first, std::uint32_t& total) {
        first = 3 * out - 1;
        total = 0;
        for (std::int64_t k = 0; k < 5; ++k)
            if (first + k >= 0 && first + k < size) total += kWeights[k];
    };
    // Holds the horizontal pass as undivided sums, starting from zero. A channel reaches at most 9
    // × 255 = 2295 here and 20655 after the vertical pass, so 32 bits are ample and rounding
    // happens only once.
    std::vector<std::uint32_t> across(static_cast<std::size_t>(w) * static_cast<std::size_t>(bh) * 4);
    std::vector<std::uint32_t> across_total(static_cast<std::size_t>(w));
    for (std::int64_t x = 0; x < w; ++x) {
        std::int64_t first = 0;
        taps(x, bw, first, across_total[static_cast<std::size_t>(x)]);
        for (std::int64_t j = 0; j < bh; ++j) {
            std::uint32_t* dst = across.data() + static_cast<std::size_t>((j * w + x) * 4);
            for (std::int64_t k = 0; k < 5; ++k) {
                const std::int64_t i = first + k;
                if (i < 0 || i >= bw) continue;
                const std::uint8_t* src = big.data() + static_cast<std::size_t>((j * bw + i) * 4);
                for (int c = 0; c < 4; ++c) dst[c] += kWeights[k] * src[c];
            }
        }
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    for (std::int64_t y = 0; y < h; ++y) {
        std::int64_t first = 0;
        std::uint32_t down_total = 0;
        taps(y, bh, first, down_total);
        for (std::int64_t x = 0; x < w; ++x) {
            std::uint32_t sum[4] = {0, 0, 0, 0};
            for (std::int64_t k = 0; k < 5; ++k) {
                const std::int64_t j = first + k;
                if (j < 0 || j >= bh) continue;
                const std::uint32_t* src = across.data() + static_cast<std::size_t>((j * w + x) * 4);
                for (int c = 0; c < 4; ++c) sum[c] += kWeights[k] * src[c];
            }
            // The product of both passes' totals: 81 inside, 72 along a side and 64 in a corner of
            // a picture at least two pixels each way.
            const std::uint32_t total = down_total * across_total[static_cast<std::size_t>(x)];
            std::uint8_t* dst = out.data() + static_cast<std::size_t>((y * w + x) * 4);
            // Adding half the divisor rounds to nearest. A fully white area gives (20655 + 40) /
            // 81 = 255, so the result stays within a byte.
            for (int c = 0; c < 4; ++c) dst[c] = static_cast<std::uint8_t>((sum[c] + total / 2) / total);
        }
    }
    return out;
}

LayeredPicture render_toolbar_picture(std::int32_t w, std::int32_t h, const ScrollUiConfig& ui, std::uint8_t hover,
                                      std::uint8_t pressed, bool alert, const std::string& style_name) {
    return render_layered(w, h, kToolbarCorner, ui.scale, [&](cairo_t* cr) {
        ToolbarPaint p;
        p.width = 3 * w;
        p.painting = ui;
        // The width and scale grow together, so toolbar_layout yields item places in canvas
        // pixels; hit tests on the window use the untripled values.
        p.painting.scale = 3.0f * ui.scale;
        p.hover = hover;
        p.pressed = pressed;
        p.alert = alert;
        p.style_name = style_name;
        paint_toolbar(cr, p);
    });
}

LayeredPicture render_guidance_picture(std::int32_t w, std::int32_t h, const ScrollUiConfig& ui,
                                       const std::string& text) {
    return render_layered(w, h, kGuidanceCorner, ui.scale, [&](cairo_t* cr) {
        // The clamp applies to the tripled scale, as the canvas is painted at it.
        const double s3 = clamp_ui_scale(3.0 * static_cast<double>(ui.scale));
        const double cw = 3.0 * w, ch = 3.0 * h;
        // 20 units is a diameter, which matches the radius of 10 that the mask cuts.
        fill_rounded_box(cr, 0, 0, cw, ch, scroll_px(s3 * 20), ui.dark ? kDarkFill : kWhite,
                         ui.dark ? kDarkEdge : kLightEdge);
        // The text size doubles as the side margin: at scale 1 it is 36 canvas pixels, or 12
        // display pixels, on each side.
        const std::int32_t em = scroll_px(s3 * 12);
        draw_text(cr, text, em, ui.dark ? kDarkGuidanceText : kLightGuidanceText, {double(em), 0.0, cw - em, ch},
                  true);
    });
}

std::int32_t style_menu_width(const ScrollUiConfig& ui, const std::vector<std::string>& names) {
    const double s = clamp_ui_scale(ui.scale);
    // Measured at the painting scale, where the text is laid out.
    const double s3 = clamp_ui_scale(3.0 * static_cast<double>(ui.scale));
    const std::int32_t em = scroll_px(s3 * 12);
    std::int32_t widest = 0;
    for (const std::string& name : names) widest = std::max(widest, text_width(name, em));
    // Canvas pixels are divided by 3 rounding up, so the text is not cut for want of a fraction.
    // The 44 units are the row's text insets, 32 left and 12 right. At scale 1 a text of 400 gives
    // 134 + 44 = 178, while 200 gives 111 and is raised to 140.
    const std::int32_t wanted = (widest + 2) / 3 + scroll_px(s * 44);
    return std::clamp(wanted, scroll_px(s * 140), scroll_px(s * 360));
}

LayeredPicture render_style_menu_picture(std::int32_t w, std::int32_t h, const ScrollUiConfig& ui,
                                         const StyleMenuPaint& menu) {
    return render_layered(w, h, kMenuCorner, ui.scale, [&](cairo_t* cr) {
        const double s3 = clamp_ui_scale(3.0 * static_cast<double>(ui.scale));
        const auto u = [s3](double units) { return scroll_px(units * s3); };
        const double cw = 3.0 * w, ch = 3.0 * h;
        const bool dark = ui.dark;
        fill_rounded_box(cr, 0, 0, cw, ch, u(2 * kMenuCorner), dark ? kDarkFill : kWhite,
                         dark ? kDarkEdge : kLightEdge);
        // Rows follow the hit test's display-pixel metrics, so a click lands on the row it shows.
        const StyleMenuMetrics m = style_menu_metrics(ui);
        for (std::size_t i = 0; i < menu.names.size(); ++i) {
            const double top = 3.0 * (m.padding + static_cast<double>(i) * m.row);
            const double bottom = top + 3.0 * m.row;
            // Rows that would start below the canvas are skipped; one that starts inside it is
            // still drawn and cut by the edge.
            if (top >= ch) break;
            // The hover box comes before the tick and the name, so a row that is both hovered and
            // current shows them on top of it.
            if (i == menu.hover) {
                const ScrollColour c = dark ? kDarkHover : kLightHover;
                fill_rounded_box(cr, u(4), top, cw - u(4), bottom, u(14), c, c);
            }
            const bool current = i == menu.current;
            if (current) {
                const double mid = (top + bottom) / 2.0;
                cairo_save(cr);
                set_colour(cr, dark ? kDarkItemText : kLightItemText);
                cairo_set_line_width(cr, u(1.75));
                cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
                // The tick fills the space left of the name, which starts at 32 units. At scale 1
                // it runs from (36, mid) through (50, mid + 14) to (72, mid − 15) in canvas
                // pixels.
                cairo_move_to(cr, u(12), mid);
                cairo_line_to(cr, u(16.5), mid + u(4.5));
                cairo_line_to(cr, u(24), mid - u(5));
                cairo_stroke(cr);
                cairo_restore(cr);
            }
            const ScrollColour text = current ? (dark ? kDarkItemText : kLightItemText)
                                              : (dark ? kDarkGuidanceText : kLightGuidanceText);
            draw_text(cr, menu.names[i], u(12), text, {double(u(32)), top, cw - u(12), bottom}, false);
        }
    });
}

void draw_result_image(cairo_t* cr, const StitchedImage& image, std::uint64_t first_row, std::int32_t client_width,
                       std::int32_t client_height, std::int32_t top) {
    const ResultImagePlace place =
        result_image_place(image.width, image.height, first_row, client_width, client_height, top);
    if (place.rows == 0 || place.target.width < 1 || place.target.height < 1) return;
    // Cairo takes sides and stride as int, and the stride is four times the width; this bound
    // keeps the narrowing casts below from losing anything.
    constexpr std::uint64_t kMaxSide = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) / 4;
    if (image.width == 0 || image.width > kMaxSide || place.rows > kMaxSide) return;
    // Comparing with the remaining rows instead of adding first avoids an unsigned wrap.
    if (place.first_row > image.height || place.rows > image.height - place.first_row) return;
    const std::uint64_t stride = image.width * 4;
    // Within 2^31 × 2^31 × 4 bytes: no 64-bit overflow.
    if ((place.first_row + place.rows) * stride > image.pixels.size()) return;

    // Blue, green, red, X rows are Cairo's RGB24 on a little-endian machine: the rows that show
    // are wrapped where they lie, never copied.
    SurfacePtr rows(cairo_image_surface_create_for_data(
        const_cast<std::uint8_t*>(image.pixels.data()) + place.first_row * stride, CAIRO_FORMAT_RGB24,
        static_cast<int>(image.width), static_cast<int>(place.rows), static_cast<int>(stride)));
    if (cairo_surface_status(rows.get()) != CAIRO_STATUS_SUCCESS) return;
    cairo_save(cr);
    // The clip is essential: with padding the source extends without end, so cairo_paint would
    // otherwise cover the toolbar band and the rest of the window.
    cairo_rectangle(cr, place.target.x, place.target.y, place.target.width, place.target.height);
    cairo_clip(cr);
    cairo_translate(cr, place.target.x, place.target.y);
    cairo_scale(cr, static_cast<double>(place.target.width) / static_cast<double>(image.width),
                static_cast<double>(place.target.height) / static_cast<double>(place.rows));
    cairo_set_source_surface(cr, rows.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    // Edge pixels sample their neighbours past the rows; padding keeps them from fading out.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    // Restoring has already dropped the context's source. Finishing detaches the surface from the
    // image's bytes, so it cannot reach them after the caller frees the image.
    cairo_surface_finish(rows.get());
}

void paint_result_window(cairo_t* cr, std::int32_t client_width, std::int32_t client_height,
                         const ScrollUiConfig& ui, std::uint8_t hover, std::uint8_t pressed,
                         const std::string& style_name, const StitchedImage* image, std::uint64_t first_row) {
    // Replaces the whole client area, so nothing of the previous paint shows through around the
    // toolbar or the image.
    cairo_save(cr);
    set_colour(cr, ui.dark ? kDarkFill : kWhite);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);

    ToolbarPaint p;
    p.width = client_width;
    // The scale is used as it is, because this paints at window size without the tripled canvas.
    p.painting = ui;
    p.hover = hover;
    p.pressed = pressed;
    p.alert = false;
    p.style_name = style_name;
    paint_toolbar(cr, p);

    // Without an image only the background and toolbar appear. The image starts below the band, 60
    // pixels down at scale 1, where the toolbar itself takes 48.
    if (image) draw_result_image(cr, *image, first_row, client_width, client_height, result_band_height(ui.scale));
}

}  // namespace glimmora
