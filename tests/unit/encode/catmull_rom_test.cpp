/*
 * Checks the Catmull-Rom resizer against a slow, direct evaluation of the same cubic in doubles.
 * grey_row turns a list of numbers into a one-row picture, reference_row computes what the resize
 * should give, and the tests compare the two. Other cases need no reference: exact threefold
 * enlargement, flat pictures, and a band of rows that must equal the same rows cut from the whole
 * result.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encode/escalar.h"
#include "fakes/pictures.h"

namespace glimmora {
namespace {

using fakes::filled;

// Piecewise cubic that is 1 at 0 and 0 at distances 1 and 2. Between 1 and 2 it is negative,
// -0.0625 at 1.5, which is what makes results overshoot at hard steps.
double catmull_rom(double x) {
    x = std::abs(x);
    if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
    if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
    return 0;
}

// Values must lie in 0..255, since the cast to a byte does not clamp. Alpha is fully opaque so
// that it cannot influence the colours.
RgbaImage grey_row(const std::vector<double>& row) {
    RgbaImage img(static_cast<std::uint32_t>(row.size()), 1);
    for (std::uint32_t x = 0; x < img.width; ++x) {
        std::uint8_t* p = img.at(x, 0);
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(row[x]);
        p[3] = 255;
    }
    return img;
}

// The cubic evaluated directly: stretched by the reduction factor when shrinking, edge samples
// repeated past the ends, the sum normalised, then rounded and clamped.
std::vector<double> reference_row(const std::vector<double>& src, std::size_t dst_len) {
    const double scale = static_cast<double>(src.size()) / dst_len;
    const double stretch = std::max(1.0, scale);
    std::vector<double> out(dst_len);
    for (std::size_t i = 0; i < dst_len; ++i) {
        // Positions are measured between pixel centres: going from 17 to 34 samples, output 0 sits
        // at 0.25 in source units, not at 0.
        const double center = (i + 0.5) * scale;
        double sum = 0, wsum = 0;
        // The cast truncates towards zero, so the window is widened by one at each end. For a
        // centre of 0.25, -1.75 becomes -1 and then -2, a sample that still has weight; surplus
        // samples weigh 0.
        for (long j = static_cast<long>(center - 2 * stretch) - 1; j <= static_cast<long>(center + 2 * stretch) + 1; ++j) {
            const double w = catmull_rom((j + 0.5 - center) / stretch);
            sum += w * src[static_cast<std::size_t>(std::clamp<long>(j, 0, static_cast<long>(src.size()) - 1))];
            wsum += w;
        }
        out[i] = std::clamp(std::round(sum / wsum), 0.0, 255.0);
    }
    return out;
}

TEST(CatmullRom, MatchesTheCubicOnARow) {
    // Hard steps make the cubic overshoot both ways; the clamp must hold them at 0 and 255
    // rather than letting them wrap.
    const std::vector<double> row = {0, 255, 30, 30, 200, 10, 90, 90, 90, 250, 0, 0, 255, 255, 7, 180, 33};
    const RgbaImage src = grey_row(row);
    // 5 and 12 shrink the 17 samples, which stretches the kernel; 34 and 51 enlarge by whole
    // factors and 60 by a fractional one.
    for (const std::uint32_t w : {5u, 12u, 34u, 51u, 60u}) {
        SCOPED_TRACE(w);
        const auto expected = reference_row(row, w);
        const RgbaImage out = resize_catmull_rom(src, w, 1);
        ASSERT_EQ(w, out.width);
        for (std::uint32_t x = 0; x < w; ++x) {
            // One level of tolerance allows for the resizer's own arithmetic rounding differently
            // from the doubles used here.
            EXPECT_NEAR(expected[x], out.at(x, 0)[0], 1.0) << "x=" << x;
            EXPECT_EQ(255, out.at(x, 0)[3]);
        }
    }
}

TEST(CatmullRom, ThreefoldEnlargementKeepsTheSourceSamples) {
    // Every third output pixel sits exactly on a source pixel, where the cubic weighs only it.
    const std::vector<double> row = {12, 250, 0, 99, 180, 3, 255};
    const RgbaImage src = grey_row(row);
    const RgbaImage out = resize_catmull_rom(src, 21, 1);
    // Output 3k + 1 has its centre at (3k + 1.5) / 3 = k + 0.5, the centre of source pixel k. The
    // other samples are whole distances away and weigh 0, so exact equality is required.
    for (std::uint32_t k = 0; k < row.size(); ++k) EXPECT_EQ(row[k], out.at(3 * k + 1, 0)[0]) << k;
}

TEST(CatmullRom, BothAxesAndConstantPictures) {
    const RgbaImage flat = filled(9, 4, 200, 40, 7);
    const RgbaImage big = resize_catmull_rom(flat, 27, 12);
    EXPECT_TRUE(big.pixels == filled(27, 12, 200, 40, 7).pixels);

    // A single bright column enlarged vertically stays a column, unchanged along it.
    RgbaImage col = filled(5, 3, 0, 0, 0);
    for (std::uint32_t y = 0; y < 3; ++y) col.at(2, y)[0] = col.at(2, y)[1] = col.at(2, y)[2] = 255;
    const RgbaImage tall = resize_catmull_rom(col, 5, 9);
    // The width stays 5, so nothing may spread sideways: column 0 stays at 0 while column 2 keeps
    // 255 on all nine rows.
    for (std::uint32_t y = 0; y < 9; ++y) {
        EXPECT_EQ(255, tall.at(2, y)[0]) << y;
        EXPECT_EQ(0, tall.at(0, y)[0]) << y;
    }
}

TEST(CatmullRom, RowsAreTheWholeResultsRows) {
    // Uneven colours and alpha, so any row computed from the wrong source rows shows.
    RgbaImage src(7, 11);
    for (std::size_t i = 0; i < src.pixels.size(); ++i) src.pixels[i] = static_cast<std::uint8_t>((i * 37 + i / 5) % 256);
    struct Case {
        std::uint32_t width, height, first, rows, want_rows;
    };
    // The requested band is cut at the picture's end: rows 30 + 9 of 33 give 3, and a start at or
    // past 33 gives none, though the width is still reported. The sizes cover enlarging, shrinking
    // and no change.
    const std::vector<Case> cases = {
        {21, 33, 0, 33, 33}, {21, 33, 0, 1, 1},  {21, 33, 32, 1, 1},   {21, 33, 10, 12, 12},
        {21, 33, 30, 9, 3},  {21, 33, 33, 4, 0}, {21, 33, 40, 4, 0},   {17, 27, 5, 13, 13},
        {4, 5, 1, 3, 3},     {7, 11, 2, 4, 4},   {21, 33, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " rows " + std::to_string(c.first) +
                     "+" + std::to_string(c.rows));
        const RgbaImage whole = resize_catmull_rom(src, c.width, c.height);
        const RgbaImage part = resize_catmull_rom_rows(src, c.width, c.height, c.first, c.rows);
        ASSERT_EQ(c.width, part.width);
        ASSERT_EQ(c.want_rows, part.height);
        const std::size_t stride = std::size_t{c.width} * 4;
        // Capping the start at the height keeps the iterator within the buffer when first lies
        // beyond the end, as with 40 of 33; the expected range is then empty.
        const auto from = whole.pixels.begin() + static_cast<std::ptrdiff_t>(std::min(c.first, c.height) * stride);
        EXPECT_TRUE(std::equal(part.pixels.begin(), part.pixels.end(), from, from + static_cast<std::ptrdiff_t>(c.want_rows * stride)));
        EXPECT_EQ(c.want_rows * stride, part.pixels.size());
    }
}

}  // namespace
}  // namespace glimmora
