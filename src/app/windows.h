// Monitors and the window helpers every window of the core uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/monitor_info.h"
#include "shell/shell.h"
#include "util/app_error.h"
#include "util/json.h"

namespace glimmora {

// Attached monitors in enumeration order. Fails as a whole when any monitor's position or size
// cannot be read; a missing name, scale or primary flag does not.
Res<std::vector<MonitorInfo>> list_monitors();
OrderedJson monitor_info_json(const MonitorInfo& m);

struct MonitorBounds {
    double scale;
    std::int32_t x, y, width, height;
};
// The monitor under a point, else the first readable monitor, else none.
std::optional<MonitorBounds> monitor_at_point(std::int32_t x, std::int32_t y);

// A dialog centred on the monitor under the centre of a desktop rectangle (a selection); left
// to the window manager when no monitor can be read.
shell::DialogPlace dialog_on_monitor_of(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height);

// A web-view window builder for one of the embedded pages, shell defaults otherwise, shown only
// once its page has painted.
shell::WindowBuilder new_webview_window_builder(const std::string& label, const std::string& page);

// The small always-on-top windows of the core (overlays, countdown, pins, tray menu): titled
// "pavolkin", created hidden, undecorated, fixed in size and left out of the taskbar.
shell::WindowBuilder floating_window_builder(const std::string& label, const std::string& page);

// Round corners of about the size a desktop gives its windows (undecorated windows only).
void round_window_corners(const shell::Window& w);

// X11 has no way to keep a window out of another client's screen grab, so this always answers
// false and callers take their fallback path (the overlays are parked instead).
bool set_exclude_from_capture(const shell::Window& w, bool exclude);
// A tool window never takes the focus from the window the user works in.
void make_tool_window(const shell::Window& w);
void focus_window(const shell::Window& w);
void force_foreground(const shell::Window& w);

void emit_without_payload(const std::string& event);
VoidRes emit_popup_event(const std::string& event, std::uint64_t sequence);
VoidRes emit_string_event(const std::string& event, const std::string& text);

VoidRes show_settings_window();

}  // namespace glimmora
