#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "encode/png_decode.h"
#include "scroll_capture/scroll_icon_data.h"
#include "scroll_capture/scroll_paint.h"

namespace glimmora {
namespace {

// RGBA straight alpha to Cairo's ARGB32 (blue, green, red, alpha on little-endian), premultiplied.
// A picture that does not decode to 96 × 96 stays empty and its item is painted without it:
// the toolbar keeps working even if an embedded file were damaged.
std::vector<std::uint8_t> premultiplied_bgra(const ScrollIconBytes& png) {
    constexpr PixelLimit kIconLimit{kScrollIconSize, std::uint64_t{kScrollIconSize} * kScrollIconSize};
    const Res<RgbaImage> decoded =
        decode_png(std::vector<std::uint8_t>(png.data, png.data + png.size), kIconLimit);
    if (!decoded.ok()) return {};
    const RgbaImage& img = decoded.value();
    if (img.width != kScrollIconSize || img.height != kScrollIconSize) return {};
    std::vector<std::uint8_t> out(img.pixels.size());
    for (std::size_t i = 0; i + 3 < img.pixels.size(); i += 4) {
        const unsigned a = img.pixels[i + 3];
        out[i + 0] = static_cast<std::uint8_t>((a * img.pixels[i + 2] + 127) / 255);
        out[i + 1] = static_cast<std::uint8_t>((a * img.pixels[i + 1] + 127) / 255);
        out[i + 2] = static_cast<std::uint8_t>((a * img.pixels[i + 0] + 127) / 255);
        out[i + 3] = static_cast<std::uint8_t>(a);
    }
    return out;
}

std::vector<std::vector<std::uint8_t>> decode_all() {
    std::vector<std::vector<std::uint8_t>> icons;
    icons.reserve(kScrollIconBytes.size());
    for (const ScrollIconBytes& png : kScrollIconBytes) {
        try {
            icons.push_back(premultiplied_bgra(png));
        } catch (const std::bad_alloc&) {
            icons.emplace_back();
        }
    }
    return icons;
}

}  // namespace

const std::vector<std::vector<std::uint8_t>>& scroll_icons() {
    static const std::vector<std::vector<std::uint8_t>> icons = decode_all();
    return icons;
}

}  // namespace glimmora
