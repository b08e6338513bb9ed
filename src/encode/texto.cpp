#include "encode/texto.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace glimmora {
namespace {

constexpr int kMargin = 2;
constexpr double kBackground = 17.0 / 255.0;
// Coverage below this is indistinguishable from the dark backdrop's own brightness and its
// antialiasing fringe; dropping it keeps the glyph edges from smearing over the picture.
constexpr std::uint8_t kMinAlpha = 52;

// The text is drawn on one line: line and paragraph breaks become spaces (so do NULs, which
// would cut the text short), and bytes that are not UTF-8 become U+FFFD instead of being
// refused by Pango.
std::string one_line(const std::string& text) {
    std::string s = text;
    for (char& c : s)
        if (c == '\n' || c == '\r' || c == '\0' || c == '\v' || c == '\f') c = ' ';
    gchar* valid = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
    std::string out(valid);
    g_free(valid);
    // U+0085, U+2028 and U+2029 break lines in Pango too.
    static constexpr const char* kBreaks[] = {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    for (const char* brk : kBreaks) {
        const std::size_t len = std::strlen(brk);
        for (std::size_t pos = out.find(brk); pos != std::string::npos; pos = out.find(brk, pos + 1))
            out.replace(pos, len, " ");
    }
    return out;
}

struct GObjectFree {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct FontDescFree {
    void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
struct SurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoFree {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// One font map for the process, kept for its whole life: its font caches are then loaded once
// rather than once per thread that ever draws text. Pango objects are not thread-safe, so all
// use of it goes through the lock; text is small and rare enough for that to cost nothing.
std::mutex g_pango_lock;

PangoFontMap* font_map() {
    static PangoFontMap* const map = pango_cairo_font_map_new();
    return map;
}

// The line in white over the dark backdrop, or nothing when Cairo cannot make the surface.
std::unique_ptr<cairo_surface_t, SurfaceFree> draw_line(const std::string& line, int pixel_size) {
    std::lock_guard<std::mutex> lock(g_pango_lock);
    std::unique_ptr<PangoContext, GObjectFree> ctx(pango_font_map_create_context(font_map()));
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(ctx.get(), options);
    cairo_font_options_destroy(options);

    std::unique_ptr<PangoLayout, GObjectFree> layout(pango_layout_new(ctx.get()));
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    pango_layout_set_text(layout.get(), line.data(), static_cast<int>(line.size()));

    std::unique_ptr<PangoFontDescription, FontDescFree> font(pango_font_description_new());
    pango_font_description_set_family(font.get(), kTextFamilies);
    pango_font_description_set_weight(font.get(), static_cast<PangoWeight>(600));
    const double wanted = static_cast<double>(pixel_size) * PANGO_SCALE;
    pango_font_description_set_absolute_size(font.get(), wanted);
    pango_layout_set_font_description(layout.get(), font.get());

    // The pixel size is the whole line height (ascent plus descent), not the em size, so the em
    // is scaled down by the font's own line-height ratio.
    PangoRectangle logical{};
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    if (logical.height > 0) {
        pango_font_description_set_absolute_size(font.get(), wanted * wanted / logical.height);
        pango_layout_set_font_description(layout.get(), font.get());
    }
    pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);

    const int width = std::max(1, logical.width + 2 * kMargin);
    const int height = std::max(1, logical.height + 2 * kMargin);
    std::unique_ptr<cairo_surface_t, SurfaceFree> surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    std::unique_ptr<cairo_t, CairoFree> cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_set_source_rgb(cr.get(), kBackground, kBackground, kBackground);
    cairo_paint(cr.get());
    // Ink that overhangs the measured extent (a descender's tail, a stacked accent) is cut so the
    // margin stays transparent whatever the font.
    cairo_rectangle(cr.get(), kMargin, kMargin, logical.width, logical.height);
    cairo_clip(cr.get());
    cairo_set_source_rgb(cr.get(), 1.0, 1.0, 1.0);
    cairo_move_to(cr.get(), kMargin - logical.x, kMargin - logical.y);
    pango_cairo_show_layout(cr.get(), layout.get());
    cairo_surface_flush(surface.get());
    return surface;
}

}  // namespace

std::optional<RgbaImage> rasterize_text(const std::string& text, int pixel_size, std::uint8_t r,
                                        std::uint8_t g, std::uint8_t b) {
    if (pixel_size < 1) return std::nullopt;
    try {
        const auto surface = draw_line(one_line(text), pixel_size);
        if (!surface) return std::nullopt;
        const int width = cairo_image_surface_get_width(surface.get());
        const int height = cairo_image_surface_get_height(surface.get());
        RgbaImage out(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
        const unsigned char* data = cairo_image_surface_get_data(surface.get());
        const int stride = cairo_image_surface_get_stride(surface.get());
        for (int y = 0; y < height; ++y) {
            const unsigned char* row = data + static_cast<std::size_t>(y) * stride;
            std::uint8_t* dst = out.at(0, static_cast<std::uint32_t>(y));
            for (int x = 0; x < width; ++x, dst += 4) {
                std::uint32_t px;
                std::memcpy(&px, row + static_cast<std::size_t>(x) * 4, 4);
                const auto o = static_cast<std::uint8_t>(std::max({px & 0xffu, (px >> 8) & 0xffu, (px >> 16) & 0xffu}));
                if (o < kMinAlpha) continue;  // already (0, 0, 0, 0)
                dst[0] = r;
                dst[1] = g;
                dst[2] = b;
                dst[3] = o;
            }
        }
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace glimmora
