// What the overlay shows is what the file gets: the page previews a text annotation in the
// browser at a CSS font size, in weight 600 and the rasteriser's font list, and sends its size as
// thousandths of the captured width, scaled by the font's line-height ratio (the rasteriser sizes
// a line by ascent plus descent, the page by its em). The burnt text must be as tall as the
// preview's, within a pixel.
#include <pango/pangocairo.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "encode/anotacion.h"

namespace glimmora {
namespace {

constexpr const char* kFamilies = "Segoe UI, Noto Sans, DejaVu Sans, Noto Sans CJK SC, sans-serif";
constexpr const char* kText = "Hola Mundo jg";

// A layout of the text at an em of `em` pixels, weight 600, as the browser lays out the preview.
PangoLayout* preview_layout(PangoContext* ctx, double em) {
    PangoLayout* layout = pango_layout_new(ctx);
    pango_layout_set_text(layout, kText, -1);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, kFamilies);
    pango_font_description_set_weight(font, static_cast<PangoWeight>(600));
    pango_font_description_set_absolute_size(font, em * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    return layout;
}

// (ascent + descent) / em, which the page reads off its canvas at a 100 px em.
double line_ratio(PangoContext* ctx) {
    PangoLayout* layout = preview_layout(ctx, 100);
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return logical.height / 100.0;
}

// Rows from the first to the last that hold ink of at least the rasteriser's visible coverage.
int inked_rows(int width, int height, const std::function<bool(int, int)>& inked) {
    int top = -1, bottom = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (inked(x, y)) {
                if (top < 0) top = y;
                bottom = y;
                break;
            }
    return top < 0 ? 0 : bottom - top + 1;
}

int preview_height(PangoContext* ctx, double em) {
    PangoLayout* layout = preview_layout(ctx, em);
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    const int w = logical.width + 8, h = logical.height + 8;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_move_to(cr, 4, 4);
    pango_cairo_show_layout(cr, layout);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int rows = inked_rows(w, h, [&](int x, int y) { return data[y * stride + x] >= 52; });
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    g_object_unref(layout);
    return rows;
}

int burnt_height(std::uint32_t picture_width, float thousandths) {
    RgbaImage img(picture_width, 300);
    std::fill(img.pixels.begin(), img.pixels.end(), std::uint8_t{255});
    Anotacion a;
    a.kind = "text";
    a.x1 = 0.05f;
    a.y1 = 0.1f;
    a.x2 = 0.9f;
    a.y2 = 0.9f;
    a.color = "#000000";
    a.text = kText;
    a.size = thousandths;
    render_annotations(img, {a});
    return inked_rows(static_cast<int>(img.width), static_cast<int>(img.height),
                      [&](int x, int y) { return img.at(x, y)[0] != 255; });
}

TEST(TextPreview, BurntTextIsAsTallAsThePreview) {
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* ctx = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(ctx, options);
    cairo_font_options_destroy(options);
    const double ratio = line_ratio(ctx);
    ASSERT_GT(ratio, 1.0);

    struct Case {
        double css_px;      // the tool's size in page pixels
        double scale;       // physical pixels per page pixel
        std::uint32_t width;  // the captured picture's width in physical pixels
    };
    for (const Case c : {Case{24, 1, 650}, Case{12, 1, 650}, Case{48, 1, 1200}, Case{24, 2, 1300}, Case{72, 1, 900}}) {
        SCOPED_TRACE(std::to_string(c.css_px) + " px at x" + std::to_string(c.scale) + " on " + std::to_string(c.width));
        const double em = c.css_px * c.scale;
        const auto thousandths = static_cast<float>(em * ratio * 1000.0 / c.width);
        const int preview = preview_height(ctx, em);
        ASSERT_GT(preview, 0);
        EXPECT_NEAR(burnt_height(c.width, thousandths), preview, 1);
    }
    g_object_unref(ctx);
    g_object_unref(map);
}

}  // namespace
}  // namespace glimmora
