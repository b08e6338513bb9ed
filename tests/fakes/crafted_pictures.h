// Small picture files whose headers claim any size: a few hundred bytes that a decoder would turn
// into gigabytes were the header trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "encode/image.h"
#include "encode/jpeg.h"

namespace glimmora::fakes {

namespace detail {

inline std::uint32_t png_crc(const std::uint8_t* data, std::size_t size) {
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return c ^ 0xffffffffu;
}

inline void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, png_crc(out.data() + start, out.size() - start));
}

}  // namespace detail

// A well-formed PNG header (8-bit RGBA) of `width` x `height` followed by an IDAT of almost
// nothing: the size is read, the pixels are missing.
inline std::vector<std::uint8_t> png_claiming(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> ihdr;
    detail::put_be32(ihdr, width);
    detail::put_be32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    detail::put_chunk(out, "IHDR", ihdr);
    // A zlib stream holding one empty final stored block.
    detail::put_chunk(out, "IDAT", {0x78, 0x01, 0x01, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01});
    detail::put_chunk(out, "IEND", {});
    return out;
}

// A real 8 x 8 baseline JPEG whose frame header is rewritten to claim `width` x `height` (at most
// 65,535 a side, as the format holds).
inline std::vector<std::uint8_t> jpeg_claiming(std::uint32_t width, std::uint32_t height) {
    RgbaImage small(8, 8);
    auto jpeg = encode_jpeg(small, 90);
    if (!jpeg) return {};
    std::vector<std::uint8_t> out = std::move(jpeg).value();
    for (std::size_t i = 2; i + 8 < out.size(); ++i) {
        if (out[i] != 0xff || out[i + 1] != 0xc0) continue;
        // Marker, length (2), precision (1), height (2), width (2).
        out[i + 5] = static_cast<std::uint8_t>(height >> 8);
        out[i + 6] = static_cast<std::uint8_t>(height);
        out[i + 7] = static_cast<std::uint8_t>(width >> 8);
        out[i + 8] = static_cast<std::uint8_t>(width);
        return out;
    }
    return {};
}

}  // namespace glimmora::fakes
