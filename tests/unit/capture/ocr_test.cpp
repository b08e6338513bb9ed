/*
 * Checks text recognition from the pure helpers up to the real recogniser. The layout functions
 * turn word boxes into paragraphs, and text_bands cuts a picture into strips that can be read
 * apart. recognize_text joins these steps: it decodes the picture, picks an engine by language,
 * reads the bands, may read again in English, and may read an enlarged picture when the words are
 * small. Most tests use fake engines that record their pictures, starts and threads; the last
 * group renders text and reads it with Tesseract.
 */
#include "capture/ocr.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <map>
#include <set>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include <cairo.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include "encode/escalar.h"
#include "encode/jpeg.h"
#include "encode/png.h"
#include "fakes/crafted_pictures.h"
#include "fakes/fake_platform.h"
#include "fakes/ocr_fake.h"
#include "fakes/pictures.h"
#include "fakes/text_picture.h"

namespace glimmora {
namespace {

using platform::OcrLine;
using platform::OcrResult;

// One engine line at (x, y) of height h whose words share `width` in proportion to their
// length; the words are the space-separated parts of `text`.
OcrLine line(float x, float y, float h, float width, const std::string& text) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string p; in >> p;) parts.push_back(p);
    // Lengths are counted in bytes, not characters. For "• item" with width 400 the bullet counts
    // 3 and the word 4, so the bullet is about 171 px wide.
    std::size_t total = 0;
    for (const auto& p : parts) total += p.size();
    OcrLine out;
    float at = x;
    for (const auto& p : parts) {
        const float w = width * static_cast<float>(p.size()) / static_cast<float>(total);
        out.push_back(OcrWord{p, at, y, w, h});
        // Words touch each other without a gap, so the last one ends at x + width and the line's
        // box has exactly the width asked for.
        at += w;
    }
    return out;
}

// ---------------------------------------------------------------- layout

struct LayoutCase {
    const char* name;
    OcrResult result;
    std::string want;
};

// A marker line: the marker at x 0 (10 wide), its text from x 20 to 400.
OcrLine marker_line(float y, const std::string& marker) {
    // The text spans 20 to 400, so with the marker the line covers 0 to 400. That makes it as wide
    // as the plain full lines, while its text begins at 20, where a continuation line has to
    // align.
    OcrLine l = line(20, y, 16, 380, "first item runs across the block");
    l.insert(l.begin(), OcrWord{marker, 0, y, 10, 16});
    return l;
}

TEST(LayoutOcrText, Cases) {
    const std::string full = "the quick brown fox jumps";
    // The results show three ways to go on: joined to the paragraph (with a space, or none between
    // Chinese characters), a single line break, or a blank line. A 16 px line at y 0 ends at 16,
    // so a next line at 29 leaves a gap of 13 and joins, while one at 30 leaves 14 and starts a
    // paragraph. Being only 200 wide beside a 400 line also ends a paragraph.
    const std::vector<LayoutCase> cases = {
        {"soft wrap, Latin", {line(0, 0, 16, 400, full), line(0, 20, 16, 300, "over the dog")},
         full + " over the dog"},
        {"soft wrap, CJK", {line(0, 0, 16, 400, "这是第一行文字"), line(0, 20, 16, 200, "第二行")},
         "这是第一行文字第二行"},
        {"gap of 13 px still wraps", {line(0, 0, 16, 400, full), line(0, 29, 16, 300, "over")}, full + " over"},
        {"gap of 14 px is a paragraph", {line(0, 0, 16, 400, full), line(0, 30, 16, 300, "over")},
         full + "\n\nover"},
        {"height 16 then 30 is a paragraph", {line(0, 0, 16, 400, full), line(0, 20, 30, 400, "Title")},
         full + "\n\nTitle"},
        {"short line ends its paragraph", {line(0, 0, 16, 200, "short one"), line(0, 20, 16, 400, full)},
         "short one\n\n" + full},
        {"unaligned line is a new line", {line(0, 0, 16, 400, full), line(40, 20, 16, 300, "indented")},
         full + "\nindented"},
        {"bullet after text", {line(0, 0, 16, 400, full), line(0, 20, 16, 400, "• item")}, full + "\n• item"},
        {"dash bullet after text", {line(0, 0, 16, 400, full), line(0, 20, 16, 400, "- item")}, full + "\n- item"},
        {"1. after text", {line(0, 0, 16, 400, full), line(0, 20, 16, 400, "1. item")}, full + "\n1. item"},
        {"2) after text", {line(0, 0, 16, 400, full), line(0, 20, 16, 400, "2) item")}, full + "\n2) item"},
        {"3、 after text", {line(0, 0, 16, 400, full), line(0, 20, 16, 400, "3、 item")}, full + "\n3、 item"},
        {"（4） after text", {line(0, 0, 16, 400, full), line(0, 20, 16, 400, "（4） item")},
         full + "\n（4） item"},
        {"(5) after text", {line(0, 0, 16, 400, full), line(0, 20, 16, 400, "(5) item")}, full + "\n(5) item"},
        {"3.14 counts as a marker", {line(0, 0, 16, 400, full), line(0, 20, 16, 400, "3.14 is pi")},
         full + "\n3.14 is pi"},
        {"line under a full item's text joins it", {marker_line(0, "•"), line(20, 20, 16, 300, "and goes on")},
         "• first item runs across the block and goes on"},
        {"line under the marker is a new line", {marker_line(0, "•"), line(0, 20, 16, 300, "and goes on")},
         "• first item runs across the block\nand goes on"},
        {"a second item", {marker_line(0, "1."), marker_line(20, "2.")},
         "1. first item runs across the block\n2. first item runs across the block"},
        {"the wrap of an item keeps the item going",
         {marker_line(0, "•"), line(20, 20, 16, 380, "continues across the whole"), line(20, 40, 16, 200, "end")},
         "• first item runs across the block continues across the whole end"},
        {"blank and zero-size words are dropped",
         {{OcrWord{" ", -100, 0, 50, 16}, OcrWord{"gone", 900, 0, 0, 16}, OcrWord{"gone", 900, 0, 30, 0},
           OcrWord{"real", 0, 0, 400, 16}},
          {OcrWord{"\xE3\x80\x80", -50, 20, 40, 16}, OcrWord{"next", 0, 20, 300, 16}}},
         "real next"},
        {"a line of blank words is skipped",
         {line(0, 0, 16, 400, full), {OcrWord{"", 0, 20, 300, 16}, OcrWord{"x", 0, 20, 0, 0}},
          line(0, 20, 16, 300, "over")},
         full + " over"},
        {"nothing left", {{OcrWord{" ", 0, 0, 10, 10}}, {}}, ""},
        {"no lines", {}, ""},
        {"a word with white space inside", {{OcrWord{"two  words\tin\xC2\xA0one", 0, 0, 100, 16}}},
         "two words in one"},
    };
    // Uses EXPECT, so one wrong case is reported by name and the rest of the table still runs.
    for (const auto& c : cases) EXPECT_EQ(c.want, layout_ocr_text(c.result)) << c.name;
}

