// Stitching one 1920x1080 frame pair of a screen-like window: a still side bar and title bar
// around a document of text lines that scrolls. Each call is timed on its own (a fresh copy of
// the stitcher every time), and the median and the worst call are printed as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "scroll_capture/scroll_stitch.h"

namespace {

using glimmora::ScrollFrame;
using glimmora::ScrollStatus;
using glimmora::StitchOutcome;
using glimmora::Stitcher;

constexpr std::uint64_t kW = 1920;
constexpr std::uint64_t kH = 1080;
constexpr std::uint64_t kTitle = 60;     // still rows at the top
constexpr std::uint64_t kSideBar = 300;  // still columns at the left
constexpr std::uint64_t kStart = 200;    // document row at the top of the first frame

void put(std::uint8_t* p, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = 255;
}

// The document, as wide as the viewport: text lines of glyph-sized strokes with grey edges on
// white, paragraphs of uneven length, a blank line between paragraphs.
std::vector<std::uint8_t> document(std::uint64_t w, std::uint64_t rows) {
    std::vector<std::uint8_t> doc(w * rows * 4, 255);
    std::uint32_t seed = 0x2545f491u;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    constexpr std::uint64_t pitch = 24;
    constexpr std::uint64_t glyph_h = 14;
    for (std::uint64_t line = 0; line * pitch < rows; ++line) {
        if (next() % 7 == 0) continue;  // paragraph break
        const std::uint64_t y0 = line * pitch + 5;
        const std::uint64_t right = w - 40 - (next() % 5 == 0 ? next() % (w / 2) : next() % 60);
        std::uint64_t x = 40;
        while (x + 16 < right) {
            const std::uint64_t word = 2 + next() % 9;
            for (std::uint64_t k = 0; k < word && x + 12 < right; ++k) {
                const std::uint64_t gw = 5 + next() % 6;
                const std::uint64_t top = y0 + next() % 4;
                for (std::uint64_t y = top; y < std::min(y0 + glyph_h, rows); ++y) {
                    for (std::uint64_t px = x; px < x + gw; ++px) put(&doc[(y * w + px) * 4], 48, 40, 40);
                    put(&doc[(y * w + x + gw) * 4], 160, 150, 150);
                }
                x += gw + 2;
            }
            x += 8 + next() % 6;
        }
    }
    return doc;
}

// The window with the document scrolled so that document row `top` is at the viewport's top.
ScrollFrame screen(const std::vector<std::uint8_t>& doc, std::uint64_t top) {
    ScrollFrame f{kW, kH, std::vector<std::uint8_t>(kW * kH * 4)};
    const std::uint64_t doc_w = kW - kSideBar;
    for (std::uint64_t y = 0; y < kH; ++y) {
        std::uint8_t* row = f.pixels.data() + y * kW * 4;
        for (std::uint64_t x = 0; x < kSideBar; ++x) {
            const bool label = y % 36 < 14 && x > 30 && x < 30 + (y * 7 % 180) && x % 9 < 6;
            put(row + x * 4, label ? 220 : 44, label ? 214 : 36, label ? 210 : 32);
        }
        if (y < kTitle) {
            for (std::uint64_t x = kSideBar; x < kW; ++x) put(row + x * 4, 250, 250, 250);
        } else {
            const std::uint8_t* src = doc.data() + ((top + y - kTitle) * doc_w) * 4;
            std::copy(src, src + doc_w * 4, row + kSideBar * 4);
        }
    }
    return f;
}

const std::vector<std::uint8_t>& the_document() {
    static const std::vector<std::uint8_t> doc = document(kW - kSideBar, kStart + kH + 600);
    return doc;
}

void stitch(benchmark::State& state, std::int64_t shift, StitchOutcome expected) {
    const auto& doc = the_document();
    auto first = glimmora::make_stitcher(screen(doc, kStart));
    if (!first) {
        state.SkipWithError(first.error().display().c_str());
        return;
    }
    const ScrollFrame start = screen(doc, kStart);
    const ScrollFrame next = screen(doc, static_cast<std::uint64_t>(static_cast<std::int64_t>(kStart) + shift));
    const std::uint64_t expected_rows = kH + (expected == StitchOutcome::Joined ? static_cast<std::uint64_t>(shift) : 0);

    std::vector<double> seconds;
    for (auto _ : state) {
        // A fresh capture each time, made as the sampler makes it: its first join is timed.
        Stitcher s = std::move(glimmora::make_stitcher(start).value());
        ScrollFrame frame = next;
        ScrollStatus status;
        const auto t0 = std::chrono::steady_clock::now();
        const StitchOutcome got = glimmora::stitch_frame(s, std::move(frame), status);
        const auto t1 = std::chrono::steady_clock::now();
        if (got != expected || s.rows != expected_rows) {
            state.SkipWithError("unexpected outcome");
            return;
        }
        const double t = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(t);
        seconds.push_back(t);
    }
    std::sort(seconds.begin(), seconds.end());
    state.counters["median_ms"] = seconds[seconds.size() / 2] * 1e3;
    state.counters["worst_ms"] = seconds.back() * 1e3;
}

void BM_Stitch_1920x1080_Shift60(benchmark::State& s) { stitch(s, 60, StitchOutcome::Joined); }
void BM_Stitch_1920x1080_Shift240(benchmark::State& s) { stitch(s, 240, StitchOutcome::Joined); }
void BM_Stitch_1920x1080_Shift480(benchmark::State& s) { stitch(s, 480, StitchOutcome::Joined); }
void BM_Stitch_1920x1080_NoMotion(benchmark::State& s) { stitch(s, 0, StitchOutcome::NoMotion); }
// Scrolled back up: nothing connects, so every shift is scored.
void BM_Stitch_1920x1080_Mismatch(benchmark::State& s) { stitch(s, -100, StitchOutcome::Mismatch); }

BENCHMARK(BM_Stitch_1920x1080_Shift60)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Stitch_1920x1080_Shift240)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Stitch_1920x1080_Shift480)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Stitch_1920x1080_NoMotion)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Stitch_1920x1080_Mismatch)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
