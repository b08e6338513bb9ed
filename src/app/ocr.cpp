/*
 * Reads text from an encoded picture and lays it out as plain text. recognize_text drives the
 * whole: it picks an engine, decodes once, reads, and may read again in English or from an
 * enlarged copy before the last result goes to layout_ocr_text. The layout draws cleaned lines
 * from next_line_box and decides from their geometry whether neighbours are joined or separated.
 * Both stages build text with append_ocr_piece, which chooses the spacing from the characters that
 * meet, so the byte-level UTF-8 helpers at the top underlie all the text handling.
 */
#include "app/ocr.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "encode/escalar.h"
#include "encode/jpeg.h"
#include "encode/saturar.h"
#include "platform/platform.h"
#include "util/text.h"

namespace glimmora {

namespace {

using platform::OcrEngine;
using platform::OcrResult;

// ---- characters ----

// A code point and the bytes it took. Bytes that are not UTF-8 stand for themselves, one each.
struct Char {
    char32_t cp;
    std::size_t len;
};

// Needs i < s.size(). The lead byte gives the length, and a sequence that is cut short or lacks a
// continuation byte falls back to one raw byte, so a loop adding len moves on even through
// malformed text.
Char decode_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len <= 1 || i + len > s.size()) return {b0, 1};
    // The mask keeps the payload bits of the lead byte, and each further byte adds six. E3 81 82
    // starts as 3, becomes 0xC1, then 0x3042.
    char32_t cp = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {b0, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, len};
}

std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const Char c = decode_at(s, i);
        out.push_back(c.cp);
        i += c.len;
    }
    return out;
}

char32_t first_char(std::string_view s) { return decode_at(s, 0).cp; }

// Needs a non-empty string. Steps back over at most three continuation bytes to a possible lead
// byte; if the character decoded there does not end exactly at the end of the string, the last
// byte stands for itself.
char32_t last_char(std::string_view s) {
    std::size_t i = s.size() - 1;
    for (std::size_t back = 0; back < 3 && i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; ++back) --i;
    const Char c = decode_at(s, i);
    return i + c.len == s.size() ? c.cp : static_cast<unsigned char>(s.back());
}

// Kana, ideographs and Hangul syllables. CJK punctuation such as 。 lies outside these ranges,
// which is why the spacing rules need kCjkClosers as well.
bool is_cjk(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x20000 && c <= 0x323AF) || (c >= 0xAC00 && c <= 0xD7AF);
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool one_of(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

constexpr std::u32string_view kNoSpaceBefore = U"，。！？；：、）》】」』,.!?;:%)]}";
constexpr std::u32string_view kNoSpaceAfter = U"（《【「『([{“";
constexpr std::u32string_view kCjkClosers = U"，。！？；：、）》】」』";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// ---- engine choice ----

// The Tesseract language for one of the user's languages ("es_MX.UTF-8", "zh-Hant", "fr").
std::optional<std::string> tesseract_language(std::string_view entry) {
    // Cuts off the encoding and modifier first: "es_MX.UTF-8" becomes "es_MX", then the parts "es"
    // and "mx", which give "spa".
    entry = entry.substr(0, entry.find_first_of(".@"));
    std::vector<std::string> parts;
    std::string part;
    for (char c : entry) {
        if (c == '_' || c == '-') {
            parts.push_back(std::move(part));
            part.clear();
        } else {
            part.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
    }
    // The last part is pushed even when empty, so parts.front() below exists for an empty entry
    // too.
    parts.push_back(std::move(part));
    const std::string& lang = parts.front();
    if (lang == "en") return "eng";
    if (lang == "es") return "spa";
    if (lang == "ja") return "jpn";
    if (lang == "ko") return "kor";
    if (lang == "zh") {
        // The script or region may stand in any later part, so "zh-Hant" and "zh_Hant_TW" both
        // give "chi_tra", while a bare "zh" gives "chi_sim".
        const bool traditional = std::any_of(parts.begin() + 1, parts.end(), [](const std::string& p) {
            return p == "tw" || p == "hk" || p == "hant";
        });
        return traditional ? "chi_tra" : "chi_sim";
    }
    return std::nullopt;
}

// Follows the user's own order and passes over languages with no mapping as well as those whose
// engine does not start. Null leaves the fallback to the caller.
std::shared_ptr<OcrEngine> user_profile_ocr_engine() {
    for (const std::string& entry : platform::current().user_languages()) {
        const auto lang = tesseract_language(entry);
        if (!lang) continue;
        if (auto engine = platform::ocr_engines().start(*lang)) return engine;
    }
    return nullptr;
}

// ---- recognition steps ----

// A picture larger than the recogniser takes is refused from its header, before it costs memory.
Res<RgbaImage> decode_for_ocr(const std::vector<std::uint8_t>& bytes) {
    const std::uint32_t side = platform::ocr_engines().max_image_dimension();
    // The side is widened before multiplying, so the pixel limit is computed in 64 bits and cannot
    // overflow.
    auto picture = decode_image(bytes, PixelLimit{side, std::uint64_t{side} * side});
    if (!picture) return AppError::windows(picture.error().detail);
    return std::move(picture).value();
}

bool has_line_box(const OcrResult& result) {
    std::size_t line = 0;
    return next_line_box(result, line).has_value();
}

// Latin text read by a Chinese, Japanese or Korean engine comes out with plenty of ASCII letters,
// hardly any CJK characters and no run of three of them.
bool looks_latin(std::string_view text) {
    std::size_t latin = 0, cjk = 0, run = 0, longest = 0;
    for (char32_t c : code_points(text)) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ++latin;
        if (is_cjk(c)) {
            ++cjk;
            longest = std::max(longest, ++run);
        } else if (!is_white_space(c)) {
            // White space leaves a run intact, so CJK characters the engine set apart with spaces
            // still count as consecutive; other characters end it.
            run = 0;
        }
    }
    // With 24 Latin letters one CJK character still passes (12 < 24), but two do not (24 < 24
    // fails).
    return latin >= 24 && cjk * 12 < latin && longest < 3;
}

bool reads_cjk(const std::string& tag) {
    return starts_with(tag, "zh") || starts_with(tag, "ja") || starts_with(tag, "ko");
}

}  // namespace

