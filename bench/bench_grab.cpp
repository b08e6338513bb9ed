// Screen grab figures: one 1920x1080 monitor of the running X server, pixels converted to RGBA.
// Run under `scripts/services run -- taskset -c 0 build/bench/bench_grab` for one core.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "platform/screen_grab.h"

namespace {

void grab_monitor(benchmark::State& state, bool shared_memory) {
    auto grabber = glimmora::platform::make_linux_screen_grabber(shared_memory);
    // The first grab opens the connection and attaches the segment; a capture finds them warm.
    if (!grabber->grab(0, 0, 1920, 1080)) {
        state.SkipWithError("no X server to grab from");
        return;
    }
    for (auto _ : state) {
        auto img = grabber->grab(0, 0, 1920, 1080);
        if (!img) {
            state.SkipWithError(img.error().display().c_str());
            return;
        }
        benchmark::DoNotOptimize(img.value().pixels.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1920 * 1080 * 4);
}

void BM_Grab_1920x1080_SharedMemory(benchmark::State& state) { grab_monitor(state, true); }
void BM_Grab_1920x1080_Socket(benchmark::State& state) { grab_monitor(state, false); }

// Two monitors at once, as the freeze grabs them.
void BM_Grab_TwoMonitors_Parallel(benchmark::State& state) {
    auto grabber = glimmora::platform::make_linux_screen_grabber(true);
    if (!grabber->grab(0, 0, 1920, 1080) || !grabber->grab(1920, 0, 1920, 1080)) {
        state.SkipWithError("needs a 3840x1080 X screen");
        return;
    }
    for (auto _ : state) {
        std::thread right([&] { benchmark::DoNotOptimize(grabber->grab(1920, 0, 1920, 1080).ok()); });
        benchmark::DoNotOptimize(grabber->grab(0, 0, 1920, 1080).ok());
        right.join();
    }
}

BENCHMARK(BM_Grab_1920x1080_SharedMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Grab_1920x1080_Socket)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Grab_TwoMonitors_Parallel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
