/*
 * Holds encode_png and write_png_file to exact results by taking their output apart in two
 * independent ways. walk_chunks and inflate_all open the container and the zlib stream by hand,
 * and what comes out is compared with filtered_up, the row bytes worked out from the picture
 * itself; decode_with_libpng gives the pixels as another reader sees them. fixture supplies
 * pictures that are the same on each run, so whole buffers can be compared. The file tests run in
 * a temporary folder made before each test and removed after it, and also look at what a failed
 * write leaves behind.
 */
#include "encode/png.h"

#include <png.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace glimmora {
namespace {

namespace fs = std::filesystem;

// The length and CRC fields are not kept: the length is data.size(), and walk_chunks has compared
// the CRC by the time a chunk is stored.
struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

// PNG numbers are stored high byte first, so the bytes 0, 0, 2, 188 give 2 * 256 + 188 = 700. Each
// shifted byte is widened first, because a byte of 128 or more shifted by 24 as a plain int would
// reach the sign bit.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Every chunk in file order; fails the test on a bad signature, a truncated chunk or a bad CRC.
std::vector<Chunk> walk_chunks(const std::vector<std::uint8_t>& png) {
    static const std::uint8_t kSig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    std::vector<Chunk> chunks;
    EXPECT_GE(png.size(), 8u);
    if (png.size() < 8 || std::memcmp(png.data(), kSig, 8) != 0) {
        ADD_FAILURE() << "bad signature";
        return chunks;
    }
    std::size_t pos = 8;
    while (pos < png.size()) {
        // 12 bytes is a chunk without data: 4 of length, 4 of type and 4 of CRC. Passing this
        // check also keeps the subtraction in the next one from wrapping below zero.
        if (png.size() - pos < 12) {
            ADD_FAILURE() << "truncated chunk at " << pos;
            break;
        }
        const std::uint32_t len = be32(&png[pos]);
        // Compares with what is left instead of adding len to pos, so a huge length from the file
        // cannot overflow the sum and slip through.
        if (png.size() - pos - 12 < len) {
            ADD_FAILURE() << "chunk length past the end at " << pos;
            break;
        }
        Chunk c;
        c.type.assign(reinterpret_cast<const char*>(&png[pos + 4]), 4);
        c.data.assign(png.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                      png.begin() + static_cast<std::ptrdiff_t>(pos + 8 + len));
        // The CRC covers the type and the data but not the length field, hence the start at pos +
        // 4 and the 4 extra bytes. A mismatch marks the test as failed but the walk goes on, so
        // later chunks are still reported.
        const uLong crc = crc32(0, &png[pos + 4], len + 4);
        EXPECT_EQ(crc, be32(&png[pos + 8 + len])) << c.type << " CRC";
        chunks.push_back(std::move(c));
        pos += 12 + len;
    }
    return chunks;
}

// Uses libpng's simplified reader as a second opinion on the encoder; nullopt means libpng refused
// the header or the image data.
std::optional<RgbaImage> decode_with_libpng(const std::vector<std::uint8_t>& png) {
    png_image img;
    // libpng wants the struct zeroed and its version set before the first call.
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return std::nullopt;
    // Must come between the two calls: the first fills in the format found in the file, and this
    // replaces it with the 8-bit RGBA layout of RgbaImage. The row stride of 0 passed below means
    // tightly packed rows.
    img.format = PNG_FORMAT_RGBA;
    RgbaImage out(img.width, img.height);
    if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) return std::nullopt;
    return out;
}

// len goes in as the room available and comes back as the bytes written. The one spare byte lets a
// stream that is a single byte too long show its real size; a longer one fails with Z_BUF_ERROR.
std::vector<std::uint8_t> inflate_all(const std::vector<std::uint8_t>& z, std::size_t expected) {
    std::vector<std::uint8_t> out(expected + 1);
    uLongf len = static_cast<uLongf>(out.size());
    EXPECT_EQ(Z_OK, uncompress(out.data(), &len, z.data(), static_cast<uLong>(z.size())));
    out.resize(len);
    return out;
}

