// Text recognition: the engine choice, the English re-read of Latin text under a Chinese, Japanese
// or Korean engine, the enlargement of small text, and the layout that turns the engine's lines
// and words into plain text with soft-wrapped lines joined and paragraphs and list items apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ocr.h"
#include "util/app_error.h"

namespace glimmora {

using platform::OcrWord;

inline constexpr const char* kNoOcrLanguage =
    "Windows no tiene ningún idioma con lector de texto instalado. Se añade en Configuración → Hora e "
    "idioma → Idioma, en «Opciones» de tu idioma.";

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

// How much to enlarge a w x h picture whose median word height is `median` so its text nears
// 30 px: at most 3, never past `max_dim`, and 1 when the text is 20 px or more.
float ocr_upscale_factor(std::uint32_t w, std::uint32_t h, std::uint32_t max_dim, float median);

// The upper median of the heights of the words taller than 0; none when there is no such word.
std::optional<float> median_word_height(const platform::OcrResult& result);

// The "eng" engine; the message kNoOcrLanguage when it cannot be started.
Res<std::shared_ptr<platform::OcrEngine>> english_ocr_engine();

// Decodes PNG or JPEG bytes (told apart by content) and reads them with `engine`. Every failure
// is a Windows error.
Res<platform::OcrResult> recognize_lines(const std::vector<std::uint8_t>& bytes, platform::OcrEngine& engine);

// The text of a PNG picture (possibly empty), read with the first of the user's languages that
// has an engine, else English. Blocks until recognition has finished.
Res<std::string> recognize_text(const std::vector<std::uint8_t>& png);

}  // namespace glimmora
