/*
 * Checks the JPEG encoder, decoder and file writer from outside, through the bytes they produce.
 * Synthetic pictures go through encode_ok; the result is either cut into marker segments by parse
 * and compared with expected header bytes and tables, or decoded again and compared within a small
 * colour tolerance. Damaged and foreign streams are built by hand or with libjpeg directly to test
 * the decoder alone. The JpegFile tests give write_jpeg_file a fresh temporary folder per test,
 * then look at both the picture and what else is left on disk.
 */
#include "encode/jpeg.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encode/png.h"
#include "fakes/pictures.h"

namespace glimmora {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

// Example tables of ITU-T T.81 Annex K (K.1 luminance, K.2 chrominance), row by row.
constexpr std::array<int, 64> kLumaK1 = {
    16, 11, 10, 16, 24,  40,  51,  61,   //
    12, 12, 14, 19, 26,  58,  60,  55,   //
    14, 13, 16, 24, 40,  57,  69,  56,   //
    14, 17, 22, 29, 51,  87,  80,  62,   //
    18, 22, 37, 56, 68,  109, 103, 77,   //
    24, 35, 55, 64, 81,  104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 101,  //
    72, 92, 95, 98, 112, 100, 103, 99,
};
constexpr std::array<int, 64> kChromaK2 = {
    17, 18, 24, 47, 99, 99, 99, 99,  //
    18, 21, 26, 66, 99, 99, 99, 99,  //
    24, 26, 56, 99, 99, 99, 99, 99,  //
    47, 66, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,
};

// Row-major index of each zigzag position, walked diagonal by diagonal: even diagonals run up
// and to the right, odd ones down and to the left.
std::array<int, 64> zigzag_to_natural() {
    // Cells on one diagonal share s = row + column, and lo..hi are the rows that exist on it. For
    // s = 2 the rows run 2, 1, 0, giving indices 16, 9, 2; for s = 14 only row 7 is left, giving
    // 63.
    std::array<int, 64> order{};
    int k = 0;
    for (int s = 0; s <= 14; ++s) {
        const int lo = std::max(0, s - 7);
        const int hi = std::min(s, 7);
        for (int i = 0; i <= hi - lo; ++i) {
            const int row = (s % 2 == 0) ? hi - i : lo + i;
            order[static_cast<std::size_t>(k++)] = row * 8 + (s - row);
        }
    }
    return order;
}

// The IJG scaling of a base table for a quality, baseline-clamped to 1..255.
std::array<int, 64> scaled(const std::array<int, 64>& base, int q) {
    // The quality must be at least 1, since 0 would divide by zero; callers pass the already
    // clamped value. At 80, s is 40 and a base entry of 16 becomes (640 + 50) / 100 = 6. At 1 the
    // same entry reaches 800 and is cut to 255, and at 100 s is 0, so every entry is lifted to 1.
    const int s = q < 50 ? 5000 / q : 200 - 2 * q;
    std::array<int, 64> out{};
    for (std::size_t i = 0; i < 64; ++i) out[i] = std::clamp((base[i] * s + 50) / 100, 1, 255);
    return out;
}

struct Segment {
    std::uint8_t marker;
    Bytes data;  // after the length field
};

// What parse learned before it stopped. After a malformed segment the list holds just the segments
// read so far and the last two fields keep their defaults, so a test that expects the EOI fails as
// well.
struct Parsed {
    std::vector<Segment> segments;  // SOI to SOS, SOS included
    std::size_t scans_after_first = 0;
    bool ends_with_eoi = false;
};

// Markers from SOI through the first SOS, then the entropy-coded data is walked to its end:
// a single scan means the next real marker (not a stuffed 0xFF00 or a restart) is the final EOI.
Parsed parse(const Bytes& jpeg) {
    Parsed p;
    // ADD_FAILURE records the problem but does not leave the function, so each error branch
    // returns by hand. An empty vector from a failed encode_ok ends up here.
    if (jpeg.size() < 4 || jpeg[0] != 0xff || jpeg[1] != 0xd8) {
        ADD_FAILURE() << "no SOI";
        return p;
    }
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size()) {
        if (jpeg[pos] != 0xff) {
            ADD_FAILURE() << "expected a marker at " << pos;
            return p;
        }
        const std::uint8_t marker = jpeg[pos + 1];
        // The big-endian length counts its own two bytes but not the marker. A length of 16
        // therefore means 14 bytes of data, starting at pos + 4, and the next marker at pos + 18.
        // A length below 2 would put the end of the data before its start, which is why it is
        // rejected before the copy.
        const std::size_t len = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
        if (len < 2 || pos + 2 + len > jpeg.size()) {
            ADD_FAILURE() << "segment past the end at " << pos;
            return p;
        }
        p.segments.push_back({marker, Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                                            jpeg.begin() + static_cast<std::ptrdiff_t>(pos + 2 + len))});
        pos += 2 + len;
        if (marker == 0xda) break;
    }
    // Entropy-coded data has no length field, so its end can only be found by scanning for a
    // marker. The walk stops at the first real one: an EOI in the last two bytes sets
    // ends_with_eoi, and anything else, even an EOI with bytes after it, raises scans_after_first,
    // which thus never exceeds 1.
    for (; pos + 1 < jpeg.size(); ++pos) {
        if (jpeg[pos] != 0xff) continue;
        const std::uint8_t next = jpeg[pos + 1];
        if (next == 0x00 || (next >= 0xd0 && next <= 0xd7)) continue;
        if (next == 0xd9 && pos + 2 == jpeg.size()) {
            p.ends_with_eoi = true;
        } else {
            ++p.scans_after_first;
        }
        break;
    }
    return p;
}

