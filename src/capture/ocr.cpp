#include "capture/ocr.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <tbb/task_arena.h>

#include "encode/escalar.h"
#include "encode/jpeg.h"
#include "encode/saturate.h"
#include "platform/platform.h"
#include "util/log.h"
#include "util/text.h"
#include "util/thread.h"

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

// An engine with the language it was started for: the bands of a reading need more of the same.
struct StartedEngine {
    std::shared_ptr<OcrEngine> engine;
    std::string language;
};

StartedEngine user_profile_ocr_engine() {
    for (const std::string& entry : platform::current().user_languages()) {
        const auto lang = tesseract_language(entry);
        if (!lang) continue;
        if (auto engine = platform::ocr_engines().start(*lang)) return {std::move(engine), *lang};
    }
    return {};
}

constexpr const char* kEnglish = "eng";

// ---- bands ----

// What a band reading that ended in an exception answers, as the recogniser says it.
constexpr const char* kCouldNotRead = "el lector de texto no ha podido leer la imagen";

// Four readers bring a full screen of small text under a second on four cores; every further
// reader would keep one more idle engine (about 12 MB) for the next reading.
constexpr std::size_t kMaxBandReaders = 4;

using Colour = std::array<std::uint8_t, 4>;

// The most common colour on a grid of about 64k pixels: a screen's background without visiting
// every pixel.
Colour most_common_colour(const RgbaImage& picture) {
    const double area = static_cast<double>(picture.width) * picture.height;
    const auto step = static_cast<std::uint32_t>(std::max(1.0, std::floor(std::sqrt(area / 65536.0))));
    std::unordered_map<std::uint32_t, std::uint32_t> counts;
    std::uint32_t best = 0, best_count = 0;
    for (std::uint32_t y = step / 2; y < picture.height; y += step) {
        for (std::uint32_t x = step / 2; x < picture.width; x += step) {
            std::uint32_t c;
            std::memcpy(&c, picture.at(x, y), 4);
            if (const std::uint32_t n = ++counts[c]; n > best_count) best = c, best_count = n;
        }
    }
    Colour out;
    std::memcpy(out.data(), &best, 4);
    return out;
}

bool blank_row(const RgbaImage& picture, std::uint32_t y, const Colour& background, int tolerance) {
    const std::uint8_t* p = picture.at(0, y);
    const std::uint8_t* end = p + std::size_t{picture.width} * 4;
    for (; p != end; p += 4)
        for (std::size_t c = 0; c < 4; ++c)
            if (std::abs(int{p[c]} - int{background[c]}) > tolerance) return false;
    return true;
}

struct InkRun {
    std::uint32_t top, bottom;  // rows [top, bottom)
};

RgbaImage rows_of(const RgbaImage& picture, const TextBand& band) {
    RgbaImage out;
    out.width = picture.width;
    out.height = band.height;
    const std::size_t stride = std::size_t{picture.width} * 4;
    const auto first = picture.pixels.begin() + static_cast<std::ptrdiff_t>(band.top * stride);
    out.pixels.assign(first, first + static_cast<std::ptrdiff_t>(band.height * stride));
    return out;
}

Res<OcrResult> read_band(const TextBand& band, const std::function<RgbaImage(const TextBand&)>& rows_for,
                         OcrEngine& engine) {
    try {
        return engine.recognize(rows_for(band));
    } catch (...) {
        return AppError::windows(kCouldNotRead);
    }
}

std::size_t band_readers() {
    // The arena's concurrency follows the process's CPU affinity, unlike hardware_concurrency.
    const int cores = tbb::this_task_arena::max_concurrency();
    return std::clamp<std::size_t>(cores > 0 ? static_cast<std::size_t>(cores) : 1, 1, kMaxBandReaders);
}

