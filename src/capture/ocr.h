// Text recognition: the engine choice, the English re-read of Latin text under a Chinese, Japanese
// or Korean engine, and the enlargement of small text. Each reading of a large picture is split
// into bands of rows that recognisers read side by side. The text is laid out by ocr_layout.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/ocr_layout.h"
#include "platform/ocr.h"
#include "util/app_error.h"

namespace glimmora {

using platform::OcrWord;

inline constexpr const char* kNoOcrLanguage =
    "Windows no tiene ningún idioma con lector de texto instalado. Se añade en Configuración → Hora e "
    "idioma → Idioma, en «Opciones» de tu idioma.";

// How much to enlarge a w x h picture whose median word height is `median` so its text nears
// 30 px: at most 3, never past `max_dim`, and 1 when the text is 20 px or more.
float ocr_upscale_factor(std::uint32_t w, std::uint32_t h, std::uint32_t max_dim, float median);

// The upper median of the heights of the words taller than 0; none when there is no such word.
std::optional<float> median_word_height(const platform::OcrResult& result);

// Rows [top, top + height) of a picture, across its whole width.
struct TextBand {
    std::uint32_t top = 0, height = 0;
    bool operator==(const TextBand&) const = default;
};

// Where a picture may be cut. A row is blank when every channel of every pixel lies within
// `tolerance` of the picture's most common colour; rows that are not blank are ink.
struct BandRules {
    // Blank rows kept on each side of a band's ink, so the recogniser sees the padding it would
    // have had in the whole picture: ink runs closer than twice this stay in one band.
    std::uint32_t margin = 8;
    // A run of ink rows lower than this (a rule, a row of noise) is no line of text on its own;
    // it joins its nearer neighbour.
    std::uint32_t min_ink = 4;
    std::uint8_t tolerance = 16;
};

// The bands a picture is read in, top to bottom. They cover every row, each cut lying in the
// middle of a run of blank rows. A picture without two such bands is one band of all its rows.
std::vector<TextBand> text_bands(const RgbaImage& picture, const BandRules& rules = {});

// Reads `picture` band by band, on `engine` and on further engines of `language` started from the
// engines in force, one per thread, and joins the bands' lines top to bottom with their words moved
// into the picture's frame. One band is the whole picture, read by `engine` as it is. Fails with
// the error of the topmost band that fails.
Res<platform::OcrResult> recognize_bands(const RgbaImage& picture, const std::vector<TextBand>& bands,
                                         platform::OcrEngine& engine, const std::string& language);

// The "eng" engine; the message kNoOcrLanguage when it cannot be started.
Res<std::shared_ptr<platform::OcrEngine>> english_ocr_engine();

// Decodes PNG or JPEG bytes (told apart by content) and reads them with `engine`. Every failure
// is a Windows error.
Res<platform::OcrResult> recognize_lines(const std::vector<std::uint8_t>& bytes, platform::OcrEngine& engine);

// Whether each reading is split into bands (the whole picture is read at once otherwise).
enum class OcrSplit { Bands, Whole };

// The text of a PNG picture (possibly empty), read with the first of the user's languages that
// has an engine, else English. Blocks until recognition has finished.
Res<std::string> recognize_text(const std::vector<std::uint8_t>& png, OcrSplit split = OcrSplit::Bands);

}  // namespace glimmora
