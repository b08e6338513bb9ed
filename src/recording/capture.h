// The screen capture thread's schedule and the services it runs on, apart so that tests can run
// it against a fake grabber, a fake monitor list and a clock of their own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "platform/screen_grab.h"
#include "recording/engine.h"

namespace glimmora::recording {

// 30 grabs a second, as the timeline writes frames.
constexpr Ticks kGrabsPerSecond = 30;
// Grabs closer than this to the previous one would be taken for a duplicate by the timeline.
constexpr Ticks kMinFrameSpacing = 300'000;
// How often a paused capture looks whether the recording goes on.
constexpr Ticks kPausePoll = 100'000;
// How often the captured monitor is looked for.
constexpr Ticks kMonitorCheckInterval = kTicksPerSecond;

// The middle of timeline frame n, in recording time.
constexpr Ticks slot_middle(std::int64_t n) { return (2 * n + 1) * kTicksPerSecond / (2 * kGrabsPerSecond); }

// What the clock says the capture should do next, given the grabs made so far: `anchor` is the
// first grab's instant, from which the grabs run at 30 Hz until the clock starts; from then on
// each grab is stamped with the middle of a timeline frame, none while paused.
struct GrabPlan {
    enum class Kind { Grab, Wait } kind = Kind::Wait;
    Ticks at = 0;           // Grab: the frame's stamp; Wait: when to look again
    bool timeline = false;  // the grab belongs to timeline frame `index` (else 30 Hz grab `index`)
    std::int64_t index = 0;
};
struct GrabHistory {
    Ticks anchor = 0;
    Ticks last_stamp = 0;
    std::int64_t last_prestart = 0;         // index of the last 30 Hz grab before the clock ran
    std::optional<std::int64_t> last_slot;  // timeline frame of the last grab while it ran
};
GrabPlan plan_next_grab(const RecordingClock& clock, const GrabHistory& history, Ticks now);

// True when the monitor named as at the start still holds the whole region; an enumeration
// that fails counts as holding it (a lost display fails the grabs instead).
bool region_monitor_present(const Res<std::vector<platform::RawMonitor>>& monitors, const std::string& name,
                            const Region& region);

struct CaptureServices {
    // None: the grabber in force.
    std::shared_ptr<platform::ScreenGrabber> grabber;
    // Returns at or after the CLOCK_MONOTONIC instant, in the control block's ticks.
    std::function<void(Ticks)> sleep_until;
    std::function<Res<std::vector<platform::RawMonitor>>()> monitors;
};
CaptureServices default_capture_services();

CaptureStart start_screen_capture_with(std::shared_ptr<RecordingControl> control, const CaptureConfig& config,
                                       CaptureServices services);

}  // namespace glimmora::recording
