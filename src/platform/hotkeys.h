// Keyboard shortcuts that reach this program whichever window has the focus.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "util/app_error.h"

namespace glimmora::platform {

// Modifier bits as the X server numbers them, so that parsed shortcuts pass straight through.
inline constexpr unsigned kHotkeyShift = 1u << 0;
inline constexpr unsigned kHotkeyControl = 1u << 2;
inline constexpr unsigned kHotkeyAlt = 1u << 3;
inline constexpr unsigned kHotkeySuper = 1u << 6;

using HotkeyId = std::uint64_t;

// The error text when another program already holds the shortcut.
inline constexpr const char* kHotkeyTaken = "hot key already taken by another program";

class Hotkeys {
public:
    virtual ~Hotkeys() = default;
    // `keysym` is an X key symbol. Caps Lock and Num Lock do not matter. `on_press` runs on
    // the main thread once per press (key repeat included), never on release. Any thread.
    virtual Res<HotkeyId> register_hotkey(unsigned modifiers, unsigned long keysym,
                                          std::function<void()> on_press) = 0;
    virtual VoidRes unregister_hotkey(HotkeyId id) = 0;
};

// The hot-key service in force: the X11 one unless another was installed.
Hotkeys& hotkeys();
void install_hotkeys(std::shared_ptr<Hotkeys> h);
std::shared_ptr<Hotkeys> make_linux_hotkeys();

inline Res<HotkeyId> register_hotkey(unsigned modifiers, unsigned long keysym, std::function<void()> on_press) {
    return hotkeys().register_hotkey(modifiers, keysym, std::move(on_press));
}
inline VoidRes unregister_hotkey(HotkeyId id) { return hotkeys().unregister_hotkey(id); }

}  // namespace glimmora::platform
