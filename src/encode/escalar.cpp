/*
 * Resizes RGBA pictures with a separable filter, one axis after the other, spreading the rows over
 * TBB tasks. make_taps works out for each output position which source pixels count and how much;
 * the horizontal pass applies that to the source rows needed, and the vertical pass combines the
 * resulting float rows into output bytes. Colours are premultiplied by alpha between the two. The
 * public functions differ only in the kernel and in the range of rows they ask for.
 */
#include "encode/escalar.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace glimmora {
namespace {

// One pixel's four channels in a single SIMD register.
using Px = float __attribute__((vector_size(16)));

// The weights of output i lie in weights from offset[i] on, count[i] of them, and apply to the
// source pixels first[i], first[i] + 1 and so on. One flat array serves outputs with differing
// counts.
struct AxisTaps {
    std::vector<std::uint32_t> first;   // first source index of each output
    std::vector<std::uint32_t> count;   // number of source indices used
    std::vector<std::size_t> offset;    // where its weights start in `weights`
    std::vector<float> weights;
};

double lanczos3(double x) {
    // The formula below would be 0 / 0 here; its limit is 1.
    if (x == 0.0) return 1.0;
    if (x <= -3.0 || x >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Keys' cubic convolution with a = -0.5.
double catmull_rom(double x) {
    // The weights at the offsets 0.5 and 1.5 are 0.5625 and -0.0625, so four samples around a
    // midpoint add up to 1.
    constexpr double a = -0.5;
    x = std::abs(x);
    if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
    if (x < 2.0) return ((a * x - 5.0 * a) * x + 8.0 * a) * x - 4.0 * a;
    return 0.0;
}

struct Kernel {
    double (*weight)(double);
    // make_taps looks no further than this, so a value too small would cut the kernel off.
    double radius;  // the weight is 0 at and beyond it
};

// Both lengths must be above 0. Shrinking stretches the kernel by the scale so that every source
// pixel counts: from 4 to 2 pixels with radius 2 the support is 4, and output 0, centred at 1,
// looks at positions -3..5, folded onto 0..3. Enlarging keeps the kernel at its own width.
AxisTaps make_taps(std::uint32_t src_len, std::uint32_t dst_len, Kernel kernel) {
    AxisTaps t;
    t.first.resize(dst_len);
    t.count.resize(dst_len);
    t.offset.resize(dst_len);
    const double scale = static_cast<double>(src_len) / dst_len;
    const double stretch = std::max(scale, 1.0);
    const double support = kernel.radius * stretch;
    const std::int64_t last_src = static_cast<std::int64_t>(src_len) - 1;
    std::vector<double> acc;
    for (std::uint32_t i = 0; i < dst_len; ++i) {
        // Pixel centres lie at half positions in both pictures, which keeps the result from
        // shifting.
        const double center = (i + 0.5) * scale;
        const auto lo = static_cast<std::int64_t>(std::floor(center - support));
        const auto hi = static_cast<std::int64_t>(std::ceil(center + support));
        const std::int64_t first = std::clamp<std::int64_t>(lo, 0, last_src);
        const std::int64_t last = std::clamp<std::int64_t>(hi, 0, last_src);
        acc.assign(static_cast<std::size_t>(last - first + 1), 0.0);
        double sum = 0.0;
        for (std::int64_t j = lo; j <= hi; ++j) {
            const double w = kernel.weight((static_cast<double>(j) + 0.5 - center) / stretch);
            if (w == 0.0) continue;
            // Samples outside the picture repeat the edge pixel, so their weight lands on it.
            acc[static_cast<std::size_t>(std::clamp<std::int64_t>(j, 0, last_src) - first)] += w;
            sum += w;
        }
        if (sum == 0.0) {  // cannot happen for these kernels, but keep the output defined
            acc.assign(acc.size(), 0.0);
            acc[static_cast<std::size_t>(
                std::clamp<std::int64_t>(static_cast<std::int64_t>(center), first, last) - first)] = 1.0;
            sum = 1.0;
        }
        t.first[i] = static_cast<std::uint32_t>(first);
        t.count[i] = static_cast<std::uint32_t>(acc.size());
        t.offset[i] = t.weights.size();
        // Dividing by the sum makes the weights of one output add up to 1, so an even area keeps
        // its value, also where edge pixels take on extra weight.
        for (double w : acc) t.weights.push_back(static_cast<float>(w / sum));
    }
    return t;
}

// Rounds half away from zero; for the positive values left that is adding a half and cutting.
std::uint8_t to_byte(float v) {
    // The negative parts of the kernels can push a value below 0 or above 255, so both ends are
    // cut; the negated test sends NaN to 0 as well.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v + 0.5f);
}

// Rows [first_row, first_row + rows) of the width x height result; each output row is computed
// the same way whichever rows are asked for.
RgbaImage resize_separable(const RgbaImage& src, std::uint32_t width, std::uint32_t height, Kernel kernel,
                           std::uint32_t first_row, std::uint32_t rows_wanted) {
    RgbaImage out(width, rows_wanted);
    if (width == 0 || rows_wanted == 0) return out;
    const std::size_t src_w = src.width;
    const std::size_t src_h = src.height;
    if (src_w == 0 || src_h == 0 || src.pixels.size() != src_w * src_h * 4) return out;
    // With the size unchanged the wanted rows are copied byte for byte, which also keeps the
    // colours of fully clear pixels.
    if (src_w == width && src_h == height) {
        const auto first = src.pixels.begin() + static_cast<std::ptrdiff_t>(first_row * src_w * 4);
        std::copy(first, first + static_cast<std::ptrdiff_t>(out.pixels.size()), out.pixels.begin());
        return out;
    }

    const AxisTaps tx = make_taps(src.width, width, kernel);
    const AxisTaps ty = make_taps(src.height, height, kernel);
    const std::size_t dst_w = width;
    // Added in size_t so that the sum cannot wrap in 32 bits.
    const std::size_t row_end = std::size_t{first_row} + rows_wanted;

    // Only the source rows the wanted rows reach go through the horizontal pass.
    std::size_t src_lo = src_h, src_hi = 0;
    // Collects the span from the lowest to one past the highest source row that any wanted row
    // uses.
    for (std::size_t y = first_row; y < row_end; ++y) {
        src_lo = std::min<std::size_t>(src_lo, ty.first[y]);
        src_hi = std::max<std::size_t>(src_hi, std::size_t{ty.first[y]} + ty.count[y]);
    }

    // Horizontal pass into premultiplied float rows at the target width, one per source row.
    auto mid = std::make_unique_for_overwrite<Px[]>(dst_w * (src_hi - src_lo));
    // Tasks write separate rows of mid and only read the rest, so no lock is needed. parallel_for
    // returns when all rows are done, which the next pass relies on.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(src_lo, src_hi), [&](const auto& rows) {
        std::vector<Px> line(src_w);
        for (std::size_t y = rows.begin(); y != rows.end(); ++y) {
            const std::uint8_t* s = src.pixels.data() + y * src_w * 4;
            for (std::size_t x = 0; x < src_w; ++x, s += 4) {
                const float a = s[3];
                const float k = a / 255.0f;
                // Colours are weighted by alpha so that a clear pixel's hidden colour does not
                // bleed into its neighbours: 200 at alpha 128 goes in as about 100.4, and at alpha
                // 0 as 0.
                line[x] = Px{s[0] * k, s[1] * k, s[2] * k, a};
            }
            Px* m = mid.get() + (y - src_lo) * dst_w;
            for (std::size_t x = 0; x < dst_w; ++x) {
                const float* w = tx.weights.data() + tx.offset[x];
                const Px* p = line.data() + tx.first[x];
                Px acc = {0, 0, 0, 0};
                for (std::uint32_t k = 0; k < tx.count[x]; ++k) acc += w[k] * p[k];
                m[x] = acc;
            }
        }
    });

    // Vertical pass, un-premultiplied straight into the result.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(first_row, row_end), [&](const auto& rows) {
        std::vector<Px> acc(dst_w);
        for (std::size_t y = rows.begin(); y != rows.end(); ++y) {
            std::fill(acc.begin(), acc.end(), Px{0, 0, 0, 0});
            const float* w = ty.weights.data() + ty.offset[y];
            for (std::uint32_t k = 0; k < ty.count[y]; ++k) {
                // mid starts at source row src_lo, so that is taken off the row number.
                const Px* m = mid.get() + (ty.first[y] + k - src_lo) * dst_w;
                const float wk = w[k];
                for (std::size_t x = 0; x < dst_w; ++x) acc[x] += wk * m[x];
            }
            // out holds only the wanted rows, so row first_row of the full result is its row 0.
            std::uint8_t* d = out.pixels.data() + (y - first_row) * dst_w * 4;
            for (std::size_t x = 0; x < dst_w; ++x, d += 4) {
                const Px p = acc[x];
                const std::uint8_t a = to_byte(p[3]);
                // Reached when the alpha is below 0.5. Writing zeros here also avoids a division
                // by zero or by a tiny alpha below.
                if (a == 0) {
                    d[0] = d[1] = d[2] = d[3] = 0;
                    continue;
                }
                // Uses the alpha before rounding, the one the colours were weighted with: 100.4 at
                // alpha 128 comes back as 200.
                const float k = 255.0f / p[3];
                d[0] = to_byte(p[0] * k);
                d[1] = to_byte(p[1] * k);
                d[2] = to_byte(p[2] * k);
                d[3] = a;
            }
        }
    });
    return out;
}

}  // namespace

// Radius 3 draws on about six source pixels per axis when enlarging, against four for
// resize_catmull_rom.
RgbaImage resize_lanczos3(const RgbaImage& src, std::uint32_t width, std::uint32_t height) {
    return resize_separable(src, width, height, Kernel{lanczos3, 3.0}, 0, height);
}

RgbaImage resize_catmull_rom(const RgbaImage& src, std::uint32_t width, std::uint32_t height) {
    return resize_separable(src, width, height, Kernel{catmull_rom, 2.0}, 0, height);
}

// Gives the same bytes as those rows of resize_catmull_rom, so a large result can be made in
// strips.
RgbaImage resize_catmull_rom_rows(const RgbaImage& src, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t first_row, std::uint32_t rows) {
    // Clamped before the subtraction below, which would otherwise wrap. With height 100, first_row
    // 90 and rows 20 yield 10 rows, and a first_row of 100 or more yields none.
    if (first_row > height) first_row = height;
    rows = std::min(rows, height - first_row);
    return resize_separable(src, width, height, Kernel{catmull_rom, 2.0}, first_row, rows);
}

}  // namespace glimmora