TEST(LayoutOcrText, NeighboursSetTheBlockWidth) {
    // The second line is as wide as the first, but the third (same column) is wider: the first
    // line is no longer full, so its paragraph ends there.
    const OcrResult r = {line(0, 0, 16, 300, "one two three"), line(0, 20, 16, 300, "four five"),
                         line(0, 40, 16, 500, "six seven eight nine")};
    // Both 300 px lines fall short of the 500 px block, so a blank line follows each of them, not
    // just the first.
    EXPECT_EQ("one two three\n\nfour five\n\nsix seven eight nine", layout_ocr_text(r));
    // A wider line far below (beyond six line heights) does not count.
    const OcrResult far = {line(0, 0, 16, 300, "one two three"), line(0, 20, 16, 300, "four five"),
                           line(0, 200, 16, 500, "six seven eight nine")};
    // The first two lines now form a block 300 wide and both count as full, so they join. The
    // third starts at 200, which is 164 px below the second line's bottom at 36 and more than 6 x
    // 16 = 96.
    EXPECT_EQ("one two three four five\n\nsix seven eight nine", layout_ocr_text(far));
}

TEST(NextLineBox, BoxAndTextStart) {
    const OcrResult r = {
        {OcrWord{"", 0, 0, 0, 0}},
        {OcrWord{"•", 10, 5, 8, 12}, OcrWord{"item", 30, 3, 40, 16}},
        {OcrWord{"1.", 10, 30, 12, 14}},
        {OcrWord{"plain", 7, 50, 30, 10}, OcrWord{"line", 40, 52, 20, 12}},
    };
    std::size_t at = 0;
    auto a = next_line_box(r, at);
    ASSERT_TRUE(a);
    EXPECT_EQ(2u, at);
    EXPECT_EQ("• item", a->text);
    EXPECT_EQ(10, a->left);
    // The box encloses all the words: the top is the smaller of 5 and 3, the right edge is 30 + 40
    // = 70, and the bottom is the larger of 5 + 12 and 3 + 16.
    EXPECT_EQ(3, a->top);
    EXPECT_EQ(70, a->right);
    EXPECT_EQ(19, a->bottom);
    EXPECT_EQ(16, a->lineHeight);
    // The first word is a list marker, so the text starts at the left of the word after it.
    EXPECT_EQ(30, a->textStart);
    auto b = next_line_box(r, at);
    ASSERT_TRUE(b);
    EXPECT_EQ(10 + 14, b->textStart);  // one word: left + line height
    auto c = next_line_box(r, at);
    ASSERT_TRUE(c);
    // Without a marker the text starts at the line's own left edge.
    EXPECT_EQ(7, c->textStart);
    // The second word sets the bottom: 52 + 12 = 64, against 50 + 10 = 60 for the first.
    EXPECT_EQ(64, c->bottom);
    EXPECT_FALSE(next_line_box(r, at));
}

TEST(StartsWithListMarker, Table) {
    // Round and square bullets need no space after them, but "-" and "*" do, since they also begin
    // ordinary words. A number needs a following dot, closing parenthesis or "、", which is why
    // "3.14" counts and "12" does not. Parentheses may mix half and full width, but must be closed
    // and hold digits directly. White space in front is skipped, the ideographic space included,
    // and the Arabic-Indic digit is not taken as a number.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"• item", true},      {"●item", true},        {"▪ x", true},          {"◦ x", true},
        {"- item", true},      {"-item", false},       {"* item", true},       {"*item", false},
        {"– item", true},      {"— item", true},       {"1. item", true},      {"12) item", true},
        {"3、item", true},     {"4．item", true},      {"（4）item", true},    {"(5) item", true},
        {"(12）", true},       {"（7)", true},         {"(5", false},          {"()", false},
        {"(a)", false},        {"( 5)", false},        {"3.14", true},         {"12", false},
        {"1: x", false},       {"x 1.", false},        {" \t\xE3\x80\x80 2. x", true},
        {"", false},           {"Item", false},        {"١. x", false},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(want, starts_with_list_marker(text)) << text;
}

TEST(AppendOcrPiece, Table) {
    struct Case {
        std::string text, piece, want;
    };
    // A space goes between two pieces unless one side forbids it: closing punctuation takes none
    // before it, an opening bracket or quote takes none after it, and two CJK characters take none
    // between them. Latin beside CJK does get one. An empty side adds nothing, so no stray space
    // appears at either end.
    const std::vector<Case> cases = {
        {"Hello", ",", "Hello,"},     {"(", "x", "(x"},           {"中", "文", "中文"},
        {"。", "中", "。中"},         {"。", "A", "。 A"},        {"Hello", "world", "Hello world"},
        {"", "x", "x"},               {"x", "", "x"},             {"“", "quoted", "“quoted"},
        {"50", "%", "50%"},           {"한", "글", "한글"},       {"カ", "ナ", "カナ"},
        {"word", "中", "word 中"},    {"中", "word", "中 word"},  {"」", "は", "」は"},
        {"end", "）", "end）"},       {"（", "a", "（a"},         {"a", "「", "a 「"},
    };
    for (const auto& c : cases) {
        // append_ocr_piece changes its first argument in place, so it works on a copy and the
        // original stays available for the failure message.
        std::string t = c.text;
        append_ocr_piece(t, c.piece);
        EXPECT_EQ(c.want, t) << c.text << " + " << c.piece;
    }
}

