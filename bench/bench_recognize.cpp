// recognize_text end to end on rendered text, English engine, engines started before timing:
// a 1920x1080 screenshot of 30 lines of 14 px text (small enough that the upscale applies) and an
// 800x200 region of 20 px text (the engine measures its words below 20 px, so it is enlarged
// twice too), each read in bands and whole. The banded runs count
// whether their text is the whole reading's (same_text 1). Figures only; nothing is asserted.
#include <benchmark/benchmark.h>

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture/ocr.h"
#include "encode/png.h"
#include "fakes/fake_platform.h"
#include "fakes/text_picture.h"

namespace {

using namespace glimmora;

const char* const kSentences[] = {
    "The quarterly report lists every invoice with its number and total amount.",
    "Shipping costs rose by 4.5 percent while returns fell to 312 parcels.",
    "Please check the figures in column B against the ledger before Friday.",
    "Meeting notes: budget approved, hiring paused, new office opens in May.",
};

// Dark text in the Sans family at `px` pixels on a light background, as the fast PNG the
// capture action hands over.
std::vector<std::uint8_t> text_png(int w, int h, int px, int lines) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.97, 0.97, 0.96);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.12);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    for (int i = 0; i < lines; ++i) {
        pango_layout_set_text(layout, kSentences[i % 4], -1);
        cairo_move_to(cr, 24, 16 + i * (px * 2 + px / 2));
        pango_cairo_show_layout(cr, layout);
    }
    g_object_unref(layout);
    cairo_surface_flush(surface);
    RgbaImage img = fakes::rgba_of_surface(surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return encode_png(img, true).value();
}

void install_engines() {
    static const bool done = [] {
        platform::install(std::make_shared<fakes::FakePlatform>());  // no languages: English
        platform::install_ocr_engines(platform::make_tesseract_engines());
        // Start one engine up front so the figures are recognition, not start-up.
        return english_ocr_engine().ok();
    }();
    if (!done) std::fprintf(stderr, "no English engine\n");
}

void run(benchmark::State& state, const std::vector<std::uint8_t>& png, OcrSplit split) {
    install_engines();
    std::string text;
    for (auto _ : state) {
        auto r = recognize_text(png, split);
        if (!r) {
            state.SkipWithError(r.error().display().c_str());
            return;
        }
        text = r.value();
        benchmark::DoNotOptimize(r);
    }
    state.counters["chars"] = static_cast<double>(text.size());
    if (split == OcrSplit::Bands) {
        auto whole = recognize_text(png, OcrSplit::Whole);
        state.counters["same_text"] = whole && whole.value() == text ? 1 : 0;
    }
}

const std::vector<std::uint8_t>& screen_png() {
    static const auto png = text_png(1920, 1080, 14, 30);
    return png;
}
const std::vector<std::uint8_t>& region_png() {
    static const auto png = text_png(800, 200, 20, 4);
    return png;
}

void BM_RecognizeScreen30Lines14px(benchmark::State& state) { run(state, screen_png(), OcrSplit::Bands); }
BENCHMARK(BM_RecognizeScreen30Lines14px)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecognizeScreen30Lines14px_Whole(benchmark::State& state) { run(state, screen_png(), OcrSplit::Whole); }
BENCHMARK(BM_RecognizeScreen30Lines14px_Whole)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecognizeRegion800x200At20px(benchmark::State& state) { run(state, region_png(), OcrSplit::Bands); }
BENCHMARK(BM_RecognizeRegion800x200At20px)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecognizeRegion800x200At20px_Whole(benchmark::State& state) { run(state, region_png(), OcrSplit::Whole); }
BENCHMARK(BM_RecognizeRegion800x200At20px_Whole)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
