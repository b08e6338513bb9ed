// The export's scaling: a box filter for reductions, bilinear for enlargements, in 16-bit
// fixed-point weights. A picture whose buffer does not hold its stated size is never read: unless
// a rule below answers with a copy, the result is the asked size of zero bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "encode/image.h"

namespace glimmora {

// The picture at exactly width x height (sides of 0 count as 1); an equal size is a copy.
RgbaImage resize_for_export(const RgbaImage& src, std::uint32_t width, std::uint32_t height);

// One output pixel along one axis: the nearer-left (or upper) source pixel and the weight,
// fraction / 65536, of the pixel after it.
struct BilinearTap {
    std::uint32_t index = 0;
    std::uint16_t fraction = 0;
};

// One output pixel along one axis: the source pixels from `first` on, each with its weight;
// the weights sum to 65536.
struct BoxSpan {
    std::uint32_t first = 0;
    std::vector<std::uint32_t> weights;
};

// `out_len` taps for resampling `src_len` source pixels along one axis.
std::vector<BilinearTap> bilinear_taps(std::uint32_t src_len, std::uint32_t out_len);

// `out_len` spans for reducing `src_len` source pixels along one axis.
std::vector<BoxSpan> box_weights(std::uint32_t src_len, std::uint32_t out_len);

// Bilinear, channel by channel without premultiplying, truncating after the horizontal and
// again after the vertical step. A source without pixels gives width x height of zero bytes.
RgbaImage resize_bilinear(const RgbaImage& src, std::uint32_t width, std::uint32_t height);

// Area average, each output pixel the coverage-weighted mean of the source pixels under it,
// rounded half up. The same size, or a side of 0 in the source or the target, gives a copy of
// the source.
RgbaImage resize_box(const RgbaImage& src, std::uint32_t width, std::uint32_t height);

}  // namespace glimmora
