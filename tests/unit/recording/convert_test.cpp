// Screen pixels to the video's BT.709 studio-range 4:2:0 planes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "recording/convert.h"

namespace glimmora::recording {
namespace {

struct Planes {
    Planes(int w, int h, int pad) : ys(w + pad), cs(w / 2 + pad), y(ys * h, 0xAA), u(cs * h / 2, 0xAA), v(cs * h / 2, 0xAA) {}
    int ys, cs;
    std::vector<std::uint8_t> y, u, v;
    PlaneOut py() { return {y.data(), ys}; }
    PlaneOut pu() { return {u.data(), cs}; }
    PlaneOut pv() { return {v.data(), cs}; }
};

struct Exact {
    double y, u, v;
};

// The BT.709 definition, in floating point, of one full-range RGB colour.
Exact exact(double r, double g, double b) {
    const double kr = 0.2126, kb = 0.0722, luma = kr * r + (1 - kr - kb) * g + kb * b;
    return {16 + 219 * luma / 255, 128 + 224 * (b - luma) / 255 / (2 * (1 - kb)),
            128 + 224 * (r - luma) / 255 / (2 * (1 - kr))};
}

std::vector<std::uint8_t> filled(int w, int h, int stride, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(stride) * h, 0);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &px[static_cast<std::size_t>(row) * stride + 4 * x];
            p[0] = b, p[1] = g, p[2] = r, p[3] = static_cast<std::uint8_t>(x * 37 + row);  // ignored
        }
    return px;
}

// Each colour, over a frame wide enough for the vector path and its scalar tail, comes out as the
// definition rounded to the nearest.
TEST(Convert, ColoursMatchTheDefinitionRounded) {
    const int w = 36, h = 4;
    struct Case {
        std::uint8_t r, g, b;
        int y, u, v;
    } cases[] = {
        {0, 0, 0, 16, 128, 128},     {255, 255, 255, 235, 128, 128}, {255, 0, 0, 63, 102, 240},
        {0, 255, 0, 173, 42, 26},    {0, 0, 255, 32, 240, 118},      {96, 96, 96, 98, 128, 128},
        {37, 200, 123, 153, 111, 60}, {37, 99, 235, 98, 194, 95},
    };
    for (const Case& c : cases) {
        const Exact e = exact(c.r, c.g, c.b);
        ASSERT_NEAR(c.y, e.y, 0.5);
        ASSERT_NEAR(c.u, e.u, 0.5);
        ASSERT_NEAR(c.v, e.v, 0.5);
        const auto px = filled(w, h, w * 4, c.r, c.g, c.b);
        Planes out(w, h, 0);
        bgrx_to_i420_bt709(px.data(), w * 4, w, h, out.py(), out.pu(), out.pv());
        for (int i = 0; i < w * h; ++i) ASSERT_EQ(out.y[i], c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        for (int i = 0; i < w * h / 4; ++i) {
            ASSERT_EQ(out.u[i], c.u) << int(c.r) << "," << int(c.g) << "," << int(c.b);
            ASSERT_EQ(out.v[i], c.v) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        }
    }
}

// Chroma is the mean of its 2 × 2 block, not one of its pixels: red and blue columns in one block
// give the colour between them.
TEST(Convert, ChromaIsTheMeanOfItsBlock) {
    const int w = 32, h = 2;
    auto px = filled(w, h, w * 4, 255, 0, 0);
    for (int row = 0; row < h; ++row)
        for (int x = 1; x < w; x += 2) {
            std::uint8_t* p = &px[static_cast<std::size_t>(row) * w * 4 + 4 * x];
            p[0] = 255, p[2] = 0;
        }
    Planes out(w, h, 0);
    bgrx_to_i420_bt709(px.data(), w * 4, w, h, out.py(), out.pu(), out.pv());
    const Exact mean = exact(127.5, 0, 127.5);
    for (int i = 0; i < w / 2; ++i) {
        EXPECT_NEAR(out.u[i], mean.u, 0.5);
        EXPECT_NEAR(out.v[i], mean.v, 0.5);
    }
    EXPECT_EQ(out.y[0], 63);  // red
    EXPECT_EQ(out.y[1], 32);  // blue
}

// The fast path gives exactly what the plain one does on noise, for widths around its 16-pixel
// step, with padded rows on both sides, and writes nothing past each plane's width.
TEST(Convert, FastPathEqualsThePlainOne) {
    std::mt19937 random(7);
    for (int w : {2, 14, 16, 18, 30, 32, 34, 402, 1920}) {
        const int h = 6, stride = w * 4 + 12;
        std::vector<std::uint8_t> px(static_cast<std::size_t>(stride) * h);
        for (auto& b : px) b = static_cast<std::uint8_t>(random());
        Planes fast(w, h, 5), plain(w, h, 5);
        bgrx_to_i420_bt709(px.data(), stride, w, h, fast.py(), fast.pu(), fast.pv());
        bgrx_to_i420_bt709_scalar(px.data(), stride, w, h, plain.py(), plain.pu(), plain.pv());
        EXPECT_EQ(fast.y, plain.y) << "width " << w;
        EXPECT_EQ(fast.u, plain.u) << "width " << w;
        EXPECT_EQ(fast.v, plain.v) << "width " << w;
        for (int row = 0; row < h; ++row)
            for (int x = w; x < fast.ys; ++x) ASSERT_EQ(fast.y[static_cast<std::size_t>(row) * fast.ys + x], 0xAA);
        for (int row = 0; row < h / 2; ++row)
            for (int x = w / 2; x < fast.cs; ++x) {
                ASSERT_EQ(fast.u[static_cast<std::size_t>(row) * fast.cs + x], 0xAA);
                ASSERT_EQ(fast.v[static_cast<std::size_t>(row) * fast.cs + x], 0xAA);
            }
    }
}

}  // namespace
}  // namespace glimmora::recording
