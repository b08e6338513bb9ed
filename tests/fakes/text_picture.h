// Pictures of known text for the recogniser's tests and benchmarks: dark text drawn with Pango
// onto white, as a screenshot of a document would show it.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdint>
#include <vector>
#include <string>

#include "encode/image.h"

namespace glimmora::fakes {

// An RGB24 Cairo surface's pixels as an opaque RGBA picture.
inline RgbaImage rgba_of_surface(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    const auto w = static_cast<std::uint32_t>(cairo_image_surface_get_width(surface));
    const auto h = static_cast<std::uint32_t>(cairo_image_surface_get_height(surface));
    RgbaImage img(w, h);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (std::uint32_t y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.at(x, y);
            p[0] = static_cast<std::uint8_t>(row[x] >> 16);
            p[1] = static_cast<std::uint8_t>(row[x] >> 8);
            p[2] = static_cast<std::uint8_t>(row[x]);
            p[3] = 255;
        }
    }
    return img;
}

// Character edits between two texts: recognition may miss a letter, so tests compare words by it.
inline std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

// `text` may hold several lines ("\n"); `px` is the font's pixel size. The first line's top
// left is at (margin, margin).
inline RgbaImage text_picture(std::uint32_t w, std::uint32_t h, const std::string& text, double px,
                              int margin = 20, const char* family = "DejaVu Sans") {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(w), static_cast<int>(h));
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.12);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, family);
    pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text.c_str(), -1);
    cairo_move_to(cr, margin, margin);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    RgbaImage img = rgba_of_surface(surface);
    cairo_surface_destroy(surface);
    return img;
}

}  // namespace glimmora::fakes
