/*
 * Turns a crop given in fractions into pixels, re-expresses annotations for the part kept, and
 * lays a picture on a background with an optional shadow. normalize_crop supplies the ordered
 * edges to both crop_pixel_rect and in_crop_fractions, so the picture and its annotations are cut
 * by the same edges. frame_picture prepares the background rows and the shadow table first, then
 * builds the canvas rows in parallel from those read-only tables. All blending goes through
 * blend_into, which expects an opaque destination; the background provides that, so it has to be
 * laid first.
 */
#include "encode/marco.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <optional>

namespace glimmora {

namespace {

enum class Fondo { Blanco, Negro, Gris, Atardecer, Menta };

Fondo fondo_of(const std::string& background) {
    if (background == "negro") return Fondo::Negro;
    if (background == "gris") return Fondo::Gris;
    if (background == "atardecer") return Fondo::Atardecer;
    if (background == "menta") return Fondo::Menta;
    return Fondo::Blanco;
}

// One channel at position t on a straight line from b to a + b, clamped and then truncated, not
// rounded. With a = 80, b = 88 and t = 0.5 it gives 128.
std::uint8_t gradient_channel(float a, float t, float b) {
    const float v = a * t + b;
    return static_cast<std::uint8_t>(std::min(255.0f, std::max(0.0f, v)));
}

// The background of a canvas, laid out so that each canvas row is one contiguous slice: the
// colour depends on x + y only, so row y is entries y .. y + width - 1. A solid fill is one row.
struct BackgroundRows {
    // RGBA pixels: width + height - 1 of them for a gradient, one canvas row for a solid fill.
    std::vector<std::uint8_t> bytes;
    bool gradient = false;

