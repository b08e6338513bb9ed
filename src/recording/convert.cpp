#include "recording/convert.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace glimmora::recording {

namespace {

// Y' = 16 + 219 × (0.2126 R + 0.7152 G + 0.0722 B) / 255, in units of 2^-15.
constexpr int kYShift = 15;
constexpr int kYR = 5983, kYG = 20127, kYB = 2032;
constexpr int kYBias = (16 << kYShift) + (1 << (kYShift - 1));
// Cb, Cr = 128 + 224 × (B − Y or R − Y) / (255 × 1.8556 or 1.5748), applied to the sum of a 2 × 2
// block: units of 2^-15 and a further 2^-2 for the mean.
constexpr int kCShift = 17;
constexpr int kUR = -3298, kUG = -11094, kUB = 14392;
constexpr int kVR = 14392, kVG = -13073, kVB = -1320;
constexpr int kCBias = (128 << kCShift) + (1 << (kCShift - 1));

inline std::uint8_t luma(const std::uint8_t* p) {
    return static_cast<std::uint8_t>((kYR * p[2] + kYG * p[1] + kYB * p[0] + kYBias) >> kYShift);
}

// Pixels [from, width) of rows `top`/`bottom` (pairs); `from` is even.
void rows_scalar(const std::uint8_t* top, const std::uint8_t* bottom, int from, int width, std::uint8_t* y0,
                 std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v) {
    for (int x = from; x < width; x += 2) {
        const std::uint8_t* a = top + 4 * x;
        const std::uint8_t* b = bottom + 4 * x;
        y0[x] = luma(a);
        y0[x + 1] = luma(a + 4);
        y1[x] = luma(b);
        y1[x + 1] = luma(b + 4);
        const int sb = a[0] + a[4] + b[0] + b[4];
        const int sg = a[1] + a[5] + b[1] + b[5];
        const int sr = a[2] + a[6] + b[2] + b[6];
        u[x / 2] = static_cast<std::uint8_t>((kUR * sr + kUG * sg + kUB * sb + kCBias) >> kCShift);
        v[x / 2] = static_cast<std::uint8_t>((kVR * sr + kVG * sg + kVB * sb + kCBias) >> kCShift);
    }
}

#if defined(__SSE2__)

// Two pixels' 16-bit channels times (B, G, R, 0) coefficients give [BG0, R0, BG1, R1]; this sums
// the halves of a and b into [a0, a1, b0, b1] as 32-bit values.
inline __m128i pair_sums(__m128i a, __m128i b) {
    const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_add_epi32(even, odd);
}

// Four luma values of four BGRX pixels, as 32-bit.
inline __m128i luma4(__m128i px, __m128i coeff, __m128i bias) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(px, zero), coeff);
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(px, zero), coeff);
    return _mm_srai_epi32(_mm_add_epi32(pair_sums(lo, hi), bias), kYShift);
}

// The channel sums of the two 2 × 2 blocks in four pixels of two rows: [B G R X | B G R X].
inline __m128i block_sums(__m128i top, __m128i bottom) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(top, zero), _mm_unpacklo_epi8(bottom, zero));
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(top, zero), _mm_unpackhi_epi8(bottom, zero));
    return _mm_unpacklo_epi64(_mm_add_epi16(lo, _mm_srli_si128(lo, 8)), _mm_add_epi16(hi, _mm_srli_si128(hi, 8)));
}

// Chroma of four blocks (eight pixels of two rows), as 32-bit.
inline __m128i chroma4(__m128i sums01, __m128i sums23, __m128i coeff, __m128i bias) {
    return _mm_srai_epi32(_mm_add_epi32(pair_sums(_mm_madd_epi16(sums01, coeff), _mm_madd_epi16(sums23, coeff)), bias),
                          kCShift);
}

inline __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Sixteen pixels at a time; what is left over goes to the scalar loop.
void rows_sse2(const std::uint8_t* top, const std::uint8_t* bottom, int width, std::uint8_t* y0, std::uint8_t* y1,
               std::uint8_t* u, std::uint8_t* v) {
    const __m128i cy = _mm_setr_epi16(kYB, kYG, kYR, 0, kYB, kYG, kYR, 0);
    const __m128i cu = _mm_setr_epi16(kUB, kUG, kUR, 0, kUB, kUG, kUR, 0);
    const __m128i cv = _mm_setr_epi16(kVB, kVG, kVR, 0, kVB, kVG, kVR, 0);
    const __m128i ybias = _mm_set1_epi32(kYBias), cbias = _mm_set1_epi32(kCBias);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i a[4], b[4];
        for (int k = 0; k < 4; ++k) {
            a[k] = load(top + 4 * (x + 4 * k));
            b[k] = load(bottom + 4 * (x + 4 * k));
        }
        const __m128i ya = _mm_packus_epi16(_mm_packs_epi32(luma4(a[0], cy, ybias), luma4(a[1], cy, ybias)),
                                            _mm_packs_epi32(luma4(a[2], cy, ybias), luma4(a[3], cy, ybias)));
        const __m128i yb = _mm_packus_epi16(_mm_packs_epi32(luma4(b[0], cy, ybias), luma4(b[1], cy, ybias)),
                                            _mm_packs_epi32(luma4(b[2], cy, ybias), luma4(b[3], cy, ybias)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), ya);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), yb);
        const __m128i s[4] = {block_sums(a[0], b[0]), block_sums(a[1], b[1]), block_sums(a[2], b[2]),
                              block_sums(a[3], b[3])};
        const __m128i us = _mm_packs_epi32(chroma4(s[0], s[1], cu, cbias), chroma4(s[2], s[3], cu, cbias));
        const __m128i vs = _mm_packs_epi32(chroma4(s[0], s[1], cv, cbias), chroma4(s[2], s[3], cv, cbias));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), _mm_packus_epi16(us, us));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_packus_epi16(vs, vs));
    }
    rows_scalar(top, bottom, x, width, y0, y1, u, v);
}

#endif

template <typename Rows>
void convert(const std::uint8_t* src, std::ptrdiff_t src_stride, int width, int height, PlaneOut y, PlaneOut u,
             PlaneOut v, Rows rows) {
    for (int row = 0; row + 1 < height; row += 2) {
        const std::uint8_t* top = src + row * src_stride;
        rows(top, top + src_stride, width, y.data + row * y.stride, y.data + (row + 1) * y.stride,
             u.data + (row / 2) * u.stride, v.data + (row / 2) * v.stride);
    }
}

}  // namespace

void bgrx_to_i420_bt709_scalar(const std::uint8_t* src, std::ptrdiff_t src_stride, int width, int height, PlaneOut y,
                               PlaneOut u, PlaneOut v) {
    convert(src, src_stride, width, height, y, u, v,
            [](const std::uint8_t* top, const std::uint8_t* bottom, int w, std::uint8_t* y0, std::uint8_t* y1,
               std::uint8_t* uu, std::uint8_t* vv) { rows_scalar(top, bottom, 0, w, y0, y1, uu, vv); });
}

void bgrx_to_i420_bt709(const std::uint8_t* src, std::ptrdiff_t src_stride, int width, int height, PlaneOut y,
                        PlaneOut u, PlaneOut v) {
#if defined(__SSE2__)
    convert(src, src_stride, width, height, y, u, v, rows_sse2);
#else
    bgrx_to_i420_bt709_scalar(src, src_stride, width, height, y, u, v);
#endif
}

}  // namespace glimmora::recording