// Flat areas, a gradient, hard edges, noise and partial transparency: every kind of run and
// literal the coders meet, so a wrong filter or match shows up as wrong pixels.
RgbaImage fixture(std::uint32_t w, std::uint32_t h) {
    RgbaImage img(w, h);
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.at(x, y);
            // Steps for each pixel, even in the bands that ignore it, and relies on unsigned
            // wrap-around. The noise takes the upper three bytes because the low bits of such a
            // generator repeat after short periods.
            seed = seed * 1103515245u + 12345u;
            // Integer division sets the bands: 700 columns split at 233 and 466, while a picture 1
            // pixel wide has both limits at 0 and is all noise.
            if (x < w / 3) {
                p[0] = 240; p[1] = 240; p[2] = 245; p[3] = 255;
            } else if (x < 2 * w / 3) {
                p[0] = static_cast<std::uint8_t>(x * 7);
                p[1] = static_cast<std::uint8_t>(y * 3);
                p[2] = static_cast<std::uint8_t>((x + y) % 2 ? 20 : 230);
                // Each fifth row is fully transparent but keeps its colours, so an encoder that
                // cleared hidden colours would fail the pixel comparison. The other rows get alpha
                // from 128 to 227.
                p[3] = static_cast<std::uint8_t>(y % 5 == 0 ? 0 : 128 + x % 100);
            } else {
                p[0] = static_cast<std::uint8_t>(seed >> 24);
                p[1] = static_cast<std::uint8_t>(seed >> 16);
                p[2] = static_cast<std::uint8_t>(seed >> 8);
                p[3] = 255;
            }
        }
    }
    return img;
}

// Builds the bytes expected inside the zlib stream: each row is a filter byte of 2, PNG's Up
// filter, then every byte minus the one above it, modulo 256. A 10 below a 250 gives -240, stored
// as 16. The first row has zeros above it, so it is stored as it is.
std::vector<std::uint8_t> filtered_up(const RgbaImage& img) {
    const std::size_t stride = std::size_t{img.width} * 4;
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = 0; y < img.height; ++y) {
        out.push_back(2);
        for (std::size_t i = 0; i < stride; ++i) {
            const std::uint8_t above = y == 0 ? 0 : img.pixels[(y - 1) * stride + i];
            out.push_back(static_cast<std::uint8_t>(img.pixels[y * stride + i] - above));
        }
    }
    return out;
}

// The parameter is encode_png's fast flag: true for the fast coder, false for normal mode.
class PngModes : public ::testing::TestWithParam<bool> {};