// The pointers lead into p.segments, so the Parsed must be kept in a variable that outlives the
// result; passing a temporary would leave them dangling.
std::vector<const Segment*> all_of(const Parsed& p, std::uint8_t marker) {
    std::vector<const Segment*> out;
    for (const Segment& s : p.segments)
        if (s.marker == marker) out.push_back(&s);
    return out;
}

using fakes::filled;

// Smooth colour ramps: what a lossy coder keeps well.
RgbaImage gradient(std::uint32_t w, std::uint32_t h) {
    RgbaImage img(w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.at(x, y);
            // The divisor is kept at 1 or more so that one-pixel sides do not divide by zero; a 1
            // x 1 picture comes out as (0, 0, 255). Red rises with x and green with y, so swapped
            // axes or channels would show up in a comparison.
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max<std::uint32_t>(w - 1, 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max<std::uint32_t>(h - 1, 1));
            p[2] = static_cast<std::uint8_t>(255 - (x + y) * 255 / std::max<std::uint32_t>(w + h - 2, 1));
            p[3] = 255;
        }
    }
    return img;
}

// Noise compresses badly, so its JPEG is large.
RgbaImage noise(std::uint32_t w, std::uint32_t h) {
    RgbaImage img(w, h);
    std::uint32_t state = 12345;
    // Alpha is noise too. encode_jpeg ignores it, whereas write_jpeg_file mixes each pixel with
    // white according to it.
    for (std::uint8_t& b : img.pixels) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return img;
}

// EXPECT is used because ASSERT macros can only return from void functions. On failure the test
// goes on with an empty vector, which parse and decode_jpeg then report in their turn.
Bytes encode_ok(const RgbaImage& img, int quality) {
    auto jpeg = encode_jpeg(img, quality);
    EXPECT_TRUE(jpeg.ok()) << (jpeg.ok() ? "" : jpeg.error().display());
    return jpeg.ok() ? jpeg.value() : Bytes{};
}

// The largest difference of a colour channel, and every decoded alpha must be 255.
int max_colour_diff(const RgbaImage& a, const RgbaImage& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    // 256 is more than two bytes can differ by, so a size mismatch fails whatever tolerance the
    // caller compares with, and the loop never reads past the shorter buffer.
    if (a.pixels.size() != b.pixels.size()) return 256;
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        if (i % 4 == 3) {
            EXPECT_EQ(255, b.pixels[i]) << "alpha at byte " << i;
            continue;
        }
        worst = std::max(worst, std::abs(int{a.pixels[i]} - int{b.pixels[i]}));
    }
    return worst;
}

