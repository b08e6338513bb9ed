/*
 * Scales an RGBA picture in two separable steps, one axis at a time, with integer weights worked
 * out before the pixel loops. The entry point checks the buffer against the stated size, then
 * picks a route by comparing sides: bilinear, box, or box followed by bilinear. Each filter first
 * turns both axes into tables saying which source pixels feed an output pixel and how strongly.
 * The output rows are then split among TBB tasks, which share the source and the tables read-only
 * and write separate rows, so no lock is needed.
 */
#include "encode/resize_export.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace glimmora {
namespace {

constexpr std::uint32_t kOne = 65536;  // 1.0 in the 16.16 weights

// NaN and anything below 0 give 0, anything beyond the range its top.
std::uint32_t saturate_to_u32(double v) {
    // The negated test is what catches NaN, since a comparison with NaN is false.
    if (!(v > 0.0)) return 0;
    // Converting a double outside the target's range is undefined behaviour, so the top is tested
    // before the cast.
    if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// A buffer that disagrees with the stated size must never be indexed by it.
bool buffer_matches(const RgbaImage& img) {
    // The product of two 32-bit sides fits in 64 bits, but four times it might not, so the buffer
    // size is divided by 4 instead.
    const std::uint64_t count = std::uint64_t{img.width} * img.height;
    return img.pixels.size() % 4 == 0 && img.pixels.size() / 4 == count;
}

// The sides are tested separately because a 0 x 0 picture with an empty buffer passes
// buffer_matches.
bool has_pixels(const RgbaImage& img) { return img.width != 0 && img.height != 0 && buffer_matches(img); }

// A column tap resolved to byte offsets into a source row and both weights.
struct ColumnTap {
    // Both offsets are multiples of 4, so adding a channel number lands on that channel.
    std::size_t left = 0;
    std::size_t right = 0;
    std::uint32_t w_left = 0;
    std::uint32_t w_right = 0;
};

// The two weights of a tap add up to 65536, so a sum is at most 255 * 65536: it fits in 32 bits
// and shifts down to at most 255.
void interpolate_row(const std::uint8_t* row, const std::vector<ColumnTap>& cols, std::uint8_t* line) {
    for (const ColumnTap& t : cols) {
        const std::uint8_t* a = row + t.left;
        const std::uint8_t* b = row + t.right;
        for (int ch = 0; ch < 4; ++ch)
            *line++ = static_cast<std::uint8_t>((a[ch] * t.w_left + b[ch] * t.w_right) >> 16);
    }
}

// The box spans of one axis flattened, so the inner loop walks plain arrays.
struct FlatSpans {
    // The first three arrays have one entry per output pixel; span i owns count[i] weights
    // starting at weights[offset[i]].
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<std::size_t> offset;
    std::vector<std::uint32_t> weights;
};

FlatSpans flatten(const std::vector<BoxSpan>& spans) {
    FlatSpans f;
    f.first.reserve(spans.size());
    f.count.reserve(spans.size());
    f.offset.reserve(spans.size());
    for (const BoxSpan& s : spans) {
        f.first.push_back(s.first);
        f.count.push_back(static_cast<std::uint32_t>(s.weights.size()));
        // Taken before the insert, while the size is still the start of this span: two spans of 3
        // weights get offsets 0 and 3.
        f.offset.push_back(f.weights.size());
        f.weights.insert(f.weights.end(), s.weights.begin(), s.weights.end());
    }
    return f;
}

}  // namespace

std::vector<BilinearTap> bilinear_taps(std::uint32_t src_len, std::uint32_t out_len) {
    std::vector<BilinearTap> taps(out_len);
    if (out_len == 0) return taps;
    // Source pixels per output pixel in 16.16. Going from 2 to 4 gives 32768, and the taps come
    // out as index 0, 0, 0, 1 with fractions 0, 16384, 49152, 16384.
    const std::uint64_t step = (std::uint64_t{src_len} << 16) / out_len;
    const std::uint64_t last = src_len == 0 ? 0 : src_len - 1;
    for (std::uint32_t i = 0; i < out_len; ++i) {
        // The centre of output pixel i in source units, less half a pixel, in 16.16.
        const std::uint64_t centre = (2 * std::uint64_t{i} + 1) * step / 2;
        // Near the left edge the centre can lie less than half a pixel in; the unsigned
        // subtraction would wrap, so the position stops at 0.
        const std::uint64_t p = centre >= 32768 ? centre - 32768 : 0;
        taps[i].index = static_cast<std::uint32_t>(std::min(last, p >> 16));
        taps[i].fraction = static_cast<std::uint16_t>(p & 65535);
    }
    return taps;
}

// Going from 5 to 2, span 0 covers 0 to 2.5 and rounds to 26214, 26214, 13107, one short of 65536.
// The residue step makes the second weight 26215. Span 1 starts at pixel 2, which both spans share
// by halves.
std::vector<BoxSpan> box_weights(std::uint32_t src_len, std::uint32_t out_len) {
    std::vector<BoxSpan> spans(out_len);
    if (out_len == 0) return spans;
    const double n = src_len;
    const double scale = n / out_len;
    const std::uint32_t last_index = src_len == 0 ? 0 : src_len - 1;
    for (std::uint32_t i = 0; i < out_len; ++i) {
        const double start = i * scale;
        // Floating-point rounding could push the last span slightly past the source, so its end is
        // held at n.
        const double end = std::min(start + scale, n);
        const std::uint32_t first = std::min(last_index, saturate_to_u32(std::floor(start)));
        std::uint32_t last = saturate_to_u32(std::ceil(end));
        // At least one pixel is kept, so the residue step has a weight to adjust, and the end
        // stays within a non-empty source.
        last = last <= first ? first + 1 : std::min(last, src_len);
        // A span too narrow to measure still gets its one pixel through the residue below.
        const double width = std::max(end - start, 0x1p-52);

        BoxSpan& span = spans[i];
        span.first = first;
        span.weights.resize(last - first);
        std::uint64_t sum = 0;
        std::size_t largest = 0;
        for (std::uint32_t v = first; v < last; ++v) {
            const double overlap = std::min(end, v + 1.0) - std::max(start, static_cast<double>(v));
            const std::uint32_t w = saturate_to_u32(std::round(std::max(overlap, 0.0) / width * kOne));
            span.weights[v - first] = w;
            sum += w;
            // On a tie the later pixel wins, so it is the one that takes the residue.
            if (w >= span.weights[largest]) largest = v - first;
        }
        // Rounding leaves a residue; the largest weight absorbs it so every span sums to 1.0.
        const std::int64_t fixed = std::int64_t{span.weights[largest]} - static_cast<std::int64_t>(sum) + kOne;
        // A negative result would wrap to a huge weight in the unsigned cast, so it becomes 0.
        span.weights[largest] = fixed > 0 ? static_cast<std::uint32_t>(fixed) : 0;
    }
    return spans;
}

RgbaImage resize_bilinear(const RgbaImage& src, std::uint32_t width, std::uint32_t height) {
    if (src.width == width && src.height == height) return src;
    RgbaImage out(width, height);
    if (!has_pixels(src) || width == 0 || height == 0) return out;

    const std::vector<BilinearTap> row_taps = bilinear_taps(src.height, height);
    std::vector<ColumnTap> cols;
    cols.reserve(width);
    for (const BilinearTap& t : bilinear_taps(src.width, width)) {
        // The last column has no right neighbour and blends with itself. The width is at least 1
        // here, so the subtraction cannot wrap.
        const std::uint32_t x1 = std::min(src.width - 1, t.index + 1);
        cols.push_back({std::size_t{t.index} * 4, std::size_t{x1} * 4, kOne - t.fraction, t.fraction});
    }

    const std::size_t src_stride = std::size_t{src.width} * 4;
    const std::size_t out_stride = std::size_t{width} * 4;
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height), [&](const auto& rows) {
        // Neighbouring output rows mostly share their source rows, so the horizontal pass of a
        // source row is kept while the next output row still needs it.
        constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
        // Local to each task's block of rows, so tasks never share these caches; a block starts
        // with both empty.
        std::vector<std::uint8_t> upper(out_stride), lower(out_stride);
        std::uint32_t upper_y = kNone, lower_y = kNone;
        for (std::uint32_t r = rows.begin(); r != rows.end(); ++r) {
            const std::uint32_t y0 = row_taps[r].index;
            const std::uint32_t y1 = std::min(src.height - 1, y0 + 1);
            if (upper_y != y0) {
                // Moving from source rows 3 and 4 to 4 and 5, row 4 is already in lower: the swap
                // makes it upper, and only row 5 is computed.
                if (lower_y == y0) {
                    std::swap(upper, lower);
                    std::swap(upper_y, lower_y);
                } else {
                    interpolate_row(src.pixels.data() + y0 * src_stride, cols, upper.data());
                    upper_y = y0;
                }
            }
            // Must follow the upper step, because on the bottom source row lower is copied from
            // upper.
            if (lower_y != y1) {
                if (y1 == y0)
                    std::memcpy(lower.data(), upper.data(), out_stride);
                else
                    interpolate_row(src.pixels.data() + y1 * src_stride, cols, lower.data());
                lower_y = y1;
            }
            const std::uint32_t fy = row_taps[r].fraction;
            const std::uint32_t gy = kOne - fy;
            std::uint8_t* d = out.pixels.data() + r * out_stride;
            const std::uint8_t* a = upper.data();
            const std::uint8_t* b = lower.data();
            for (std::size_t i = 0; i < out_stride; ++i)
                d[i] = static_cast<std::uint8_t>((a[i] * gy + b[i] * fy) >> 16);
        }
    });
    return out;
}

