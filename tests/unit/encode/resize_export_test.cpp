/*
 * Checks the export resizer against three kinds of reference: pictures worked out by hand, slow
 * loops that follow the formulas byte by byte, and exact tables of taps and weights. The loops
 * take their positions and weights from bilinear_taps and box_weights, so the table tests must
 * hold for the pixel comparisons to mean anything. The remaining tests fix which filter runs first
 * when one side grows and the other shrinks, and what empty pictures, zero sizes and short buffers
 * give. Pictures are compared through difference, where an empty string means equal.
 */
#include "encode/resize_export.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace glimmora {
namespace {

using Px = std::array<std::uint8_t, 4>;

// px must hold no more than w * h entries, since the copy writes 4 bytes for each without checking
// the end of the buffer.
RgbaImage from_pixels(std::uint32_t w, std::uint32_t h, const std::vector<Px>& px) {
    RgbaImage img(w, h);
    for (std::size_t i = 0; i < px.size(); ++i) std::copy(px[i].begin(), px[i].end(), img.pixels.begin() + i * 4);
    return img;
}

// Opaque grey pixels, one value per pixel, row by row.
RgbaImage grey(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& values) {
    std::vector<Px> px;
    for (const std::uint8_t v : values) px.push_back({v, v, v, 255});
    return from_pixels(w, h, px);
}

RgbaImage filled(std::uint32_t w, std::uint32_t h, Px p) {
    return from_pixels(w, h, std::vector<Px>(std::size_t{w} * h, p));
}

// A xorshift generator, so the same seed gives the same picture on each run. The seed must not be
// 0: shifts and XORs keep 0 at 0, and the picture would be all zeros.
RgbaImage noise(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    RgbaImage img(w, h);
    for (std::uint8_t& b : img.pixels) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        b = static_cast<std::uint8_t>(seed >> 7);
    }
    return img;
}

// Empty when equal, else where they first part; keeps a failure readable on big pictures.
std::string difference(const RgbaImage& expected, const RgbaImage& actual) {
    if (expected.width != actual.width || expected.height != actual.height)
        return "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) + ", expected " +
               std::to_string(expected.width) + "x" + std::to_string(expected.height);
    // Has to come before the mismatch search, which takes the actual buffer to be as long as the
    // expected one.
    if (actual.pixels.size() != expected.pixels.size()) return "buffer of " + std::to_string(actual.pixels.size());
    const auto [e, a] = std::mismatch(expected.pixels.begin(), expected.pixels.end(), actual.pixels.begin());
    // Pictures with a side of 0 and no bytes end here, so the divisions by the width below are not
    // reached with 0.
    if (e == expected.pixels.end()) return "";
    const std::size_t i = static_cast<std::size_t>(e - expected.pixels.begin());
    // Four bytes to a pixel, in rows: in a picture 4 wide, byte 22 is pixel 5, which is (1,1),
    // channel 2.
    const std::size_t px = i / 4;
    return "pixel (" + std::to_string(px % expected.width) + "," + std::to_string(px / expected.width) + ") channel " +
           std::to_string(i % 4) + ": " + std::to_string(*a) + ", expected " + std::to_string(*e);
}

// The two resamplers written as literally as their formulas read, one output byte at a time, to
// hold the row-parallel, cached and flattened versions to.
RgbaImage literal_bilinear(const RgbaImage& src, std::uint32_t w, std::uint32_t h) {
    const auto cols = bilinear_taps(src.width, w);
    const auto rows = bilinear_taps(src.height, h);
    RgbaImage out(w, h);
    for (std::uint32_t r = 0; r < h; ++r)
        for (std::uint32_t c = 0; c < w; ++c)
            for (int ch = 0; ch < 4; ++ch) {
                // The right neighbour stops at the last column, where both taps are the same pixel
                // and the fraction no longer matters: v * (65536 - fx) + v * fx is v * 65536. The
                // same holds for the last row. The source must not be empty, or width - 1 would
                // wrap.
                const std::uint32_t x0 = cols[c].index, x1 = std::min(src.width - 1, x0 + 1);
                const std::uint32_t y0 = rows[r].index, y1 = std::min(src.height - 1, y0 + 1);
                const std::uint32_t fx = cols[c].fraction, fy = rows[r].fraction;
                // Across first, then down, dropping the fraction each time; one combined step
                // could differ. Enlarging 0, 255 / 255, 255 to 4x4, pixel (1,1) has both fractions
                // at 16384: top is 63.75, cut to 63, bottom is 255, and 63 * 0.75 + 255 * 0.25 =
                // 111.
                const std::uint32_t top = ((src.at(x0, y0)[ch] * (65536 - fx) + src.at(x1, y0)[ch] * fx) >> 16) & 255;
                const std::uint32_t bottom =
                    ((src.at(x0, y1)[ch] * (65536 - fx) + src.at(x1, y1)[ch] * fx) >> 16) & 255;
                out.at(c, r)[ch] = static_cast<std::uint8_t>((top * (65536 - fy) + bottom * fy) >> 16);
            }
    return out;
}