TEST_P(PngModes, RoundTripsExactlyWithUpFilterAndOnlyCriticalChunks) {
    const bool fast = GetParam();
    // 700 px wide rows make several filter bands, and the noise third forces stored blocks
    // next to Huffman-coded ones in the fast coder.
    for (const auto& [w, h] : {std::pair{1u, 1u}, std::pair{37u, 23u}, std::pair{700u, 400u}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const RgbaImage img = fixture(w, h);
        auto png = encode_png(img, fast);
        ASSERT_TRUE(png.ok()) << png.error().display();

        const auto chunks = walk_chunks(png.value());
        ASSERT_GE(chunks.size(), 3u);
        EXPECT_EQ("IHDR", chunks.front().type);
        EXPECT_EQ("IEND", chunks.back().type);
        EXPECT_TRUE(chunks.back().data.empty());
        std::vector<std::uint8_t> zdata;
        // Visits what lies between the first and last chunk. The data is joined in file order,
        // since a zlib stream may be cut at any byte between IDATs; writing i + 1 on the left
        // avoids an unsigned size() - 1.
        for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
            EXPECT_EQ("IDAT", chunks[i].type) << "chunk " << i;
            zdata.insert(zdata.end(), chunks[i].data.begin(), chunks[i].data.end());
        }
        EXPECT_EQ(3u, chunks.size()) << "one IDAT expected";

        const auto& ihdr = chunks.front().data;
        ASSERT_EQ(13u, ihdr.size());
        EXPECT_EQ(w, be32(&ihdr[0]));
        EXPECT_EQ(h, be32(&ihdr[4]));
        EXPECT_EQ(8, ihdr[8]);   // bit depth
        EXPECT_EQ(6, ihdr[9]);   // RGBA
        EXPECT_EQ(0, ihdr[10]);
        EXPECT_EQ(0, ihdr[11]);
        EXPECT_EQ(0, ihdr[12]);  // not interlaced

        const std::vector<std::uint8_t> raw = inflate_all(zdata, filtered_up(img).size());
        EXPECT_EQ(filtered_up(img), raw) << "rows must be Up-filtered";
        const std::size_t row_len = std::size_t{w} * 4 + 1;
        // The comparison above does not stop the test, so the length condition keeps the index
        // inside raw when the stream had the wrong size. For 700x400, filter bytes sit 2801 bytes
        // apart.
        for (std::uint32_t y = 0; y < h && raw.size() == row_len * h; ++y)
            ASSERT_EQ(2, raw[y * row_len]) << "filter byte of row " << y;

        const auto decoded = decode_with_libpng(png.value());
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(w, decoded->width);
        EXPECT_EQ(h, decoded->height);
        EXPECT_TRUE(decoded->pixels == img.pixels);
    }
}

INSTANTIATE_TEST_SUITE_P(FastAndNormal, PngModes, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Fast" : "Normal"; });

// Compares the compressed bytes, not just the pixels, so a change of level, strategy or filter
// shows even when the picture still decodes correctly. Both sides must use the same zlib for this
// to hold.
TEST(Png, NormalModeIsZlibLevel6OfTheFilteredRows) {
    const RgbaImage img = fixture(300, 120);
    auto png = encode_png(img, false);
    ASSERT_TRUE(png.ok());
    const auto chunks = walk_chunks(png.value());
    ASSERT_EQ(3u, chunks.size());
    const std::vector<std::uint8_t> raw = filtered_up(img);
    // compressBound is the worst case for this input, so compress2 cannot run out of room; the
    // buffer is then cut to the length it reports.
    std::vector<std::uint8_t> expected(compressBound(static_cast<uLong>(raw.size())));
    uLongf len = static_cast<uLongf>(expected.size());
    ASSERT_EQ(Z_OK, compress2(expected.data(), &len, raw.data(), static_cast<uLong>(raw.size()), 6));
    expected.resize(len);
    EXPECT_TRUE(chunks[1].data == expected);
}

TEST(Png, FastModeShrinksFlatPictures) {
    RgbaImage flat(1920, 1080);
    for (std::size_t i = 0; i < flat.pixels.size(); i += 4) {
        flat.pixels[i] = 30; flat.pixels[i + 1] = 60; flat.pixels[i + 2] = 90; flat.pixels[i + 3] = 255;
    }
    auto png = encode_png(flat, true);
    ASSERT_TRUE(png.ok());
    // The picture is 1920 * 1080 * 4 = 8294400 bytes, so the file must stay under 82944.
    EXPECT_LT(png.value().size(), flat.pixels.size() / 100);
    EXPECT_TRUE(decode_with_libpng(png.value())->pixels == flat.pixels);
}

TEST(Png, RefusesPicturesItCannotEncode) {
    RgbaImage wrong_len(4, 4);
    // Leaves 63 bytes where 4x4 needs 64: the sides look valid and only the buffer is wrong.
    wrong_len.pixels.pop_back();
    const RgbaImage cases[] = {RgbaImage(0, 5), RgbaImage(5, 0), RgbaImage(0, 0), wrong_len};
    for (const bool fast : {true, false}) {
        for (const RgbaImage& img : cases) {
            auto png = encode_png(img, fast);
            ASSERT_FALSE(png.ok()) << img.width << "x" << img.height << " fast=" << fast;
            EXPECT_EQ(AppError::Kind::Image, png.error().kind);
        }
    }
}

class PngFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's in place, so it needs a writable string, and
        // dir_ may be set only afterwards.
        std::string tmpl = (fs::temp_directory_path() / "glimmora-png-XXXXXX").string();
        ASSERT_NE(nullptr, ::mkdtemp(tmpl.data()));
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A file that cannot be opened gives an empty vector; the failure then shows in the decoder or
    // the comparison, not here.
    static std::vector<std::uint8_t> read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
};

