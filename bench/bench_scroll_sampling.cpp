// The scrolling capture's sampling rate on a live X server: the sampler's tick (park 150 ms,
// grab the region, stitch the frame) run for a while over a window that scrolls by itself, with
// the ticks reached per second and the grab and stitch time of each tick (median and worst).
// Figures are printed; nothing is asserted. bench/scroll_sampling.sh sets up the window.
//   bench_scroll_sampling X Y W H [SECONDS]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "scroll_capture/scroll_sampler.h"
#include "scroll_capture/scroll_stitch.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Figures {
    double median = 0, worst = 0;
};

Figures figures(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.back()};
}

// A fresh stitcher from one grab; the text of what went wrong otherwise.
std::variant<glimmora::Stitcher, std::string> start(const glimmora::ScrollRect& region) {
    auto first = glimmora::grab_screen_region(region);
    if (auto* err = std::get_if<std::string>(&first)) return *err;
    auto st = glimmora::make_stitcher(std::move(std::get<glimmora::ScrollFrame>(first)));
    if (!st) return st.error().display();
    return std::move(st.value());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s X Y W H [SECONDS]\n", argv[0]);
        return 2;
    }
    const glimmora::ScrollRect region{std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4])};
    const double seconds = argc > 5 ? std::atof(argv[5]) : 10.0;

    auto made = start(region);
    if (auto* err = std::get_if<std::string>(&made)) {
        std::fprintf(stderr, "cannot start sampling %dx%d+%d+%d: %s\n", region.width, region.height, region.x,
                     region.y, err->c_str());
        return 1;
    }
    glimmora::Stitcher stitcher = std::move(std::get<glimmora::Stitcher>(made));
    glimmora::ScrollStatus status;

    std::vector<double> grab_ms, stitch_ms;
    std::uint64_t joined = 0, no_motion = 0, mismatch = 0, restarts = 0, failed = 0, rows = 0;
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::uint64_t ticks = 0;
    while (Clock::now() < end) {
        // The sampler parks for 150 ms before every grab; its tick is the park plus the work.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        auto g0 = Clock::now();
        auto frame = glimmora::grab_screen_region(region);
        grab_ms.push_back(ms_since(g0));
        ++ticks;
        if (std::holds_alternative<std::string>(frame)) {
            ++failed;
            continue;
        }
        const std::uint64_t before = stitcher.rows;
        auto s0 = Clock::now();
        const auto outcome = glimmora::stitch_frame(stitcher, std::move(std::get<glimmora::ScrollFrame>(frame)), status);
        stitch_ms.push_back(ms_since(s0));
        switch (outcome) {
        case glimmora::StitchOutcome::Joined:
            ++joined;
            rows += stitcher.rows - before;
            break;
        case glimmora::StitchOutcome::NoMotion: ++no_motion; break;
        case glimmora::StitchOutcome::Mismatch: ++mismatch; break;
        case glimmora::StitchOutcome::Limit: {
            // Keep measuring past the cap: a capture that long would start over.
            auto again = start(region);
            if (std::holds_alternative<std::string>(again)) return 1;
            stitcher = std::move(std::get<glimmora::Stitcher>(again));
            ++restarts;
            break;
        }
        }
    }
    const double elapsed = ms_since(t0) / 1000.0;
    const Figures g = figures(grab_ms), s = figures(stitch_ms);
    std::printf("region %dx%d: %llu ticks in %.1f s = %.2f ticks/s (150 ms park)\n", region.width, region.height,
                static_cast<unsigned long long>(ticks), elapsed, static_cast<double>(ticks) / elapsed);
    std::printf("  grab   per tick: median %.2f ms, worst %.2f ms\n", g.median, g.worst);
    std::printf("  stitch per tick: median %.2f ms, worst %.2f ms\n", s.median, s.worst);
    std::printf("  outcomes: %llu joined (%llu rows), %llu no motion, %llu mismatch, %llu failed grabs, %llu restarts "
                "at the cap\n",
                static_cast<unsigned long long>(joined), static_cast<unsigned long long>(rows),
                static_cast<unsigned long long>(no_motion), static_cast<unsigned long long>(mismatch),
                static_cast<unsigned long long>(failed), static_cast<unsigned long long>(restarts));
    return 0;
}
