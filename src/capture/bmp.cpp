/*
 * Serialises an RGBA picture into uncompressed bitmap bytes, either as a 32-bit file or as a
 * 24-bit body without a file header. Both writers share the information header and walk the source
 * rows from last to first, since a positive height means bottom-up storage. The file wrapper can
 * then put a file header in front of a 24-bit body.
 */
#include "capture/bmp.h"

#include <algorithm>

namespace glimmora {
namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kPixelsPerMetre = 2835;  // 72 dpi

// Bitmap fields are little-endian; shifting bytes out gives that order on any host, so 0x1234 is
// stored as 34 12. The target needs no alignment.
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_file_header(std::uint8_t* p, std::uint32_t file_size, std::uint32_t pixel_offset) {
    p[0] = 'B';
    p[1] = 'M';
    put32(p + 2, file_size);
    // Two reserved 16-bit fields, written together as zero.
    put32(p + 6, 0);
    put32(p + 10, pixel_offset);
}

void put_info_header(std::uint8_t* p, const RgbaImage& image, std::uint16_t bits, std::uint32_t image_size) {
    put32(p, kInfoHeaderSize);
    put32(p + 4, image.width);
    put32(p + 8, image.height);  // positive: rows bottom-up
    // The number of colour planes, which the format fixes at 1.
    put16(p + 12, 1);
    put16(p + 14, bits);
    // Compression 0 means plain, uncompressed pixels.
    put32(p + 16, 0);
    put32(p + 20, image_size);
    put32(p + 24, kPixelsPerMetre);
    put32(p + 28, kPixelsPerMetre);
    put32(p + 32, 0);
    put32(p + 36, 0);
}

// Blends one channel with white, rounding down: c 100 with a 128 gives (127 * 255 + 100 * 128) /
// 255 = 177. Alpha 0 gives 255 whatever the colour.
std::uint8_t over_white(std::uint8_t c, std::uint8_t a) {
    if (a == 255) return c;
    const unsigned v = ((255u - a) * 255u + static_cast<unsigned>(c) * a) / 255u;
    return static_cast<std::uint8_t>(std::min(255u, v));
}

}  // namespace

std::vector<std::uint8_t> freeze_bmp(const RgbaImage& image) {
    const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4;
    const std::size_t pixel_bytes = row_bytes * image.height;
    // 14 + 40 = 54 bytes precede the pixels, so a 2 x 2 picture makes a file of 54 + 16 = 70
    // bytes. Rows of four-byte pixels need no padding.
    const std::size_t header = kFileHeaderSize + kInfoHeaderSize;
    std::vector<std::uint8_t> out(header + pixel_bytes);
    put_file_header(out.data(), static_cast<std::uint32_t>(header + pixel_bytes), static_cast<std::uint32_t>(header));
    put_info_header(out.data() + kFileHeaderSize, image, 32, static_cast<std::uint32_t>(pixel_bytes));

    std::uint8_t* dst = out.data() + header;
    // The test comes before the decrement takes effect, so y runs from height - 1 down to 0 and a
    // height of 0 skips the loop, without an unsigned counter going below zero inside it.
    for (std::uint32_t y = image.height; y-- > 0;) {
        const std::uint8_t* src = image.at(0, y);
        for (std::uint32_t x = 0; x < image.width; ++x, src += 4, dst += 4) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            dst[3] = src[3];
        }
    }
    return out;
}

std::vector<std::uint8_t> dib_24(const RgbaImage& image) {
    // Rows are padded to a multiple of four bytes: width 5 needs 15 bytes and takes 16, width 4
    // needs 12 and stays at 12. The padding keeps the zeros the vector was filled with.
    const std::size_t stride = (static_cast<std::size_t>(image.width) * 3 + 3) & ~static_cast<std::size_t>(3);
    const std::size_t pixel_bytes = stride * image.height;
    std::vector<std::uint8_t> out(kInfoHeaderSize + pixel_bytes, 0);
    put_info_header(out.data(), image, 24, static_cast<std::uint32_t>(pixel_bytes));

    std::uint8_t* row_start = out.data() + kInfoHeaderSize;
    // Advances by the stride, not by where dst stopped, which would shift each later row by the
    // padding.
    for (std::uint32_t y = image.height; y-- > 0; row_start += stride) {
        const std::uint8_t* src = image.at(0, y);
        std::uint8_t* dst = row_start;
        for (std::uint32_t x = 0; x < image.width; ++x, src += 4, dst += 3) {
            const std::uint8_t a = src[3];
            dst[0] = over_white(src[2], a);
            dst[1] = over_white(src[1], a);
            dst[2] = over_white(src[0], a);
        }
    }
    return out;
}

std::vector<std::uint8_t> bmp_file_from_dib(const std::vector<std::uint8_t>& dib) {
    // The pixels follow the information header directly: a 24-bit bitmap has no palette.
    std::uint32_t info_size = kInfoHeaderSize;
    if (dib.size() >= 4) {
        // The body starts with its own header size, little-endian. For a dib_24 result that is 40,
        // which puts the pixels at 14 + 40 = 54.
        info_size = static_cast<std::uint32_t>(dib[0]) | static_cast<std::uint32_t>(dib[1]) << 8 |
                    static_cast<std::uint32_t>(dib[2]) << 16 | static_cast<std::uint32_t>(dib[3]) << 24;
    }
    std::vector<std::uint8_t> out(kFileHeaderSize + dib.size());
    put_file_header(out.data(), static_cast<std::uint32_t>(out.size()), kFileHeaderSize + info_size);
    std::copy(dib.begin(), dib.end(), out.begin() + kFileHeaderSize);
    return out;
}

}  // namespace glimmora
