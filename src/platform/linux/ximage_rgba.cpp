/*
 * Turns an XImage into packed pixels of four 8-bit channels with opaque alpha, either as R, G, B
 * in a new image or as B, G, R in the caller's buffer. Both entry points first derive each
 * channel's position and width from the image's masks, and refuse a channel that is absent or
 * wider than 16 bits. The masks, pixel size and byte order then choose the path: whole rows for
 * the common layout, shifts on 32-bit words for other 8-bit orders, and XGetPixel with scaling for
 * the rest. The image is only read and stays the caller's to free.
 */
#include "platform/linux/ximage_rgba.h"

#include <X11/Xutil.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstring>
#include <vector>

namespace glimmora::platform {

namespace {

// Also the answer for a null or empty image, not just for unusable masks.
constexpr const char* kUnknownFormat = "formato de píxeles de la pantalla no admitido";

// shift counts the bits below the channel and bits its width; a width of 0 means the channel is
// absent.
struct Channel {
    int shift = 0;
    int bits = 0;
};

// A mask of 0xf800 gives shift 11 and 5 bits. The popcount equals the width only while the mask's
// bits are contiguous. Zero is answered first, as its trailing zero count would be the full word
// width, which is no valid shift.
Channel channel_of(unsigned long mask) {
    if (mask == 0) return {};
    return {std::countr_zero(mask), std::popcount(mask)};
}

// 0x00112233 becomes 0xff332211, which lies in little-endian memory as 11 22 33 ff: red, green,
// blue, alpha.
inline std::uint32_t bgrx_to_rgba(std::uint32_t p) {
    return ((p >> 16) & 0xffu) | (p & 0xff00u) | ((p & 0xffu) << 16) | 0xff000000u;
}

// The layout of nearly every 24/32-bit X visual: B, G, R, pad in memory. This loop is most of
// a grab's own time, so it works four pixels at a time where the CPU allows.
void convert_bgrx_row(const char* src, std::uint8_t* dst, std::uint32_t n) {
    std::uint32_t x = 0;
#if defined(__SSE2__)
    const __m128i low_byte = _mm_set1_epi32(0xff);
    const __m128i green = _mm_set1_epi32(0xff00);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
    // Takes whole groups of four, so it never reads or writes past the row. For n = 10 it handles
    // 8 pixels and the loop below the last 2; without SSE2 that loop does them all.
    for (; x + 4 <= n; x += 4) {
        // The unaligned load and store are needed because neither row has to start on a 16-byte
        // boundary.
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4u));
        // These steps do in each lane what bgrx_to_rgba does to one pixel; the two must stay in
        // step or the last pixels of a row would differ.
        const __m128i r = _mm_and_si128(_mm_srli_epi32(p, 16), low_byte);
        const __m128i b = _mm_slli_epi32(_mm_and_si128(p, low_byte), 16);
        const __m128i ga = _mm_or_si128(_mm_and_si128(p, green), alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 4u), _mm_or_si128(_mm_or_si128(r, b), ga));
    }
#endif
    for (; x < n; ++x) {
        std::uint32_t p;
        std::memcpy(&p, src + x * 4u, 4);
        p = bgrx_to_rgba(p);
        std::memcpy(dst + x * 4u, &p, 4);
    }
}

void convert_bgrx(const XImage* img, RgbaImage& out) {
    // Source rows are stepped by bytes_per_line, since the server may pad them beyond width * 4.
    for (std::uint32_t y = 0; y < out.height; ++y)
        convert_bgrx_row(img->data + static_cast<std::size_t>(y) * img->bytes_per_line, out.at(0, y), out.width);
}

// 32-bit pixels with 8-bit channels in another order.
void convert_32bit(const XImage* img, Channel r, Channel g, Channel b, RgbaImage& out) {
    for (std::uint32_t y = 0; y < out.height; ++y) {
        const char* src = img->data + static_cast<std::size_t>(y) * img->bytes_per_line;
        std::uint8_t* dst = out.at(0, y);
        for (std::uint32_t x = 0; x < out.width; ++x) {
            std::uint32_t p;
            std::memcpy(&p, src + x * 4u, 4);
            // The fixed 0xff masks hold only because the caller sends images here when all three
            // channels have 8 bits.
            p = ((p >> r.shift) & 0xffu) | (((p >> g.shift) & 0xffu) << 8) |
                (((p >> b.shift) & 0xffu) << 16) | 0xff000000u;
            std::memcpy(dst + x * 4u, &p, 4);
        }
    }
}

// v must already be shifted down and masked to c.bits, and c.bits must not be 0, or the division
// below would be by zero. Wide channels keep their top 8 bits: 1023 in 10 bits gives 255.
std::uint8_t scale_to_8(unsigned long v, Channel c) {
    if (c.bits == 8) return static_cast<std::uint8_t>(v);
    if (c.bits > 8) return static_cast<std::uint8_t>(v >> (c.bits - 8));
    const unsigned long max = (1ul << c.bits) - 1;
    // Adding max / 2 rounds to nearest. In 5 bits, 31 gives 255 and 16 gives (4080 + 15) / 31 =
    // 132.
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

// Any other depth or byte order: slow, but only servers from another age use them.
void convert_any(XImage* img, Channel r, Channel g, Channel b, RgbaImage& out) {
    for (std::uint32_t y = 0; y < out.height; ++y) {
        std::uint8_t* dst = out.at(0, y);
        for (std::uint32_t x = 0; x < out.width; ++x, dst += 4) {
            // XGetPixel resolves the image's depth and byte order, so the masks apply to its
            // result directly.
            const unsigned long p = XGetPixel(img, static_cast<int>(x), static_cast<int>(y));
            dst[0] = scale_to_8((p >> r.shift) & ((1ul << r.bits) - 1), r);
            dst[1] = scale_to_8((p >> g.shift) & ((1ul << g.bits) - 1), g);
            dst[2] = scale_to_8((p >> b.shift) & ((1ul << b.bits) - 1), b);
            dst[3] = 255;
        }
    }
}

}  // namespace

