// Adding a 3840x2160 selection with 20 drawings to a collection: the whole call (cut, drawing,
// PNG encoding, the file) and, meanwhile, the longest time a reader of the collection's status
// waited for its lock, which bounds how long the add held it. Run under `taskset -c 0` for the
// one-core figures.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "capture/collection.h"
#include "encode/png.h"
#include "screenshot_picture.h"

namespace {

using namespace glimmora;
using Clock = std::chrono::steady_clock;

std::vector<Anotacion> drawings() {
    const char* kinds[] = {"box", "ellipse", "arrow", "line", "brush", "text", "step", "mosaic_box", "blur", "highlight"};
    std::vector<Anotacion> out;
    for (int i = 0; i < 20; ++i) {
        Anotacion a;
        a.kind = kinds[i % 10];
        a.x1 = 100.0f + 170.0f * i;
        a.y1 = 120.0f + 90.0f * i;
        a.x2 = a.x1 + 300.0f;
        a.y2 = a.y1 + 200.0f;
        a.color = "#e5484d";
        a.text = a.kind == "step" ? std::to_string(i) : "Glimmora 收集";
        for (int p = 0; p < 40; ++p) a.points.push_back({a.x1 + 7.0f * p, a.y1 + 3.0f * (p % 9)});
        out.push_back(std::move(a));
    }
    return out;
}

void BM_CollectionNext_3840x2160_20Drawings(benchmark::State& state) {
    char tmpl[] = "/tmp/glimmora-bench-collection-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const RgbaImage screen = bench::screenshot_picture(3840, 2160);
    CollectionState* self = nullptr;
    CollectionHooks h;
    h.folder = [&] { return dir + "/collection"; };
    h.crop = [&](const Rect&) -> Res<RgbaImage> { return RgbaImage(screen); };
    h.write_png = [](const std::string& path, const RgbaImage& img) {
        return write_png_file(path, img, img.width, img.height);
    };
    h.store_last_region = [](const Rect&) {};
    h.last_region = [] { return std::optional<Rect>(); };
    h.publish = [](const Collection&) {};
    h.park_overlays = [&] { self->refresh(); };
    h.ensure_window = []() -> VoidRes { return Ok{}; };
    h.open_capture_overlay = [&]() -> VoidRes {
        self->mark_capturing();
        return Ok{};
    };
    h.submission_feedback = [](std::optional<std::pair<double, double>>) {};
    CollectionState st(std::move(h));
    self = &st;
    const auto annotations = drawings();

    // A reader of the status all along: its longest wait is the longest hold by the add.
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> longest_ns{0};
    std::thread reader([&] {
        while (!stop) {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(st.status());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
            if (ns > longest_ns) longest_ns = ns;
            std::this_thread::yield();
        }
    });
    (void)st.begin();
    for (auto _ : state) {
        auto r = st.next(Rect{0, 0, 3840, 2160}, annotations);
        if (!r) {
            state.SkipWithError(r.error().display().c_str());
            break;
        }
        state.PauseTiming();
        // Room for the next picture: leave and start again.
        st.exit();
        (void)st.begin();
        state.ResumeTiming();
    }
    stop = true;
    reader.join();
    state.counters["longest_lock_wait_ms"] = static_cast<double>(longest_ns.load()) / 1e6;
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_CollectionNext_3840x2160_20Drawings)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
