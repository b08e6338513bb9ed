// Keyboard shortcuts that reach this program whichever window has the focus.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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

// The key symbol of Escape, as the X server numbers key symbols.
inline constexpr unsigned long kKeyEscape = 0xff1b;

// A key pressed while the keyboard is held.
struct HeldKey {
    unsigned long keysym = 0;  // the key's own symbol, whatever the modifiers (Escape is Escape)
    std::string key;           // what a page's key event would call it ("Enter", "ArrowLeft", "s", "!")
    unsigned modifiers = 0;    // kHotkeyShift, kHotkeyControl, kHotkeyAlt, kHotkeySuper
    std::uint32_t time = 0;    // the X server's time of the press, in milliseconds
};

// What a page's key event calls the key whose symbol, modifiers applied, is `keysym`: "Enter",
// "Escape", "ArrowLeft", … or the character it types; empty for a key that types nothing a page
// would act on, a modifier key alone among them.
std::string page_key_name(unsigned long keysym);

// Whether a key press that the display server reported as key code `keycode` with `modifiers`
// (the kHotkey* bits) is the shortcut of `shortcut_modifiers` and `keysym`, told as the
// shortcut's own grab tells it: by the key that types `keysym`, at any level (Shift+2 is the 2
// key, whatever symbol it types then), and exactly those modifiers. Main thread.
bool is_shortcut_key(unsigned shortcut_modifiers, unsigned long keysym, unsigned keycode, unsigned modifiers);

class Hotkeys {
public:
    virtual ~Hotkeys() = default;
    // `keysym` is an X key symbol. Caps Lock and Num Lock do not matter. `on_press` runs on
    // the main thread once per press (key repeat included), never on release. Any thread.
    virtual Res<HotkeyId> register_hotkey(unsigned modifiers, unsigned long keysym,
                                          std::function<void()> on_press) = 0;
    virtual VoidRes unregister_hotkey(HotkeyId id) = 0;

    // Takes the whole keyboard for this program, whichever window has the focus: called while a
    // hot key's press is being handled, the press's own grab is kept without a gap, so keys typed
    // right after the shortcut never reach the focused program. Every key pressed meanwhile
    // (registered shortcuts apart, which still call their handlers) goes to `on_key`, on the main
    // thread. A hold that nobody releases ends by itself after `limit`. However the hold ends
    // (given back, handed to a window, at its limit), `on_end` runs once, on the main thread; a
    // key the X server sent before it ended still comes to `on_key` after that, so none typed
    // while it lasted is lost. Holding again replaces both callbacks and restarts the limit.
    // False when another program holds the keyboard. Main thread.
    virtual bool hold_keyboard(std::chrono::milliseconds limit, std::function<void(const HeldKey&)> on_key,
                               std::function<void()> on_end) = 0;
    // Gives the keyboard back; nothing when it is not held. Main thread.
    virtual void release_keyboard() = 0;
    // Keeps the hold until the window of ours labelled `label` takes the keyboard, and ends it
    // then, as that window asks for its grab: no key typed in between goes anywhere else. A grab
    // asked for by any other window of ours waits while the hold lasts. Main thread.
    virtual void release_keyboard_to(const std::string& label) = 0;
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
