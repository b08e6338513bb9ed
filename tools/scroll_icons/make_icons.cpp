// Draws the scrolling capture toolbar's 14 icons as 96 × 96 PNGs with alpha, light-theme
// picture first in each pair. Not part of the build: its output is kept in assets/scroll_icons
// and embedded from there. Rebuild by hand when a picture changes:
//   g++ -std=c++20 -O2 tools/scroll_icons/make_icons.cpp $(pkg-config --cflags --libs cairo) -o /tmp/make_icons
//   /tmp/make_icons assets/scroll_icons
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace {

constexpr int kSize = 96;

struct Colour {
    double r, g, b;
};
constexpr Colour hex(unsigned v) {
    return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0};
}

constexpr Colour kDarkGrey = hex(0x3F4652);
constexpr Colour kLightGrey = hex(0xC9CED8);
constexpr Colour kBlue = hex(0x1765E8);
constexpr Colour kLightBlue = hex(0x8CB5FF);
constexpr Colour kRed = hex(0xE5484D);
constexpr Colour kWhite = hex(0xFFFFFF);

// The pictures are shrunk to 19 pixels (about a fifth), so strokes are thick enough to stay
// at least one and a half pixels wide there.
constexpr double kStroke = 8.5;

void set(cairo_t* cr, Colour c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

void stroke_style(cairo_t* cr, double width) {
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
}

void pencil(cairo_t* cr, Colour c) {
    set(cr, c);
    stroke_style(cr, kStroke);
    cairo_save(cr);
    cairo_translate(cr, 48, 48);
    cairo_rotate(cr, -M_PI / 4);
    // Body from the eraser end on the right to the sharpened tip on the left.
    cairo_move_to(cr, 34, -10);
    cairo_line_to(cr, -18, -10);
    cairo_line_to(cr, -38, 0);
    cairo_line_to(cr, -18, 10);
    cairo_line_to(cr, 34, 10);
    cairo_close_path(cr);
    cairo_stroke(cr);
    cairo_move_to(cr, 22, -10);
    cairo_line_to(cr, 22, 10);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void sparkle(cairo_t* cr, Colour c) {
    set(cr, c);
    // Four points joined by inward curves.
    const double cx = 40, cy = 54, r = 32, k = 6;
    cairo_move_to(cr, cx, cy - r);
    cairo_curve_to(cr, cx + k, cy - k, cx + k, cy - k, cx + r, cy);
    cairo_curve_to(cr, cx + k, cy + k, cx + k, cy + k, cx, cy + r);
    cairo_curve_to(cr, cx - k, cy + k, cx - k, cy + k, cx - r, cy);
    cairo_curve_to(cr, cx - k, cy - k, cx - k, cy - k, cx, cy - r);
    cairo_close_path(cr);
    cairo_fill(cr);
    stroke_style(cr, 7);
    cairo_move_to(cr, 76, 10);
    cairo_line_to(cr, 76, 32);
    cairo_move_to(cr, 65, 21);
    cairo_line_to(cr, 87, 21);
    cairo_stroke(cr);
    cairo_arc(cr, 78, 78, 7, 0, 2 * M_PI);
    cairo_stroke(cr);
}

void layers(cairo_t* cr, Colour c) {
    set(cr, c);
    stroke_style(cr, kStroke);
    // The top sheet is solid, the two beneath show as their front edges.
    cairo_move_to(cr, 48, 12);
    cairo_line_to(cr, 86, 32);
    cairo_line_to(cr, 48, 52);
    cairo_line_to(cr, 10, 32);
    cairo_close_path(cr);
    cairo_fill_preserve(cr);
    cairo_stroke(cr);
    for (double dy : {18.0, 34.0}) {
        cairo_move_to(cr, 10, 32 + dy);
        cairo_line_to(cr, 48, 52 + dy);
        cairo_line_to(cr, 86, 32 + dy);
        cairo_stroke(cr);
    }
}

void cross(cairo_t* cr, Colour c) {
    set(cr, c);
    stroke_style(cr, 11);
    cairo_move_to(cr, 22, 22);
    cairo_line_to(cr, 74, 74);
    cairo_move_to(cr, 74, 22);
    cairo_line_to(cr, 22, 74);
    cairo_stroke(cr);
}

void download(cairo_t* cr, Colour c) {
    set(cr, c);
    stroke_style(cr, kStroke);
    cairo_move_to(cr, 48, 10);
    cairo_line_to(cr, 48, 60);
    cairo_move_to(cr, 28, 41);
    cairo_line_to(cr, 48, 61);
    cairo_line_to(cr, 68, 41);
    cairo_stroke(cr);
    cairo_move_to(cr, 14, 58);
    cairo_line_to(cr, 14, 82);
    cairo_line_to(cr, 82, 82);
    cairo_line_to(cr, 82, 58);
    cairo_stroke(cr);
}

void check(cairo_t* cr, Colour c) {
    set(cr, c);
    stroke_style(cr, 12);
    cairo_move_to(cr, 18, 50);
    cairo_line_to(cr, 39, 71);
    cairo_line_to(cr, 78, 28);
    cairo_stroke(cr);
}

void palette(cairo_t* cr, Colour c) {
    set(cr, c);
    // A round board with a bite for the thumb, its paint wells punched out.
    cairo_arc(cr, 48, 48, 40, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_arc(cr, 66, 68, 11, 0, 2 * M_PI);
    cairo_fill(cr);
    for (const auto& [x, y] : {std::pair{30.0, 40.0}, {46.0, 26.0}, {65.0, 32.0}, {30.0, 62.0}}) {
        cairo_arc(cr, x, y, 6.5, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
}

struct Picture {
    const char* name;
    void (*draw)(cairo_t*, Colour);
    Colour colour;
};

constexpr Picture kPictures[14] = {
    {"pencil-light", pencil, kDarkGrey},     {"pencil-dark", pencil, kLightGrey},
    {"sparkle-light", sparkle, kBlue},       {"sparkle-dark", sparkle, kLightBlue},
    {"layers-light", layers, kBlue},         {"layers-dark", layers, kLightBlue},
    {"cross-light", cross, kRed},            {"cross-dark", cross, kRed},
    {"download-light", download, kDarkGrey}, {"download-dark", download, kLightGrey},
    {"check-light", check, kWhite},          {"check-dark", check, kWhite},
    {"palette-light", palette, kBlue},       {"palette-dark", palette, kLightBlue},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    for (int i = 0; i < 14; ++i) {
        const Picture& p = kPictures[i];
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
        cairo_t* cr = cairo_create(surface);
        p.draw(cr, p.colour);
        cairo_destroy(cr);
        char name[64];
        std::snprintf(name, sizeof name, "%02d-%s.png", i, p.name);
        const std::string path = std::string(argv[1]) + "/" + name;
        const cairo_status_t st = cairo_surface_write_to_png(surface, path.c_str());
        cairo_surface_destroy(surface);
        if (st != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), cairo_status_to_string(st));
            return 1;
        }
    }
    return 0;
}
