// Text recognition with Tesseract's LSTM engine. Starting an instance reads the language's model
// (60-105 ms), and an instance serves one recognition at a time, so idle started instances are
// kept per language and lent out again.
#include <algorithm>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/installed.h"
#include "platform/ocr.h"
#include "util/idle_pool.h"
#include "util/log.h"
#include "util/thread.h"

namespace glimmora::platform {

namespace {

// Tesseract answers failures with bare status codes; these are the details shown after
// "error de Windows: ".
constexpr const char* kCouldNotRecognise = "el lector de texto no ha podido leer la imagen";

// A reading in bands holds up to four engines of its language at once (about 12 MB each while
// idle); keeping them all spares the next reading three model loads. Readings come in bursts:
// half a minute after the last one, one engine per language is enough for the first band of
// the next.
constexpr std::size_t kIdlePerLanguage = 4;
constexpr std::size_t kIdleAtRest = 1;
constexpr auto kRestAfter = std::chrono::seconds(30);
constexpr std::uint32_t kMaxImageDimension = 10000;

struct LanguageInfo {
    const char* language;
    const char* tag;
};
constexpr LanguageInfo kLanguages[] = {
    {"eng", "en-US"}, {"spa", "es-ES"}, {"chi_sim", "zh-Hans-CN"},
    {"chi_tra", "zh-Hant-TW"}, {"jpn", "ja"}, {"kor", "ko"},
};

const char* tag_of(const std::string& language) {
    for (const auto& l : kLanguages)
        if (language == l.language) return l.tag;
    return nullptr;
}

// Where Tesseract itself looks: TESSDATA_PREFIX names the data folder, else the packaged one.
std::string tessdata_dir() {
    std::string dir = "/usr/share/tesseract-ocr/5/tessdata";
    if (const char* p = std::getenv("TESSDATA_PREFIX"); p && *p) dir = p;
    if (dir.back() != '/') dir += '/';
    return dir;
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// debug_file is one setting for the whole process; without it every recognition may write
// "Detected N diacritics" and the like to stderr.
void silence_diagnostics_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        tesseract::TessBaseAPI api;
        api.SetVariable("debug_file", "/dev/null");
    });
}

// Tesseract's LSTM runs its inner loops in OpenMP teams, whose threads spin while they wait.
// Two recognitions at once then fight over the cores: measured 18.5 s for a pair of 800x200
// pictures that take 0.13 s with one thread each. So each recognition keeps to its own thread
// and concurrency comes from running recognitions side by side. OpenMP reads its thread limit
// from the environment only when it loads, before our code runs, so the limit is the calling
// thread's nesting level: with no active level allowed, every parallel region runs on one
// thread. Looked up at run time because libgomp comes in as Tesseract's own dependency.
void keep_recognition_on_this_thread() {
    using SetMaxActiveLevels = void (*)(int);
    static const auto set_levels =
        reinterpret_cast<SetMaxActiveLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (set_levels) set_levels(0);
}

class TesseractEngine final : public OcrEngine {
public:
    explicit TesseractEngine(std::string tag) : tag_(std::move(tag)) {}

    bool init(const std::string& dir, const std::string& language) {
        if (api_.Init(dir.c_str(), language.c_str(), tesseract::OEM_LSTM_ONLY) != 0) return false;
        // A selection is one region: the automatic layout split a label column away from its
        // lines in trials.
        api_.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
        return true;
    }

    std::string language_tag() const override { return tag_; }

    Res<OcrResult> recognize(const RgbaImage& picture) override {
        try {
            return read(picture);
        } catch (...) {
            api_.Clear();
            return AppError::windows(kCouldNotRecognise);
        }
    }

private:
    Res<OcrResult> read(const RgbaImage& picture) {
        const std::uint64_t w = picture.width, h = picture.height;
        if (w * h * 4 != picture.pixels.size() || w > INT_MAX / 4 || h > INT_MAX)
            return AppError::windows(kCouldNotRecognise);
        if (w == 0 || h == 0) return OcrResult{};
        keep_recognition_on_this_thread();
        api_.SetImage(picture.pixels.data(), static_cast<int>(w), static_cast<int>(h), 4, static_cast<int>(w * 4));
        api_.SetSourceResolution(96);
        if (api_.Recognize(nullptr) != 0) {
            api_.Clear();
            // Tesseract refuses pictures too small to hold a line (under about 10 px); such a
            // picture has no text rather than a fault.
            if (w < kTooSmall || h < kTooSmall) return OcrResult{};
            return AppError::windows(kCouldNotRecognise);
        }
        OcrResult result = collect();
        // The picture and the recognition state would otherwise stay with the idle instance.
        api_.Clear();
        return result;
    }