TEST_F(PngFile, OwnSizeWritesThePictureUnchangedAndCreatesFolders) {
    const RgbaImage img = fixture(64, 40);
    const fs::path target = dir_ / "a" / "b" / "shot.png";
    ASSERT_TRUE(write_png_file(target.string(), img, 64, 40).ok());
    const auto decoded = decode_with_libpng(read(target));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->pixels == img.pixels);
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1)
        << "a temporary was left";
}

TEST_F(PngFile, OtherSizesAreResizedAndZeroCountsAsOne) {
    const RgbaImage img = fixture(64, 40);
    struct Case {
        std::uint32_t want_w, want_h, got_w, got_h;
    };
    // The last case shrinks the height while the width grows. Only the sizes are checked here.
    for (const Case c : {Case{0, 0, 1, 1}, Case{32, 0, 32, 1}, Case{100, 20, 100, 20}}) {
        const fs::path target = dir_ / ("r" + std::to_string(c.want_w) + "x" + std::to_string(c.want_h) + ".png");
        ASSERT_TRUE(write_png_file(target.string(), img, c.want_w, c.want_h).ok());
        const auto decoded = decode_with_libpng(read(target));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(c.got_w, decoded->width);
        EXPECT_EQ(c.got_h, decoded->height);
    }
}

TEST_F(PngFile, ReplacesAnOlderFile) {
    const fs::path target = dir_ / "shot.png";
    // The unnamed stream is closed at the end of the statement, so the old contents are on disk
    // before the write under test begins.
    std::ofstream(target) << "old contents";
    const RgbaImage img = fixture(8, 8);
    ASSERT_TRUE(write_png_file(target.string(), img, 8, 8).ok());
    EXPECT_TRUE(decode_with_libpng(read(target))->pixels == img.pixels);
}

TEST_F(PngFile, EmptyPictureFailsWithImageAndWritesNothing) {
    const fs::path target = dir_ / "empty.png";
    for (const auto& [want_w, want_h] : {std::pair{0u, 0u}, std::pair{10u, 10u}}) {
        auto res = write_png_file(target.string(), RgbaImage(0, 7), want_w, want_h);
        ASSERT_FALSE(res.ok());
        EXPECT_EQ(AppError::Kind::Image, res.error().kind);
    }
    // Checked after both calls, so neither a target nor a temporary may remain from either.
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(PngFile, FailedWriteKeepsTheOlderFileWhole) {
    const fs::path target = dir_ / "keep.png";
    std::ofstream(target) << "precious";
    // A file the user made read-only is not replaced (whoever runs the program, root included).
    fs::permissions(target, fs::perms::owner_read);
    auto res = write_png_file(target.string(), fixture(8, 8), 8, 8);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(AppError::Kind::Io, res.error().kind);
    // Owner read permission was left on, so the old contents can still be read back for the
    // comparison.
    const auto bytes = read(target);
    EXPECT_EQ("precious", std::string(bytes.begin(), bytes.end()));
}

TEST_F(PngFile, UncreatableFolderIsAnIoError) {
    // A regular file stands where a folder is needed, so "file/sub" cannot be created whoever runs
    // the test.
    std::ofstream(dir_ / "file") << "x";
    auto res = write_png_file((dir_ / "file" / "sub" / "shot.png").string(), fixture(4, 4), 4, 4);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(AppError::Kind::Io, res.error().kind);
}

}  // namespace
}  // namespace glimmora