RgbaImage resize_box(const RgbaImage& src, std::uint32_t width, std::uint32_t height) {
    if (src.width == width && src.height == height) return src;
    // Tested before the buffer check, so a zero side gives a copy even when the buffer disagrees
    // with the stated size.
    if (src.width == 0 || src.height == 0 || width == 0 || height == 0) return src;
    if (!buffer_matches(src)) return RgbaImage(width, height);

    const FlatSpans col_spans = flatten(box_weights(src.width, width));
    const FlatSpans row_spans = flatten(box_weights(src.height, height));
    RgbaImage out(width, height);
    const std::size_t src_stride = std::size_t{src.width} * 4;
    const std::size_t out_stride = std::size_t{width} * 4;
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height), [&](const auto& rows) {
        // With both spans summing to 65536, a channel of 255 accumulates 255 * 2^32, hence 64-bit
        // sums, one per output byte of a row.
        std::vector<std::uint64_t> acc(out_stride);
        for (std::uint32_t r = rows.begin(); r != rows.end(); ++r) {
            // The sums are reused from row to row and would otherwise carry the previous row's
            // total.
            std::fill(acc.begin(), acc.end(), 0);
            const std::uint32_t* wy = row_spans.weights.data() + row_spans.offset[r];
            for (std::uint32_t j = 0; j < row_spans.count[r]; ++j) {
                const std::uint8_t* line = src.pixels.data() + (std::size_t{row_spans.first[r]} + j) * src_stride;
                const std::uint64_t row_weight = wy[j];
                std::uint64_t* a = acc.data();
                // One source row is spread over all output columns before the next is read, so
                // memory is walked in order.
                for (std::uint32_t c = 0; c < width; ++c, a += 4) {
                    const std::uint32_t* wx = col_spans.weights.data() + col_spans.offset[c];
                    const std::uint8_t* p = line + std::size_t{col_spans.first[c]} * 4;
                    for (std::uint32_t k = 0; k < col_spans.count[c]; ++k, p += 4) {
                        // The product alone reaches 2^32 when both weights are whole pixels.
                        const std::uint64_t w = row_weight * wx[k];
                        a[0] += w * p[0];
                        a[1] += w * p[1];
                        a[2] += w * p[2];
                        a[3] += w * p[3];
                    }
                }
            }
            std::uint8_t* d = out.pixels.data() + r * out_stride;
            // Adding 2^31, half of the combined 2^32 scale, rounds: two equally weighted pixels of
            // 10 and 11 give 10.5 and so 11. The cap keeps a larger sum from wrapping in the byte
            // cast.
            for (std::size_t i = 0; i < out_stride; ++i)
                d[i] = static_cast<std::uint8_t>(std::min<std::uint64_t>(255, (acc[i] + (std::uint64_t{1} << 31)) >> 32));
        }
    });
    return out;
}

RgbaImage resize_for_export(const RgbaImage& src, std::uint32_t width, std::uint32_t height) {
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    // Comes before the equal-size return, so a mismatched buffer is not handed on as a copy.
    if (!buffer_matches(src)) return RgbaImage(width, height);
    if (width == src.width && height == src.height) return src;
    // An unchanged side suits either filter, since its weights then pick out exactly one source
    // pixel: 100 x 50 to 100 x 80 goes here, to 100 x 20 goes to the box.
    if (width >= src.width && height >= src.height) return resize_bilinear(src, width, height);
    if (width <= src.width && height <= src.height) return resize_box(src, width, height);
    // One side grows and the other shrinks: reduce the shrinking side first, so the box filter
    // never sees an enlargement and bilinear never skips source pixels.
    const RgbaImage reduced = resize_box(src, std::min(src.width, width), std::min(src.height, height));
    // For 100 x 50 to 40 x 80 the box has produced 40 x 50, so only the height is left to enlarge.
    return resize_bilinear(reduced, width, height);
}

}  // namespace glimmora
