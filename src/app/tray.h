// The tray icon, its web menu window and the global hot keys that start a capture.
#pragma once

#include <optional>
#include <string>

#include "app/state.h"
#include "shell/shell.h"
#include "util/app_error.h"

namespace glimmora {

struct TrayMenuGeometry {
    std::int32_t x, y;
    std::uint32_t width, height;
};
struct MonitorRectF {
    double scale;
    std::int32_t x, y, width, height;
};
// Where the menu goes for a click at (x, y): centred above the point, or below it when there is
// no room above, and kept `8 * scale` inside the monitor.
TrayMenuGeometry tray_menu_geometry(std::int32_t x, std::int32_t y, double last_height,
                                    const std::optional<MonitorRectF>& monitor, double window_scale);

// Converts a click coordinate: saturating at the i32 range, NaN gives 0.
std::int32_t saturate_i32(double v);

// Builds the tray icon (setup); an error ends start-up.
VoidRes build_tray_icon();
VoidRes open_tray_menu(std::int32_t x, std::int32_t y);
// Creates the menu window at start-up, off the desktop, so that its page loads, paints and
// measures itself before the first right click.
void warm_up_tray_menu();
void hide_tray_menu();
void on_tray_menu_window_event(const shell::WindowEvent& ev);

// (Re)registers the capture shortcut and the takeover keys; answers what is held.
ShortcutStatus register_hotkeys();
// Whether a key typed in one of our windows (its key code and modifiers, as shell::TypedKey has
// them) is one of the capture hot keys held now: a window of ours that holds the keyboard gets
// them instead of the hot keys' grabs. Main thread.
bool is_capture_hotkey(unsigned keycode, unsigned modifiers);

void register_tray_commands();

}  // namespace glimmora
