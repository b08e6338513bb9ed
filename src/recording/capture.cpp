#include "recording/capture.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "platform/outline_window.h"
#include "util/thread.h"

namespace glimmora::recording {

namespace {

constexpr const char* kGraphicsCaptureError = "Graphics capture error: ";
constexpr const char* kThreadError = "Capture thread error: ";
constexpr const char* kScreenDisconnected = "录制屏幕已断开";
constexpr const char* kOutlineTitle = "Glimmora recording region";
constexpr std::uint32_t kOutlineColour = 0x2563EB;
constexpr std::uint32_t kOutlineThickness = 2;

// Instants base + (a·k + b) / d seconds, k = 0, 1, 2, ...: the 30 Hz grabs before the clock runs
// (a 1, b 0, d 30) and the middles of the timeline's frames (a 2, b 1, d 60).
struct Grid {
    Ticks base;
    std::int64_t a, b, d;

    Ticks at(std::int64_t k) const { return base + (a * k + b) * kTicksPerSecond / d; }

    // The smallest k ≥ lo with at(k) ≥ v.
    std::int64_t first_at_or_after(Ticks v, std::int64_t lo) const {
        if (at(lo) >= v) return lo;
        std::int64_t k = std::max(lo, ((v - base) * d / kTicksPerSecond - b) / a);
        while (k > lo && at(k - 1) >= v) --k;
        while (at(k) < v) ++k;
        return k;
    }
};

GrabPlan plan_on(const Grid& grid, std::int64_t lo, Ticks floor, Ticks now, bool timeline) {
    const std::int64_t next = grid.first_at_or_after(floor, lo);
    if (grid.at(next) > now) return {GrabPlan::Kind::Wait, grid.at(next), timeline, next};
    // Woken late: the newest instant already passed stands for the ones skipped.
    const std::int64_t newest = grid.first_at_or_after(now + 1, next) - 1;
    return {GrabPlan::Kind::Grab, grid.at(newest), timeline, newest};
}

struct CaptureState {
    std::shared_ptr<RecordingControl> control;
    CaptureConfig config;
    CaptureServices services;
    std::atomic<bool> halt{false};
    std::atomic<bool> finished{false};
};

// One grab into a fresh buffer of the frame's size: the buffer travels with the frame into the
// queue.
VoidRes grab_region(CaptureState& s, platform::BgrxFrame& frame) {
    const Region& r = s.config.region;
    frame.pixels.reserve(static_cast<std::size_t>(r.width) * r.height * 4);
    return s.services.grabber->grab_bgrx_into(frame, r.x, r.y, static_cast<std::int32_t>(r.width),
                                              static_cast<std::int32_t>(r.height), s.config.cursor);
}

void push(CaptureState& s, platform::BgrxFrame& frame, Ticks stamp) {
    s.control->push_frame(CapturedFrame{std::move(frame.pixels), stamp});
    frame.pixels = {};
}

// The grabs after the first one, until a stop, a failed grab or the monitor's loss.
void capture_loop(CaptureState& s, Ticks first_stamp) {
    RecordingControl& control = *s.control;
    GrabHistory history{first_stamp, first_stamp, 0, std::nullopt};
    Ticks next_monitor_check = first_stamp + kMonitorCheckInterval;
    platform::BgrxFrame frame;
    while (!s.halt.load() && !control.stop_requested.load()) {
        const Ticks now = control.now();
        if (now >= next_monitor_check) {
            next_monitor_check = now + kMonitorCheckInterval;
            if (!region_monitor_present(s.services.monitors(), s.config.monitor.name, s.config.region)) {
                if (!control.stop_requested.load()) control.set_fatal_error(kScreenDisconnected);
                return;
            }
        }
        GrabPlan plan;
        {
            std::lock_guard g(control.clock_mu);
            plan = plan_next_grab(control.clock, history, now);
        }
        if (plan.kind == GrabPlan::Kind::Wait) {
            s.services.sleep_until(std::min(plan.at, next_monitor_check));
            continue;
        }
        if (!grab_region(s, frame)) return;
        if (control.stop_requested.load()) return;
        {
            // The picture is the screen as it was when the grab was served, which on a busy
            // machine can be frames after the planned instant (this thread held up before it
            // asked, or the server drawing other clients' newer pictures first). Stamped at the
            // plan, the file would show those pictures before their time; stamped by the newest
            // instant the grab's end has passed, a late grab only repeats the frame before it.
            std::lock_guard g(control.clock_mu);
            const GrabPlan served = plan_next_grab(control.clock, history, control.now());
            if (served.kind == GrabPlan::Kind::Grab && served.at > plan.at) plan = served;
        }
        push(s, frame, plan.at);
        history.last_stamp = plan.at;
        if (plan.timeline)
            history.last_slot = plan.index;
        else
            history.last_prestart = plan.index;
    }
}

void capture_main(std::shared_ptr<CaptureState> s, std::promise<std::optional<std::string>> started) {
    bool reported = false;
    try {
        platform::BgrxFrame frame;
        const Ticks first = s->control->now();
        auto grabbed = grab_region(*s, frame);
        if (!grabbed) {
            reported = true;
            started.set_value(kGraphicsCaptureError + grabbed.error().display());
            s->finished.store(true);
            return;
        }
        bool paused;
        {
            std::lock_guard g(s->control->clock_mu);
            const auto& pauses = s->control->clock.pauses;
            paused = s->control->clock.started && !pauses.empty() && !pauses.back().end;
        }
        if (!paused) push(*s, frame, first);
        reported = true;
        started.set_value(std::nullopt);
        capture_loop(*s, first);
    } catch (const std::exception& e) {
        if (!reported) started.set_value(kGraphicsCaptureError + std::string(e.what()));
    } catch (...) {
        if (!reported) started.set_value(std::string(kGraphicsCaptureError));
    }
    s->finished.store(true);
}

class ScreenCaptureRun final : public CaptureRun {
public:
    ScreenCaptureRun(std::shared_ptr<CaptureState> state, std::thread thread)
        : state_(std::move(state)), thread_(std::move(thread)) {}
    ~ScreenCaptureRun() override { stop(); }

