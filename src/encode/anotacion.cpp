/*
 * Burns a list of annotations into an RGBA picture, in place and in list order. render_annotations
 * checks the picture, derives the default sizes from its width once, and hands each record to
 * draw_one, which turns fractions into pixels and picks a primitive by kind. Strokes of every
 * shape come down to discs stamped along a line, while bitmaps and highlights blend pixel by pixel
 * through the same clipped write. The pixelating kinds instead average what is already in the
 * picture, so they take in whatever earlier annotations drew there.
 */
#include "encode/anotacion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "encode/saturate.h"
#include "encode/texto.h"

namespace glimmora {
namespace {

constexpr ColorRgb kFallbackColor{239, 68, 68};
constexpr ColorRgb kWhite{255, 255, 255};
constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kHighlightAlpha = 0.32f;
// Radians, about 30 degrees to each side of the shaft.
constexpr float kArrowHeadAngle = 0.52f;
// The smallest block of a pixelation meant to hide what lies under it.
constexpr std::int64_t kMinCoverBlock = 16;

// Returns -1 for a character that is no hex digit, which parse_color takes as a reason to fall
// back.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The picture and the sizes every primitive needs; W and H are at least 1.
struct Canvas {
    // A reference, so the primitives write straight into the caller's picture.
    RgbaImage& picture;
    // Signed and 64 bits wide, so that coordinates left of or above the picture stay negative in
    // comparisons instead of wrapping.
    std::int64_t w;
    std::int64_t h;
};

// Mixes in float and rounds once: colour 239 over 100 at 0.32 gives 76.48 + 68 = 144.48, stored as
// 144. The clamp keeps the narrowing to a byte in range.
std::uint8_t blend_channel(std::uint8_t colour, std::uint8_t old, float a) {
    const std::int32_t v = round_to_i32(static_cast<float>(colour) * a + static_cast<float>(old) * (1.0f - a));
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

void blend_pixel(Canvas& c, std::int64_t x, std::int64_t y, ColorRgb colour, float a) {
    // Written as a negated test so that a NaN alpha is turned away along with zero and negative
    // ones.
    if (!(a > 0.0f)) return;
    // This test is what clips discs, bitmaps and strokes at the picture's edges. It has to come
    // before the casts below, which would turn a negative coordinate into a huge unsigned one.
    if (x < 0 || y < 0 || x >= c.w || y >= c.h) return;
    std::uint8_t* p = c.picture.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    p[0] = blend_channel(colour.r, p[0], a);
    p[1] = blend_channel(colour.g, p[1], a);
    p[2] = blend_channel(colour.b, p[2], a);
    // Whatever alpha the pixel had, it becomes opaque; a pixel skipped above keeps its alpha.
    p[3] = 255;
}

// Coverage falls from 1 to 0 across the last pixel of the radius, which is the antialiasing.
void fill_disc(Canvas& c, std::int64_t cx, std::int64_t cy, float r, ColorRgb colour) {
    // Held in 64 bits, so e + 1 cannot overflow even for a radius at the 32-bit limit.
    const std::int64_t e = saturate_to_i32(std::ceil(r));
    // Rows and columns off the picture would be skipped pixel by pixel; skip them wholesale.
    const std::int64_t dy0 = std::max(-(e + 1), -cy);
    // For a disc wholly off the picture the lower bound ends up above the upper one and the loops
    // do not run. With h = 100 and cy = 110, dy1 is at most -11, while a radius of 5 starts dy at
    // -6.
    const std::int64_t dy1 = std::min(e + 1, c.h - 1 - cy);
    const std::int64_t dx0 = std::max(-(e + 1), -cx);
    const std::int64_t dx1 = std::min(e + 1, c.w - 1 - cx);
    for (std::int64_t dy = dy0; dy <= dy1; ++dy) {
        for (std::int64_t dx = dx0; dx <= dx1; ++dx) {
            const float dist = std::sqrt(static_cast<float>(dx * dx + dy * dy));
            // Full cover reaches out to r - 0.5 and ends at r + 0.5. For r = 1.5 the centre and
            // its direct neighbours get 1, the diagonal ones at distance 1.41 get about 0.59, and
            // distance 2 gets 0.
            const float cover = std::clamp(r + 0.5f - dist, 0.0f, 1.0f);
            if (cover > 0.0f) blend_pixel(c, cx + dx, cy + dy, colour, cover);
        }
    }
}

// Stamps a disc of radius half at each step along the longer axis, so neighbouring centres are at
// most a pixel apart on either axis and the ends come out round. From (0,0) to (10,4) there are 11
// discs, the sixth at (5,2).
void draw_thick_line(Canvas& c, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                     float half, ColorRgb colour) {
    const std::int64_t dx = x1 - x0;
    const std::int64_t dy = y1 - y0;
    std::int64_t n = std::max(std::llabs(dx), std::llabs(dy));
    // Keeps the division below off zero: a line whose ends coincide stamps its one disc twice and
    // shows as a dot.
    if (n < 2) n = 1;
    const float fn = static_cast<float>(n);
    for (std::int64_t i = 0; i <= n; ++i) {
        const float t = static_cast<float>(i) / fn;
        const std::int32_t px = round_to_i32(static_cast<float>(x0) + t * static_cast<float>(dx));
        const std::int32_t py = round_to_i32(static_cast<float>(y0) + t * static_cast<float>(dy));
        fill_disc(c, px, py, half, colour);
    }
}

// Bounds are inclusive, hence the + 1: left 10 and right 10 is a side of 1, never 0.
std::int64_t shorter_side(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
    return std::min(bottom - top + 1, right - left + 1);
}

// The mosaic tools' blocks: small enough that the picture under them keeps its shapes.
std::int64_t mosaic_block(std::int64_t side) { return side < 48 ? 6 : std::min<std::int64_t>(side / 8, 40); }

// A box that hides data gets blocks as large as its shorter side: drawn over a line of text, each
// block then averages whole characters from top to bottom, which leaves nothing to read even
// when the contrast is stretched. Small mosaic blocks keep strokes of large print legible.
std::int64_t cover_block(std::int64_t side) { return std::max(side, kMinCoverBlock); }

// Bounds are inclusive and already on the picture.
void pixelate_rect(Canvas& c, std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom,
                   std::int64_t block) {
    // block must be at least 1 or the loops would not advance; mosaic_block gives 6 or more and
    // cover_block 16 or more. The grid starts at the rectangle's own corner and the last blocks
    // are cut short: left 0, right 9 and block 6 give columns 0..5 and 6..9.
    for (std::int64_t by = top; by <= bottom; by += block) {
        const std::int64_t ey = std::min(by + block - 1, bottom);
        for (std::int64_t bx = left; bx <= right; bx += block) {
            const std::int64_t ex = std::min(bx + block - 1, right);
            std::uint64_t sum[3] = {0, 0, 0};
            for (std::int64_t y = by; y <= ey; ++y) {
                const std::uint8_t* p = c.picture.at(static_cast<std::uint32_t>(bx), static_cast<std::uint32_t>(y));
                for (std::int64_t x = bx; x <= ex; ++x, p += 4) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
            // Counts the pixels really summed, so a block cut short at the right or bottom is
            // divided by its own area.
            const auto count = static_cast<std::uint64_t>((ey - by + 1) * (ex - bx + 1));
            // The average is finished before any pixel of the block is overwritten, and the
            // integer division rounds it down.
            const std::uint8_t avg[3] = {static_cast<std::uint8_t>(sum[0] / count),
                                         static_cast<std::uint8_t>(sum[1] / count),
                                         static_cast<std::uint8_t>(sum[2] / count)};
            for (std::int64_t y = by; y <= ey; ++y) {
                std::uint8_t* p = c.picture.at(static_cast<std::uint32_t>(bx), static_cast<std::uint32_t>(y));
                for (std::int64_t x = bx; x <= ex; ++x, p += 4) {
                    p[0] = avg[0];
                    p[1] = avg[1];
                    p[2] = avg[2];
                    p[3] = 255;
                }
            }
        }
    }
}

// Each bitmap pixel is sent forward to one target about the bitmap's top-left corner; gaps that
// a rotation opens between targets stay unpainted.
void draw_bitmap(Canvas& c, const RgbaImage& bitmap, std::int64_t x, std::int64_t y, float degrees) {
    // With y growing downwards a positive angle turns clockwise: at 90 degrees the bitmap pixel
    // (10, 0) lands 10 pixels below the corner (x, y).
    const float theta = degrees * kPi / 180.0f;
    const float cs = std::cos(theta);
    const float sn = std::sin(theta);
    for (std::uint32_t v = 0; v < bitmap.height; ++v) {
        for (std::uint32_t u = 0; u < bitmap.width; ++u) {
            const std::uint8_t* p = bitmap.at(u, v);
            // Fully clear bitmap pixels are skipped, so the area around the glyphs leaves the
            // picture untouched.
            if (p[3] == 0) continue;
            const float fu = static_cast<float>(u);
            const float fv = static_cast<float>(v);
            const std::int64_t tx = x + round_to_i32(cs * fu - sn * fv);
            const std::int64_t ty = y + round_to_i32(fv * cs + fu * sn);
            // The bitmap's alpha serves as coverage, so its colours are taken as not
            // premultiplied.
            blend_pixel(c, tx, ty, ColorRgb{p[0], p[1], p[2]}, static_cast<float>(p[3]) / 255.0f);
        }
    }
}

void draw_text(Canvas& c, std::int64_t x, std::int64_t y, const std::string& text, std::int32_t pixel_size,
               ColorRgb colour, float degrees) {
    const auto bitmap = rasterize_text(text, pixel_size, colour.r, colour.g, colour.b);
    // When rasterize_text yields no bitmap the annotation draws nothing.
    if (bitmap) draw_bitmap(c, *bitmap, x, y, degrees);
}

// The width is held to 1..64 before halving, so the result lies in 0.5..32. Without a size of its
// own the annotation takes the default for the picture's width.
float stroke_half_width(const Anotacion& a, const MedidasAnotacion& m) {
    const float w = a.size ? *a.size : static_cast<float>(m.stroke);
    // max(1, NaN) is 1 here, so a NaN size is a 1-pixel stroke.
    return std::min(64.0f, std::max(1.0f, w)) / 2.0f;
}

// Walks the path segment by segment, either as thick lines or as pixelated square stamps. Fewer
// than two points make no segment, so nothing is drawn.
void draw_points_path(Canvas& c, const Anotacion& a, const MedidasAnotacion& m, bool mosaic) {
    if (a.points.size() < 2) return;
    const float half = stroke_half_width(a, m);
    // The distance between stamps roughly equals their width. A stroke of 9 gives step 9 and
    // stamp_half 4, so stamps cover 9 pixels and sit edge to edge on a straight horizontal run; a
    // stroke of 1 is raised to step 4, with stamps 5 wide.
    const std::int64_t step = std::max(4, round_to_i32(2.0f * half));
    const std::int64_t stamp_half = step / 2;
    const auto pw = static_cast<std::uint32_t>(c.w);
    const auto ph = static_cast<std::uint32_t>(c.h);
    for (std::size_t k = 1; k < a.points.size(); ++k) {
        // Path coordinates may equal the picture's length, one past the last pixel. Lines clip
        // that in blend_pixel, whereas the mosaic branch has to clamp its stamps itself.
        const std::int64_t x0 = map_path_coord(a.points[k - 1].x, pw);
        const std::int64_t y0 = map_path_coord(a.points[k - 1].y, ph);
        const std::int64_t x1 = map_path_coord(a.points[k].x, pw);
        const std::int64_t y1 = map_path_coord(a.points[k].y, ph);
        if (!mosaic) {
            draw_thick_line(c, x0, y0, x1, y1, half, parse_color(a.color));
            continue;
        }
        const std::int64_t dx = x1 - x0;
        const std::int64_t dy = y1 - y0;
        std::int64_t n = std::max(std::llabs(dx), std::llabs(dy));
        if (n < 2) n = 1;
        const float fn = static_cast<float>(n);
        for (std::int64_t along = 0; along <= n; along += step) {
            const float f = static_cast<float>(along) / fn;
            const std::int64_t cx = round_to_i32(static_cast<float>(x0) + f * static_cast<float>(dx));
            const std::int64_t cy = round_to_i32(static_cast<float>(y0) + f * static_cast<float>(dy));
            // pixelate_rect indexes the picture without a check, so all four bounds are brought
            // onto it here. The centre 100 on a picture 100 wide with stamp_half 2 becomes columns
            // 98..99.
            const std::int64_t l = std::clamp<std::int64_t>(cx - stamp_half, 0, c.w - 1);
            const std::int64_t t = std::clamp<std::int64_t>(cy - stamp_half, 0, c.h - 1);
            const std::int64_t r = std::clamp<std::int64_t>(cx + stamp_half, 0, c.w - 1);
            const std::int64_t b = std::clamp<std::int64_t>(cy + stamp_half, 0, c.h - 1);
            // The block size follows the clamped stamp, and a stamp also averages pixels that an
            // overlapping earlier stamp has already flattened.
            pixelate_rect(c, l, t, r, b, mosaic_block(shorter_side(l, t, r, b)));
        }
    }
}

void draw_ellipse(Canvas& c, std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom,
                  float half, ColorRgb colour) {
    // The centre may fall between two pixels: left 0 and right 9 give 4.5.
    const float cx = static_cast<float>(left + right) / 2.0f;
    const float cy = static_cast<float>(top + bottom) / 2.0f;
    // A radius of at least 1 leaves a small mark when both corners fall on the same row or column.
    const float rx = std::max(1.0f, static_cast<float>(right - left) / 2.0f);
    const float ry = std::max(1.0f, static_cast<float>(bottom - top) / 2.0f);
    // About one segment per pixel of the outline: radii of 100 and 100 give 640 segments for a
    // circumference of about 628. Small ellipses still get 24.
    const std::int32_t n = std::max(24, saturate_to_i32((rx + ry) * 3.2f));
    // Each segment starts from the previous point before rounding, so rounding errors do not
    // accumulate around the curve.
    float px = cx + rx;
    float py = cy;
    // The run ends at i = n, a full turn, which brings the last segment back to the starting point
    // and closes the curve.
    for (std::int32_t i = 1; i <= n; ++i) {
        const float angle = static_cast<float>(i) * 2.0f * kPi / static_cast<float>(n);
        const float nx = cx + std::cos(angle) * rx;
        const float ny = cy + std::sin(angle) * ry;
        draw_thick_line(c, round_to_i32(px), round_to_i32(py), round_to_i32(nx), round_to_i32(ny), half, colour);
        px = nx;
        py = ny;
    }
}

// Draws the shaft, then two lines back from the tip (x2, y2). The widths come from the picture's
// default sizes, so the annotation's own size plays no part.
void draw_arrow(Canvas& c, std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2,
                const MedidasAnotacion& m, ColorRgb colour) {
    draw_thick_line(c, x1, y1, x2, y2, m.arrow_half_width, colour);
    // Adding pi turns the shaft's direction around, so the head lines run back from the tip. For
    // an arrow pointing right with a head of 12 they end about 10 pixels left of the tip and 6
    // above and below it. With both ends equal atan2 gives 0, and the head points right.
    const float base = std::atan2(static_cast<float>(y2 - y1), static_cast<float>(x2 - x1)) + kPi;
    for (const float turn : {-kArrowHeadAngle, kArrowHeadAngle}) {
        const float phi = base + turn;
        const std::int64_t hx = round_to_i32(static_cast<float>(x2) + std::cos(phi) * m.arrow_head);
        const std::int64_t hy = round_to_i32(static_cast<float>(y2) + std::sin(phi) * m.arrow_head);
        draw_thick_line(c, x2, y2, hx, hy, m.arrow_half_width, colour);
    }
}

// Maps both corners onto the picture first, so the rectangle kinds may use them as indices. Boxes
// use the sorted corners and accept a drag in any direction; line and arrow keep the given order,
// which decides where the head goes. A kind that matches no branch draws nothing.
void draw_one(Canvas& c, const Anotacion& a, const MedidasAnotacion& m) {
    const auto pw = static_cast<std::uint32_t>(c.w);
    const auto ph = static_cast<std::uint32_t>(c.h);
    const std::int64_t x1 = map_point_coord(a.x1, pw);
    const std::int64_t y1 = map_point_coord(a.y1, ph);
    const std::int64_t x2 = map_point_coord(a.x2, pw);
    const std::int64_t y2 = map_point_coord(a.y2, ph);
    const std::int64_t left = std::min(x1, x2);
    const std::int64_t right = std::max(x1, x2);
    const std::int64_t top = std::min(y1, y2);
    const std::int64_t bottom = std::max(y1, y2);
    const std::string& kind = a.kind;

    if (kind == "box" || kind == "rounded_box") {
        const float half = stroke_half_width(a, m);
        const ColorRgb colour = parse_color(a.color);
        draw_thick_line(c, left, top, right, top, half, colour);
        draw_thick_line(c, right, top, right, bottom, half, colour);
        draw_thick_line(c, right, bottom, left, bottom, half, colour);
        draw_thick_line(c, left, bottom, left, top, half, colour);
    } else if (kind == "ellipse") {
        draw_ellipse(c, left, top, right, bottom, stroke_half_width(a, m), parse_color(a.color));
    } else if (kind == "line") {
        draw_thick_line(c, x1, y1, x2, y2, stroke_half_width(a, m), parse_color(a.color));
    } else if (kind == "arrow") {
        draw_arrow(c, x1, y1, x2, y2, m, parse_color(a.color));
    } else if (kind == "highlight") {
        const ColorRgb colour = parse_color(a.color);
        // Each pixel is blended exactly once, which keeps the tint even: red 239 over white
        // becomes 250.
        for (std::int64_t y = top; y <= bottom; ++y)
            for (std::int64_t x = left; x <= right; ++x) blend_pixel(c, x, y, colour, kHighlightAlpha);
    } else if (kind == "step") {
        // The white disc goes first and is larger by 0.6 of a stroke, so the coloured disc on top
        // leaves it visible as a ring.
        fill_disc(c, x1, y1, m.step_ring_radius, kWhite);
        fill_disc(c, x1, y1, m.step_radius, parse_color(a.color));
        if (!a.text.empty()) {
            const auto label = rasterize_text(a.text, m.step_label_size, 255, 255, 255);
            if (label) {
                const std::int64_t tw = label->width;
                const std::int64_t th = label->height;
                // Moves the corner back by half the label's size, since draw_bitmap places the
                // top-left corner and the label belongs in the disc's centre.
                draw_bitmap(c, *label, x1 - tw / 2, y1 - th / 2, 0.0f);
            }
        }
    } else if (kind == "text") {
        if (a.text.empty()) return;
        draw_text(c, x1, y1, a.text, text_pixel_size(a.size, pw), parse_color(a.color),
                  a.rotation.value_or(0.0f));
    } else if (kind == "brush") {
        draw_points_path(c, a, m, false);
    } else if (kind == "mosaic") {
        draw_points_path(c, a, m, true);
    } else if (kind == "mosaic_box") {
        pixelate_rect(c, left, top, right, bottom, mosaic_block(shorter_side(left, top, right, bottom)));
    } else if (kind == "blur") {
        pixelate_rect(c, left, top, right, bottom, cover_block(shorter_side(left, top, right, bottom)));
    }
}

}  // namespace

// At a width of 800 the stroke is 2 raised to 3, the disc radius 30.8, the label 35, the arrow
// head 12 and its half width 1.5. At 1920 the stroke is 4.8 rounded to 5 and the radius is capped
// at 60.
MedidasAnotacion medidas_anotacion(std::uint32_t picture_width) {
    const float w = static_cast<float>(picture_width);
    MedidasAnotacion m;
    m.stroke = std::clamp(round_to_i32(w / 400.0f), 3, 9);
    m.step_radius = std::clamp(w / 26.0f, 15.0f, 60.0f);
    m.step_ring_radius = m.step_radius + 0.6f * static_cast<float>(m.stroke);
    m.step_label_size = round_to_i32(1.15f * m.step_radius);
    m.text_size = w / 42.0f;
    m.arrow_head = 4.0f * static_cast<float>(m.stroke);
    m.arrow_half_width = 0.5f * static_cast<float>(m.stroke);
    return m;
}

ColorRgb parse_color(const std::string& text) {
    const std::size_t start = text.find_first_not_of('#');
    // The npos test has to come first: for a text of five '#' the subtraction would wrap round to
    // exactly 6 and the loop would read from a position outside the string.
    if (start == std::string::npos || text.size() - start != 6) return kFallbackColor;
    int v[6];
    for (std::size_t i = 0; i < 6; ++i) {
        v[i] = hex_digit(text[start + i]);
        if (v[i] < 0) return kFallbackColor;
    }
    // Each pair of digits makes a byte: "EF" is 14 * 16 + 15 = 239.
    return ColorRgb{static_cast<std::uint8_t>(v[0] * 16 + v[1]), static_cast<std::uint8_t>(v[2] * 16 + v[3]),
                    static_cast<std::uint8_t>(v[4] * 16 + v[5])};
}

// A size of 25 on a picture 1920 wide gives 48 pixels, and a size of 200 would give 384 and is cut
// to 144.
std::int32_t text_pixel_size(std::optional<float> size, std::uint32_t picture_width) {
    const float w = static_cast<float>(picture_width);
    const float px = size ? *size * w / 1000.0f : w / 42.0f;
    return std::clamp(round_to_i32(px), 10, 144);
}

std::int32_t map_point_coord(float fraction, std::uint32_t length) {
    // Without this the upper bound would be -1, below the lower one, which std::clamp does not
    // allow.
    if (length == 0) return 0;
    const std::int64_t last = static_cast<std::int64_t>(length) - 1;
    // The fraction is scaled by the full length and then clamped, so on 1920 pixels 0.5 gives 960
    // and 1.0 gives 1920, brought back to 1919.
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(round_to_i32(fraction * static_cast<float>(length)), 0, last));
}

std::int32_t map_path_coord(float fraction, std::uint32_t length) {
    // NaN passes through the clamp and rounds to 0.
    const float f = std::clamp(fraction, 0.0f, 1.0f);
    return round_to_i32(f * static_cast<float>(length));
}

// The size checks come before any drawing because the clamps to w - 1 and h - 1 need sides of at
// least 1, and the primitives index the buffer by the stated size.
void render_annotations(RgbaImage& picture, const std::vector<Anotacion>& annotations) {
    if (picture.width == 0 || picture.height == 0) return;
    if (picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height * 4) return;
    Canvas c{picture, picture.width, picture.height};
    const MedidasAnotacion m = medidas_anotacion(picture.width);
    // Order matters: a text drawn after a blur stays sharp on top of it, while one drawn before it
    // is averaged away with the rest of the box.
    for (const Anotacion& a : annotations) draw_one(c, a, m);
}

}  // namespace glimmora
