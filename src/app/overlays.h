// The capture overlays: one full-screen window per monitor over its frozen picture, opened for
// every capture, parked off-screen between captures and never closed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/monitor_info.h"
#include "capture/freeze.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "util/app_error.h"

namespace glimmora {

struct PendingOverlay {
    std::string label;
    std::uint32_t monitor_id = 0;
    MonitorInfo monitor;
};

struct PendingOverlays {
    std::mutex mu;
    std::vector<PendingOverlay> entries;
    std::uint64_t generation = 0;
    std::optional<platform::Point> cursor;
    bool focus_given = false;
    // The fallback has run: what is left pending is shown by its own page's ready report.
    bool fallback_ran = false;
    // The monitors whose overlay of this capture is on screen.
    std::vector<std::uint32_t> shown;
};
PendingOverlays& pending_overlays();
std::uint64_t current_overlay_generation();
// True while capture `generation` is the current one and its overlay on `monitor_id` has not
// been shown, including before the overlay was even prepared.
bool overlay_awaited(std::uint64_t generation, std::uint32_t monitor_id);

std::string overlay_label(std::uint32_t monitor_id);

// To an overlay's page: what the user did before it was on the screen (early_input_json).
inline constexpr char kEarlyInputEvent[] = "pavolkin://overlay-early-input";

enum class CaptureTrigger { Other, HotKey };

// Starts a capture: silently does nothing while a scrolling capture or a recording runs or
// another opening is under way; otherwise opens the overlays now or after the countdown. A hot
// key's capture holds the keyboard from the press (or the countdown's end) until its overlay
// takes it. A hot key calls it on the main thread.
VoidRes open_capture_overlay(CaptureTrigger trigger = CaptureTrigger::Other);
// `hold_keys`: take the keyboard before anything else (main thread only).
VoidRes open_overlays(std::shared_ptr<OpeningGuard> guard, bool hold_keys = false);
Res<shell::Window> build_overlay_window(const std::string& label, std::uint32_t monitor_index);
// Prepares the overlays of capture `generation`; nothing once another generation has begun.
void prepare_overlays(std::uint64_t generation, const std::vector<MonitorInfo>& monitors);
// Tells each of these monitors' pages that its frozen picture of this generation is stored.
void warm_overlays(std::uint64_t generation, const std::vector<MonitorInfo>& monitors);
Res<std::string> build_overlay_payload(std::uint32_t monitor_index);
void overlay_ready_on_main(std::uint32_t monitor_id, std::uint64_t generation);
void show_pending_overlays(std::uint64_t generation);
void place_overlay(const std::string& label, const MonitorInfo& monitor, bool focus);

void park_overlays();
// Moves the overlays off the monitors for a dialog over the capture, leaving their pages, the
// selection and the frozen screens as they are: restore_overlays brings the capture back.
void step_aside_overlays();
// Runs the freeze's grab and encoding once per monitor in the background, for nothing, so that
// the first capture finds them warm.
void warm_up_capture_path();
// Hides every overlay. The wait (up to 3 s) for the main thread to confirm runs on the
// blocking pool, which then hands the outcome to `done`; a job that cannot be posted is
// answered to `done` at once, on the caller's thread.
void hide_capture_overlay(std::function<void(VoidRes)> done);
void restore_overlays();

// Creates the overlay windows at start-up, parked and shown so their pages load early.
void warm_up_overlays();
// Closes the overlay windows and builds them again, their pages in a new web process. Main thread.
void build_overlays_afresh();
// From now on the keys and presses on the overlays go where the user works (opening_keys), and an
// Escape on a page that no longer answers still ends its capture. Main thread.
void watch_capture_input();
// At rest, with no capture under way: overlays that have shown a capture since they were built
// are built afresh, in a new web process. Main thread.
void renew_worn_overlays();
// Creates the countdown window at start-up and has its page painted once, out of sight: the
// first delayed capture shows its number at once.
void warm_up_countdown();

// Which monitor the focus decision and the freeze start from.
std::size_t cursor_monitor_index(const std::vector<MonitorInfo>& monitors, const std::optional<platform::Point>& cursor);

// Whether an overlay removed from the pending list takes the focus, given the entries still
// pending, the cursor at the opening and whether an overlay already took it.
bool overlay_focus_candidate(const PendingOverlay& removed, const std::vector<PendingOverlay>& remaining,
                             const std::optional<platform::Point>& cursor);

void register_overlay_commands();

}  // namespace glimmora
