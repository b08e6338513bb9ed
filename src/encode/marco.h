// The export's pixel work, pure functions over pictures: the crop in pixels, the background
// (plain or a diagonal gradient), the soft shadow, and the frame that lays them out.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "encode/anotacion.h"
#include "encode/image.h"

namespace glimmora {

// The part of the capture to export, as fractions of the session picture; the corners may come
// in any order and lie outside 0..1.
struct Recorte {
    float x1 = 0.0f;
    float y1 = 0.0f;
    float x2 = 0.0f;
    float y2 = 0.0f;
};

// R, G, B, A.
using Rgba = std::array<std::uint8_t, 4>;

// `s` over an opaque `d` in integer arithmetic: s itself at alpha 255, d at alpha 0.
Rgba blend_over(Rgba s, Rgba d);

struct CropEdges {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
};
// Ordered and clamped to 0..1; of a pair with one value not a number, the other is taken.
CropEdges normalize_crop(const Recorte& crop);

struct PixelRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelRect&) const = default;
};
// The crop in pixels of a width x height picture: inside it, and at least 1 x 1 when the
// picture is.
PixelRect crop_pixel_rect(const Recorte& crop, std::uint32_t width, std::uint32_t height);

// Every pixel of the canvas painted with the background named by `background` ("negro", "gris",
// "atardecer", "menta"; any other text is white).
void fill_background(RgbaImage& canvas, const std::string& background);

// The picture's part inside the pixel rectangle, which is first cut to the picture.
RgbaImage copy_rect(const RgbaImage& src, PixelRect r);

// Annotations are fractions of the whole capture; after a crop they are re-expressed in
// fractions of the part kept.
std::vector<Anotacion> in_crop_fractions(const std::vector<Anotacion>& list, const Recorte& crop);

// The framed result: a canvas of w + (w mod 2) + 2m by h + (h mod 2) + 2m (m = margin, at most
// 400) with the background, the shadow when asked, and the picture at (m, m). A margin of 0 gives
// the picture itself.
RgbaImage frame_picture(const RgbaImage& picture, std::uint32_t margin, const std::string& background,
                        bool shadow);

}  // namespace glimmora
