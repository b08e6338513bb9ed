#include "encode/png_decode.h"

#include <png.h>

#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>

namespace glimmora {
namespace {

// Deflate spends at least two bits (a one-bit length code for 258 bytes and a one-bit distance
// code) on every 258 bytes it restores, so compressed data inflates to at most 1032 times its
// size. The file holds all of it, so the file's size bounds what a picture can honestly need.
constexpr std::uint64_t kDeflateMaxRatio = 1032;

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bit_depth = 0;
    std::uint8_t color_type = 0;
    std::uint8_t interlace = 0;
};

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The header libpng read. It is not always the first chunk: libpng lets unknown chunks stand
// before it, so the chunks are walked the way libpng walks them, by their lengths.
std::optional<Header> find_header(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t pos = 8;
    while (pos + 8 <= bytes.size()) {
        const std::uint64_t length = be32(&bytes[pos]);
        if (std::memcmp(&bytes[pos + 4], "IHDR", 4) == 0) {
            if (length != 13 || pos + 8 + 13 > bytes.size()) return std::nullopt;
            const std::uint8_t* d = &bytes[pos + 8];
            return Header{be32(d), be32(d + 4), d[8], d[9], d[12]};
        }
        pos += 12 + length;
    }
    return std::nullopt;
}

// Whether the compressed rows can be in the file at all: each row inflates to its filter byte and
// its samples. An interlaced picture inflates to at least that much, since every row is spread
// over passes that each add a filter byte.
bool file_can_hold(const Header& h, std::uint64_t file_size) {
    std::uint64_t channels = 0;
    switch (h.color_type) {
        case PNG_COLOR_TYPE_GRAY: channels = 1; break;
        case PNG_COLOR_TYPE_PALETTE: channels = 1; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
        case PNG_COLOR_TYPE_RGB: channels = 3; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
        default: return false;
    }
    const std::uint64_t row_bytes = 1 + (std::uint64_t{h.width} * channels * h.bit_depth + 7) / 8;
    const std::uint64_t budget = file_size > std::numeric_limits<std::uint64_t>::max() / kDeflateMaxRatio
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : file_size * kDeflateMaxRatio;
    return h.height > 0 && row_bytes <= budget / h.height;
}

// Frees what libpng holds for `img` on every way out; png_image_finish_read frees it too, and a
// second free does nothing.
struct ImageRelease {
    png_image& img;
    ~ImageRelease() { png_image_free(&img); }
};

Res<RgbaImage> decode_checked(const std::vector<std::uint8_t>& bytes, const PixelLimit& limit) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    const ImageRelease release{img};
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()))
        return AppError::image(img.message[0] ? img.message : "no es un PNG");
    img.format = PNG_FORMAT_RGBA;
    // Only the header has been read: the size it claims is checked before the pixels exist, and
    // so is whether the file is big enough to hold them.
    const std::optional<Header> header = find_header(bytes);
    if (!limit.admits(img.width, img.height) || !header || !file_can_hold(*header, bytes.size()))
        return AppError::image(kUnsupportedImageSize);
    RgbaImage out(img.width, img.height);
    if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) return AppError::image(img.message);
    return out;
}

}  // namespace

Res<RgbaImage> decode_png(const std::vector<std::uint8_t>& bytes, const PixelLimit& limit) {
    try {
        return decode_checked(bytes, limit);
    } catch (const std::bad_alloc&) {
        return AppError::image("out of memory while decoding a PNG");
    }
}

}  // namespace glimmora