    bool finished() const override { return state_->finished.load(); }

    void stop() override {
        state_->halt.store(true);
        if (thread_.joinable()) thread_.join();
    }

private:
    std::shared_ptr<CaptureState> state_;
    std::thread thread_;
};

class OutlineOnScreen final : public RegionOutline {
public:
    explicit OutlineOnScreen(std::unique_ptr<platform::OutlineWindow> window) : window_(std::move(window)) {}
    void raise() override { window_->raise(); }

private:
    std::unique_ptr<platform::OutlineWindow> window_;
};

}  // namespace

GrabPlan plan_next_grab(const RecordingClock& clock, const GrabHistory& history, Ticks now) {
    const Ticks spaced = history.last_stamp + kMinFrameSpacing;
    if (!clock.started) return plan_on(Grid{history.anchor, 1, 0, kGrabsPerSecond}, history.last_prestart + 1, spaced, now, false);
    if (!clock.pauses.empty() && !clock.pauses.back().end) return {GrabPlan::Kind::Wait, now + kPausePoll, false, 0};
    // Since the start or the last resume, recording time runs with the wall clock: the frames'
    // middles are at fixed wall instants until the next pause.
    const Ticks running_since = clock.pauses.empty() ? clock.start : *clock.pauses.back().end;
    const Ticks recorded_then = clock_elapsed(clock, running_since);
    const Grid grid{running_since - recorded_then, 2, 1, 2 * kGrabsPerSecond};
    const std::int64_t lo = history.last_slot ? *history.last_slot + 1 : 0;
    // An early grab is never a timeline frame, so the first frame's grab keeps no distance from
    // it: spaced from one made just before the start, frame 0 lost its grab and the video's
    // second frame repeated its first.
    const Ticks floor = history.last_slot ? std::max(running_since, spaced) : running_since;
    return plan_on(grid, lo, floor, now, true);
}

bool region_monitor_present(const Res<std::vector<platform::RawMonitor>>& monitors, const std::string& name,
                            const Region& region) {
    if (!monitors) return true;
    for (const platform::RawMonitor& m : monitors.value()) {
        if (m.name != name) continue;
        if (!m.x || !m.y || !m.width || !m.height) continue;
        const std::int64_t left = *m.x, top = *m.y;
        if (region.x >= left && region.y >= top &&
            static_cast<std::int64_t>(region.x) + region.width <= left + *m.width &&
            static_cast<std::int64_t>(region.y) + region.height <= top + *m.height)
            return true;
    }
    return false;
}

CaptureServices default_capture_services() {
    CaptureServices s;
    s.sleep_until = [](Ticks at) {
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(at / kTicksPerSecond);
        ts.tv_nsec = static_cast<long>(at % kTicksPerSecond) * 100;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    };
    s.monitors = [] { return platform::current().monitors(); };
    return s;
}

CaptureStart start_screen_capture_with(std::shared_ptr<RecordingControl> control, const CaptureConfig& config,
                                       CaptureServices services) {
    auto state = std::make_shared<CaptureState>();
    state->control = std::move(control);
    state->config = config;
    state->services = std::move(services);
    if (!state->services.grabber)
        state->services.grabber = std::shared_ptr<platform::ScreenGrabber>(&platform::screen_grabber(), [](auto*) {});
    auto started = std::make_shared<std::promise<std::optional<std::string>>>();
    auto report = started->get_future();
    auto thread = start_named_thread("rec-capture", [state, started] { capture_main(state, std::move(*started)); }, nullptr);
    if (!thread) return std::string(kThreadError) + thread.error().detail;
    auto run = std::make_unique<ScreenCaptureRun>(state, std::move(thread.value()));
    std::optional<std::string> failure;
    try {
        failure = report.get();
    } catch (const std::exception& e) {
        failure = std::string(kThreadError) + e.what();
    }
    if (failure) return *failure;
    return std::unique_ptr<CaptureRun>(std::move(run));
}

CaptureStart start_screen_capture(std::shared_ptr<RecordingControl> control, const CaptureConfig& config) {
    return start_screen_capture_with(std::move(control), config, default_capture_services());
}

std::unique_ptr<RegionOutline> show_region_outline(const Region& region) {
    auto window = platform::show_outline_window(region.x, region.y, region.width, region.height, kOutlineThickness,
                                                kOutlineColour, kOutlineTitle);
    if (!window) return nullptr;
    return std::make_unique<OutlineOnScreen>(std::move(window.value()));
}

}  // namespace glimmora::recording