TEST(JpegMarkers, JfifBaselineFourFourFourInOneScan) {
    // Neither 37 nor 23 is a multiple of 8, so the header must carry the true size and not the one
    // padded to whole blocks.
    const Parsed p = parse(encode_ok(gradient(37, 23), 80));

    const auto app0 = all_of(p, 0xe0);
    ASSERT_EQ(1u, app0.size());
    // "JFIF\0", version 1.02, units 0, density 1 x 1, no thumbnail.
    const Bytes want_app0 = {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0};
    EXPECT_EQ(want_app0, app0[0]->data);
    EXPECT_EQ(0xe0, p.segments.front().marker) << "APP0 comes first";

    const auto sof0 = all_of(p, 0xc0);
    ASSERT_EQ(1u, sof0.size());
    // Every other SOF code would announce a different coding process, such as 0xc2 for
    // progressive, so their absence together with one 0xc0 proves a baseline frame.
    for (std::uint8_t m = 0xc1; m <= 0xcf; ++m) {
        if (m == 0xc4 || m == 0xc8 || m == 0xcc) continue;  // DHT, JPG, DAC are not frames
        EXPECT_TRUE(all_of(p, m).empty()) << "frame marker " << int{m};
    }
    // Precision 8, height 23, width 37, three components: id, sampling, quantisation table.
    const Bytes want_sof = {8, 0, 23, 0, 37, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1};
    EXPECT_EQ(want_sof, sof0[0]->data);

    const auto sos = all_of(p, 0xda);
    ASSERT_EQ(1u, sos.size());
    ASSERT_GE(sos[0]->data.size(), 7u);
    EXPECT_EQ(3, sos[0]->data[0]) << "one interleaved scan of all three components";
    EXPECT_EQ(0u, p.scans_after_first);
    EXPECT_TRUE(p.ends_with_eoi);

    // The typical tables of Annex K.3: their code counts per length, which optimised tables
    // would not share.
    struct Table {
        // The high half of the byte is the class, 0 for DC and 1 for AC, and the low half is the
        // table number. 0x11 is thus AC table 1, the one for chrominance.
        std::uint8_t class_id;
        std::array<std::uint8_t, 16> counts;
    };
    const Table typical[] = {
        {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}},
        {0x10, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}},
        {0x11, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}},
    };
    std::vector<Table> found;
    for (const Segment* dht : all_of(p, 0xc4)) {
        std::size_t at = 0;
        // One DHT segment may hold several tables back to back, so the walk goes on until no full
        // table header fits. A table takes 17 bytes plus one per code: the luminance DC counts add
        // up to 12, so the next table starts 29 bytes further on.
        while (at + 17 <= dht->data.size()) {
            Table t{dht->data[at], {}};
            std::size_t values = 0;
            // The inner assignment stores the count and its value is then added to the sum, so one
            // pass both fills the table and finds its length.
            for (std::size_t i = 0; i < 16; ++i) values += t.counts[i] = dht->data[at + 1 + i];
            found.push_back(t);
            at += 17 + values;
        }
    }
    // Four tables in total, with each of the four ids found below, also rules out duplicates and
    // extra tables.
    ASSERT_EQ(4u, found.size());
    for (const Table& want : typical) {
        SCOPED_TRACE("Huffman table class/id " + std::to_string(want.class_id));
        const auto it = std::find_if(found.begin(), found.end(), [&](const Table& t) { return t.class_id == want.class_id; });
        ASSERT_NE(found.end(), it);
        EXPECT_EQ(want.counts, it->counts);
    }
}

