// Encoder figures on a 3840x2160 screenshot-like picture. Run under `taskset -c 0` for the
// one-core figures; the parallel loops then run on that core alone.
#include <benchmark/benchmark.h>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include "encode/escalar.h"
#include "encode/png.h"
#include "encode/resize_export.h"
#include "screenshot_picture.h"

namespace {

// Times two PNG modes and two resizers on one shared picture. It is built on the first call and
// kept for the whole process; every benchmark fetches it before its loop, so building it is never
// timed. The PNG and export cases go through a common loop that takes the mode or target size,
// while Lanczos has a loop of its own.
const glimmora::RgbaImage& uhd_picture() {
    static const glimmora::RgbaImage picture = glimmora::bench::screenshot_picture(3840, 2160);
    return picture;
}

void encode(benchmark::State& state, bool fast) {
    const auto& picture = uhd_picture();
    std::size_t size = 0;
    for (auto _ : state) {
        auto png = glimmora::encode_png(picture, fast);
        if (!png) {
            state.SkipWithError(png.error().display().c_str());
            return;
        }
        size = png.value().size();
        benchmark::DoNotOptimize(png.value().data());
    }
    state.counters["png_bytes"] = static_cast<double>(size);
    // Counts raw pixels read, not PNG bytes written: 3840 * 2160 * 4 = 33,177,600 per iteration,
    // so both modes' rates share one base whatever their file sizes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(picture.pixels.size()));
}

void BM_PngFast_3840x2160(benchmark::State& state) { encode(state, true); }
void BM_PngNormal_3840x2160(benchmark::State& state) { encode(state, false); }

void BM_Lanczos3_3840x2160_to_1920x1080(benchmark::State& state) {
    const auto& picture = uhd_picture();
    for (auto _ : state) {
        auto out = glimmora::resize_lanczos3(picture, 1920, 1080);
        benchmark::DoNotOptimize(out.pixels.data());
    }
}

// range(0) is the number of pool threads allowed; the export runs on the shared pool, so the
// one-thread figure is what a single core gives.
void resize_export(benchmark::State& state, std::uint32_t width, std::uint32_t height) {
    const auto& picture = uhd_picture();
    // The cap lasts only as long as this object, so it must be named and outlive the loop.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                              static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto out = glimmora::resize_for_export(picture, width, height);
        benchmark::DoNotOptimize(out.pixels.data());
    }
    // Source bytes again: enlarging to 5760x3240 writes 2.25 times as many pixels as are counted
    // here.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(picture.pixels.size()));
}

void BM_ResizeForExport_3840x2160_to_1920x1080_box(benchmark::State& state) {
    resize_export(state, 1920, 1080);
}
void BM_ResizeForExport_3840x2160_to_5760x3240_bilinear(benchmark::State& state) {
    resize_export(state, 5760, 3240);
}

// Wall time sets the rates and iteration count; the default, the calling thread's CPU time, would
// miss work done on pool threads.
BENCHMARK(BM_PngFast_3840x2160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngNormal_3840x2160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lanczos3_3840x2160_to_1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();
// Where the default concurrency is 1, both arguments are 1 and the case runs twice alike.
BENCHMARK(BM_ResizeForExport_3840x2160_to_1920x1080_box)
    ->ArgName("threads")->Arg(1)->Arg(tbb::info::default_concurrency())
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResizeForExport_3840x2160_to_5760x3240_bilinear)
    ->ArgName("threads")->Arg(1)->Arg(tbb::info::default_concurrency())
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