// The index moves on before a line is examined, so repeated calls with the same variable visit
// every line once and then return none.
std::optional<LineBox> next_line_box(const OcrResult& result, std::size_t& line) {
    while (line < result.size()) {
        const auto& words = result[line++];
        std::vector<const OcrWord*> kept;
        for (const OcrWord& w : words)
            if (!trim_white_space(w.text).empty() && w.width > 0 && w.height > 0) kept.push_back(&w);
        if (kept.empty()) continue;

        LineBox box;
        for (const OcrWord* w : kept) {
            std::string word;
            std::size_t start = 0;
            const std::string_view t = w->text;
            // The loop runs one step past the end, where a made-up space flushes the last piece.
            // Splitting inside a word lets append_ocr_piece also settle spaces the engine put
            // between CJK characters.
            for (std::size_t i = 0; i <= t.size();) {
                const Char c = i < t.size() ? decode_at(t, i) : Char{U' ', 0};
                if (i == t.size() || is_white_space(c.cp)) {
                    append_ocr_piece(word, t.substr(start, i - start));
                    if (i == t.size()) break;
                    start = i + c.len;
                }
                i += c.len;
            }
            append_ocr_piece(box.text, word);
        }
        // The edges start from a real word, not from the zero defaults, which would stretch the
        // box to the picture's origin.
        box.left = box.right = kept.front()->x;
        box.top = box.bottom = kept.front()->y;
        for (const OcrWord* w : kept) {
            box.left = std::min(box.left, w->x);
            box.top = std::min(box.top, w->y);
            box.right = std::max(box.right, w->x + w->width);
            box.bottom = std::max(box.bottom, w->y + w->height);
            box.lineHeight = std::max(box.lineHeight, w->height);
        }
        // With a marker the text is taken to start at the second word. When the engine gave marker
        // and text as a single word, one line height past the left edge serves as an estimate.
        if (starts_with_list_marker(box.text))
            box.textStart = kept.size() > 1 ? kept[1]->x : box.left + box.lineHeight;
        else
            box.textStart = kept.front()->x;
        return box;
    }
    return std::nullopt;
}