Res<RgbaImage> ximage_to_rgba(XImage* img) {
    if (!img || img->width <= 0 || img->height <= 0) return AppError::msg(kUnknownFormat);
    const Channel r = channel_of(img->red_mask), g = channel_of(img->green_mask),
                  b = channel_of(img->blue_mask);
    if (r.bits == 0 || g.bits == 0 || b.bits == 0 || r.bits > 16 || g.bits > 16 || b.bits > 16)
        return AppError::msg(kUnknownFormat);
    // Every byte is written below: a kept buffer of an earlier capture will do.
    RgbaImage out;
    out.width = static_cast<std::uint32_t>(img->width);
    out.height = static_cast<std::uint32_t>(img->height);
    // The cast comes first so that the product is computed in size_t rather than in 32 bits.
    out.pixels = reused_bytes(static_cast<std::size_t>(out.width) * out.height * 4);
    // The word loops read and write pixels as little-endian words.
    const bool native_32 = img->bits_per_pixel == 32 && img->byte_order == LSBFirst &&
                           std::endian::native == std::endian::little;
    // Masks of 0xff0000, 0xff00 and 0xff give shifts 16, 8 and 0 and take the fast rows; with red
    // and blue swapped, the word loop runs instead.
    if (native_32 && r.bits == 8 && g.bits == 8 && b.bits == 8) {
        if (r.shift == 16 && g.shift == 8 && b.shift == 0)
            convert_bgrx(img, out);
        else
            convert_32bit(img, r, g, b, out);
    } else {
        convert_any(img, r, g, b, out);
    }
    return out;
}

namespace {

// The pad byte of B, G, R, pad made opaque while the row is copied.
void copy_bgrx_row_opaque(const char* src, std::uint8_t* dst, std::uint32_t n) {
    std::uint32_t x = 0;
#if defined(__SSE2__)
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
    for (; x + 4 <= n; x += 4) {
        // The channel order already matches, so setting the top byte of each word is the whole
        // conversion.
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4u));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 4u), _mm_or_si128(p, alpha));
    }
#endif
    for (; x < n; ++x) {
        std::memcpy(dst + x * 4u, src + x * 4u, 3);
        dst[x * 4u + 3] = 255;
    }
}

}  // namespace

// out must hold w * h * 4 bytes, and w and h must not exceed the image's own size: neither is
// checked here, and img must not be null. On false nothing has been written.
bool ximage_to_bgrx_into(XImage* img, std::uint32_t w, std::uint32_t h, std::uint8_t* out) {
    const Channel r = channel_of(img->red_mask), g = channel_of(img->green_mask), b = channel_of(img->blue_mask);
    if (r.bits == 0 || g.bits == 0 || b.bits == 0 || r.bits > 16 || g.bits > 16 || b.bits > 16) return false;
    const std::size_t row_bytes = static_cast<std::size_t>(w) * 4;
    // Unlike the flag of the same name in ximage_to_rgba, this one includes the 8-bit channel
    // widths, so false also covers 32-bit pixels with wider or narrower channels.
    const bool native_32 = img->bits_per_pixel == 32 && img->byte_order == LSBFirst &&
                           std::endian::native == std::endian::little && r.bits == 8 && g.bits == 8 && b.bits == 8;
    if (native_32 && r.shift == 16 && g.shift == 8 && b.shift == 0) {
        // The layout of nearly every server is already ours but for the pad byte.
        for (std::uint32_t y = 0; y < h; ++y)
            copy_bgrx_row_opaque(img->data + static_cast<std::size_t>(y) * img->bytes_per_line, out + y * row_bytes, w);
        return true;
    }
    // dst runs straight on from row to row because the output has no padding; only the source
    // follows bytes_per_line.
    std::uint8_t* dst = out;
    for (std::uint32_t y = 0; y < h; ++y) {
        const char* src = img->data + static_cast<std::size_t>(y) * img->bytes_per_line;
        for (std::uint32_t x = 0; x < w; ++x, dst += 4) {
            if (native_32) {
                std::uint32_t p;
                std::memcpy(&p, src + x * 4u, 4);
                // The cast to a byte drops the channels above, so no mask is needed.
                dst[0] = static_cast<std::uint8_t>(p >> b.shift);
                dst[1] = static_cast<std::uint8_t>(p >> g.shift);
                dst[2] = static_cast<std::uint8_t>(p >> r.shift);
            } else {
                const unsigned long p = XGetPixel(img, static_cast<int>(x), static_cast<int>(y));
                dst[0] = scale_to_8((p >> b.shift) & ((1ul << b.bits) - 1), b);
                dst[1] = scale_to_8((p >> g.shift) & ((1ul << g.bits) - 1), g);
                dst[2] = scale_to_8((p >> r.shift) & ((1ul << r.bits) - 1), r);
            }
            dst[3] = 255;
        }
    }
    return true;
}

}  // namespace glimmora::platform
