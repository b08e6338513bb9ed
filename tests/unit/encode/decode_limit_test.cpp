// The decoders' pixel limit: a picture is refused from its header, before its pixels are
// allocated, and the limit is exact at both bounds, for PNG and JPEG alike.
#include <gtest/gtest.h>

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