// Reads `bands` on `engine` and on further engines of `language`, one per thread, each band's
// picture made by `rows_for` on the thread that reads it.
Res<OcrResult> read_in_bands(const std::vector<TextBand>& bands, const std::function<RgbaImage(const TextBand&)>& rows_for,
                             OcrEngine& engine, const std::string& language) {
    platform::OcrEngines& engines = platform::ocr_engines();

    // Bands are handed out top down, so when one fails every band above it has been taken and
    // will finish: the topmost failure is always among those read.
    std::vector<std::optional<Res<OcrResult>>> read(bands.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto read_bands = [&](OcrEngine& reader) {
        while (!failed.load()) {
            const std::size_t i = next.fetch_add(1);
            if (i >= bands.size()) return;
            Res<OcrResult> r = read_band(bands[i], rows_for, reader);
            if (!r) failed = true;
            read[i].emplace(std::move(r));
        }
    };
    // Each helper starts its own engine (an instance serves one recognition at a time) while
    // this thread is already reading; a helper that cannot start or get one leaves its bands to
    // the others.
    // A band a helper threw on is left unread, which fails the recognition with its usual text.
    std::vector<std::thread> helpers;
    const std::size_t readers = std::min(bands.size(), band_readers());
    helpers.reserve(readers);
    for (std::size_t k = 1; k < readers; ++k) {
        auto started = start_named_thread(
            "ocr-band",
            [&] {
                if (auto own = engines.start(language)) read_bands(*own);
            },
            [](std::string_view what) { log_line(std::string(kCouldNotRead) + ": " + std::string(what)); });
        if (!started) break;
        helpers.push_back(std::move(started).value());
    }
    read_bands(engine);
    for (auto& t : helpers) t.join();

    OcrResult joined;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        if (!read[i]) return AppError::windows(kCouldNotRead);
        if (!*read[i]) return read[i]->error();
        for (platform::OcrLine& line : read[i]->value()) {
            for (OcrWord& w : line) w.y += static_cast<float>(bands[i].top);
            joined.push_back(std::move(line));
        }
    }
    return joined;
}

std::uint32_t scaled_side(std::uint32_t side, float f) {
    return static_cast<std::uint32_t>(std::max(0, saturate_to_i32(std::floor(static_cast<float>(side) * f))));
}

// The picture enlarged f times to w x h and read with the first reading's cuts moved to the
// larger picture: each cut has at least a margin of blank rows on both sides and the filter
// reaches two rows, so the moved cuts lie on blank rows of the larger picture too. Each band is
// enlarged by the thread that reads it, pixel for pixel as the whole picture would have been.
Res<OcrResult> read_enlarged(const RgbaImage& picture, const std::vector<TextBand>& bands, float f, std::uint32_t w,
                             std::uint32_t h, OcrEngine& engine, const std::string& language) {
    if (bands.size() < 2) return engine.recognize(resize_catmull_rom(picture, w, h));
    std::vector<TextBand> larger;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const std::uint32_t top = std::min(scaled_side(bands[i].top, f), h);
        const std::uint32_t bottom = i + 1 < bands.size() ? std::min(scaled_side(bands[i + 1].top, f), h) : h;
        if (bottom > top) larger.push_back({top, bottom - top});
    }
    return read_in_bands(
        larger, [&](const TextBand& b) { return resize_catmull_rom_rows(picture, w, h, b.top, b.height); }, engine,
        language);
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

