// The recording's commands, its control bar and the status the pages see; the session, engine
// and saving live in src/recording, which this glue hands what only the app can do.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/monitor_info.h"
#include "recording/session.h"
#include "shell/shell.h"

namespace glimmora {

// Where the bar of `bw` × `bh` physical pixels goes beside the region: below it, else above
// it, else over its lower edge. Texts: "无法定位录屏控制栏" and, when the bar would cover the region
// and cannot be kept out of the recording, the overlap refusal.
std::variant<std::pair<std::int64_t, std::int64_t>, std::string> place_recording_bar(
    const recording::Region& region, std::int64_t bw, std::int64_t bh, const std::vector<MonitorInfo>& monitors,
    bool excluded_from_capture);

// The bar's opening as the waiting command and the main thread share it: whichever comes second
// learns what the first did, so a bar the main thread gets to only after the command gave up (its
// wait timed out) is never left open without a session.
class BarOpening {
public:
    // The command, once its wait is over: the main thread's outcome (none, or the failure text),
    // or nothing when the main thread has not answered, after which it answers to nobody.
    std::optional<std::optional<std::string>> take_or_abandon();

private:
    friend bool run_bar_opening_job(BarOpening&, const std::function<std::optional<std::string>()>&,
                                    const std::function<void()>&);
    std::mutex mu_;
    bool abandoned_ = false;
    std::optional<std::optional<std::string>> outcome_;
};

// The main thread's job: `open` builds and shows the bar (answering its failure text, the bar then
// destroyed), unless the command has already given up; a bar built after it gave up is closed
// again with `close`. True when the command takes the outcome.
bool run_bar_opening_job(BarOpening& opening, const std::function<std::optional<std::string>()>& open,
                         const std::function<void()>& close);

void emit_recording_status();
// The stop and cancel path: the session asked to stop, then the status sent.
void stop_recording(bool cancel);
void on_recording_window_event(const shell::WindowEvent& ev);
// The quit path's part: true when the exit must wait for a recording to be saved.
bool hold_exit_for_recording();
void register_recording_commands();

}  // namespace glimmora
