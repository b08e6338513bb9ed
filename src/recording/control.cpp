/*
 * Turns monotonic instants into recorded time by subtracting pauses, and guards the state a
 * recording's threads share. The free clock functions take no lock, so a caller passing the shared
 * clock must hold `clock_mu`, as `elapsed` does.
 */
#include "recording/control.h"

#include <time.h>

#include <algorithm>

namespace glimmora::recording {

Ticks clock_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Ticks>(ts.tv_sec) * kTicksPerSecond + ts.tv_nsec / 100;
}

Ticks clock_elapsed(const RecordingClock& clock, Ticks at) {
    if (!clock.started) return 0;
    Ticks paused = 0;
    for (const PauseSpan& p : clock.pauses) {
        // Both ends are clamped to `at`, so an unfinished pause counts up to `at` and a later one
        // adds nothing: start 0, pause 10 to 20, `at` 15 gives 15 - 0 - 5 = 10.
        const Ticks end = std::min(p.end.value_or(at), at);
        paused += std::max<Ticks>(0, end - std::min(p.start, at));
    }
    const Ticks elapsed = at - clock.start - paused;
    return elapsed < 0 ? 0 : elapsed;
}

std::optional<Ticks> clock_position(const RecordingClock& clock, Ticks instant) {
    if (!clock.started || instant < clock.start) return std::nullopt;
    // A pause includes its start but not its end, so the resume instant already has a position.
    for (const PauseSpan& p : clock.pauses)
        if (p.start <= instant && (!p.end || instant < *p.end)) return std::nullopt;
    return clock_elapsed(clock, instant);
}

void RecordingControl::set_fatal_error(std::string text) {
    std::lock_guard g(fatal_mu);
    fatal_error = std::move(text);
}

std::optional<std::string> RecordingControl::take_fatal_error() {
    std::lock_guard g(fatal_mu);
    auto taken = std::move(fatal_error);
    // A moved-from optional still holds a value; without the reset the next call would return a
    // message again.
    fatal_error.reset();
    return taken;
}

void RecordingControl::request_stop() {
    std::lock_guard g(stop_mu);
    // Set before the flag, so whoever sees the flag finds an instant.
    if (!stop_instant) stop_instant = now();
    stop_requested.store(true);
}

void RecordingControl::push_frame(CapturedFrame frame) {
    std::lock_guard g(frame_mu);
    while (frame_queue.size() >= kFrameQueueLimit) frame_queue.pop_front();
    frame_queue.push_back(std::move(frame));
}

Ticks RecordingControl::elapsed() {
    std::lock_guard c(clock_mu);
    std::optional<Ticks> at;
    {
        std::lock_guard s(stop_mu);
        at = stop_instant;
    }
    return clock_elapsed(clock, at.value_or(now()));
}

std::shared_ptr<RecordingControl> new_recording_control() { return std::make_shared<RecordingControl>(); }

}  // namespace glimmora::recording
