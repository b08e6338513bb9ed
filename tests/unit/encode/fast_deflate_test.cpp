#include "encode/fast_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace glimmora {
namespace {

std::vector<std::uint8_t> inflate_zlib(const std::vector<std::uint8_t>& z, std::size_t expected) {
    std::vector<std::uint8_t> out(expected + 16);
    uLongf len = static_cast<uLongf>(out.size());
    const int rc = uncompress(out.data(), &len, z.data(), static_cast<uLong>(z.size()));
    EXPECT_EQ(Z_OK, rc);
    out.resize(rc == Z_OK ? len : 0);
    return out;
}

std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return v;
}

// Pixel-sized repeats broken by short literal bursts and single-byte changes: the tokenizer's
// skip-ahead and match-extension edges all get exercised.
std::vector<std::uint8_t> patterned(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        if (i % 997 < 40) {
            v[i] = static_cast<std::uint8_t>(seed >> 24);
        } else if ((seed >> 28) == 0) {
            v[i] = static_cast<std::uint8_t>(seed >> 20);
        } else {
            v[i] = static_cast<std::uint8_t>(i % 4 * 50);
        }
    }
    return v;
}

// Byte counts 1, 2, 3, 5, 8, ... (with the end-of-block symbol, a Fibonacci series) give the
// deepest possible Huffman tree, far beyond deflate's 15-bit limit. No byte equals the one four
// places back, so every byte stays a literal.
std::vector<std::uint8_t> skewed_literals() {
    std::vector<std::uint64_t> left;
    for (std::uint64_t a = 1, b = 2; left.size() < 24; b += a, a = b - a) left.push_back(a);
    std::vector<std::uint8_t> v;
    for (;;) {
        int pick = -1;
        for (int k = 0; k < static_cast<int>(left.size()); ++k) {
            if (left[k] == 0 || (v.size() >= 4 && v[v.size() - 4] == k)) continue;
            if (pick < 0 || left[k] > left[pick]) pick = k;
        }
        if (pick < 0) break;
        v.push_back(static_cast<std::uint8_t>(pick));
        --left[pick];
    }
    return v;
}

struct Input {
    std::string name;
    std::vector<std::uint8_t> data;
};

TEST(FastDeflate, WholeStreamsInflateBackExactly) {
    const Input inputs[] = {
        {"empty", {}},
        {"one byte", {42}},
        {"three bytes", {1, 2, 3}},
        {"zeros over several pieces", std::vector<std::uint8_t>(3 * FastDeflate::kPieceBytes + 17, 0)},
        {"noise over several pieces", noise(2 * FastDeflate::kPieceBytes + 5, 99)},
        {"patterned", patterned(700000)},
        {"skewed literal counts", skewed_literals()},
    };
    for (const Input& in : inputs) {
        SCOPED_TRACE(in.name);
        const auto z = fast_deflate_zlib(in.data.data(), in.data.size());
        EXPECT_TRUE(inflate_zlib(z, in.data.size()) == in.data);
    }
}

TEST(FastDeflate, IncompressibleInputGrowsOnlyByFraming) {
    const auto data = noise(1 << 20, 3);
    const auto z = fast_deflate_zlib(data.data(), data.size());
    EXPECT_LT(z.size(), data.size() + data.size() / 1000);
    const auto zeros = std::vector<std::uint8_t>(1 << 20, 0);
    EXPECT_LT(fast_deflate_zlib(zeros.data(), zeros.size()).size(), 4096u);
}

TEST(FastDeflate, MatchesReachBackAcrossPieceBoundaries) {
    // Tiny and uneven pieces put the one-pixel look-back across piece edges all the time,
    // including while fewer than four bytes have been seen. Two-valued noise repeats by chance
    // often, so a look-back into the wrong bytes would soon produce a match that is not one.
    std::vector<std::uint8_t> data = patterned(5000);
    for (const std::uint8_t b : noise(5000, 11)) data.push_back(b & 1);
    for (const std::size_t piece : {1u, 2u, 3u, 5u, 4099u}) {
        SCOPED_TRACE(piece);
        std::vector<std::uint8_t> z;
        {
            FastDeflate coder(z);
            std::size_t pos = 0;
            do {
                const std::size_t take = std::min(piece, data.size() - pos);
                std::memcpy(coder.input(take), data.data() + pos, take);
                pos += take;
                coder.compress(pos == data.size());
            } while (pos < data.size());
        }
        EXPECT_TRUE(inflate_zlib(z, data.size()) == data);
    }
}

}  // namespace
}  // namespace glimmora
