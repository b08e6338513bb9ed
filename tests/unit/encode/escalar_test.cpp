/*
 * Checks the Lanczos resizer on three properties: flat pictures stay flat, transparent pixels do
 * not tint their neighbours, and an opaque row matches the filter formula. For the last,
 * reference_row evaluates the lanczos3 kernel directly in doubles and the test rounds and clamps
 * its output before comparing. Empty sources and targets are covered as well.
 */
#include "encode/escalar.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/pictures.h"

namespace glimmora {
namespace {

using fakes::filled;

struct Size {
    std::uint32_t w, h;
};

// Passes only if the weights are normalised and colour survives the weighting by alpha. Alpha 1 is
// the hardest case: 200 * 1 / 255 is 0.78, so rounding weighted colours to bytes midway would lose
// them.
TEST(Lanczos3, ConstantPictureStaysConstant) {
    for (const std::uint8_t alpha : {255, 128, 1}) {
        const RgbaImage src = filled(37, 23, 10, 200, 30, alpha);
        for (const Size s : {Size{100, 7}, Size{5, 50}, Size{1, 1}, Size{37, 46}}) {
            SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " alpha " + std::to_string(alpha));
            const RgbaImage out = resize_lanczos3(src, s.w, s.h);
            ASSERT_EQ(s.w, out.width);
            ASSERT_EQ(s.h, out.height);
            ASSERT_EQ(std::size_t{s.w} * s.h * 4, out.pixels.size());
            EXPECT_TRUE(out.pixels == filled(s.w, s.h, 10, 200, 30, alpha).pixels);
        }
    }
}

TEST(Lanczos3, TransparentPixelsLendNoColour) {
    // Opaque red on the left, fully transparent green on the right: whatever alpha a mixed pixel
    // gets, its colour must stay pure red.
    RgbaImage src = filled(40, 10, 0, 255, 0, 0);
    for (std::uint32_t y = 0; y < 10; ++y)
        for (std::uint32_t x = 0; x < 20; ++x) {
            std::uint8_t* p = src.at(x, y);
            p[0] = 255; p[1] = 0; p[2] = 0; p[3] = 255;
        }
    // One width shrinks and one enlarges. Both are odd, so the middle output pixel is centred
    // exactly on the edge at 20 and has to mix the two halves.
    for (const Size s : {Size{13, 10}, Size{97, 10}}) {
        const RgbaImage out = resize_lanczos3(src, s.w, s.h);
        int mixed = 0;
        for (std::uint32_t y = 0; y < out.height; ++y)
            for (std::uint32_t x = 0; x < out.width; ++x) {
                const std::uint8_t* p = out.at(x, y);
                if (p[3] == 0) {
                    // A pixel that ends up fully transparent must be all zeros; the source's
                    // hidden green may not be carried over.
                    EXPECT_EQ(0, p[0] | p[1] | p[2]) << x << "," << y;
                    continue;
                }
                if (p[3] < 255) ++mixed;
                EXPECT_EQ(255, p[0]) << x << "," << y;
                EXPECT_EQ(0, p[1]) << x << "," << y;
                EXPECT_EQ(0, p[2]) << x << "," << y;
            }
        // Without partly transparent pixels, the colour checks above would never have met a mixed
        // one.
        EXPECT_GT(mixed, 0) << "the edge should produce partly transparent pixels";
    }
}

double lanczos3(double x) {
    // The formula below would divide 0 by 0 here; 1 is its limit.
    if (x == 0) return 1;
    if (std::abs(x) >= 3) return 0;
    const double px = std::numbers::pi * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// Direct evaluation of the filter for one opaque row: kernel stretched by the reduction factor,
// samples past the ends taking the edge value.
std::vector<double> reference_row(const std::vector<double>& src, std::size_t dst_len) {
    // Above 1 when shrinking. From 17 samples to 5 it is 3.4, so the kernel reaches 3 * 3.4 = 10.2
    // samples to each side and averages what is dropped instead of skipping it.
    const double scale = static_cast<double>(src.size()) / dst_len;
    const double stretch = std::max(1.0, scale);
    std::vector<double> out(dst_len);
    for (std::size_t i = 0; i < dst_len; ++i) {
        const double center = (i + 0.5) * scale;
        double sum = 0, wsum = 0;
        for (long j = static_cast<long>(center - 3 * stretch) - 1; j <= static_cast<long>(center + 3 * stretch) + 1; ++j) {
            const double w = lanczos3((j + 0.5 - center) / stretch);
            const long k = std::clamp<long>(j, 0, static_cast<long>(src.size()) - 1);
            sum += w * src[static_cast<std::size_t>(k)];
            wsum += w;
        }
        // Left unrounded and unclamped: the kernel has negative lobes, so this can fall below 0 or
        // rise above 255, and the caller must bring it into byte range.
        out[i] = sum / wsum;
    }
    return out;
}

TEST(Lanczos3, MatchesTheFilterDefinitionOnARow) {
    std::vector<double> row = {0, 255, 30, 30, 200, 10, 90, 90, 90, 250, 0, 0, 128, 64, 7, 180, 33};
    RgbaImage src(static_cast<std::uint32_t>(row.size()), 1);
    for (std::uint32_t x = 0; x < src.width; ++x) {
        std::uint8_t* p = src.at(x, 0);
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(row[x]);
        p[3] = 255;
    }
    for (const std::uint32_t w : {5u, 8u, 40u}) {
        SCOPED_TRACE(w);
        const auto expected = reference_row(row, w);
        const RgbaImage out = resize_lanczos3(src, w, 1);
        for (std::uint32_t x = 0; x < w; ++x) {
            const double want = std::clamp(std::round(expected[x]), 0.0, 255.0);
            EXPECT_NEAR(want, out.at(x, 0)[0], 1.0) << "x=" << x;
            EXPECT_EQ(255, out.at(x, 0)[3]);
        }
    }
}

// A zero-width target has no pixels at all. A source without pixels still gives a picture of the
// requested size, 2 * 2 * 4 = 16 zero bytes, as there is no edge sample to repeat.
TEST(Lanczos3, EmptyTargetOrSourceGivesPlainPictures) {
    const RgbaImage src = filled(4, 4, 1, 2, 3, 4);
    EXPECT_TRUE(resize_lanczos3(src, 0, 5).pixels.empty());
    const RgbaImage from_empty = resize_lanczos3(RgbaImage(0, 3), 2, 2);
    EXPECT_EQ(2u, from_empty.width);
    EXPECT_TRUE(from_empty.pixels == std::vector<std::uint8_t>(16, 0));
}

}  // namespace
}  // namespace glimmora