    // Each gradient row starts one pixel further than the row above. The last row, height - 1,
    // reads up to entry height + width - 2, which is the final one.
    const std::uint8_t* row(std::uint64_t y) const { return bytes.data() + (gradient ? y * 4 : 0); }
};

BackgroundRows background_rows(const std::string& background, std::uint64_t wc, std::uint64_t hc) {
    BackgroundRows out;
    const Fondo f = fondo_of(background);
    if (f == Fondo::Atardecer || f == Fondo::Menta) {
        out.gradient = true;
        // A 4 x 3 canvas has x + y from 0 to 5, hence 4 + 3 - 1 = 6 entries. The test keeps 0 + 0
        // - 1 from wrapping around.
        const std::uint64_t n = wc + hc == 0 ? 0 : wc + hc - 1;
        out.bytes.resize(n * 4);
        // Dividing by width + height keeps t below 1: on a 4 x 3 canvas the last entry has t =
        // 5/7, so the end colour is approached but not reached.
        const float span = static_cast<float>(std::max<std::uint64_t>(wc + hc, 1));
        for (std::uint64_t s = 0; s < n; ++s) {
            const float t = static_cast<float>(s) / span;
            std::uint8_t* p = out.bytes.data() + s * 4;
            if (f == Fondo::Atardecer) {
                p[0] = gradient_channel(80.0f, t, 88.0f);
                p[1] = gradient_channel(-31.0f, t, 116.0f);
                p[2] = gradient_channel(-28.0f, t, 245.0f);
            } else {
                p[0] = gradient_channel(22.0f, t, 34.0f);
                p[1] = gradient_channel(-65.0f, t, 197.0f);
                p[2] = gradient_channel(80.0f, t, 152.0f);
            }
            p[3] = 255;
        }
        return out;
    }
    Rgba c{255, 255, 255, 255};
    if (f == Fondo::Negro) c = {18, 18, 20, 255};
    if (f == Fondo::Gris) c = {232, 232, 234, 255};
    out.bytes.resize(wc * 4);
    for (std::uint64_t x = 0; x < wc; ++x) std::memcpy(out.bytes.data() + x * 4, c.data(), 4);
    return out;
}

// The shadow's rectangle (the picture's, moved down by the offset) and its alpha by squared
// distance: only pixels nearer than the radius are touched, and there dx and dy are both below
// `reach`, so the table covers every distance that matters.
struct Shadow {
    // right and bottom are inclusive: they name the last column and row inside the rectangle.
    std::int64_t left = 0, top = 0, right = 0, bottom = 0;
    std::int64_t reach = 0;
    std::vector<std::uint8_t> alpha_by_sq;
};

// Needs w and h above 0, or the inclusive right or bottom edge would fall before its opposite. For
// m = 50 the offset is 11, the radius 22.5, the reach 23, and the table has 2 * 22 * 22 + 1 = 969
// entries.
Shadow make_shadow(std::uint32_t m, std::uint32_t w, std::uint32_t h) {
    Shadow s;
    const float fm = static_cast<float>(m);
    const auto offset = static_cast<std::int64_t>(std::round(fm * 0.22f));
    // The floor of 1 keeps the reach at 1 or more for tiny margins, so the table has at least the
    // entry for distance 0.
    const float radius = std::max(fm * 0.45f, 1.0f);
    s.left = m;
    s.right = static_cast<std::int64_t>(m) + w - 1;
    s.top = static_cast<std::int64_t>(m) + offset;
    s.bottom = s.top + h - 1;
    s.reach = static_cast<std::int64_t>(std::ceil(radius));
    const std::int64_t most = 2 * (s.reach - 1) * (s.reach - 1);
    s.alpha_by_sq.assign(static_cast<std::size_t>(most + 1), 0);
    for (std::int64_t sq = 0; sq <= most; ++sq) {
        const float d = std::sqrt(static_cast<float>(sq));
        // The table is sized for the corner where dx and dy are both reach - 1, which can lie
        // beyond the radius; such entries stay 0. Without this test the alpha there would be
        // computed from a negative value.
        if (!(d < radius)) continue;
        // Falls linearly from 107 (0.42 * 255, truncated) at distance 0 towards 0 at the radius.
        const float a = (1.0f - d / radius) * 0.42f * 255.0f;
        s.alpha_by_sq[static_cast<std::size_t>(sq)] = static_cast<std::uint8_t>(std::min(255.0f, std::max(0.0f, a)));
    }
    return s;
}

// The weights add up to 255 and the division truncates: 200 at alpha 128 over 100 gives (25600 +
// 12700) / 255 = 150. The result is marked opaque, which is right only because dst is taken to be
// opaque already.
inline void blend_into(std::uint8_t* dst, const std::uint8_t* src) {
    const unsigned a = src[3];
    if (a == 255) {
        std::memcpy(dst, src, 4);
        return;
    }
    if (a == 0) return;
    const unsigned na = 255 - a;
    dst[0] = static_cast<std::uint8_t>((src[0] * a + dst[0] * na) / 255);
    dst[1] = static_cast<std::uint8_t>((src[1] * a + dst[1] * na) / 255);
    dst[2] = static_cast<std::uint8_t>((src[2] * a + dst[2] * na) / 255);
    dst[3] = 255;
}

// Black adds nothing to the sum, so each channel is just scaled by (255 - alpha) / 255: white
// under alpha 107 becomes 148.
inline void shade(std::uint8_t* dst, std::uint8_t alpha) {
    if (alpha == 0) return;
    const std::uint8_t black[4] = {0, 0, 0, alpha};
    blend_into(dst, black);
}

}  // namespace

Rgba blend_over(Rgba s, Rgba d) {
    blend_into(d.data(), s.data());
    return d;
}

// Taking the smaller and larger of each pair lets a crop be given from either corner: x1 = 1.2 and
// x2 = 0.3 give left 0.3 and right 1.
CropEdges normalize_crop(const Recorte& crop) {
    // fmin and fmax take the other value of a pair when one is not a number; a NaN left after
    // that stays one through the clamp, and crop_pixel_rect reads it as 0.
    const auto clamp01 = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
    return {clamp01(std::fmin(crop.x1, crop.x2)), clamp01(std::fmin(crop.y1, crop.y2)),
            clamp01(std::fmax(crop.x1, crop.x2)), clamp01(std::fmax(crop.y1, crop.y2))};
}

// Both edges are rounded and the size is their difference, rather than being rounded by itself. On
// a width of 100, left 0.256 and right 0.5 become columns 26 and 50, so the width is 24.
PixelRect crop_pixel_rect(const Recorte& crop, std::uint32_t width, std::uint32_t height) {
    // Half away from zero into unsigned 32 bits: negatives and NaN give 0, the top saturates.
    const auto round_u32 = [](float v) -> std::uint32_t {
        if (!(v > 0.0f)) return 0;
        const float r = std::round(v);
        // Converting a float beyond the target's range is undefined in C++, so the limit is tested
        // before the cast.
        if (r >= 4294967296.0f) return UINT32_MAX;
        return static_cast<std::uint32_t>(r);
    };
    const CropEdges e = normalize_crop(crop);
    const float fw = static_cast<float>(width);
    const float fh = static_cast<float>(height);
    PixelRect r;
    // Held to the last column so that one is left to keep: a crop starting at 1.0 on a width of
    // 100 gets x = 99, not 100.
    r.x = std::min(width == 0 ? 0 : width - 1, round_u32(e.left * fw));
    r.y = std::min(height == 0 ? 0 : height - 1, round_u32(e.top * fh));
    const std::uint32_t right = round_u32(e.right * fw);
    const std::uint32_t bottom = round_u32(e.bottom * fh);
    // The comparison keeps the unsigned difference from wrapping when both edges round to the same
    // column. The outer min comes last so that an empty picture yields 0 despite the minimum of 1.
    r.width = std::min(width - r.x, std::max<std::uint32_t>(1, right > r.x ? right - r.x : 0));
    r.height = std::min(height - r.y, std::max<std::uint32_t>(1, bottom > r.y ? bottom - r.y : 0));
    return r;
}

void fill_background(RgbaImage& canvas, const std::string& background) {
    const BackgroundRows bg = background_rows(background, canvas.width, canvas.height);
    const std::size_t row_bytes = static_cast<std::size_t>(canvas.width) * 4;
    // With no width there are no pixels to point at, and memcpy wants valid pointers even for a
    // count of 0.
    if (row_bytes == 0) return;
    for (std::uint32_t y = 0; y < canvas.height; ++y) std::memcpy(canvas.at(0, y), bg.row(y), row_bytes);
}

// With a margin the result is opaque throughout, since everything is blended onto an opaque
// background; with margin 0 the picture keeps its own alpha.
RgbaImage frame_picture(const RgbaImage& picture, std::uint32_t margin, const std::string& background,
                        bool shadow) {
    if (margin == 0) return picture;
    const std::uint32_t m = std::min<std::uint32_t>(margin, 400);
    const std::uint32_t w = picture.width;
    const std::uint32_t h = picture.height;
    // An odd side gets one extra pixel, which falls on the right or at the bottom because the
    // picture starts at m: w = 101 and m = 20 give 142.
    const std::uint64_t wc = static_cast<std::uint64_t>(w) + w % 2 + 2ull * m;
    const std::uint64_t hc = static_cast<std::uint64_t>(h) + h % 2 + 2ull * m;
    RgbaImage canvas(static_cast<std::uint32_t>(wc), static_cast<std::uint32_t>(hc));
    const BackgroundRows bg = background_rows(background, wc, hc);
    const std::optional<Shadow> sh = shadow && w > 0 && h > 0 ? std::optional<Shadow>(make_shadow(m, w, h))
                                                               : std::nullopt;
    const std::size_t row_bytes = static_cast<std::size_t>(wc) * 4;

    // The background, the shadow and the picture are laid row by row in that order, which gives
    // the pixels of three whole passes. The shadow's rectangle spans the picture's columns, so
    // over them its alpha depends on the row alone; where the picture is opaque it replaces the
    // shaded pixel whole, and the shading is skipped there.
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, hc), [&](const tbb::blocked_range<std::uint64_t>& rows) {
        // Each pass writes only its own canvas row and only reads the shared tables and the
        // picture, so the rows need no locking and may run in any order.
        for (std::uint64_t uy = rows.begin(); uy != rows.end(); ++uy) {
            const auto y = static_cast<std::uint32_t>(uy);
            std::uint8_t* row = canvas.at(0, y);
            std::memcpy(row, bg.row(uy), row_bytes);
            const bool picture_row = uy >= m && uy < static_cast<std::uint64_t>(m) + h;
            std::uint8_t inner_alpha = 0;  // the shadow's alpha over the picture's columns
            if (sh) {
                const auto iy = static_cast<std::int64_t>(uy);
                // Vertical distance to the shadow's rectangle: 0 for rows inside it, otherwise the
                // rows up to its top or down to its bottom.
                const std::int64_t dy = std::max<std::int64_t>({0, sh->top - iy, iy - sh->bottom});
                // This test and the x limits below keep dx and dy at reach - 1 or less, which is
                // what keeps the table lookup in bounds.
                if (dy < sh->reach) {
                    const auto at = [&](std::int64_t dx) {
                        return sh->alpha_by_sq[static_cast<std::size_t>(dx * dx + dy * dy)];
                    };
                    inner_alpha = at(0);
                    const std::int64_t x0 = std::max<std::int64_t>(0, sh->left - (sh->reach - 1));
                    const std::int64_t x1 =
                        std::min<std::int64_t>(static_cast<std::int64_t>(wc) - 1, sh->right + (sh->reach - 1));
                    for (std::int64_t x = x0; x < sh->left; ++x) shade(row + x * 4, at(sh->left - x));
                    // The padding column of an odd width is shaded here too, at distance 1 from
                    // the rectangle.
                    for (std::int64_t x = sh->right + 1; x <= x1; ++x) shade(row + x * 4, at(x - sh->right));
                    // On picture rows these columns are left alone; the loop below shades them
                    // only where the picture lets them show.
                    if (!picture_row && inner_alpha != 0)
                        for (std::int64_t x = sh->left; x <= sh->right; ++x) shade(row + x * 4, inner_alpha);
                }
            }
            if (picture_row) {
                const std::uint8_t* src = picture.at(0, y - m);
                std::uint8_t* dst = row + static_cast<std::size_t>(m) * 4;
                // Alternates between an opaque run, copied at once, and a run of other pixels,
                // blended singly. Either may be empty, but not both at the same x, so the loop
                // always moves on.
                for (std::uint32_t x = 0; x < w;) {
                    const std::uint32_t run = x;
                    while (x < w && src[x * 4 + 3] == 255) ++x;
                    if (x > run) std::memcpy(dst + run * 4, src + run * 4, static_cast<std::size_t>(x - run) * 4);
                    for (; x < w && src[x * 4 + 3] != 255; ++x) {
                        // The shadow lies under the picture, so it has to darken the background
                        // before the picture's pixel is blended over it.
                        shade(dst + x * 4, inner_alpha);
                        blend_into(dst + x * 4, src + x * 4);
                    }
                }
            }
        }
    });
    return canvas;
}