RgbaImage literal_box(const RgbaImage& src, std::uint32_t w, std::uint32_t h) {
    const auto cols = box_weights(src.width, w);
    const auto rows = box_weights(src.height, h);
    RgbaImage out(w, h);
    for (std::uint32_t r = 0; r < h; ++r)
        for (std::uint32_t c = 0; c < w; ++c)
            for (int ch = 0; ch < 4; ++ch) {
                // The weights of a span add up to 65536 on each axis, so their products add up to
                // 2^32, and 255 times that needs 64 bits.
                std::uint64_t acc = 0;
                for (std::size_t j = 0; j < rows[r].weights.size(); ++j)
                    for (std::size_t k = 0; k < cols[c].weights.size(); ++k)
                        acc += std::uint64_t{rows[r].weights[j]} * cols[c].weights[k] *
                               src.at(cols[c].first + static_cast<std::uint32_t>(k),
                                      rows[r].first + static_cast<std::uint32_t>(j))[ch];
                // Adding half of 2^32 before the shift rounds to nearest, unlike the bilinear
                // loop, which cuts off. The average of 0 and 255 is 127.5 and becomes 128.
                out.at(c, r)[ch] = static_cast<std::uint8_t>(std::min<std::uint64_t>(255, (acc + (1ull << 31)) >> 32));
            }
    return out;
}

struct VectorCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores only.
    std::string name;
    RgbaImage src;
    std::uint32_t width, height;
    RgbaImage expected;
};

// The enlarged values are cut and the reduced ones rounded. From 0 and 255 to four pixels, the
// blends are 0, 63.75, 191.25 and 255, giving 0, 63, 191, 255. Alpha follows the same path as
// colour: between 128 and 255, a quarter of the way is 159.75, stored as 159.
std::vector<VectorCase> vector_cases() {
    const RgbaImage copied = noise(17, 9, 7);
    return {
        {"EnlargeRow_0_255_To4", grey(2, 1, {0, 255}), 4, 1, grey(4, 1, {0, 63, 191, 255})},
        {"EnlargeColumn_0_255_To4", grey(1, 2, {0, 255}), 1, 4, grey(1, 4, {0, 63, 191, 255})},
        {"Enlarge2x2To4x4", grey(2, 2, {0, 255, 255, 255}), 4, 4,
         grey(4, 4, {0, 63, 191, 255, 63, 111, 207, 255, 191, 207, 239, 255, 255, 255, 255, 255})},
        {"ReduceRow_0_255_255_255_To2", grey(4, 1, {0, 255, 255, 255}), 2, 1, grey(2, 1, {128, 255})},
        {"OnePixelEnlargedRepeats", filled(1, 1, {12, 34, 56, 78}), 5, 3, filled(5, 3, {12, 34, 56, 78})},
        {"EqualSizeIsACopy", copied, 17, 9, copied},
        // Every product of a row and a column weight is close to 2^32: 255 times it needs 64 bits.
        {"WhiteReducedStaysWhite", filled(1000, 1000, {255, 255, 255, 255}), 999, 998,
         filled(999, 998, {255, 255, 255, 255})},
        // A column span of one whole pixel beside a whole row: the product is 2^32 itself.
        {"WhiteSpanOfOneWholePixel", filled(200001, 1, {255, 255, 255, 255}), 200000, 1,
         filled(200000, 1, {255, 255, 255, 255})},
        // Colours are not weighted by alpha: the half-transparent red keeps its full share.
        {"HalfTransparentBesideOpaqueEnlarged", from_pixels(2, 1, {{255, 0, 0, 128}, {0, 0, 255, 255}}), 4, 1,
         from_pixels(4, 1, {{255, 0, 0, 128}, {191, 0, 63, 159}, {63, 0, 191, 223}, {0, 0, 255, 255}})},
        {"TransparentBesideOpaqueReduced", from_pixels(2, 1, {{255, 0, 0, 0}, {0, 0, 255, 255}}), 1, 1,
         from_pixels(1, 1, {{128, 0, 128, 128}})},
    };
}

// googletest finds this by the argument's type and prints the name in place of the raw bytes of
// the struct.
void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.name; }

class ResizeVectors : public testing::TestWithParam<VectorCase> {};

TEST_P(ResizeVectors, GiveTheExpectedPicture) {
    const VectorCase& c = GetParam();
    EXPECT_EQ("", difference(c.expected, resize_for_export(c.src, c.width, c.height)));
}

