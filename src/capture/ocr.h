// Text recognition: the engine choice, the English re-read of Latin text under a Chinese, Japanese
// or Korean engine, and the enlargement of small text. The text is laid out by ocr_layout.h.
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

// The "eng" engine; the message kNoOcrLanguage when it cannot be started.
Res<std::shared_ptr<platform::OcrEngine>> english_ocr_engine();

// Decodes PNG or JPEG bytes (told apart by content) and reads them with `engine`. Every failure
// is a Windows error.
Res<platform::OcrResult> recognize_lines(const std::vector<std::uint8_t>& bytes, platform::OcrEngine& engine);

// The text of a PNG picture (possibly empty), read with the first of the user's languages that
// has an engine, else English. Blocks until recognition has finished.
Res<std::string> recognize_text(const std::vector<std::uint8_t>& png);

}  // namespace glimmora