TEST(OcrUpscaleFactor, Table) {
    struct Case {
        std::uint32_t w, h, max_dim;
        float median, want;
    };
    // The wanted factor falls with the word height: 3 at 12 px and below, 2 at 16 and 19, and 1
    // from 20 up. The longer side then limits it: 5000 px under a maximum of 10000 allows 2, and
    // 4000 px allows 2.5. At 20000 px the quotient would be 0.5, yet the answer is 1, so the
    // picture is not shrunk. Zero sizes, a zero maximum and heights of zero or less also give 1.
    const std::vector<Case> cases = {
        {1000, 500, 10000, 10, 3},   {1000, 500, 10000, 12, 3}, {1000, 500, 10000, 16, 2},
        {1000, 500, 10000, 19, 2},   {1000, 500, 10000, 20, 1}, {1000, 500, 10000, 40, 1},
        {1000, 500, 10000, 5, 3},    {5000, 300, 10000, 10, 2}, {300, 4000, 10000, 10, 2.5f},
        {9000, 100, 10000, 10, 1.1111112f}, {20000, 100, 10000, 10, 1}, {0, 500, 10000, 10, 1},
        {1000, 0, 10000, 10, 1},     {1000, 500, 10000, 0, 1},  {1000, 500, 10000, -3, 1},
        {1000, 500, 0, 10, 1},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(c.want, ocr_upscale_factor(c.w, c.h, c.max_dim, c.median))
            << c.w << "x" << c.h << " max " << c.max_dim << " median " << c.median;
}

TEST(MedianWordHeight, UpperMedianOfPositiveHeights) {
    // Only the height decides whether a word counts. The word of height 0 is left out, but the
    // empty word of height 40 takes part although it has no text and no width.
    const OcrResult r = {{OcrWord{"a", 0, 0, 5, 30}, OcrWord{"b", 0, 0, 5, 10}},
                         {OcrWord{"c", 0, 0, 5, 0}, OcrWord{"", 0, 0, 0, 40}, OcrWord{"d", 0, 0, 5, 20}}};
    EXPECT_EQ(30.0f, median_word_height(r));  // 10 20 30 40: index 2
    // The negative height is dropped before the median is taken, which leaves 20 alone. With no
    // positive height there is no median at all, as the two checks below expect.
    EXPECT_EQ(20.0f, median_word_height({{OcrWord{"a", 0, 0, 5, 20}}, {OcrWord{"b", 0, 0, 5, -1}}}));
    EXPECT_FALSE(median_word_height({{OcrWord{"a", 0, 0, 5, 0}}, {}}));
    EXPECT_FALSE(median_word_height({}));
}

// ---------------------------------------------------------------- bands

// Rows [from, to) painted `ink` over `width` pixels from column `x`.
struct Rows {
    // Rows run from `from` up to but not including `to`, so {10, 15} paints five rows.
    std::uint32_t from, to;
    std::uint8_t ink = 0;
    std::uint32_t x = 2, width = 10;
};

// Nothing here checks bounds: each stripe's rows and its x + width must fit inside the picture.
// The default stripe covers columns 2 to 11 and so needs a picture at least 12 wide.
RgbaImage striped(std::uint32_t w, std::uint32_t h, std::uint8_t background, const std::vector<Rows>& rows) {
    RgbaImage img = fakes::filled(w, h, background, background, background);
    for (const Rows& r : rows)
        for (std::uint32_t y = r.from; y < r.to; ++y)
            for (std::uint32_t x = r.x; x < r.x + r.width; ++x) {
                std::uint8_t* p = img.at(x, y);
                // Alpha is left as the filled background has it.
                p[0] = p[1] = p[2] = r.ink;
            }
    return img;
}

TEST(TextBands, Table) {
    struct Case {
        const char* name;
        RgbaImage picture;
        std::vector<TextBand> want;
    };
    // These small values make the cases countable by hand: a gap needs 2 x 2 = 4 blank rows to be
    // cut, a band needs two inked rows to stand alone, and a row is ink when it differs from the
    // background by more than 16.
    const BandRules rules{.margin = 2, .min_ink = 2, .tolerance = 16};
    const std::vector<TextBand> whole = {{0, 40}};
    // Bands cover the picture without holes or overlap, and cuts fall in the middle of a gap,
    // rounded down. Ink at 2..6 and 15..20 is cut at (6 + 15) / 2 = 10. The lone noise row at 16
    // is 6 rows from the band above and 13 from the one below, so it joins the upper, and the cut
    // falls at (17 + 30) / 2 = 23. Ink 238 differs from 250 by 12 and is blank, while 233 differs
    // by 17 and counts.
    const std::vector<Case> cases = {
        {"blank picture", striped(20, 40, 250, {}), whole},
        {"one band", striped(20, 40, 250, {{10, 15}}), whole},
        {"two bands, cut in the middle of the gap", striped(20, 40, 250, {{5, 10}, {20, 25}}), {{0, 15}, {15, 25}}},
        {"three bands", striped(20, 40, 250, {{2, 6}, {15, 20}, {30, 36}}), {{0, 10}, {10, 15}, {25, 15}}},
        {"gap under twice the margin", striped(20, 40, 250, {{5, 10}, {13, 18}}), whole},
        {"gap of twice the margin", striped(20, 40, 250, {{5, 10}, {14, 18}}), {{0, 12}, {12, 28}}},
        {"ink at both edges", striped(20, 40, 250, {{0, 4}, {36, 40}}), {{0, 20}, {20, 20}}},
        {"a noise row joins the nearer band above", striped(20, 40, 250, {{5, 10}, {16, 17}, {30, 35}}),
         {{0, 23}, {23, 17}}},
        {"a noise row joins the nearer band below", striped(20, 40, 250, {{5, 10}, {25, 26}, {30, 35}}),
         {{0, 17}, {17, 23}}},
        {"a line and a noise row are one band", striped(20, 40, 250, {{5, 10}, {30, 31}}), whole},
        {"faint rows within the tolerance are blank", striped(20, 40, 250, {{5, 10}, {15, 16, 238}, {20, 25}}),
         {{0, 15}, {15, 25}}},
        {"a row past the tolerance is ink", striped(20, 40, 250, {{5, 10}, {15, 16, 233}, {20, 25}}),
         {{0, 12}, {12, 28}}},
        {"one dark pixel at the row's end is ink",
         striped(20, 40, 250, {{5, 10}, {14, 18, 0, 19, 1}, {20, 25}}), {{0, 12}, {12, 28}}},
        {"light text on a dark background", striped(20, 40, 20, {{5, 10, 230}, {20, 25, 230}}),
         {{0, 15}, {15, 25}}},
        {"empty picture", RgbaImage{}, {{0, 0}}},
    };
    for (const auto& c : cases) {
        const auto got = text_bands(c.picture, rules);
        // The sizes must agree before the loop indexes both lists, so this one stops the test.
        ASSERT_EQ(c.want.size(), got.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(c.want[i].top, got[i].top) << c.name << " band " << i;
            EXPECT_EQ(c.want[i].height, got[i].height) << c.name << " band " << i;
        }
    }
}

// ---------------------------------------------------------------- recognize_text with fakes

std::vector<std::uint8_t> png_of(std::uint32_t w, std::uint32_t h) {
    RgbaImage img = fakes::filled(w, h, 250, 250, 250);
    for (std::uint32_t x = 0; x < w; x += 3) img.at(x, h / 2)[0] = 0;  // not uniform: a resize shows
    return encode_png(img, true).value();
}

// One line of 30 px words (tall enough that no upscale follows).
OcrResult said(const std::string& text, float h = 30) { return {line(0, 0, h, 600, text)}; }

class RecognizeText : public ::testing::Test {
protected:
    void SetUp() override {
        platform_ = fakes::install_fake_platform();
        // Tests that run a table install a fresh set of fake engines for each case as well, so
        // that recorded pictures and starts belong to that case alone.
        engines_ = fakes::install_fake_ocr_engines();
    }
    std::shared_ptr<fakes::FakePlatform> platform_;
    std::shared_ptr<fakes::FakeOcrEngines> engines_;
};

const std::string kLatin30 = "Invoice number total amount paid ok";  // 30 letters

TEST_F(RecognizeText, EnglishRereadOfLatinText) {
    struct Case {
        const char* name;
        std::string tag;
        OcrResult first;
        bool reread;
    };
    // The reread needs at least 24 Latin letters and no run of three CJK characters. "Invoice
    // number totalabcde" has 7 + 6 + 10 = 23 and stays as read. Two separate CJK characters raise
    // the need: 24 letters no longer suffice, 25 do. Tags are matched by case, so "ZH-CN" is not
    // taken for a Chinese engine.
    const std::vector<Case> cases = {
        {"ja engine, Latin text", "ja", said(kLatin30), true},
        {"zh engine, Latin text", "zh-Hans-CN", said(kLatin30), true},
        {"ko engine, Latin text", "ko", said(kLatin30), true},
        {"23 letters are too few", "ja", said("Invoice number totalabcde"), false},
        {"24 letters are enough", "ja", said("Invoice number totalabcdef"), true},
        {"a run of three CJK characters", "ja", said(kLatin30 + " 日本語 more letters here"), false},
        {"a line break continues a run",
         "ja",
         {line(0, 0, 30, 600, "Invoice number total amount received 日本"), line(0, 200, 30, 600, "語 paid today")},
         false},
        {"other characters end a run", "ja", said(kLatin30 + " 日x本x語 extra letters"), true},
        {"two CJK characters need more than 24 letters", "ja", said("abcdefghijkl mnopqrstuvwx 日 本"), false},
        {"two CJK characters and 25 letters", "ja", said("abcdefghijkl mnopqrstuvwxy 日 本"), true},
        {"upper-case tag", "ZH-CN", said(kLatin30), false},
        {"Spanish engine", "es-ES", said(kLatin30), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engines_ = fakes::install_fake_ocr_engines();
        platform_->languages = {"ja"};
        // The language data is always "jpn" while the reported tag varies, so the case shows that
        // the decision rests on the engine's tag and not on the name it was started by.
        engines_->add("jpn", c.tag, {c.first});
        engines_->add("eng", "en-US", {said("read in English")});
        auto r = recognize_text(png_of(40, 20));
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(c.reread ? "read in English" : layout_ocr_text(c.first), r.value());
        const auto eng = engines_->pictures("eng");
        ASSERT_EQ(c.reread ? 1u : 0u, eng.size());
        if (c.reread) {
            // The same picture the first engine had.
            const auto jpn = engines_->pictures("jpn");
            ASSERT_EQ(1u, jpn.size());
            // The words are 30 px high, so no enlargement follows and both engines must have
            // received the picture as decoded.
            EXPECT_TRUE(jpn[0].pixels == eng[0].pixels);
        }
    }
}

TEST_F(RecognizeText, EmptyOrFailedRereadKeepsTheFirstText) {
    const std::vector<std::pair<const char*, Res<OcrResult>>> rereads = {
        {"no lines", OcrResult{}},
        {"empty lines", OcrResult{{}, {}}},
        {"only blank words", OcrResult{{OcrWord{" ", 0, 0, 50, 30}, OcrWord{"x", 0, 0, 0, 30}}}},
        {"a failure", AppError::windows("no se pudo leer")},
    };
    for (const auto& [name, reread] : rereads) {
        SCOPED_TRACE(name);
        engines_ = fakes::install_fake_ocr_engines();
        platform_->languages = {"ja"};
        // Height 10 asks for a threefold enlargement. That adds one more reading after the failed
        // reread and shows which engine is still in use.
        engines_->add("jpn", "ja", {said(kLatin30, 10)});
        engines_->add("eng", "en-US", {reread});
        auto r = recognize_text(png_of(40, 20));
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(kLatin30, r.value());
        EXPECT_EQ(1u, engines_->pictures("eng").size());
        // The upscale that follows goes to the engine whose result was kept.
        EXPECT_EQ(2u, engines_->pictures("jpn").size());
    }
}

TEST_F(RecognizeText, EmptyOrFailedUpscaleKeepsTheFirstText) {
    struct Case {
        const char* name;
        Res<OcrResult> upscaled;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"no lines", OcrResult{}, "small text"},
        {"only blank words", OcrResult{{OcrWord{"\t", 0, 0, 50, 30}}, {OcrWord{"x", 0, 0, 10, 0}}}, "small text"},
        {"a failure", AppError::windows("no se pudo leer"), "small text"},
        {"real text replaces", said("sharper text"), "sharper text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engines_ = fakes::install_fake_ocr_engines();
        // The two results are given out in turn: the first to the plain reading with its 10 px
        // words, the second to the enlarged one.
        engines_->add("eng", "en-US", {said("small text", 10), c.upscaled});
        auto r = recognize_text(png_of(40, 20));
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(c.want, r.value());
        // The second reading takes place in every case; what varies is whether its text is kept.
        EXPECT_EQ(2u, engines_->pictures("eng").size());
    }
}

TEST_F(RecognizeText, UpscaleSizes) {
    struct Case {
        float median;
        std::uint32_t max_dim;
        std::uint32_t want_w, want_h;  // 0: no second reading
    };
    // The picture is 100 x 40. Median 10 wants a factor of 3, hence 300 x 120. A maximum of 200
    // allows 200 / 100 = 2, and 150 allows 1.5, hence 150 x 60.
    const std::vector<Case> cases = {
        {10, 10000, 300, 120}, {12, 10000, 300, 120}, {16, 10000, 200, 80}, {19, 10000, 200, 80},
        {20, 10000, 0, 0},     {10, 200, 200, 80},     {10, 110, 0, 0},      // 1.1 is below 1.2
        {10, 150, 150, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.median) + " max " + std::to_string(c.max_dim));
        engines_ = fakes::install_fake_ocr_engines();
        engines_->max_dimension = c.max_dim;
        engines_->add("eng", "en-US", {said("some text", c.median), said("larger text")});
        auto r = recognize_text(png_of(100, 40));
        ASSERT_TRUE(r) << r.error().display();
        const auto pics = engines_->pictures("eng");
        ASSERT_EQ(c.want_w ? 2u : 1u, pics.size());
        EXPECT_EQ(100u, pics[0].width);
        EXPECT_EQ(40u, pics[0].height);
        if (c.want_w) {
            EXPECT_EQ(c.want_w, pics[1].width);
            EXPECT_EQ(c.want_h, pics[1].height);
            // The enlarged picture must match this resampler byte for byte, starting from what the
            // first reading received, so a change of filter or source would show here.
            EXPECT_TRUE(pics[1].pixels == resize_catmull_rom(pics[0], c.want_w, c.want_h).pixels);
            EXPECT_EQ("larger text", r.value());
        } else {
            EXPECT_EQ("some text", r.value());
        }
    }
}

TEST_F(RecognizeText, RereadEngineReadsTheUpscale) {
    platform_->languages = {"zh_CN"};
    // Latin text at 30 px from a Chinese engine triggers the English reread, and its size alone
    // would call for no enlargement.
    engines_->add("chi_sim", "zh-Hans-CN", {said(kLatin30, 30)});
    // The reread reports 10 px words. The enlargement is decided from this kept result, and the
    // same engine reads it: 50 x 3 = 150 px wide.
    engines_->add("eng", "en-US", {said("small English", 10), said("English, larger")});
    auto r = recognize_text(png_of(50, 20));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ("English, larger", r.value());
    EXPECT_EQ(1u, engines_->pictures("chi_sim").size());
    const auto eng = engines_->pictures("eng");
    ASSERT_EQ(2u, eng.size());
    EXPECT_EQ(150u, eng[1].width);
}

TEST_F(RecognizeText, LanguageChoice) {
    struct Case {
        const char* name;
        std::vector<std::string> languages;
        std::set<std::string> installed;
        std::string reader;                // whose reading comes back; empty: the message
        std::vector<std::string> started;  // starts asked for, in order
    };
    const std::set<std::string> all = {"eng", "spa", "chi_sim", "chi_tra", "jpn", "kor"};
    // Preferences are tried in order. Languages without a mapping are skipped without a start, a
    // mapped one that cannot start gives way to the next, and English comes last. Simplified
    // Chinese does not stand in for missing traditional data. With "fr" wanted and only "spa"
    // installed the answer is the message, since Spanish was not asked for.
    const std::vector<Case> cases = {
        {"LANGUAGE fr:es", {"fr", "es"}, all, "spa", {"spa"}},
        {"es_MX.UTF-8", {"es_MX.UTF-8"}, all, "spa", {"spa"}},
        {"zh_CN", {"zh_CN.UTF-8"}, all, "chi_sim", {"chi_sim"}},
        {"zh_TW", {"zh_TW.UTF-8"}, all, "chi_tra", {"chi_tra"}},
        {"zh_HK", {"zh_HK"}, all, "chi_tra", {"chi_tra"}},
        {"zh-Hant", {"zh-Hant"}, all, "chi_tra", {"chi_tra"}},
        {"zh-Hant-MO", {"zh-Hant-MO"}, all, "chi_tra", {"chi_tra"}},
        {"zh_TW without chi_tra, then es", {"zh_TW", "es"}, {"eng", "spa", "chi_sim"}, "spa", {"chi_tra", "spa"}},
        {"zh_TW without chi_tra", {"zh_TW"}, {"eng", "chi_sim"}, "eng", {"chi_tra", "eng"}},
        {"ja then ko, no jpn", {"ja_JP.UTF-8", "ko_KR.UTF-8"}, {"eng", "kor"}, "kor", {"jpn", "kor"}},
        {"en_GB", {"en_GB.UTF-8"}, all, "eng", {"eng"}},
        {"C (no languages)", {}, all, "eng", {"eng"}},
        {"unmapped languages", {"fr_FR.UTF-8", "de"}, all, "eng", {"eng"}},
        {"es not installed", {"es"}, {"eng"}, "eng", {"spa", "eng"}},
        {"no eng data", {"fr"}, {"spa"}, "", {"eng"}},
        {"nothing installed", {"es"}, {}, "", {"spa", "eng"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engines_ = fakes::install_fake_ocr_engines();
        platform_->languages = c.languages;
        // Each engine answers with its own data name, so the returned text tells which one read
        // the picture.
        for (const auto& l : c.installed) engines_->add(l, "xx", {said(l)});
        auto r = recognize_text(png_of(30, 10));
        if (c.reader.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(AppError::Kind::Msg, r.error().kind);
            EXPECT_EQ(kNoOcrLanguage, r.error().display());
            EXPECT_EQ("Windows no tiene ningún idioma con lector de texto instalado. Se añade en Configuración → "
                      "Hora e idioma → Idioma, en «Opciones» de tu idioma.",
                      r.error().detail);
        } else {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(c.reader, r.value());
        }
        // Failed starts are listed too, so this checks the order of the attempts and not just the
        // final choice.
        EXPECT_EQ(c.started, engines_->started());
    }
}

TEST_F(RecognizeText, FirstReadingFailuresAreAnswered) {
    // Unlike a failed reread or enlargement, a failure here has no earlier text to fall back on,
    // so the error itself is the answer, with its kind and detail unchanged.
    engines_->add("eng", "en-US", {AppError::windows("no se pudo reconocer")});
    auto r = recognize_text(png_of(30, 10));
    ASSERT_FALSE(r);
    EXPECT_EQ(AppError::Kind::Windows, r.error().kind);
    EXPECT_EQ("no se pudo reconocer", r.error().detail);

    // Bytes that are no picture: decode's own detail after "error de Windows: ".
    const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    auto d = recognize_text(junk);
    ASSERT_FALSE(d);
    EXPECT_EQ(AppError::Kind::Windows, d.error().kind);
    // Decoding the same bytes directly supplies the expected detail, so the test does not depend
    // on the decoder's wording.
    const auto decoded = decode_image(junk, kPictureLimit);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().detail, d.error().detail);
    EXPECT_EQ("error de Windows: " + decoded.error().detail, d.error().display());
}

// A picture past the recogniser's largest side is refused from its header, before its pixels
// exist, and answers as any picture that does not decode; one at that side is read. Both ways in
// (the whole reading and one engine's lines) keep to the limit of the engines in force.
TEST_F(RecognizeText, PicturesPastTheRecognisersSideAreRefusedUnread) {
    const auto jpeg_of = [](std::uint32_t w, std::uint32_t h) {
        return encode_jpeg(fakes::filled(w, h, 250, 250, 250), 90).value();
    };
    struct Case {
        const char* name;
        std::uint32_t max_dimension;
        std::vector<std::uint8_t> bytes;
        bool read;
    };
    // Each side is checked by itself: 1 x 41 has few pixels but is still refused under a limit of
    // 40. The two claiming pictures are tiny files whose headers announce a huge size, so a
    // refusal has to come before any pixel buffer is made.
    const std::vector<Case> cases = {
        {"PNG at the side", 40, png_of(40, 40), true},
        {"PNG one column past", 40, png_of(41, 40), false},
        {"PNG one row past", 40, png_of(1, 41), false},
        {"JPEG at the side", 40, jpeg_of(40, 40), true},
        {"JPEG one column past", 40, jpeg_of(41, 1), false},
        {"a PNG of 68 bytes claiming 32767 x 32767", 10000, fakes::png_claiming(32767, 32767), false},
        {"a JPEG claiming 32767 x 32767", 10000, fakes::jpeg_claiming(32767, 32767), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engines_ = fakes::install_fake_ocr_engines();
        engines_->max_dimension = c.max_dimension;
        engines_->add("eng", "en-US", {said("read")});
        auto engine = english_ocr_engine();
        ASSERT_TRUE(engine);
        auto text = recognize_text(c.bytes);
        auto lines = recognize_lines(c.bytes, *engine.value());
        // An accepted picture is read once by recognize_text and once by recognize_lines; 30 px
        // words cause no third reading. A refused one must not reach an engine by either way.
        EXPECT_EQ(engines_->pictures("eng").size(), c.read ? 2u : 0u);
        if (c.read) {
            ASSERT_TRUE(text) << text.error().display();
            EXPECT_EQ(text.value(), "read");
            EXPECT_TRUE(lines);
            continue;
        }
        ASSERT_FALSE(text);
        ASSERT_FALSE(lines);
        for (const auto* r : {&text.error(), &lines.error()}) {
            EXPECT_EQ(r->kind, AppError::Kind::Windows);
            EXPECT_EQ(r->detail, kUnsupportedImageSize);
        }
    }
}

TEST_F(RecognizeText, RecognizeLinesDecodesJpegToo) {
    // Works on the lines directly, so one reading at the picture's own 24 x 16 size is expected,
    // without a reread or an enlargement.
    engines_->add("eng", "en-US", {said("jpeg")});
    auto engine = english_ocr_engine();
    ASSERT_TRUE(engine);
    const auto jpeg = encode_jpeg(fakes::filled(24, 16, 0, 0, 0), 90);
    ASSERT_TRUE(jpeg);
    auto r = recognize_lines(jpeg.value(), *engine.value());
    ASSERT_TRUE(r) << r.error().display();
    const auto pics = engines_->pictures("eng");
    ASSERT_EQ(1u, pics.size());
    EXPECT_EQ(24u, pics[0].width);
    EXPECT_EQ(16u, pics[0].height);
}

// Dark bars on white, read by a recogniser that reports each bar as a one-word line where it finds
// it, named by its width to the nearest ten ("w30"); a bar whose name is in `failing` fails the
// reading with its name.
Res<OcrResult> read_bars(const RgbaImage& picture, const std::set<std::string>& failing = {}) {
    OcrResult out;
    // Enlarging leaves grey edges around a bar. The half-way threshold settles them as dark or
    // light, which can move a measured edge by a pixel or so.
    const auto dark = [&](std::uint32_t x, std::uint32_t y) { return picture.at(x, y)[0] < 128; };
    // The loop head does not advance y. A blank row adds 1, and a bar jumps to the row after its
    // end, which always moves on because the bar's first row is dark at `left`.
    for (std::uint32_t y = 0; y < picture.height;) {
        // The number of dark pixels in the bar's first row serves as its width, so a row may hold
        // only one unbroken bar.
        std::uint32_t left = picture.width, count = 0;
        for (std::uint32_t x = 0; x < picture.width; ++x)
            if (dark(x, y)) left = std::min(left, x), ++count;
        if (count == 0) {
            ++y;
            continue;
        }
        std::uint32_t bottom = y;
        while (bottom < picture.height && dark(left, bottom)) ++bottom;
        // Integer arithmetic rounds to the nearest ten: a count of 178 gives (178 + 5) / 10 * 10 =
        // 180. A blurred edge after enlarging therefore does not change the bar's name.
        const std::string name = "w" + std::to_string((count + 5) / 10 * 10);
        // Bars are met from top to bottom, so within one picture the uppermost failing bar gives
        // the error.
        if (failing.count(name)) return AppError::windows("fallo " + name);
        out.push_back({OcrWord{name, static_cast<float>(left), static_cast<float>(y), static_cast<float>(count),
                               static_cast<float>(bottom - y)}});
        y = bottom;
    }
    return out;
}

std::string dump(const OcrResult& r) {
    std::ostringstream out;
    for (const auto& l : r) {
        // Positions and sizes are part of the text, so comparing two dumps checks the frame of the
        // words as well as their names and order.
        for (const auto& w : l) out << w.text << "@" << w.x << "," << w.y << "," << w.width << "x" << w.height << " ";
        out << "\n";
    }
    return out.str();
}

// Three bars of 10 rows, 30 rows apart: three bands under the default rules.
RgbaImage three_bars() { return striped(200, 120, 255, {{10, 20, 0, 5, 30}, {50, 60, 0, 5, 60}, {90, 100, 0, 5, 90}}); }

TEST_F(RecognizeText, BandsAreReadApartAndJoinedInThePicturesFrame) {
    const RgbaImage picture = three_bars();
    const auto bands = text_bands(picture);
    // The blank stretches 20..50 and 60..90 are cut in their middles, at 35 and 75, which gives
    // bands 35, 40 and 45 rows high.
    ASSERT_EQ(3u, bands.size());
    engines_->add_reader("eng", "en-US", [](const RgbaImage& p) { return read_bars(p); });
    auto engine = english_ocr_engine();
    ASSERT_TRUE(engine);
    auto banded = recognize_bands(picture, bands, *engine.value(), "eng");
    ASSERT_TRUE(banded) << banded.error().display();
    // The second bar lies at row 50 - 35 = 15 of its own band and must come back at 50. Reading
    // the whole picture at once gives the expected frame and order.
    EXPECT_EQ(dump(read_bars(picture).value()), dump(banded.value()));

    // Each band was read on its own, and no engine served two threads.
    const auto pictures = engines_->pictures("eng");
    ASSERT_EQ(3u, pictures.size());
    // Bands may be read side by side and so be recorded in varying order. A multiset compares
    // their heights without regard to it.
    std::multiset<std::uint32_t> heights;
    for (const auto& p : pictures) heights.insert(p.height);
    std::multiset<std::uint32_t> want;
    for (const auto& b : bands) want.insert(b.height);
    EXPECT_EQ(want, heights);
    std::map<const platform::OcrEngine*, std::thread::id> thread_of;
    for (const auto& r : engines_->all_readings())
        EXPECT_EQ(r.thread, thread_of.emplace(r.engine, r.thread).first->second);
    for (const auto& l : engines_->started()) EXPECT_EQ("eng", l);
}

TEST_F(RecognizeText, TheTopmostFailingBandFailsTheReading) {
    // Where several bars fail, the one highest in the picture must be named, even when a lower
    // band reports its failure earlier.
    const std::vector<std::pair<std::set<std::string>, std::string>> cases = {
        {{"w60", "w90"}, "fallo w60"},
        {{"w90"}, "fallo w90"},
        {{"w30", "w90"}, "fallo w30"},
        {{"w30", "w60"}, "fallo w30"},
    };
    const auto png = encode_png(three_bars(), true).value();
    for (const auto& [failing, want] : cases) {
        SCOPED_TRACE(want);
        engines_ = fakes::install_fake_ocr_engines();
        // The top band answers only once a lower one has been read (when another reader is
        // there to read it), so a lower band's failure comes first in time.
        struct Gate {
            std::mutex mu;
            std::condition_variable cv;
            bool lower_read = false;
        };
        // Shared ownership lets the reader hold the gate too: the fake engines keep the reader in
        // engines_ after this loop body's own variables are gone.
        auto gate = std::make_shared<Gate>();
        engines_->add_reader("eng", "en-US", [failing, gate](const RgbaImage& p) {
            auto r = read_bars(p, failing);
            std::unique_lock l(gate->mu);
            // The top band is known by its content, since a reader is not told which band it has:
            // either its first word is w30, or its failure names w30.
            const bool top = r ? !r.value().empty() && r.value()[0][0].text == "w30" : r.error().detail == "fallo w30";
            if (top) {
                // The wait has a limit because a single reader may have the top band first, with
                // nobody left to open the gate. Once open, the gate stays open, so the later
                // recognize_text call does not wait.
                gate->cv.wait_for(l, std::chrono::milliseconds(500), [&] { return gate->lower_read; });
            } else {
                gate->lower_read = true;
                gate->cv.notify_all();
            }
            return r;
        });
        auto engine = english_ocr_engine();
        ASSERT_TRUE(engine);
        auto banded = recognize_bands(three_bars(), text_bands(three_bars()), *engine.value(), "eng");
        ASSERT_FALSE(banded);
        EXPECT_EQ(AppError::Kind::Windows, banded.error().kind);
        EXPECT_EQ(want, banded.error().detail);
        // As the first reading of recognize_text, the answer.
        auto text = recognize_text(png);
        ASSERT_FALSE(text);
        EXPECT_EQ(AppError::Kind::Windows, text.error().kind);
        EXPECT_EQ(want, text.error().detail);
    }
}

TEST_F(RecognizeText, UpscaledReadingInBands) {
    // Bars 10 rows high: read again three times larger, where they are 30 rows high and three
    // times wider. A failing band there leaves the first reading's text.
    const auto png = encode_png(three_bars(), true).value();
    // The first reading names the bars w30, w60 and w90 with 10 px heights, which asks for a
    // factor of 3. The enlarged bars are then 90, 180 and 270 wide. When w270 fails, the whole
    // enlarged reading is dropped, including the two bands that succeeded.
    const std::vector<std::pair<std::set<std::string>, std::string>> cases = {
        {{}, "w90\n\nw180\n\nw270"},
        {{"w270"}, "w30\n\nw60\n\nw90"},
    };
    for (const auto& [failing, want] : cases) {
        SCOPED_TRACE(want);
        engines_ = fakes::install_fake_ocr_engines();
        platform_->languages = {"es"};
        engines_->add_reader("spa", "es-ES", [failing](const RgbaImage& p) {
            // The original is 200 px wide and the enlargement 600, so the failure is armed only
            // for the second reading.
            return read_bars(p, p.width > 200 ? failing : std::set<std::string>{});
        });
        auto text = recognize_text(png);
        ASSERT_TRUE(text) << text.error().display();
        EXPECT_EQ(want, text.value());
        // The larger bands are the whole enlargement's rows, cut where the first reading was.
        const RgbaImage whole = resize_catmull_rom(three_bars(), 600, 360);
        std::multiset<std::vector<std::uint8_t>> want, got;
        // The bands are found in the original and scaled by 3: tops 0, 35 and 75 become 0, 105 and
        // 225, and the heights 105, 120 and 135 add up to the 360 rows.
        for (const auto& b : text_bands(three_bars())) {
            // Four bytes per pixel times 600 pixels make one row, so top * stride is the byte
            // offset of the band's first row.
            const std::size_t stride = 600 * 4, top = b.top * 3;
            want.insert(std::vector<std::uint8_t>(whole.pixels.begin() + static_cast<std::ptrdiff_t>(top * stride),
                                                  whole.pixels.begin() + static_cast<std::ptrdiff_t>((top + b.height * 3) * stride)));
        }
        for (const auto& p : engines_->pictures("spa"))
            if (p.width == 600) got.insert(p.pixels);
        // Three enlarged readings are expected in the failing case too.
        EXPECT_EQ(3u, got.size());
        EXPECT_TRUE(want == got);
        // More engines for the bands are of the reading's own language.
        for (const auto& l : engines_->started()) EXPECT_EQ("spa", l);
    }
}

// ---------------------------------------------------------------- the real recogniser

struct Placed {
    std::string text;
    int x, y;
};

// Black text in the Sans family at `px` pixels on white, as a fast PNG.
std::vector<std::uint8_t> render(int w, int h, int px, const std::vector<Placed>& texts) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    // An absolute size is in device units times PANGO_SCALE, so the text height does not change
    // with the screen's resolution setting.
    pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    // The layout keeps its own copy of the description, so it can be freed at once.
    pango_font_description_free(font);
    for (const auto& t : texts) {
        pango_layout_set_text(layout, t.text.c_str(), -1);
        cairo_move_to(cr, t.x, t.y);
        pango_cairo_show_layout(cr, layout);
    }
    g_object_unref(layout);
    // Cairo may hold back drawing; flushing makes the surface's memory complete before its pixels
    // are copied.
    cairo_surface_flush(surface);
    RgbaImage img = fakes::rgba_of_surface(surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return encode_png(img, true).value();
}

using fakes::edit_distance;

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Each expected word is read, in order, with at most one wrong character.
void expect_words(const std::vector<std::string>& want, const std::string& got) {
    const auto words = words_of(got);
    // This ASSERT leaves only expect_words and not the calling test, but it keeps the loop below
    // from indexing past the shorter list.
    ASSERT_EQ(want.size(), words.size()) << got;
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_LE(edit_distance(want[i], words[i]), 1u) << got;
}

class RecognizeWithTesseract : public ::testing::Test {
protected:
    void SetUp() override {
        platform_ = fakes::install_fake_platform();
        // The engines are installed for the whole process, so the real ones stay in force until
        // TearDown puts fakes back. Otherwise later tests would run on Tesseract.
        platform::install_ocr_engines(platform::make_tesseract_engines());
    }
    void TearDown() override { fakes::install_fake_ocr_engines(); }
    std::shared_ptr<fakes::FakePlatform> platform_;
};

TEST_F(RecognizeWithTesseract, ReadsSmallAndLargeText) {
    const std::vector<std::string> want = {"Invoice", "12345", "total", "678.90"};
    // Letters of a 12 px font are lower than 20 px, so that size exercises the enlarged reading as
    // well.
    for (const int px : {12, 30}) {
        SCOPED_TRACE(px);
        const auto png = render(px * 22, px * 3, px, {{"Invoice 12345 total 678.90", px, px}});
        auto r = recognize_text(png);
        ASSERT_TRUE(r) << r.error().display();
        expect_words(want, r.value());
    }
}

TEST_F(RecognizeWithTesseract, BlankAndTinyPicturesHaveNoText) {
    // Finding no text is a success with an empty string, not an error. The 8 x 8 and 200 x 6
    // pictures check that this also holds for sizes too small for a line of ordinary text.
    for (const auto& [w, h] : {std::pair{400, 200}, std::pair{8, 8}, std::pair{200, 6}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        auto r = recognize_text(encode_png(fakes::filled(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                                         255, 255, 255),
                                           true)
                                    .value());
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ("", r.value());
    }
}

// Two narrow columns of ordinary sentences with a wide gutter.
const std::vector<std::string> kLeftColumn = {"Coffee beans grow", "on small trees in", "warm hills."};
const std::vector<std::string> kRightColumn = {"Rivers carry the", "rain down to the", "open sea."};

std::vector<std::uint8_t> two_columns() {
    // The columns start at x 20 and x 420 and share the same rows, so a reader that ignored the
    // gutter would run matching left and right lines together.
    std::vector<Placed> texts;
    for (std::size_t i = 0; i < 3; ++i) {
        texts.push_back({kLeftColumn[i], 20, 20 + static_cast<int>(i) * 30});
        texts.push_back({kRightColumn[i], 420, 20 + static_cast<int>(i) * 30});
    }
    return render(700, 130, 20, texts);
}

TEST_F(RecognizeWithTesseract, TwoColumnsStayApart) {
    const auto& left = kLeftColumn;
    const auto& right = kRightColumn;
    auto r = recognize_text(two_columns());
    ASSERT_TRUE(r) << r.error().display();
    // The two columns have no word in common, so a word found in one set identifies its column. A
    // misread word is in neither set and counts for nothing.
    std::set<std::string> left_words, right_words;
    for (const auto& l : left)
        for (const auto& w : words_of(l)) left_words.insert(w);
    for (const auto& l : right)
        for (const auto& w : words_of(l)) right_words.insert(w);
    // No output line mixes the columns, and both columns were read.
    std::istringstream in(r.value());
    int lines_left = 0, lines_right = 0;
    for (std::string l; std::getline(in, l);) {
        bool has_left = false, has_right = false;
        for (const auto& w : words_of(l)) {
            has_left |= left_words.count(w) > 0;
            has_right |= right_words.count(w) > 0;
        }
        EXPECT_FALSE(has_left && has_right) << r.value();
        lines_left += has_left;
        lines_right += has_right;
    }
    // Without these two checks an empty reading, or one that lost a column, would pass, since it
    // mixes nothing.
    EXPECT_GT(lines_left, 0) << r.value();
    EXPECT_GT(lines_right, 0) << r.value();
}

TEST_F(RecognizeWithTesseract, BandsReadAsTheWholePicture) {
    std::vector<Placed> paragraphs, columns;
    const std::vector<std::string> sentences = {
        "The quarterly report lists every invoice with its total.",
        "Shipping costs rose by 4.5 percent while returns fell.",
        "Please check column B against the ledger before Friday.",
        "Meeting notes: budget approved, new office opens in May.",
    };
    // Rows of 14 px text 35 px apart leave blank strips wide enough to cut, and six rows drawn
    // from four sentences make the first two appear twice.
    for (int i = 0; i < 6; ++i) paragraphs.push_back({sentences[static_cast<std::size_t>(i % 4)], 20, 16 + i * 35});
    columns.push_back({"Two columns", 20, 12});
    for (std::size_t i = 0; i < 3; ++i) {
        // Left and right lines share their y, so the blank strips between rows run across the full
        // width and the page can be cut despite its two columns.
        columns.push_back({kLeftColumn[i], 20, 60 + static_cast<int>(i) * 40});
        columns.push_back({kRightColumn[i], 420, 60 + static_cast<int>(i) * 40});
    }
    columns.push_back({"Picked by hand", 20, 180});
    columns.push_back({"Tides turn twice", 420, 180});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> png;
        bool split;
    };
    const std::vector<Case> cases = {
        {"one line of 12 px", render(12 * 22, 36, 12, {{"Invoice 12345 total 678.90", 12, 12}}), false},
        {"one line of 30 px", render(30 * 22, 90, 30, {{"Invoice 12345 total 678.90", 30, 30}}), false},
        {"two columns, lines close together", two_columns(), false},
        {"paragraphs of 14 px text", render(560, 230, 14, paragraphs), true},
        {"a two-column page", render(700, 230, 16, columns), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto picture = decode_image(c.png, kPictureLimit);
        ASSERT_TRUE(picture);
        // Confirms that the case does, or does not, split as labelled. If a split page stopped
        // splitting, the comparison below would set the whole picture against itself and prove
        // nothing.
        EXPECT_EQ(c.split, text_bands(picture.value()).size() > 1);
        auto banded = recognize_text(c.png);
        auto whole = recognize_text(c.png, OcrSplit::Whole);
        ASSERT_TRUE(banded) << banded.error().display();
        ASSERT_TRUE(whole) << whole.error().display();
        // Two empty readings would be equal, so at least some text is required first.
        EXPECT_FALSE(whole.value().empty());
        EXPECT_EQ(whole.value(), banded.value());
    }
}

}  // namespace
}  // namespace glimmora
