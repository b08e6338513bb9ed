// The decoders' pixel limit: a picture is refused from its header, before its pixels are
// allocated, and the limit is exact at both bounds, for PNG and JPEG alike. A PNG is refused too
// when its file is too small to hold the picture its header claims.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "encode/jpeg.h"
#include "encode/png.h"
#include "encode/png_decode.h"
#include "fakes/crafted_pictures.h"

using namespace glimmora;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Codec {
    const char* name;
    Bytes (*claiming)(std::uint32_t, std::uint32_t);
    Res<RgbaImage> (*decode)(const Bytes&, const PixelLimit&);
};

Bytes png_file(std::uint32_t w, std::uint32_t h) {
    auto png = encode_png(RgbaImage(w, h), true);
    EXPECT_TRUE(png.ok());
    return png ? png.value() : Bytes{};
}

Bytes jpeg_file(std::uint32_t w, std::uint32_t h) {
    auto jpeg = encode_jpeg(RgbaImage(w, h), 90);
    EXPECT_TRUE(jpeg.ok());
    return jpeg ? jpeg.value() : Bytes{};
}

const Codec kCodecs[] = {
    {"PNG", fakes::png_claiming, decode_png},
    {"JPEG", fakes::jpeg_claiming, decode_jpeg},
    {"PNG read as any picture", fakes::png_claiming, decode_image},
    {"JPEG read as any picture", fakes::jpeg_claiming, decode_image},
};

}  // namespace

// A file of a few hundred bytes claiming 32767 x 32767 (4 GiB of RGBA) is refused under every
// limit a caller sets. Were the header trusted, the pixels would be allocated before the missing
// data showed, and the answer would be the reader's own complaint about it.
TEST(DecodeLimit, AHugeHeaderIsRefusedUnderEveryCallersLimit) {
    const struct {
        const char* name;
        PixelLimit limit;
    } limits[] = {
        {"kept pictures", kPictureLimit},
        {"text recognition", {10000, 10000ull * 10000}},
        {"toolbar icons", {96, 96 * 96}},
    };
    for (const Codec& codec : kCodecs) {
        const Bytes huge = codec.claiming(32767, 32767);
        ASSERT_FALSE(huge.empty()) << codec.name;
        for (const auto& l : limits) {
            SCOPED_TRACE(std::string(codec.name) + ", " + l.name);
            auto r = codec.decode(huge, l.limit);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, AppError::Kind::Image);
            EXPECT_EQ(r.error().detail, kUnsupportedImageSize);
        }
        // The same crafted file within the limit gets past its header and fails on the missing
        // pixels instead: the refusal above is the limit's.
        auto small = codec.decode(codec.claiming(64, 64), kPictureLimit);
        ASSERT_FALSE(small) << codec.name;
        EXPECT_NE(small.error().detail, kUnsupportedImageSize) << codec.name;
    }
}

TEST(DecodeLimit, ExactAtBothBounds) {
    const PixelLimit sides{40, 1600};   // the side binds
    const PixelLimit pixels{2000, 1200};  // the pixel count binds
    const struct {
        const char* name;
        PixelLimit limit;
        std::uint32_t w, h;
        bool admitted;
    } cases[] = {
        {"both sides at the limit", sides, 40, 40, true},
        {"one column past the side", sides, 41, 1, false},
        {"one row past the side", sides, 1, 41, false},
        {"pixel count at the limit", pixels, 1200, 1, true},
        {"pixel count at the limit, standing", pixels, 1, 1200, true},
        {"one pixel past the count", pixels, 1201, 1, false},
        {"one row past the count", pixels, 40, 31, false},
    };
    const struct {
        const char* name;
        Bytes (*file)(std::uint32_t, std::uint32_t);
    } formats[] = {{"PNG", png_file}, {"JPEG", jpeg_file}};
    for (const auto& f : formats) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(f.name) + ", " + c.name);
            auto r = decode_image(f.file(c.w, c.h), c.limit);
            ASSERT_EQ(r.ok(), c.admitted) << (r ? "decoded" : r.error().display());
            if (c.admitted) {
                EXPECT_EQ(r.value().width, c.w);
                EXPECT_EQ(r.value().height, c.h);
            } else {
                EXPECT_EQ(r.error().kind, AppError::Kind::Image);
                EXPECT_EQ(r.error().detail, kUnsupportedImageSize);
            }
        }
    }
}

namespace {

// A 4000 x 4000 RGBA picture of one colour (clear black), unfiltered, its rows compressed by zlib
// at its best: about as much picture as deflate can put in a file of this size. libpng reads a
// private chunk before the header too; this one's bytes would claim a huge picture were they taken
// for the header.
Bytes one_colour_png(bool interlaced, bool private_chunk_first) {
    constexpr std::uint32_t side = 4000;
    std::size_t raw_size = 0;
    if (!interlaced) {
        raw_size = side * (1 + std::size_t{side} * 4);
    } else {
        for (int pass = 0; pass < 7; ++pass) {
            const std::size_t cols = PNG_PASS_COLS(side, pass);
            raw_size += PNG_PASS_ROWS(side, pass) * (1 + cols * 4);
        }
    }
    const Bytes raw(raw_size, 0);
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packed_size);
    EXPECT_EQ(Z_OK, compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9));
    packed.resize(packed_size);

    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (private_chunk_first) fakes::detail::put_chunk(out, "prIv", Bytes(13, 0x7f));
    Bytes ihdr;
    fakes::detail::put_be32(ihdr, side);
    fakes::detail::put_be32(ihdr, side);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
    fakes::detail::put_chunk(out, "IHDR", ihdr);
    fakes::detail::put_chunk(out, "IDAT", packed);
    fakes::detail::put_chunk(out, "IEND", {});
    // The fixture is worth its name only near deflate's limit of 1032 to 1.
    EXPECT_GT(raw.size(), 1000 * out.size());
    return out;
}

}  // namespace

// A header may claim a picture within the caller's limit that its file is far too small to hold:
// 68 bytes cannot inflate to the 1 GiB of rows that 16384 x 16384 RGBA needs. It is refused before
// its pixels are allocated, as a picture beyond the limit is; yet every honest file passes,
// however well it compresses, interlaced or not.
TEST(DecodeLimit, AFileIsRefusedOnlyWhenItCannotHoldItsPicture) {
    const Bytes tiny = fakes::png_claiming(16384, 16384);
    ASSERT_TRUE(kPictureLimit.admits(16384, 16384));
    const struct {
        const char* name;
        Res<RgbaImage> (*decode)(const Bytes&, const PixelLimit&);
    } readers[] = {{"PNG", decode_png}, {"any picture", decode_image}};
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.name);
        auto r = reader.decode(tiny, kPictureLimit);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, AppError::Kind::Image);
        EXPECT_EQ(r.error().detail, kUnsupportedImageSize);
    }

    const struct {
        const char* name;
        bool interlaced;
        bool private_chunk_first;
    } honest[] = {
        {"plain", false, false},
        {"interlaced", true, false},
        {"plain, behind a private chunk", false, true},
    };
    for (const auto& file : honest) {
        SCOPED_TRACE(file.name);
        auto r = decode_png(one_colour_png(file.interlaced, file.private_chunk_first), kPictureLimit);
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(r.value().width, 4000u);
        EXPECT_EQ(r.value().height, 4000u);
        const auto& px = r.value().pixels;
        EXPECT_TRUE(std::all_of(px.begin(), px.end(), [](std::uint8_t b) { return b == 0; }));
    }
}