TEST(JpegMarkers, QuantisationTablesAreAnnexKScaledForTheQuality) {
    const std::array<int, 64> natural = zigzag_to_natural();
    struct Case {
        int asked;
        int used;  // out-of-range qualities are clamped to 1..100
    };
    for (const Case c : {Case{1, 1}, Case{50, 50}, Case{80, 80}, Case{100, 100}, Case{0, 1}, Case{255, 100}}) {
        SCOPED_TRACE("quality " + std::to_string(c.asked));
        const Parsed p = parse(encode_ok(gradient(16, 16), c.asked));
        // Both tables start at zero, a value scaled can never return, so an entry that was not
        // filled in cannot pass for a correct one.
        std::array<std::array<int, 64>, 2> tables{};
        std::array<bool, 2> seen{};
        for (const Segment* dqt : all_of(p, 0xdb)) {
            std::size_t at = 0;
            // DQT segments can also hold several tables. With 8-bit entries each takes 65 bytes,
            // one for precision and id and 64 for the values; 16-bit entries would take 129, so
            // the precision is checked before the step relies on it.
            while (at < dqt->data.size()) {
                ASSERT_LE(at + 65, dqt->data.size());
                const std::uint8_t pq_tq = dqt->data[at];
                ASSERT_EQ(0, pq_tq >> 4) << "8-bit entries";
                const std::size_t id = pq_tq & 0x0f;
                ASSERT_LT(id, 2u);
                seen[id] = true;
                // The values are stored in zigzag order while the Annex K tables are written row
                // by row. The third value, k = 2, belongs to index 8, the start of the second row.
                for (std::size_t k = 0; k < 64; ++k)
                    tables[id][static_cast<std::size_t>(natural[k])] = dqt->data[at + 1 + k];
                at += 65;
            }
        }
        ASSERT_TRUE(seen[0] && seen[1]);
        EXPECT_EQ(scaled(kLumaK1, c.used), tables[0]);
        EXPECT_EQ(scaled(kChromaK2, c.used), tables[1]);
    }
}

