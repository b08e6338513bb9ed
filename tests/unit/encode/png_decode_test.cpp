// Reading 16-bit PNGs: an Adam7-interlaced file gives exactly the pixels of the same picture stored
// without interlacing, in every colour type and under every gamma a file may state.
#include "encode/png_decode.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace glimmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Samples whose high and low bytes differ, so a byte taken from the wrong half, or a sample
// from the wrong pixel, shows.
constexpr std::uint16_t kSamples[] = {0xFFFF, 0x35A0, 0x00FF, 0x8001, 0x0000, 0xFF00, 0x7FFF, 0x1234};

// Neighbouring pixels and a pixel's channels all differ.
std::uint16_t sample(std::uint32_t x, std::uint32_t y, int channel) {
    return kSamples[(x * 3 + y * 5 + static_cast<std::uint32_t>(channel) * 7) % 8];
}

struct Kind {
    const char* name;
    int color_type;
    int channels;
    bool background;   // a bKGD chunk, which a reader keeping alpha must leave alone
    bool transparent;  // a tRNS colour: pixel (0, 0)'s, so every pixel of that colour is clear
};

const Kind kKinds[] = {
    {"grey 16", PNG_COLOR_TYPE_GRAY, 1, false, false},
    {"RGB 16", PNG_COLOR_TYPE_RGB, 3, false, false},
    {"grey+alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 2, false, false},
    {"RGBA 16", PNG_COLOR_TYPE_RGB_ALPHA, 4, false, false},
    {"grey+alpha 16 with a background", PNG_COLOR_TYPE_GRAY_ALPHA, 2, true, false},
    {"RGB 16 with a transparent colour", PNG_COLOR_TYPE_RGB, 3, false, true},
};

struct Gamma {
    const char* name;
    png_fixed_point value;  // 0: no gAMA chunk
    bool encoded;           // samples are already display values: 8 bits are the samples scaled
};

// 16-bit samples without a gamma are taken as linear, as libpng does, and brought to sRGB.
const Gamma kGammas[] = {
    {"no gamma", 0, false},
    {"gamma 1.0", 100000, false},
    {"gamma 1/2.2", 45455, true},
};

// 13 x 11: every pass of Adam7 has pixels, and the last blocks are partial both ways.
constexpr std::uint32_t kWidth = 13;
constexpr std::uint32_t kHeight = 11;

void append_bytes(png_structp png, png_bytep data, std::size_t size) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

void no_flush(png_structp) {}

// The picture as libpng's writer stores it; empty if the writer failed.
Bytes write_png16(const Kind& kind, const Gamma& gamma, bool interlaced) {
    std::vector<std::uint8_t> rows(std::size_t{kWidth} * kHeight * static_cast<std::size_t>(kind.channels) * 2);
    std::vector<png_bytep> row_pointers(kHeight);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        png_bytep row = rows.data() + std::size_t{y} * kWidth * static_cast<std::size_t>(kind.channels) * 2;
        row_pointers[y] = row;
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            for (int c = 0; c < kind.channels; ++c) {
                const std::uint16_t v = sample(x, y, c);
                *row++ = static_cast<std::uint8_t>(v >> 8);
                *row++ = static_cast<std::uint8_t>(v);
            }
        }
    }
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, append_bytes, no_flush);
    png_set_IHDR(png, info, kWidth, kHeight, 16, kind.color_type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (gamma.value != 0) png_set_gAMA_fixed(png, info, gamma.value);
    if (kind.background) {
        png_color_16 background{};
        background.gray = 0x8001;
        png_set_bKGD(png, info, &background);
    }
    if (kind.transparent) {
        png_color_16 clear{};
        clear.red = sample(0, 0, 0);
        clear.green = sample(0, 0, 1);
        clear.blue = sample(0, 0, 2);
        png_set_tRNS(png, info, nullptr, 0, &clear);
    }
    png_write_info(png, info);
    png_write_image(png, row_pointers.data());  // writes the seven passes of an interlaced file
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::uint8_t scaled(std::uint16_t v) { return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u); }

struct Expected {
    std::uint8_t value;
    int tolerance;
};

// Alpha and encoded samples are the sample scaled to 8 bits exactly; linear colours are brought
// to sRGB, which libpng's tables approximate within a couple of steps.
Expected expected(const Kind& kind, const Gamma& gamma, std::uint32_t x, std::uint32_t y, int out_channel) {
    const bool colour = (kind.color_type & PNG_COLOR_MASK_COLOR) != 0;
    const int colour_channels = colour ? 3 : 1;
    if (out_channel == 3) {
        if ((kind.color_type & PNG_COLOR_MASK_ALPHA) != 0) return {scaled(sample(x, y, colour_channels)), 0};
        if (kind.transparent) {
            const bool clear = sample(x, y, 0) == sample(0, 0, 0) && sample(x, y, 1) == sample(0, 0, 1) &&
                               sample(x, y, 2) == sample(0, 0, 2);
            return {static_cast<std::uint8_t>(clear ? 0 : 255), 0};
        }
        return {255, 0};
    }
    const std::uint16_t v = sample(x, y, colour ? out_channel : 0);
    if (gamma.encoded) return {scaled(v), 0};
    const double srgb = 255.0 * std::pow(v / 65535.0, 1 / 2.2);
    return {static_cast<std::uint8_t>(std::lround(srgb)), 2};
}

TEST(PngDecode, Interlaced16BitPicturesDecodeAsTheirPlainTwins) {
    for (const Kind& kind : kKinds) {
        for (const Gamma& gamma : kGammas) {
            SCOPED_TRACE(std::string(kind.name) + ", " + gamma.name);
            const Bytes plain_file = write_png16(kind, gamma, false);
            const Bytes interlaced_file = write_png16(kind, gamma, true);
            ASSERT_GT(interlaced_file.size(), 28u);
            ASSERT_EQ(interlaced_file[28], PNG_INTERLACE_ADAM7) << "the fixture is not interlaced";
            const auto plain = decode_png(plain_file, kPictureLimit);
            const auto interlaced = decode_png(interlaced_file, kPictureLimit);
            ASSERT_TRUE(plain.ok()) << plain.error().display();
            ASSERT_TRUE(interlaced.ok()) << interlaced.error().display();
            ASSERT_EQ(interlaced.value().width, kWidth);
            ASSERT_EQ(interlaced.value().height, kHeight);
            ASSERT_EQ(plain.value().pixels.size(), interlaced.value().pixels.size());

            int wrong = 0;
            std::ostringstream first;
            for (std::uint32_t y = 0; y < kHeight; ++y) {
                for (std::uint32_t x = 0; x < kWidth; ++x) {
                    const std::uint8_t* p = plain.value().at(x, y);
                    const std::uint8_t* q = interlaced.value().at(x, y);
                    for (int c = 0; c < 4; ++c) {
                        const Expected e = expected(kind, gamma, x, y, c);
                        if (q[c] == p[c] && std::abs(q[c] - e.value) <= e.tolerance) continue;
                        if (wrong++ == 0)
                            first << "pixel " << x << "," << y << " channel " << c << ": interlaced "
                                  << int{q[c]} << ", plain " << int{p[c]} << ", expected " << int{e.value};
                    }
                }
            }
            EXPECT_EQ(wrong, 0) << "first: " << first.str();
        }
    }
}

}  // namespace
}  // namespace glimmora
