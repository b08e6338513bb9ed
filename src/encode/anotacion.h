// Annotations as the pages send them, and their burning into a picture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "encode/image.h"
#include "util/app_error.h"

namespace glimmora {

// Coordinates are fractions of the picture: 0 is the left or top edge, 1 the right or bottom.
struct PuntoAnotacion {
    float x = 0.0f;
    float y = 0.0f;
};

struct Anotacion {
    std::string kind;
    float x1 = 0.0f;
    float y1 = 0.0f;
    float x2 = 0.0f;
    float y2 = 0.0f;
    std::string color;                    // "#RRGGBB"
    std::string text;                     // "text" body, "step" label
    std::vector<PuntoAnotacion> points;   // "brush" and "mosaic" paths
    std::optional<float> size;            // stroke pixels, or text size in 1/1000 of the width
    std::optional<float> rotation;        // "text" only, degrees clockwise
};

// Readers of one record, either as an object (kind, x1, y1, x2, y2 required; color, text,
// points, size, rotation optional; other keys ignored) or as an array of 5 to 10 values in that
// order. A point is {"x": .., "y": ..} or [x, y]. Integers and floats both read as floats; size
// and rotation accept null.
//
// Failures are AppError::json whose detail is the reader's message, e.g.
//   missing field `kind`
//   invalid type: string "a", expected f32
//   invalid length 4, expected struct Anotacion with 5 to 10 elements
//   invalid type: integer `3`, expected struct PuntoAnotacion
// A parsed nlohmann::json value has already lost a repeated key (the last one wins), so
// "duplicate field" refusals come from the text parser, parse_json_strict (util/json.h), which
// must be what produced the value.
Res<Anotacion> read_anotacion(const nlohmann::json& value);
Res<PuntoAnotacion> read_punto_anotacion(const nlohmann::json& value);

// Draws the annotations over the picture in list order. Never fails: unknown kinds, empty texts
// and paths of fewer than two points draw nothing. Every pixel touched ends with alpha 255.
// A picture with a side of 0, or whose buffer does not match its size, is left as it is.
// "mosaic_box" and "mosaic" pixelate in small blocks; "blur", which hides data, in blocks as
// large as its box's shorter side (16 pixels at least).
void render_annotations(RgbaImage& picture, const std::vector<Anotacion>& annotations);

// What render_annotations derives from the picture width, exposed so the rules can be checked.
struct MedidasAnotacion {
    std::int32_t stroke = 0;         // default stroke width
    float step_radius = 0.0f;
    float step_ring_radius = 0.0f;
    std::int32_t step_label_size = 0;
    float text_size = 0.0f;          // default text pixel size before rounding and clamping
    float arrow_head = 0.0f;         // arrow head line length
    float arrow_half_width = 0.0f;
};
MedidasAnotacion medidas_anotacion(std::uint32_t picture_width);

struct ColorRgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const ColorRgb&) const = default;
};
// "#RRGGBB" with any number of leading '#' (including none); anything else is #EF4444.
ColorRgb parse_color(const std::string& text);

// Pixel size of a "text" annotation: size * width / 1000, or width / 42 without a size,
// rounded and clamped to 10..144.
std::int32_t text_pixel_size(std::optional<float> size, std::uint32_t picture_width);

// A fraction to a pixel of an axis `length` pixels long. Annotation points land on the picture
// (0..length-1); path points are clamped as fractions instead, so 1.0 lands on `length`, just off
// the picture.
std::int32_t map_point_coord(float fraction, std::uint32_t length);
std::int32_t map_path_coord(float fraction, std::uint32_t length);

}  // namespace glimmora
