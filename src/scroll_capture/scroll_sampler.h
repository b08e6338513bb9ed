// Grabbing the selected region while the user scrolls: the sampler thread takes a frame every
// 150 ms, joins it to the stitched image and publishes what happened; the UI thread reads the
// status, stops the sampler and finishes the capture.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "scroll_capture/scroll_geometry.h"
#include "scroll_capture/scroll_stitch.h"

namespace glimmora {

// One grab of the region in desktop pixels through the platform's screen grabber. Refused with
// "原截图浮层仍覆盖选区，采集已暂停，避免产生重影" while a capture overlay window in
// scroll_overlay_windows() is viewable over the region, and with "采集区域过大" for an empty
// region or one of more than 67,108,864 pixels; the grabber's own texts otherwise.
std::variant<ScrollFrame, std::string> grab_screen_region(const ScrollRect& region);

// Shared by the UI thread (writer) and the sampler (reader): the stop flag and the wake-up
// that ends the sampler's 150 ms wait at once.
struct SamplerControl {
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::condition_variable wake;
    bool woken = false;  // under mu
    void request_stop();
};

// What the UI thread keeps while a sampler exists.
struct ScrollSampler {
    std::shared_ptr<SamplerControl> control;
    std::shared_ptr<ScrollStatus> status;
    ScrollRect region;
    std::thread thread;
    std::shared_ptr<std::optional<Stitcher>> result;  // the thread's Stitcher once it has ended
};

// The sampler thread's body: park up to 150 ms, skip while popup_sequence is odd, grab, drop a
// frame whose grab straddled a popup, stop with `failed` on a grab error, stitch, stop at the
// limit. Answers the Stitcher it was given, with what it joined.
// `period` is the wait between grabs.
Stitcher run_sampler(Stitcher stitcher, SamplerControl& control, ScrollStatus& status, const ScrollRect& region,
                     std::chrono::milliseconds period = std::chrono::milliseconds(150));

// Builds the Stitcher from the first frame ("截图尺寸超出限制" when it is refused) and starts the
// sampler thread ("无法启动采集：" and the system's reason when it cannot be created).
std::variant<std::unique_ptr<ScrollSampler>, std::string> start_sampler(const ScrollRect& region, ScrollFrame first);

// Stops the thread at once, joins it and drops what it stitched.
void stop_sampler(std::unique_ptr<ScrollSampler> sampler);

// Stops and joins the thread, then, unless the limit was reached, grabs one last frame and
// stitches it (a failed grab sets `failed`). Answers the stitched image.
std::shared_ptr<const StitchedImage> finish_sampler(std::unique_ptr<ScrollSampler> sampler);

}  // namespace glimmora
