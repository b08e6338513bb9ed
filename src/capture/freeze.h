// The freeze worker: grabs every monitor once when a capture starts, the one under the pointer
// first, encodes each grab as PNG, stores the frozen screens and asks for each overlay to be
// prepared as soon as its picture is ready. It knows nothing of the app's state: the caller
// hands it the operations it needs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/monitor_info.h"
#include "capture/frozen.h"
#include "encode/image.h"
#include "util/app_error.h"

namespace glimmora {

// Owns the overlay-opening flag for one opening: whoever ends it (the worker after its passes,
// an exception unwinding, or a worker that never started) clears the flag and gives the
// desktop icons back.
class OpeningGuard {
public:
    OpeningGuard(std::shared_ptr<std::atomic<bool>> flag, std::function<void()> on_end = {})
        : flag_(std::move(flag)), on_end_(std::move(on_end)) {}
    OpeningGuard(OpeningGuard&& o) noexcept : flag_(std::move(o.flag_)), on_end_(std::move(o.on_end_)) {}
    OpeningGuard& operator=(OpeningGuard&&) = delete;
    OpeningGuard(const OpeningGuard&) = delete;
    ~OpeningGuard() { end(); }
    void end() {
        if (on_end_) std::exchange(on_end_, nullptr)();
        if (flag_) std::exchange(flag_, nullptr)->store(false);
    }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
    std::function<void()> on_end_;
};

struct FreezeJob {
    std::vector<MonitorInfo> monitors;  // in enumeration order
    std::size_t cursor_index = 0;
    std::vector<std::size_t> other_indices;
    std::uint64_t generation = 0;
};

struct FreezeHooks {
    // Grabs the monitor at this enumeration index, enumerating afresh.
    std::function<Res<std::pair<MonitorInfo, RgbaImage>>(std::size_t index)> grab;
    std::function<Res<std::vector<std::uint8_t>>(const RgbaImage&)> encode;
    // Puts the monitor's frozen picture on the screen at once, before it is encoded and long
    // before its page has painted it; optional.
    std::function<void(std::uint64_t generation, const MonitorInfo&, const RgbaImage&)> show_curtain;
    std::function<bool()> collection_active;
    // Appends one pass's screens to the frozen list in a single locked step.
    std::function<void(std::vector<FrozenScreen>)> store;
    std::function<std::size_t()> frozen_count;
    // Whether the overlay of this monitor still waits to be shown in this generation.
    std::function<bool(std::uint64_t generation, std::uint32_t monitor_id)> overlay_pending;
    // The preparation carries the worker's generation: a capture cancelled meanwhile prepares
    // nothing more.
    std::function<void(std::uint64_t generation, std::vector<MonitorInfo>)> post_prepare;
    // Tells the later pass's pages that their frozen pictures are stored, so that they fetch
    // and draw them while the cursor monitor's overlay paints; they are shown only after it.
    std::function<void(std::uint64_t generation, std::vector<MonitorInfo>)> post_warm;
    std::function<void()> post_refresh_collection;
    std::function<void(std::uint64_t generation)> post_show_pending;
    std::function<void(const std::string& tag)> log_timing;
    std::function<void(const std::string& line)> log_error;
    std::function<void(int ms)> sleep_ms;
    // Starts one of a pass's grab or encode threads; empty means a plain std::thread. Like
    // std::thread it throws std::system_error when no thread can be had.
    std::function<std::thread(std::function<void()>)> start_thread;
};

// Runs the whole worker on the calling thread; the guard ends after both passes.
void freeze_screens(FreezeJob job, const FreezeHooks& hooks, OpeningGuard guard);

// One frozen screen from a grab: the picture and its fast PNG, both shared.
Res<FrozenScreen> freeze_frame(MonitorInfo monitor, RgbaImage image,
                               const std::function<Res<std::vector<std::uint8_t>>(const RgbaImage&)>& encode);

}  // namespace glimmora