INSTANTIATE_TEST_SUITE_P(ResizeExport, ResizeVectors, testing::ValuesIn(vector_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(ResizeExport, BilinearTapsKeepTheFractionOfTheClampedLastTap) {
    // With pixel centres lined up, the four outputs fall at -0.25, 0.25, 0.75 and 1.25 in the
    // source. The first is clamped to 0; the last keeps index 1 and its quarter, 16384 of 65536,
    // though there is no pixel 2 to blend with.
    const auto taps = bilinear_taps(2, 4);
    const std::vector<std::pair<std::uint32_t, std::uint16_t>> expected = {{0, 0}, {0, 16384}, {0, 49152}, {1, 16384}};
    ASSERT_EQ(expected.size(), taps.size());
    for (std::size_t i = 0; i < taps.size(); ++i) {
        EXPECT_EQ(expected[i].first, taps[i].index) << i;
        EXPECT_EQ(expected[i].second, taps[i].fraction) << i;
    }
    // Without source pixels the index still stops at 0.
    for (const BilinearTap& t : bilinear_taps(0, 3)) EXPECT_EQ(0u, t.index);
    EXPECT_TRUE(bilinear_taps(5, 0).empty());
}

TEST(ResizeExport, BoxWeights) {
    struct Case {
        std::uint32_t n, out;
        // For each output pixel, the first source pixel it covers and the weights from there on,
        // in 65536ths.
        std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> spans;
    };
    // From 3 to 2, each output covers 1.5 pixels: a whole one is 2/3 of that, 43690.67 rounded to
    // 43691, and the half is 1/3, 21845.33 rounded to 21845. These already add up to 65536, so
    // nothing is left over.
    const Case cases[] = {
        {3, 2, {{0, {43691, 21845}}, {1, {21845, 43691}}}},
        {4, 2, {{0, {32768, 32768}}, {2, {32768, 32768}}}},
        // Five equal weights of 13107 leave 1 over; the last of the equal largest takes it.
        {5, 1, {{0, {13107, 13107, 13107, 13107, 13108}}}},
        {3, 3, {{0, {65536}}, {1, {65536}}, {2, {65536}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " to " + std::to_string(c.out));
        const auto spans = box_weights(c.n, c.out);
        ASSERT_EQ(c.spans.size(), spans.size());
        for (std::size_t i = 0; i < spans.size(); ++i) {
            EXPECT_EQ(c.spans[i].first, spans[i].first) << i;
            EXPECT_EQ(c.spans[i].second, spans[i].weights) << i;
        }
    }
    EXPECT_TRUE(box_weights(5, 0).empty());
}

TEST(ResizeExport, BoxWeightsOf1000To333SumToOneAndFollowCoverage) {
    const auto spans = box_weights(1000, 333);
    ASSERT_EQ(333u, spans.size());
    const double scale = 1000.0 / 333.0;
    bool residue_seen = false;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const BoxSpan& s = spans[i];
        ASSERT_LE(s.first + s.weights.size(), 1000u) << i;
        // An exact sum is what keeps flat areas unchanged; one unit short on both axes and 255
        // would no longer be reached exactly before rounding.
        EXPECT_EQ(65536u, std::accumulate(s.weights.begin(), s.weights.end(), std::uint64_t{0})) << i;
        // Each weight is its pixel's share of the span; only the absorbed residue moves one.
        const double start = static_cast<double>(i) * scale, end = std::min(start + scale, 1000.0);
        std::uint64_t rounded_sum = 0;
        for (std::size_t k = 0; k < s.weights.size(); ++k) {
            const double v = static_cast<double>(s.first + k);
            // The overlap of pixel [v, v + 1] with [start, end], as a part of the span's length.
            // The outer max turns a pixel that only touches the span into 0 instead of a negative
            // share.
            const double share = std::max(0.0, std::min(end, v + 1) - std::max(start, v)) / (end - start) * 65536;
            EXPECT_LE(std::abs(static_cast<double>(s.weights[k]) - share), 2.0) << i << " " << k;
            rounded_sum += static_cast<std::uint64_t>(std::llround(share));
        }
        // Five shares of 13107.2 show the need: each rounds to 13107 and together they give 65535.
        // At least one span here must miss 65536 in this way, or the test would never reach the
        // correction.
        residue_seen = residue_seen || rounded_sum != 65536;
    }
    EXPECT_TRUE(residue_seen) << "1000 to 333 should need the residue somewhere";
}

TEST(ResizeExport, MatchesTheFormulasPixelForPixel) {
    struct Case {
        std::uint32_t sw, sh, w, h;
    };
    // Odd ratios, tall pictures whose rows the pool splits, and bilinear asked to reduce (its
    // source rows then skip, so no cached row may be reused wrongly).
    const Case bilinear_cases[] = {{37, 23, 91, 61}, {50, 600, 120, 1500}, {300, 200, 70, 45}, {7, 400, 9, 401}};
    // Ratios that are not whole numbers leave pixels split between neighbouring spans, and the
    // last case folds a whole picture into one pixel.
    const Case box_cases[] = {{211, 157, 50, 33}, {1000, 7, 333, 3}, {64, 900, 63, 451}, {9, 9, 1, 1}};
    for (const Case& c : bilinear_cases) {
        SCOPED_TRACE("bilinear " + std::to_string(c.sw) + "x" + std::to_string(c.sh));
        // The seed comes from the case's own source size, so a failure repeats exactly when the
        // test is run again.
        const RgbaImage src = noise(c.sw, c.sh, c.sw * 31 + c.sh);
        EXPECT_EQ("", difference(literal_bilinear(src, c.w, c.h), resize_bilinear(src, c.w, c.h)));
    }
    for (const Case& c : box_cases) {
        SCOPED_TRACE("box " + std::to_string(c.sw) + "x" + std::to_string(c.sh));
        const RgbaImage src = noise(c.sw, c.sh, c.sw * 17 + c.sh);
        EXPECT_EQ("", difference(literal_box(src, c.w, c.h), resize_box(src, c.w, c.h)));
    }
}

TEST(ResizeExport, OneSideGrowingAndOneShrinkingReducesFirstThenEnlarges) {
    const RgbaImage src = noise(100, 50, 99);
    const RgbaImage out = resize_for_export(src, 50, 100);
    // The picture in between is 50x50, the smaller of source and target on each side: the box
    // filter takes the width from 100 to 50, then bilinear takes the height from 50 to 100.
    EXPECT_EQ("", difference(resize_bilinear(resize_box(src, 50, 50), 50, 100), out));
    // The other roads give other pictures, so the comparison above tells them apart.
    EXPECT_NE("", difference(resize_bilinear(src, 50, 100), out));
    // Here the picture in between is 100x100 instead, with the same final size, so only the pixels
    // can tell the orders apart.
    EXPECT_NE("", difference(resize_box(resize_bilinear(src, 100, 100), 50, 100), out));
}

TEST(ResizeExport, EmptyAndZeroSizes) {
    const RgbaImage src = noise(6, 4, 3);
    // The box filter hands back the source itself for a side of 0 on either end.
    EXPECT_EQ("", difference(src, resize_box(src, 0, 3)));
    EXPECT_EQ("", difference(src, resize_box(src, 3, 0)));
    const RgbaImage no_columns(0, 5);
    // The 0x5 source comes back with its own size, not as 3x2; difference compares the sides
    // first, so a blank 3x2 would fail.
    EXPECT_EQ("", difference(no_columns, resize_box(no_columns, 3, 2)));

    // Bilinear from nothing is the asked size of zero bytes.
    EXPECT_EQ("", difference(RgbaImage(4, 2), resize_bilinear(no_columns, 4, 2)));
    EXPECT_EQ("", difference(RgbaImage(4, 2), resize_bilinear(RgbaImage(3, 0), 4, 2)));
    EXPECT_EQ("", difference(RgbaImage(0, 2), resize_bilinear(src, 0, 2)));

    // The export always answers the asked size, a side of 0 counting as 1, even from nothing
    // and through the reduce-then-enlarge road.
    EXPECT_EQ("", difference(RgbaImage(3, 2), resize_for_export(no_columns, 3, 2)));
    // Both sides become 1, a plain reduction, so the box filter alone gives the answer. In the
    // next line the width stays at 6 and only the height shrinks.
    EXPECT_EQ("", difference(resize_box(src, 1, 1), resize_for_export(src, 0, 0)));
    EXPECT_EQ("", difference(resize_box(src, 6, 1), resize_for_export(src, 6, 0)));
}

TEST(ResizeExport, BufferThatDisagreesWithItsSizeIsNeverRead) {
    RgbaImage bad = noise(40, 30, 5);
    // A 40x30 picture needs 4800 bytes and only 16 are left, while width and height still claim
    // the full size.
    bad.pixels.resize(16);
    // The answer still has the asked size but holds what a newly built picture holds. Enlarging
    // and reducing are each tried through the export and through their own resampler, so the check
    // cannot live in resize_for_export alone.
    EXPECT_EQ("", difference(RgbaImage(80, 60), resize_for_export(bad, 80, 60)));
    EXPECT_EQ("", difference(RgbaImage(20, 15), resize_for_export(bad, 20, 15)));
    EXPECT_EQ("", difference(RgbaImage(80, 60), resize_bilinear(bad, 80, 60)));
    EXPECT_EQ("", difference(RgbaImage(20, 15), resize_box(bad, 20, 15)));
}

}  // namespace
}  // namespace glimmora
