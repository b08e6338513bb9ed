// The recording's commands, its control bar and the status the pages see; the session, engine
// and saving live in src/recording, which this glue hands what only the app can do.
#pragma once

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

void emit_recording_status();
// The stop and cancel path: the session asked to stop, then the status sent.
void stop_recording(bool cancel);
void on_recording_window_event(const shell::WindowEvent& ev);
// The quit path's part: true when the exit must wait for a recording to be saved.
bool hold_exit_for_recording();
void register_recording_commands();

}  // namespace glimmora