TEST(JpegCodec, DecodeOfEncodeIsCloseToTheSource) {
    // The odd sizes and the single pixel leave blocks only partly covered, so the encoder has to
    // pad and the decoder has to crop back to the exact size.
    for (const auto& [w, h] : {std::pair{64u, 48u}, std::pair{37u, 23u}, std::pair{1u, 1u}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const RgbaImage src = gradient(w, h);
        auto back = decode_jpeg(encode_ok(src, 95), kPictureLimit);
        ASSERT_TRUE(back.ok()) << back.error().display();
        EXPECT_LE(max_colour_diff(src, back.value()), 6);
    }
}

TEST(JpegCodec, EncoderDropsAlphaWithoutBlending) {
    // Alpha 0 is the hardest case: any blending would replace the colour altogether. The colour
    // must come back unchanged, unlike in write_jpeg_file, which flattens onto white before
    // encoding.
    const RgbaImage src = filled(16, 16, 200, 40, 10, 0);
    auto back = decode_jpeg(encode_ok(src, 100), kPictureLimit);
    ASSERT_TRUE(back.ok());
    EXPECT_LE(max_colour_diff(filled(16, 16, 200, 40, 10, 255), back.value()), 3);
}

TEST(JpegCodec, RefusesPicturesItCannotEncode) {
    RgbaImage short_buffer(8, 8);
    // The sides still say 8 x 8 but the buffer has 255 bytes instead of 256, so an encoder that
    // trusted the sides would read past the end.
    short_buffer.pixels.pop_back();
    const RgbaImage cases[] = {RgbaImage(0, 4), RgbaImage(4, 0), RgbaImage(kJpegMaxSide + 1, 1), short_buffer};
    for (const RgbaImage& img : cases) {
        auto jpeg = encode_jpeg(img, 80);
        ASSERT_FALSE(jpeg.ok()) << img.width << "x" << img.height;
        EXPECT_EQ(AppError::Kind::Image, jpeg.error().kind);
    }
}

// A JPEG written by libjpeg itself with settings our encoder never uses.
Bytes foreign_jpeg(const RgbaImage& src, bool grey) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error manager has to be in place before jpeg_create_compress, which already reports
    // problems through it. The standard one ends the process on a fatal error, so this helper
    // needs a valid, non-empty picture.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 libjpeg allocates the output itself, growing it as needed.
    // Destroying the compressor does not release it, so it is freed here after the copy.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = src.width;
    c.image_height = src.height;
    c.input_components = grey ? 1 : 3;
    c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that must be set first, and they reset the
    // quality, so jpeg_set_quality must come afterwards.
    jpeg_set_defaults(&c);  // colour: 2x2 chroma subsampling
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(src.width) * 3);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (c.next_scanline < c.image_height) {
        const std::uint8_t* p = src.at(0, c.next_scanline);
        for (std::uint32_t x = 0; x < src.width; ++x) {
            if (grey) {
                // Grey takes the red channel alone, so the source should have equal channels for
                // the comparison to hold. The row buffer is sized for three components and grey
                // fills just its first third.
                row[x] = p[x * 4];
            } else {
                std::memcpy(&row[x * 3], p + x * 4, 3);
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    // The final buffer address and size are written to out and size at this point; read earlier,
    // they could be stale.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

TEST(JpegCodec, ReadsGreyAndSubsampledFilesAsRgba) {
    // Flat colours keep the tolerances tight: averaging chroma over 2 x 2 pixels changes nothing
    // when all four are equal, so what remains is rounding in the colour conversion.
    const RgbaImage grey = filled(24, 16, 90, 90, 90, 255);
    auto back = decode_jpeg(foreign_jpeg(grey, true), kPictureLimit);
    ASSERT_TRUE(back.ok()) << back.error().display();
    EXPECT_LE(max_colour_diff(grey, back.value()), 1);

    const RgbaImage colour = filled(24, 16, 30, 160, 220, 255);
    back = decode_jpeg(foreign_jpeg(colour, false), kPictureLimit);
    ASSERT_TRUE(back.ok()) << back.error().display();
    EXPECT_LE(max_colour_diff(colour, back.value()), 3);
}

std::size_t find_marker(const Bytes& jpeg, std::uint8_t marker) {
    // The search starts after the SOI and returns the position of the 0xff byte, so callers count
    // their offsets from there. It compares plain byte pairs and does not follow segment lengths.
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && jpeg[i + 1] == marker) return i;
    ADD_FAILURE() << "marker " << int{marker} << " missing";
    return 0;
}

// libjpeg's own handler would print and end the process on any of these.
TEST(JpegCodec, DamagedFilesAreImageErrorsAndTheDecoderStaysUsable) {
    // Noise at a high quality gives a scan long enough for the cuts and edits up to 121 bytes past
    // the SOS marker to land inside coded data; the assertion on the size below makes sure of it.
    const Bytes good = encode_ok(noise(64, 64), 90);
    const std::size_t sof = find_marker(good, 0xc0);
    const std::size_t sos = find_marker(good, 0xda);
    ASSERT_GT(sos, sof);
    ASSERT_GT(good.size(), sos + 200);

    struct Case {
        const char* name;
        Bytes bytes;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"text", {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'}},
        {"SOI only", {0xff, 0xd8}},
        {"truncated in the scan", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(sos + 100))},
        {"truncated in the header", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(sof + 6))},
    };
    Bytes twelve_bit = good;
    // From the SOF marker, two bytes of marker and two of length come first, then precision at 4,
    // height at 5 and 6, and width at 7 and 8. The header cut at sof + 6 thus splits the height in
    // half.
    twelve_bit[sof + 4] = 12;  // sample precision
    cases.push_back({"12-bit samples", twelve_bit});
    Bytes zero_width = good;
    zero_width[sof + 7] = 0;
    zero_width[sof + 8] = 0;
    cases.push_back({"zero width", zero_width});
    Bytes early_end = good;
    // libjpeg on its own merely warns when coded data stops early and fills in the rest, so this
    // case and the truncated scan require the decoder to treat such warnings as failures.
    early_end[sos + 120] = 0xff;
    early_end[sos + 121] = 0xd9;
    cases.push_back({"end marker inside the scan", early_end});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = decode_jpeg(c.bytes, kPictureLimit);
        ASSERT_FALSE(res.ok());
        EXPECT_EQ(AppError::Kind::Image, res.error().kind);
        EXPECT_FALSE(res.error().detail.empty());
    }
    // A good file straight after the failures shows that no error state is carried over from one
    // call to the next.
    auto again = decode_jpeg(good, kPictureLimit);
    ASSERT_TRUE(again.ok()) << again.error().display();
    EXPECT_EQ(64u, again.value().width);
}

