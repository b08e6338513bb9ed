#include "capture/ocr.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "encode/escalar.h"
#include "encode/jpeg.h"
#include "encode/saturate.h"
#include "platform/platform.h"
#include "util/text.h"

namespace glimmora {

namespace {

using platform::OcrEngine;
using platform::OcrResult;

// ---- engine choice ----

// The Tesseract language for one of the user's languages ("es_MX.UTF-8", "zh-Hant", "fr").
std::optional<std::string> tesseract_language(std::string_view entry) {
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
    parts.push_back(std::move(part));
    const std::string& lang = parts.front();
    if (lang == "en") return "eng";
    if (lang == "es") return "spa";
    if (lang == "ja") return "jpn";
    if (lang == "ko") return "kor";
    if (lang == "zh") {
        const bool traditional = std::any_of(parts.begin() + 1, parts.end(), [](const std::string& p) {
            return p == "tw" || p == "hk" || p == "hant";
        });
        return traditional ? "chi_tra" : "chi_sim";
    }
    return std::nullopt;
}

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
    auto picture = decode_image(bytes, PixelLimit{side, std::uint64_t{side} * side});
    if (!picture) return AppError::windows(picture.error().detail);
    return std::move(picture).value();
}

bool has_line_box(const OcrResult& result) {
    std::size_t line = 0;
    return next_line_box(result, line).has_value();
}

bool reads_cjk(const std::string& tag) { return tag.starts_with("zh") || tag.starts_with("ja") || tag.starts_with("ko"); }

}  // namespace

float ocr_upscale_factor(std::uint32_t w, std::uint32_t h, std::uint32_t max_dim, float median) {
    if (!(median > 0.0f) || median >= 20.0f || w == 0 || h == 0) return 1.0f;
    const float d = std::clamp(std::ceil(30.0f / median), 1.0f, 3.0f);
    const float e = static_cast<float>(max_dim) / static_cast<float>(std::max(w, h));
    const float f = std::isnan(e) ? d : std::min(d, e);
    return std::max(f, 1.0f);
}

std::optional<float> median_word_height(const OcrResult& result) {
    std::vector<float> heights;
    for (const auto& line : result)
        for (const OcrWord& w : line)
            if (w.height > 0) heights.push_back(w.height);
    if (heights.empty()) return std::nullopt;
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
                engine = std::move(english).value();
            }
        }
    }

    if (const auto median = median_word_height(result)) {
        const float f = ocr_upscale_factor(picture.width, picture.height,
                                           platform::ocr_engines().max_image_dimension(), *median);
        if (f >= 1.2f) {
            const auto w = static_cast<std::uint32_t>(std::max(0, saturate_to_i32(std::floor(picture.width * f))));
            const auto h = static_cast<std::uint32_t>(std::max(0, saturate_to_i32(std::floor(picture.height * f))));
            auto larger = engine->recognize(resize_catmull_rom(picture, w, h));
            if (larger && has_line_box(larger.value())) result = std::move(larger).value();
        }
    }
    return layout_ocr_text(result);
}

}  // namespace glimmora
