// Screen pixels (BGRX, full-range RGB) to the video's planar 4:2:0 YUV, BT.709 studio range.
#pragma once

#include <cstddef>
#include <cstdint>

namespace glimmora::recording {

struct PlaneOut {
    std::uint8_t* data;
    std::ptrdiff_t stride;
};

// `width` and `height` must be even (a recorded region always is). Luma is taken per pixel,
// chroma from the mean of each 2 × 2 block; every value is rounded to the nearest. The fourth
// byte of a source pixel is ignored.
void bgrx_to_i420_bt709(const std::uint8_t* src, std::ptrdiff_t src_stride, int width, int height, PlaneOut y,
                        PlaneOut u, PlaneOut v);

// The same conversion without vector instructions: the reference the fast path must equal.
void bgrx_to_i420_bt709_scalar(const std::uint8_t* src, std::ptrdiff_t src_stride, int width, int height, PlaneOut y,
                               PlaneOut u, PlaneOut v);

}  // namespace glimmora::recording
