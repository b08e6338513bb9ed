// Text rasterisation for annotations, with Pango and Cairo.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "encode/image.h"

namespace glimmora {

// The font list every text of the program asks Pango for, first choice first.
inline constexpr const char* kTextFamilies = "Segoe UI, Noto Sans, DejaVu Sans, Noto Sans CJK SC, sans-serif";

// Rasterises `text` on one line (line breaks are drawn as spaces) in a weight-600 sans-serif face
// whose line height is about `pixel_size`. The bitmap is the measured extent plus 2 pixels on each
// side. Every pixel is either (0, 0, 0, 0) or (r, g, b, alpha) with alpha at least 52, the alpha
// being the glyph coverage; the 2-pixel margin is always transparent. Nothing when the bitmap
// cannot be made (a pixel size below 1, or a size Cairo cannot allocate).
std::optional<RgbaImage> rasterize_text(const std::string& text, int pixel_size, std::uint8_t r,
                                        std::uint8_t g, std::uint8_t b);

}  // namespace glimmora
