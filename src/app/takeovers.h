// The key takeovers: Print Screen and Win+Shift+S taken from the system's snipping tool so
// that the program's own hot keys receive them, with the system values they replaced kept in
// the settings to be put back. Also the shell restart and the snipping tool removal that the
// settings page offers around them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/state.h"
#include "util/app_error.h"

namespace glimmora {

inline constexpr const char* kKeyboardKey = "Control Panel\\Keyboard";
inline constexpr const char* kSnippingKeyValue = "PrintScreenKeyForSnippingEnabled";
inline constexpr const char* kExplorerAdvancedKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
inline constexpr const char* kDisabledHotkeysValue = "DisabledHotkeys";

struct PrintScreenState {
    bool enabled = false;            // printScreenCapture
    bool active = false;             // the program holds the "PrintScreen" hot key
    bool taken_by_windows = false;   // the system's snipping tool would take the key
    bool operator==(const PrintScreenState&) const = default;
};
// {"enabled":…,"active":…,"takenByWindows":…}
std::string print_screen_state_json(const PrintScreenState& s);

// The snipping value; none when it cannot be read or is not a number.
std::optional<std::uint32_t> read_snipping_key();
VoidRes write_snipping_key(std::uint32_t value);
// The DisabledHotkeys text; none when it cannot be read or is not text.
std::optional<std::string> read_disabled_hotkeys();
// Writes the text; none or empty deletes the value.
VoidRes write_disabled_hotkeys(const std::optional<std::string>& text);

PrintScreenState compute_print_screen_state(const AppState& st);

// The takeover commands' work; the state must be the registered one (hot keys are
// registered again from it).
Res<PrintScreenState> use_print_screen(AppState& st, bool enabled);
// Answers the new takeWinShiftS.
Res<bool> use_win_shift_s(AppState& st, bool enabled);

// Start-up: puts the system values back into the taken state for the takeovers that are on
// in `s`. Failures are ignored and the settings are not changed.
void reapply_takeovers(const Settings& s);

// Ends and restarts the desktop shell, waiting for it to come back, then registers the hot
// keys again and answers what is held. Blocks for up to about ten seconds.
Res<ShortcutStatus> restart_shell();
// True when the snipping tool package was removed, false when it was not installed.
Res<bool> remove_snipping_tool();

void register_takeover_commands();

}  // namespace glimmora