TEST(JpegCodec, DecodeImageTellsFormatsByTheirBytes) {
    const RgbaImage src = gradient(20, 12);
    auto png = encode_png(src, true);
    ASSERT_TRUE(png.ok());
    auto from_png = decode_image(png.value(), kPictureLimit);
    ASSERT_TRUE(from_png.ok());
    EXPECT_TRUE(from_png.value().pixels == src.pixels);

    const Bytes jpeg = encode_ok(src, 95);
    // JPEG is lossy, so the pixels are compared with what decode_jpeg gives for the same bytes and
    // not with the source, as the PNG case can do.
    auto from_jpeg = decode_image(jpeg, kPictureLimit);
    ASSERT_TRUE(from_jpeg.ok());
    EXPECT_TRUE(from_jpeg.value().pixels == decode_jpeg(jpeg, kPictureLimit).value().pixels);

    for (const Bytes& other : {Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, Bytes{}, Bytes{0xff, 0xd8}}) {
        auto res = decode_image(other, kPictureLimit);
        ASSERT_FALSE(res.ok());
        EXPECT_EQ(AppError::Kind::Image, res.error().kind);
    }
}

class JpegFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "glimmora-jpeg-XXXXXX").string();
        // mkdtemp overwrites the X characters in place, so it needs a writable buffer, and dir_
        // can take the name only afterwards.
        ASSERT_NE(nullptr, ::mkdtemp(tmpl.data()));
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    static Bytes read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Directory order is unspecified, hence the sort. Only the top level is listed; files in
    // subfolders have to be checked separately.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

TEST_F(JpegFile, TransparencyIsFlattenedOntoWhite) {
    // Left half fully transparent (its colour must not show), right half half-covered.
    RgbaImage img(32, 16);
    // The edge at column 16 falls on a block boundary, so no 8 x 8 block mixes the two halves and
    // the tolerance can stay at 2. The folders a and b do not exist yet, so the writer has to
    // create them.
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
            const std::uint8_t px[4] = {200, 100, 0, static_cast<std::uint8_t>(x < 16 ? 0 : 128)};
            std::memcpy(img.at(x, y), px, 4);
        }
    }
    const fs::path target = dir_ / "a" / "b" / "shot.jpg";
    ASSERT_TRUE(write_jpeg_file(img, target.string(), 32, 16, 100).ok());
    auto back = decode_jpeg(read(target), kPictureLimit);
    ASSERT_TRUE(back.ok()) << back.error().display();
    // trunc((c * 128 + 255 * 127) / 255) for c = 200, 100, 0.
    RgbaImage want = filled(32, 16, 255, 255, 255, 255);
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 16; x < 32; ++x) {
            const std::uint8_t px[4] = {227, 177, 127, 255};
            std::memcpy(want.at(x, y), px, 4);
        }
    }
    EXPECT_LE(max_colour_diff(want, back.value()), 2);
    EXPECT_EQ(std::vector<std::string>{"a"}, entries());
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1)
        << "a temporary was left";
}

TEST_F(JpegFile, OtherSizesAreResizedAndZeroCountsAsOne) {
    const RgbaImage img = gradient(64, 40);
    struct Case {
        std::uint32_t want_w, want_h, got_w, got_h;
    };
    // Zero is raised to 1 for each side separately: 32 x 0 gives 32 x 1 and does not fall back to
    // the picture's own height.
    for (const Case c : {Case{64, 40, 64, 40}, Case{0, 0, 1, 1}, Case{32, 0, 32, 1}, Case{100, 20, 100, 20}}) {
        SCOPED_TRACE(std::to_string(c.want_w) + "x" + std::to_string(c.want_h));
        const fs::path target = dir_ / ("r" + std::to_string(c.want_w) + "x" + std::to_string(c.want_h) + ".jpg");
        ASSERT_TRUE(write_jpeg_file(img, target.string(), c.want_w, c.want_h, 90).ok());
        auto back = decode_jpeg(read(target), kPictureLimit);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(c.got_w, back.value().width);
        EXPECT_EQ(c.got_h, back.value().height);
    }
}