// The origin is cut first, so the subtractions that limit the size cannot wrap. On a source 100
// wide, x = 90 with width 20 keeps 10 columns; a rectangle wholly outside gives an empty picture.
RgbaImage copy_rect(const RgbaImage& src, PixelRect r) {
    r.x = std::min(r.x, src.width);
    r.y = std::min(r.y, src.height);
    r.width = std::min(r.width, src.width - r.x);
    r.height = std::min(r.height, src.height - r.y);
    RgbaImage out(r.width, r.height);
    const std::size_t row_bytes = static_cast<std::size_t>(r.width) * 4;
    for (std::uint32_t y = 0; y < r.height; ++y)
        if (row_bytes) std::memcpy(out.at(0, y), src.at(r.x, r.y + y), row_bytes);
    return out;
}

// Shifts by the crop's origin and divides by its span: with edges 0.25 and 0.75, 0.5 stays 0.5 and
// 0.1 becomes -0.3. Results are not clamped, so an annotation may reach outside the part kept.
// Fields other than the corners and points are copied unchanged.
std::vector<Anotacion> in_crop_fractions(const std::vector<Anotacion>& list, const Recorte& crop) {
    const CropEdges e = normalize_crop(crop);
    constexpr float kMinSpan = FLT_EPSILON;  // 2^-23
    // The floor keeps a crop of no width from dividing by zero, and fmax also puts it in place of
    // a span that is not a number.
    const float dx = std::fmax(e.right - e.left, kMinSpan);
    const float dy = std::fmax(e.bottom - e.top, kMinSpan);
    std::vector<Anotacion> out = list;
    for (auto& a : out) {
        a.x1 = (a.x1 - e.left) / dx;
        a.y1 = (a.y1 - e.top) / dy;
        a.x2 = (a.x2 - e.left) / dx;
        a.y2 = (a.y2 - e.top) / dy;
        for (auto& p : a.points) {
            p.x = (p.x - e.left) / dx;
            p.y = (p.y - e.top) / dy;
        }
    }
    return out;
}

}  // namespace glimmora
