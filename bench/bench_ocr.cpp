// Tesseract figures: starting an engine cold and from the pool, one recognition of an 800x200
// region of 20 px text, and two recognitions at once on two engines.
// Compare a run with OMP_THREAD_LIMIT=1 in the environment to see whether OpenMP's threads help.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "fakes/text_picture.h"
#include "platform/ocr.h"

namespace {

using glimmora::RgbaImage;
using glimmora::platform::make_tesseract_engines;

const char* const kRegionText =
    "Quarterly report for the northern warehouse\n"
    "Shipments received: 1,284 units, 12 damaged\n"
    "Orders pending review: 37 (see ticket 4471)\n"
    "Next inventory count is due on 14 March\n"
    "Contact: logistics@example.com, ext. 2290";

const RgbaImage& region_picture() {
    static const RgbaImage picture = glimmora::fakes::text_picture(800, 200, kRegionText, 20, 12);
    return picture;
}

// A new engines set each time, so every start reads the model from disk (page cache warm).
void BM_EngineStart_Cold(benchmark::State& state, const char* language) {
    for (auto _ : state) {
        auto engines = make_tesseract_engines();
        auto e = engines->start(language);
        if (!e) {
            state.SkipWithError("language data not installed");
            return;
        }
        state.PauseTiming();
        e.reset();
        engines.reset();
        state.ResumeTiming();
    }
}

void BM_EngineStart_Pooled(benchmark::State& state, const char* language) {
    auto engines = make_tesseract_engines();
    if (!engines->start(language)) {
        state.SkipWithError("language data not installed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(engines->start(language).get());
}

void BM_Recognize_800x200_20px(benchmark::State& state) {
    auto e = make_tesseract_engines()->start("eng");
    if (!e) {
        state.SkipWithError("eng data not installed");
        return;
    }
    std::size_t lines = 0;
    for (auto _ : state) {
        auto r = e->recognize(region_picture());
        if (!r) {
            state.SkipWithError(r.error().display().c_str());
            return;
        }
        lines = r.value().size();
    }
    state.counters["lines"] = static_cast<double>(lines);
}

// Two recognitions at once, each on its own engine: the wall time per pair.
void BM_Recognize_800x200_20px_TwoAtOnce(benchmark::State& state) {
    auto engines = make_tesseract_engines();
    auto a = engines->start("eng");
    auto b = engines->start("eng");
    if (!a || !b) {
        state.SkipWithError("eng data not installed");
        return;
    }
    for (auto _ : state) {
        std::thread other([&] { benchmark::DoNotOptimize(b->recognize(region_picture()).ok()); });
        benchmark::DoNotOptimize(a->recognize(region_picture()).ok());
        other.join();
    }
}

BENCHMARK_CAPTURE(BM_EngineStart_Cold, eng, "eng")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_EngineStart_Cold, chi_sim, "chi_sim")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_EngineStart_Pooled, eng, "eng")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_EngineStart_Pooled, chi_sim, "chi_sim")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Recognize_800x200_20px)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Recognize_800x200_20px_TwoAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