TEST_F(JpegFile, SidesUpToLibjpegTurbosLimitOnly) {
    struct Case {
        std::uint32_t w, h;
        bool ok;
    };
    const Case cases[] = {
        {65500, 1, true},  {1, 65500, true},  {65501, 1, false}, {1, 65501, false},
        {65535, 1, false}, {1, 65535, false}, {70000, 70000, false},
    };
    // The source is 2 x 1 throughout, so acceptance depends on the requested size alone. Each case
    // has its own folder, so a folder made by an earlier case cannot affect the check for a
    // refused one.
    const RgbaImage img = filled(2, 1, 10, 20, 30, 255);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const fs::path folder = dir_ / ("d" + std::to_string(c.w) + "x" + std::to_string(c.h));
        const fs::path target = folder / "wide.jpg";
        auto res = write_jpeg_file(img, target.string(), c.w, c.h, 80);
        if (c.ok) {
            ASSERT_TRUE(res.ok()) << res.error().display();
            auto back = decode_jpeg(read(target), kPictureLimit);
            ASSERT_TRUE(back.ok());
            EXPECT_EQ(c.w, back.value().width);
            EXPECT_EQ(c.h, back.value().height);
        } else {
            ASSERT_FALSE(res.ok());
            EXPECT_EQ(AppError::Kind::Image, res.error().kind);
            EXPECT_FALSE(fs::exists(folder)) << "refused before any folder is made";
        }
    }
}

TEST_F(JpegFile, EmptyPictureIsRefusedBeforeAnythingIsMade) {
    // A requested size of 0 normally counts as 1, but neither that nor an explicit 10 x 10 may
    // turn a picture without pixels into a file.
    for (const auto& [want_w, want_h] : {std::pair{0u, 0u}, std::pair{10u, 10u}}) {
        auto res = write_jpeg_file(RgbaImage(0, 7), (dir_ / "sub" / "empty.jpg").string(), want_w, want_h, 80);
        ASSERT_FALSE(res.ok());
        EXPECT_EQ(AppError::Kind::Image, res.error().kind);
    }
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(JpegFile, UncreatableFolderIsAnIoError) {
    // A regular file stands where a folder is needed, so creating the path fails even for root.
    std::ofstream(dir_ / "file") << "x";
    auto res = write_jpeg_file(gradient(4, 4), (dir_ / "file" / "sub" / "shot.jpg").string(), 4, 4, 80);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(AppError::Kind::Io, res.error().kind);
}

// The file the user picked must survive a write that fails half-way: the file-size limit makes
// the write of the new bytes fail after part of them reached the disk. The tests run as root,
// so a read-only folder would not fail anything.
TEST_F(JpegFile, FailedWriteKeepsTheOlderFileAndLeavesNoTemporary) {
    const fs::path target = dir_ / "chosen.jpg";
    std::ofstream(target) << "the user's old picture";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The limit is set in a child because a lowered hard limit could not always be raised again
    // and would hit later tests. The child leaves through _exit, which skips the test framework
    // and the fixture's TearDown, so the folder is still there for the parent to inspect.
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);  // the write answers EFBIG instead of ending the child
        const rlimit lim{2048, 2048};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        auto res = write_jpeg_file(noise(128, 128), target.string(), 128, 128, 95);
        ::_exit(res.ok() ? 1 : res.error().kind == AppError::Kind::Io ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: the write succeeded, 2: not an Io error";
    const Bytes bytes = read(target);
    EXPECT_EQ("the user's old picture", std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(std::vector<std::string>{"chosen.jpg"}, entries());
}

TEST_F(JpegFile, ReplacesAnOlderFileWithMode0644) {
    const fs::path target = dir_ / "shot.jpg";
    std::ofstream(target) << "old contents";
    ASSERT_TRUE(write_jpeg_file(gradient(8, 8), target.string(), 8, 8, 80).ok());
    EXPECT_TRUE(decode_jpeg(read(target), kPictureLimit).ok());
    // With the older file gone, the permissions checked below must come from a fresh write and
    // cannot be inherited.
    fs::remove(target);
    const mode_t old_mask = ::umask(022);
    // The result is kept in a variable so that the old mask is restored before an assertion can
    // leave the test; otherwise later tests would run with a changed mask.
    const bool written = write_jpeg_file(gradient(8, 8), target.string(), 8, 8, 80).ok();
    ::umask(old_mask);
    ASSERT_TRUE(written);
    EXPECT_EQ(fs::perms(0644), fs::status(target).permissions() & fs::perms::mask);
}

}  // namespace
}  // namespace glimmora