// Dashes and asterisks count only with a space after them, so "-5" is no marker, whereas "•" needs
// none. Numbers need a closing sign, as in "12)", or brackets around them; full-width and ASCII
// brackets may be mixed.
bool starts_with_list_marker(std::string_view text) {
    while (!text.empty()) {
        const Char c = decode_at(text, 0);
        if (!is_white_space(c.cp)) break;
        text.remove_prefix(c.len);
    }
    for (std::string_view bullet : {"•", "●", "▪", "◦", "- ", "* ", "– ", "— "})
        if (starts_with(text, bullet)) return true;

    std::size_t digits = 0;
    while (digits < text.size() && is_ascii_digit(text[digits])) ++digits;
    if (digits > 0) {
        const std::string_view rest = text.substr(digits);
        for (std::string_view suffix : {".", ")", "、", "．"})
            if (starts_with(rest, suffix)) return true;
        return false;
    }

    std::string_view rest;
    if (starts_with(text, "（"))
        rest = text.substr(std::string_view("（").size());
    else if (starts_with(text, "("))
        rest = text.substr(1);
    else
        return false;
    digits = 0;
    while (digits < rest.size() && is_ascii_digit(rest[digits])) ++digits;
    if (digits == 0) return false;
    rest.remove_prefix(digits);
    return starts_with(rest, ")") || starts_with(rest, "）");
}

void append_ocr_piece(std::string& text, std::string_view piece) {
    if (piece.empty()) return;
    if (text.empty()) {
        text.append(piece);
        return;
    }
    // Only the two characters that meet decide: "Hola" and "," give "Hola,", 。 before an ideograph
    // takes no space, and 。 before "A" takes one.
    const char32_t prev = last_char(text);
    const char32_t first = first_char(piece);
    const bool no_space = (is_cjk(prev) && is_cjk(first)) || one_of(first, kNoSpaceBefore) ||
                          one_of(prev, kNoSpaceAfter) || (one_of(prev, kCjkClosers) && is_cjk(first));
    if (!no_space) text.push_back(' ');
    text.append(piece);
}

// Walks the lines in engine order, comparing each with the one before. A line is joined when it
// sits close below a nearly full line and is aligned with it; otherwise a single or double line
// break separates them.
std::string layout_ocr_text(const OcrResult& result) {
    std::vector<LineBox> boxes;
    std::size_t line = 0;
    while (auto box = next_line_box(result, line)) boxes.push_back(std::move(*box));
    if (boxes.empty()) return {};

    std::string out = boxes.front().text;
    // While list_item is set, continuation lines are measured against list_x, where the item's
    // text begins, because they usually hang under the text and not under the marker. Joining
    // keeps this state and a line break resets it.
    bool list_item = false;
    float list_x = 0;
    auto note_marker = [&](const LineBox& box) {
        if (starts_with_list_marker(box.text)) {
            list_item = true;
            list_x = box.textStart;
        }
    };
    note_marker(boxes.front());

    for (std::size_t j = 1; j < boxes.size(); ++j) {
        const LineBox& prev = boxes[j - 1];
        const LineBox& cur = boxes[j];
        // Distances are scaled by the taller line, so the thresholds hold at different text sizes.
        // The floors of 1 avoid dividing by zero and zero tolerances.
        const float tallest = std::max(prev.lineHeight, cur.lineHeight);
        const float L = std::max(tallest, 1.0f);
        const float K = tallest / std::max(std::min(prev.lineHeight, cur.lineHeight), 1.0f);
        const float gap = cur.top - prev.bottom;
        const float M = 0.65f * L;
        const float overlap = std::min(prev.right, cur.right) - std::max(prev.left, cur.left);
        const bool candidate = gap >= -0.25f * L && gap < 0.85f * L && overlap > L && K <= 1.5f;

        // The block's width, told by the neighbours that stand in the same column as prev.
        float N = cur.right - cur.left;
        for (std::size_t k = j >= 2 ? j - 2 : 0; k <= j + 1 && k < boxes.size(); ++k) {
            const LineBox& b = boxes[k];
            if (std::abs(b.left - prev.left) < L && std::abs(b.top - prev.top) < 6.0f * L)
                N = std::max(N, b.right - b.left);
        }
        const float prev_width = prev.right - prev.left;
        const bool cur_marker = starts_with_list_marker(cur.text);
        const bool aligned = list_item ? std::abs(cur.left - list_x) < M : std::abs(cur.left - prev.left) < M;

        if (candidate && prev_width >= 0.78f * N && !cur_marker && aligned) {
            append_ocr_piece(out, cur.text);
            continue;
        }
        // A short previous line marks a paragraph end only outside lists; inside an item it yields
        // a single line break. A large gap or a clear change of height separates paragraphs in
        // both cases.
        const bool paragraph = gap >= 0.85f * L || K > 1.5f ||
                               (candidate && !list_item && !cur_marker && prev_width < 0.78f * N);
        out += paragraph ? "\n\n" : "\n";
        out += cur.text;
        list_item = false;
        note_marker(cur);
    }
    return out;
}