    OcrResult collect() {
        OcrResult result;
        std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
        if (!it) return result;
        constexpr auto kLine = tesseract::RIL_TEXTLINE;
        constexpr auto kWord = tesseract::RIL_WORD;
        it->Begin();
        do {
            if (it->Empty(kLine)) continue;
            OcrLine line;
            do {
                std::unique_ptr<char[]> text(it->GetUTF8Text(kWord));
                int left = 0, top = 0, right = 0, bottom = 0;
                if (!text || !it->BoundingBox(kWord, &left, &top, &right, &bottom)) continue;
                OcrWord word{text.get(), static_cast<float>(left), static_cast<float>(top),
                             static_cast<float>(right - left), static_cast<float>(bottom - top)};
                // A single block runs a row straight across a gutter; a gap of several line heights
                // between neighbouring words is where one column's line ends and the next one's
                // begins, as a reader (and a column-aware recogniser) takes it.
                if (!line.empty()) {
                    const OcrWord& prev = line.back();
                    const float gap = word.x - (prev.x + prev.width);
                    if (gap > kColumnGap * std::max(prev.height, word.height)) result.push_back(std::move(line)), line = {};
                }
                line.push_back(std::move(word));
            } while (!it->IsAtFinalElement(kLine, kWord) && it->Next(kWord));
            if (!line.empty()) result.push_back(std::move(line));
        } while (it->Next(kLine));
        return result;
    }

    static constexpr std::uint64_t kTooSmall = 10;
    static constexpr float kColumnGap = 3.0f;
    tesseract::TessBaseAPI api_;
    std::string tag_;
};

// Idle instances by language. Lent engines hold it, so it outlives the engines set when
// they are given back late. Ending an instance frees its model: never under the pool's lock.
struct Pool {
    IdlePool<std::string, TesseractEngine> idle{kIdlePerLanguage, kIdleAtRest, kRestAfter};
    std::once_flag watching;

    void give_back(const std::string& language, std::unique_ptr<TesseractEngine> e,
                   const std::shared_ptr<Pool>& self) {
        (void)idle.give_back(language, std::move(e), IdlePool<std::string, TesseractEngine>::Clock::now());
        std::call_once(watching, [&] { watch_for_rest(self); });
    }

    // Looks now and then whether the readings have stopped, for as long as the pool is there.
    // Without the watcher (not started, or ended by a throw) the engines stay, as they did
    // before it.
    static void watch_for_rest(const std::weak_ptr<Pool>& pool) {
        (void)start_detached_thread(
            "ocr-rest",
            [pool] {
                for (;;) {
                    std::this_thread::sleep_for(std::chrono::seconds(5));
                    auto alive = pool.lock();
                    if (!alive) return;
                    (void)alive->idle.rest(IdlePool<std::string, TesseractEngine>::Clock::now());
                }
            },
            [](std::string_view what) {
                log_line("el lector de texto ya no suelta los motores en reposo: " + std::string(what));
            });
    }
};

class TesseractEngines final : public OcrEngines {
public:
    std::shared_ptr<OcrEngine> start(const std::string& language) override {
        const char* tag = tag_of(language);
        if (!tag) return nullptr;
        std::unique_ptr<TesseractEngine> engine = pool_->idle.take(language);
        if (!engine) engine = start_new(language, tag);
        if (!engine) return nullptr;
        auto pool = pool_;
        return std::shared_ptr<OcrEngine>(engine.release(), [pool, language](OcrEngine* e) {
            pool->give_back(language, std::unique_ptr<TesseractEngine>(static_cast<TesseractEngine*>(e)), pool);
        });
    }

    std::uint32_t max_image_dimension() const override { return kMaxImageDimension; }

private:
    static std::unique_ptr<TesseractEngine> start_new(const std::string& language, const char* tag) {
        const std::string dir = tessdata_dir();
        // Tesseract would only fail after reading its settings and printing about it.
        if (!is_regular_file(dir + language + ".traineddata")) return nullptr;
        silence_diagnostics_once();
        try {
            auto engine = std::make_unique<TesseractEngine>(tag);
            if (!engine->init(dir, language)) return nullptr;
            return engine;
        } catch (...) {
            return nullptr;
        }
    }

    std::shared_ptr<Pool> pool_ = std::make_shared<Pool>();
};

detail::Installed<OcrEngines>& slot() {
    static auto* s = new detail::Installed<OcrEngines>;
    return *s;
}

}  // namespace

OcrEngines& ocr_engines() {
    return slot().get([] { return make_tesseract_engines(); });
}

void install_ocr_engines(std::shared_ptr<OcrEngines> engines) { slot().set(std::move(engines)); }

std::shared_ptr<OcrEngines> make_tesseract_engines() { return std::make_shared<TesseractEngines>(); }

}  // namespace glimmora::platform
