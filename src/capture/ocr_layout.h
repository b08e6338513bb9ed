// The layout that turns a recogniser's lines and words into plain text: soft-wrapped lines
// joined, paragraphs and list items kept apart, and spaces only where the script takes them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ocr.h"

namespace glimmora {

// One engine line prepared for the layout.
struct LineBox {
    std::string text;  // the kept words joined by append_ocr_piece
    float left = 0, top = 0, right = 0, bottom = 0;
    float lineHeight = 0;  // the tallest kept word
    // Where the text begins: after the marker of a list item, else at the first word.
    float textStart = 0;
};

// The next LineBox of `result` from line index `line` on, which it advances past the line used.
// Words that are blank or have no area are dropped; lines left without words are skipped. None
// when no line is left.
std::optional<LineBox> next_line_box(const platform::OcrResult& result, std::size_t& line);

// The recognised text laid out: soft-wrapped lines joined, "\n" between lines and list items,
// "\n\n" between paragraphs. Empty when no line keeps a word.
std::string layout_ocr_text(const platform::OcrResult& result);

// Whether the text (after leading white space) begins with a bullet or a number marker. Digits
// and a full stop count, so a decimal number starts a list item too.
bool starts_with_list_marker(std::string_view text);

// Appends `piece`, with one space before it unless the characters that meet are CJK or
// punctuation that takes no space on that side.
void append_ocr_piece(std::string& text, std::string_view piece);

// Latin text read by a Chinese, Japanese or Korean engine: plenty of ASCII letters, hardly any
// CJK characters and no run of three of them.
bool looks_latin(std::string_view text);

}  // namespace glimmora