float ocr_upscale_factor(std::uint32_t w, std::uint32_t h, std::uint32_t max_dim, float median) {
    // The negated comparison also catches a NaN median, which would pass a plain "median <= 0"
    // test.
    if (!(median > 0.0f) || median >= 20.0f || w == 0 || h == 0) return 1.0f;
    // A median of 12 gives 30 / 12 = 2.5, raised to 3. If the longer side is 2000 and max_dim
    // 5000, the limit e brings that down to 2.5.
    const float d = std::clamp(std::ceil(30.0f / median), 1.0f, 3.0f);
    const float e = static_cast<float>(max_dim) / static_cast<float>(std::max(w, h));
    const float f = std::isnan(e) ? d : std::min(d, e);
    // A picture already beyond max_dim would give a factor below 1; it is never shrunk here.
    return std::max(f, 1.0f);
}

std::optional<float> median_word_height(const OcrResult& result) {
    std::vector<float> heights;
    for (const auto& line : result)
        for (const OcrWord& w : line)
            if (w.height > 0) heights.push_back(w.height);
    if (heights.empty()) return std::nullopt;
    // For four heights this is index 2, so 10, 12, 14 and 30 give 14. nth_element puts just that
    // value in its place without a full sort.
    const auto mid = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
    std::nth_element(heights.begin(), mid, heights.end());
    return *mid;
}

Res<std::shared_ptr<OcrEngine>> english_ocr_engine() {
    if (auto engine = platform::ocr_engines().start("eng")) return engine;
    return AppError::msg(kNoOcrLanguage);
}

Res<OcrResult> recognize_lines(const std::vector<std::uint8_t>& bytes, OcrEngine& engine) {
    auto picture = decode_for_ocr(bytes);
    if (!picture) return picture.error();
    return engine.recognize(picture.value());
}

// Only the lack of an engine, a failed decode or a failed first reading is returned as an error.
// The later readings are attempts at improvement, and when one fails the earlier result stands.
Res<std::string> recognize_text(const std::vector<std::uint8_t>& png) {
    std::shared_ptr<OcrEngine> engine = user_profile_ocr_engine();
    if (!engine) {
        auto english = english_ocr_engine();
        if (!english) return english.error();
        engine = std::move(english).value();
    }

    // Decoded once: the re-reads below get the same pixels the first reading had.
    auto decoded = decode_for_ocr(png);
    if (!decoded) return decoded.error();
    const RgbaImage& picture = decoded.value();
    auto first = engine->recognize(picture);
    if (!first) return first.error();
    OcrResult result = std::move(first).value();

    // A re-read replaces what was read only when it keeps a word: a result of blank words would
    // otherwise wipe real text.
    if (reads_cjk(engine->language_tag()) && looks_latin(layout_ocr_text(result))) {
        if (auto english = english_ocr_engine()) {
            auto reread = english.value()->recognize(picture);
            if (reread && has_line_box(reread.value())) {
                result = std::move(reread).value();
                // The engine changes along with the result, so the enlarged picture below is read
                // in English too.
                engine = std::move(english).value();
            }
        }
    }

    if (const auto median = median_word_height(result)) {
        const float f = ocr_upscale_factor(picture.width, picture.height,
                                           platform::ocr_engines().max_image_dimension(), *median);
        // Enlarging by less than a fifth is not worth a second recognition.
        if (f >= 1.2f) {
            const auto w = static_cast<std::uint32_t>(std::max(0, saturate_to_i32(std::floor(picture.width * f))));
            const auto h = static_cast<std::uint32_t>(std::max(0, saturate_to_i32(std::floor(picture.height * f))));
            auto larger = engine->recognize(resize_catmull_rom(picture, w, h));
            // Word boxes now refer to the enlarged picture. The layout still works because it
            // compares distances with line heights, not with picture pixels.
            if (larger && has_line_box(larger.value())) result = std::move(larger).value();
        }
    }
    return layout_ocr_text(result);
}

}  // namespace glimmora
