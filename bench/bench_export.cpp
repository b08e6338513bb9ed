// The editor's export of a 3840x2160 capture with a 40-pixel frame, shadow and the "atardecer"
// gradient, to PNG and to JPEG at quality 80: decoding the session picture, framing, encoding and
// writing the file. Run under `taskset -c 0` for the one-core figures.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/export.h"
#include "app/state.h"
#include "capture/sessions.h"
#include "screenshot_picture.h"
#include "shell/shell.h"

namespace {

using namespace glimmora;

struct Setup {
    std::string dir;
    std::string session_id;
};

// An AppState of its own in a temporary folder, holding one session of the picture.
const Setup& setup() {
    static const Setup s = [] {
        Setup out;
        char tmpl[] = "/tmp/glimmora-bench-export-XXXXXX";
        out.dir = ::mkdtemp(tmpl);
        auto st = std::make_shared<AppState>();
        st->data_root = out.dir + "/data";
        st->settings.save_directory = out.dir + "/saves";
        std::filesystem::create_directories(st->data_root);
        shell::states().manage<AppState>(st);
        auto session = save_capture_session(st->data_root, bench::screenshot_picture(3840, 2160), {0, 0, 3840, 2160});
        if (session) out.session_id = session.value().id;
        else std::fprintf(stderr, "no session: %s\n", session.error().display().c_str());
        return out;
    }();
    return s;
}

void export_framed(benchmark::State& state, const std::string& format) {
    const Setup& s = setup();
    ExportRequest req;
    req.session_id = s.session_id;
    req.format = format;
    req.width = 3840;
    req.height = 2160;
    req.quality = 80;
    req.margin = 40;
    req.background = "atardecer";
    req.shadow = true;
    req.file = s.dir + "/out." + format;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        auto r = render_export(req);
        if (!r) {
            state.SkipWithError(r.error().display().c_str());
            return;
        }
        bytes = r.value().bytes;
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_Export_3840x2160_Frame40_Shadow_Atardecer_Png(benchmark::State& state) { export_framed(state, "png"); }
void BM_Export_3840x2160_Frame40_Shadow_Atardecer_Jpeg80(benchmark::State& state) { export_framed(state, "jpg"); }

// The framing step alone (background, shadow, picture over them), the export's own pixel work.
void BM_Frame_3840x2160_Frame40_Shadow_Atardecer(benchmark::State& state) {
    const RgbaImage picture = bench::screenshot_picture(3840, 2160);
    for (auto _ : state) {
        auto framed = frame_picture(picture, 40, "atardecer", true);
        benchmark::DoNotOptimize(framed.pixels.data());
    }
}

BENCHMARK(BM_Export_3840x2160_Frame40_Shadow_Atardecer_Png)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Export_3840x2160_Frame40_Shadow_Atardecer_Jpeg80)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Frame_3840x2160_Frame40_Shadow_Atardecer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