std::vector<TextBand> text_bands(const RgbaImage& picture, const BandRules& rules) {
    const std::vector<TextBand> whole = {TextBand{0, picture.height}};
    if (picture.width == 0 || picture.height == 0) return whole;
    const Colour background = most_common_colour(picture);

    std::vector<InkRun> runs;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        if (blank_row(picture, y, background, rules.tolerance)) continue;
        if (!runs.empty() && runs.back().bottom == y)
            runs.back().bottom = y + 1;
        else
            runs.push_back({y, y + 1});
    }

    // Too close: the margins of the two would meet.
    const std::uint64_t min_gap = std::uint64_t{rules.margin} * 2;
    std::vector<InkRun> kept;
    for (const InkRun& r : runs) {
        if (!kept.empty() && r.top - kept.back().bottom < min_gap)
            kept.back().bottom = r.bottom;
        else
            kept.push_back(r);
    }
    // Too small: joined to the neighbour across the smaller gap, until none is left.
    for (;;) {
        if (kept.size() < 2) return whole;
        const auto small = std::find_if(kept.begin(), kept.end(),
                                        [&](const InkRun& r) { return r.bottom - r.top < rules.min_ink; });
        if (small == kept.end()) break;
        const bool has_above = small != kept.begin(), has_below = small + 1 != kept.end();
        const bool join_above =
            has_above && (!has_below || small->top - (small - 1)->bottom <= (small + 1)->top - small->bottom);
        if (join_above) {
            (small - 1)->bottom = small->bottom;
            kept.erase(small);
        } else {
            (small + 1)->top = small->top;
            kept.erase(small);
        }
    }

    std::vector<TextBand> bands;
    std::uint32_t top = 0;
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
        const std::uint32_t cut = kept[i].bottom + (kept[i + 1].top - kept[i].bottom) / 2;
        bands.push_back({top, cut - top});
        top = cut;
    }
    bands.push_back({top, picture.height - top});
    return bands;
}

Res<OcrResult> recognize_bands(const RgbaImage& picture, const std::vector<TextBand>& bands, OcrEngine& engine,
                               const std::string& language) {
    if (bands.size() < 2) return engine.recognize(picture);
    return read_in_bands(bands, [&](const TextBand& b) { return rows_of(picture, b); }, engine, language);
}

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
    if (auto engine = platform::ocr_engines().start(kEnglish)) return engine;
    return AppError::msg(kNoOcrLanguage);
}

Res<OcrResult> recognize_lines(const std::vector<std::uint8_t>& bytes, OcrEngine& engine) {
    auto picture = decode_for_ocr(bytes);
    if (!picture) return picture.error();
    return engine.recognize(picture.value());
}

Res<std::string> recognize_text(const std::vector<std::uint8_t>& png, OcrSplit split) {
    auto [engine, language] = user_profile_ocr_engine();
    if (!engine) {
        auto english = english_ocr_engine();
        if (!english) return english.error();
        engine = std::move(english).value();
        language = kEnglish;
    }

    // Decoded once: the re-reads below get the same pixels the first reading had.
    auto decoded = decode_for_ocr(png);
    if (!decoded) return decoded.error();
    const RgbaImage& picture = decoded.value();
    // One set of cuts serves every reading: the re-read has the same picture and the enlarged
    // one the same rows, larger.
    const std::vector<TextBand> bands =
        split == OcrSplit::Bands ? text_bands(picture) : std::vector<TextBand>{TextBand{0, picture.height}};
    auto first = recognize_bands(picture, bands, *engine, language);
    if (!first) return first.error();
    OcrResult result = std::move(first).value();

    // A re-read replaces what was read only when it keeps a word: a result of blank words would
    // otherwise wipe real text.
    if (reads_cjk(engine->language_tag()) && looks_latin(layout_ocr_text(result))) {
        if (auto english = english_ocr_engine()) {
            auto reread = recognize_bands(picture, bands, *english.value(), kEnglish);
            if (reread && has_line_box(reread.value())) {
                result = std::move(reread).value();
                engine = std::move(english).value();
                language = kEnglish;
            }
        }
    }

    if (const auto median = median_word_height(result)) {
        const float f = ocr_upscale_factor(picture.width, picture.height,
                                           platform::ocr_engines().max_image_dimension(), *median);
        if (f >= 1.2f) {
            const std::uint32_t w = scaled_side(picture.width, f), h = scaled_side(picture.height, f);
            auto larger = read_enlarged(picture, bands, f, w, h, *engine, language);
            if (larger && has_line_box(larger.value())) result = std::move(larger).value();
        }
    }
    return layout_ocr_text(result);
}

}  // namespace glimmora
