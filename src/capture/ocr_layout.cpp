/*
 * Turns recognised words and their rectangles into flowing text, and judges by counting characters
 * whether a reading is Latin. Each engine line is condensed by next_line_box into one string and
 * one rectangle; layout_ocr_text gathers these first, then compares each with the one before it to
 * choose between joining, a line break and a blank line. Spacing is settled in append_ocr_piece
 * alone, both within a line and across a joined wrap. Distances are measured against line height,
 * not in fixed pixels. Nothing is kept between calls: the caller of next_line_box holds the line
 * index.
 */
#include "capture/ocr_layout.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "util/text.h"

namespace glimmora {

using platform::OcrResult;
using platform::OcrWord;

namespace {

// A code point and the bytes it took. Bytes that are not UTF-8 stand for themselves, one each.
struct Char {
    char32_t cp;
    std::size_t len;
};

// `i` must lie inside `s`. A stray continuation byte, a sequence cut off by the end or a broken
// one yields a single byte, so the length is at least 1 and loops that step by it come to an end.
Char decode_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len <= 1 || i + len > s.size()) return {b0, 1};
    // The mask keeps the lead byte's payload: for three bytes 0x7F >> 3 is 0x0F, so EF BC 8C gives
    // 0xF, then takes in 0x3C and 0x0C to make U+FF0C.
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

// `s` must not be empty. Steps back over at most three continuation bytes; if the character found
// there does not end exactly at the end of `s`, the last byte stands for itself.
char32_t last_char(std::string_view s) {
    std::size_t i = s.size() - 1;
    for (std::size_t back = 0; back < 3 && i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; ++back) --i;
    const Char c = decode_at(s, i);
    return i + c.len == s.size() ? c.cp : static_cast<unsigned char>(s.back());
}

// Kana, ideographs and Hangul syllables. Punctuation such as U+3002 is outside these ranges, so
// append_ocr_piece needs its own sets for it.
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

}  // namespace

std::optional<LineBox> next_line_box(const OcrResult& result, std::size_t& line) {
    while (line < result.size()) {
        // The index moves on before the line is judged, so a skipped line is not met again.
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
            for (std::size_t i = 0; i <= t.size();) {
                // The end of the word acts as a space of length 0, so the last piece is flushed by
                // the same branch; the break there is what ends the loop.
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
        box.left = box.right = kept.front()->x;
        box.top = box.bottom = kept.front()->y;
        for (const OcrWord* w : kept) {
            box.left = std::min(box.left, w->x);
            box.top = std::min(box.top, w->y);
            box.right = std::max(box.right, w->x + w->width);
            box.bottom = std::max(box.bottom, w->y + w->height);
            box.lineHeight = std::max(box.lineHeight, w->height);
        }
        // A marker that is a word of its own puts the text at the second word. When marker and
        // text came as one word, the start is estimated as one line height past the left edge.
        if (starts_with_list_marker(box.text))
            box.textStart = kept.size() > 1 ? kept[1]->x : box.left + box.lineHeight;
        else
            box.textStart = kept.front()->x;
        return box;
    }
    return std::nullopt;
}

bool starts_with_list_marker(std::string_view text) {
    while (!text.empty()) {
        const Char c = decode_at(text, 0);
        if (!is_white_space(c.cp)) break;
        text.remove_prefix(c.len);
    }
    // Hyphen, asterisk and dashes count only with a space after them, so "-5" is no list item.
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
    const char32_t prev = last_char(text);
    const char32_t first = first_char(piece);
    // "中" and "文" meet without a space, "中" and "A" with one. After "。" a CJK character follows
    // directly, but a Latin word gets a space.
    const bool no_space = (is_cjk(prev) && is_cjk(first)) || one_of(first, kNoSpaceBefore) ||
                          one_of(prev, kNoSpaceAfter) || (one_of(prev, kCjkClosers) && is_cjk(first));
    if (!no_space) text.push_back(' ');
    text.append(piece);
}

std::string layout_ocr_text(const OcrResult& result) {
    std::vector<LineBox> boxes;
    std::size_t line = 0;
    while (auto box = next_line_box(result, line)) boxes.push_back(std::move(*box));
    if (boxes.empty()) return {};

    std::string out = boxes.front().text;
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
        const float tallest = std::max(prev.lineHeight, cur.lineHeight);
        const float L = std::max(tallest, 1.0f);
        const float K = tallest / std::max(std::min(prev.lineHeight, cur.lineHeight), 1.0f);
        const float gap = cur.top - prev.bottom;
        const float M = 0.65f * L;
        const float overlap = std::min(prev.right, cur.right) - std::max(prev.left, cur.left);
        // With L = 20 the gap may run from -5 up to but not including 17, and the lines must share
        // more than 20 of width. Heights of 30 and 20 still pass, as K is exactly 1.5.
        const bool candidate = gap >= -0.25f * L && gap < 0.85f * L && overlap > L && K <= 1.5f;

        // The block's width, told by the neighbours that stand in the same column as prev.
        float N = cur.right - cur.left;
        // Looks from two lines back to one line ahead, so a short pair of lines is still measured
        // against a wider neighbour.
        for (std::size_t k = j >= 2 ? j - 2 : 0; k <= j + 1 && k < boxes.size(); ++k) {
            const LineBox& b = boxes[k];
            if (std::abs(b.left - prev.left) < L && std::abs(b.top - prev.top) < 6.0f * L)
                N = std::max(N, b.right - b.left);
        }
        const float prev_width = prev.right - prev.left;
        const bool cur_marker = starts_with_list_marker(cur.text);
        // Wrapped lines of a list item hang under its text, not under its marker, hence list_x.
        const bool aligned = list_item ? std::abs(cur.left - list_x) < M : std::abs(cur.left - prev.left) < M;

        if (candidate && prev_width >= 0.78f * N && !cur_marker && aligned) {
            append_ocr_piece(out, cur.text);
            continue;
        }
        // Within a list item a short line gives only a single break.
        const bool paragraph = gap >= 0.85f * L || K > 1.5f ||
                               (candidate && !list_item && !cur_marker && prev_width < 0.78f * N);
        out += paragraph ? "\n\n" : "\n";
        out += cur.text;
        // Reached only when a new line starts, so joined lines keep the list state of the item
        // they continue.
        list_item = false;
        note_marker(cur);
    }
    return out;
}

bool looks_latin(std::string_view text) {
    std::size_t latin = 0, cjk = 0, run = 0, longest = 0;
    for (char32_t c : code_points(text)) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ++latin;
        // White space leaves the run alone, so three ideographs set apart by spaces still count as
        // a run of three; any other character ends it.
        if (is_cjk(c)) {
            ++cjk;
            longest = std::max(longest, ++run);
        } else if (!is_white_space(c)) {
            run = 0;
        }
    }
    // 24 letters tolerate one CJK character (12 < 24) but not two (24 < 24 fails).
    return latin >= 24 && cjk * 12 < latin && longest < 3;
}

}  // namespace glimmora
