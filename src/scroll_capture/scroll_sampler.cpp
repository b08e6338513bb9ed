/*
 * Collects frames of a screen region on a background thread and joins them into one tall image.
 * start_sampler hands the thread a Stitcher by move, and the thread hands it back through `result`
 * as it ends, so no lock guards it. While the thread runs, the two sides share just the control
 * and the status. A started sampler has to end in stop_sampler or finish_sampler, because
 * destroying a std::thread that is still joinable terminates the process.
 */
#include "scroll_capture/scroll_sampler.h"

#include <pthread.h>

#include <exception>
#include <new>
#include <shared_mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/screen_grab.h"
#include "scroll_capture/scroll_flags.h"

namespace glimmora {

namespace {

constexpr const char* kOverlayCovers = "原截图浮层仍覆盖选区，采集已暂停，避免产生重影";
constexpr const char* kRegionTooLarge = "采集区域过大";
constexpr const char* kCannotStart = "无法启动采集：";
constexpr std::int64_t kMaxGrabPixels = 67'108'864;

// Edges that merely touch do not count: a box at x 0 of width 100 ends at 100 and misses a region
// starting at 100. The sums are 64-bit so that x + width cannot overflow.
bool overlaps(const platform::WindowBox& box, const ScrollRect& region) {
    const std::int64_t left = box.x, top = box.y;
    const std::int64_t right = left + box.width, bottom = top + box.height;
    return left < std::int64_t{region.x} + region.width && right > region.x &&
           top < std::int64_t{region.y} + region.height && bottom > region.y;
}

// The sampler thread's entry: nothing escapes it.
void sampler_main(Stitcher stitcher, std::shared_ptr<SamplerControl> control, std::shared_ptr<ScrollStatus> status,
                  ScrollRect region, std::shared_ptr<std::optional<Stitcher>> result) {
    // The system keeps 15 bytes of a thread's name.
    pthread_setname_np(pthread_self(), "scroll-sampler");
    // An exception leaving a thread's entry function would terminate the process. When one is
    // caught here `result` stays empty, and finish_sampler then answers null.
    try {
        *result = run_sampler(std::move(stitcher), *control, *status, region);
    } catch (...) {
        status->publish_grab_failed(true);
    }
}

}  // namespace

std::variant<ScrollFrame, std::string> grab_screen_region(const ScrollRect& region) {
    try {
        auto& grabber = platform::screen_grabber();
        // The list is copied so that no lock is held across the round trips to the server.
        std::vector<unsigned long> overlays;
        {
            auto& list = scroll_overlay_windows();
            std::shared_lock lock(list.mu);
            overlays = list.windows;
        }
        for (unsigned long window : overlays) {
            const auto box = grabber.viewable_window_box(window);
            if (box && overlaps(*box, region)) return std::string(kOverlayCovers);
        }

        // The product is taken in 64 bits, since two large 32-bit sides would overflow before the
        // comparison. 8192 × 8192 is exactly the limit and passes.
        if (region.width <= 0 || region.height <= 0 ||
            std::int64_t{region.width} * region.height > kMaxGrabPixels)
            return std::string(kRegionTooLarge);

        auto grabbed = grabber.grab_bgrx(region.x, region.y, region.width, region.height);
        if (!grabbed) return grabbed.error().display();
        platform::BgrxFrame& f = grabbed.value();
        return ScrollFrame{f.width, f.height, std::move(f.pixels)};
    } catch (const std::bad_alloc&) {
        return std::string(platform::kGrabNoMemory);
    }
}

void SamplerControl::request_stop() {
    // Set before the wake-up, so a sampler that wakes finds the flag already true.
    stop.store(true);
    {
        // Changing `woken` under the mutex keeps the wake-up from falling between the sampler's
        // test of it and its sleep, where it would be lost.
        std::lock_guard lock(mu);
        woken = true;
    }
    wake.notify_all();
}

Stitcher run_sampler(Stitcher stitcher, SamplerControl& control, ScrollStatus& status, const ScrollRect& region,
                     std::chrono::milliseconds period) {
    try {
        while (!control.stop.load()) {
            {
                std::unique_lock lock(control.mu);
                control.wake.wait_for(lock, period, [&] { return control.woken; });
                control.woken = false;
            }
            if (control.stop.load()) break;

            // The scroll thread's own menu may be on screen while the count is odd.
            const std::uint64_t before = popup_sequence.load();
            if (before % 2 != 0) continue;
            auto grabbed = grab_screen_region(region);
            // Comparing the counts, not just their parity, also catches a popup that came and went
            // during the grab: 4 before and 6 after are both even, yet the frame is dropped.
            if (popup_sequence.load() != before) continue;

            if (auto* frame = std::get_if<ScrollFrame>(&grabbed)) {
                stitch_frame(stitcher, std::move(*frame), status);
                if (status.read().limit_reached) break;
            } else {
                status.publish_grab_failed(true);
                break;
            }
        }
    } catch (...) {
        // What was stitched so far stays; the guidance asks the user to finish.
        status.publish_grab_failed(true);
    }
    return stitcher;
}

std::variant<std::unique_ptr<ScrollSampler>, std::string> start_sampler(const ScrollRect& region, ScrollFrame first) {
    auto stitcher = make_stitcher(std::move(first));
    if (!stitcher) return stitcher.error().display();
    try {
        auto sampler = std::make_unique<ScrollSampler>();
        sampler->control = std::make_shared<SamplerControl>();
        sampler->status = std::make_shared<ScrollStatus>();
        sampler->region = region;
        sampler->result = std::make_shared<std::optional<Stitcher>>();
        // The thread holds its own shared pointers and a copy of the region, so it does not depend
        // on the ScrollSampler staying where it is.
        sampler->thread = std::thread(sampler_main, std::move(stitcher).value(), sampler->control, sampler->status,
                                      region, sampler->result);
        return sampler;
    } catch (const std::exception& e) {
        return std::string(kCannotStart) + e.what();
    }
}

void stop_sampler(std::unique_ptr<ScrollSampler> sampler) {
    if (!sampler) return;
    sampler->control->request_stop();
    if (sampler->thread.joinable()) sampler->thread.join();
}

std::shared_ptr<const StitchedImage> finish_sampler(std::unique_ptr<ScrollSampler> sampler) {
    if (!sampler) return nullptr;
    sampler->control->request_stop();
    // After the join this thread alone uses the Stitcher, so reading `result` and stitching into
    // it need no lock.
    if (sampler->thread.joinable()) sampler->thread.join();
    if (!sampler->result || !sampler->result->has_value()) return nullptr;
    Stitcher& stitcher = **sampler->result;
    ScrollStatus& status = *sampler->status;
    if (!status.read().limit_reached) {
        // Picks up what was scrolled since the sampler's last frame. If this grab fails, the rows
        // joined earlier are still returned.
        auto grabbed = grab_screen_region(sampler->region);
        if (auto* frame = std::get_if<ScrollFrame>(&grabbed))
            stitch_frame(stitcher, std::move(*frame), status);
        else
            status.publish_grab_failed(false);
    }
    return into_stitched_image(std::move(stitcher));
}

}  // namespace glimmora
