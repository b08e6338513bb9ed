// shell.h first: Xlib defines a Status macro that would rewrite the shell's type.
#include "shell/shell.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/hotkeys.h"
#include "platform/installed.h"
#include "platform/linux/main_thread.h"

namespace glimmora::platform {

namespace {

constexpr const char* kNoDisplay = "hot keys need an X display";
constexpr const char* kNoKey = "no key on this keyboard gives that key symbol";
constexpr const char* kAlreadyOurs = "hot key already registered";
constexpr const char* kUnknown = "hot key not registered";
constexpr const char* kMainBusy = "hot key service busy: the main thread does not answer";

constexpr auto kMainWait = std::chrono::milliseconds(5000);

// Caps Lock and Num Lock change the state of every key event; each shortcut is grabbed
// once per combination of them so it works whichever are on.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kRealModifiers = ShiftMask | ControlMask | Mod1Mask | Mod3Mask | Mod4Mask | Mod5Mask;

struct Entry {
    HotkeyId id;
    KeyCode keycode;
    unsigned modifiers;
    std::shared_ptr<std::function<void()>> on_press;
};

// An active grab of the whole keyboard on the root window. It is a core grab, like the
// shortcuts' own passive grabs, so that taking it during a shortcut's press turns that grab into
// this one; key events then come to the root window's filter.
struct Hold {
    bool active = false;
    std::shared_ptr<std::function<void(const HeldKey&)>> on_key;
    std::shared_ptr<std::function<void()>> on_end;
    guint limit_source = 0;
    // The window of ours whose grab ends the hold; until it asks, no other window's grab may.
    std::string hand_over_to;
};

// Key presses the X server sent to the hold before it handled the hold's end: they were typed
// while the keyboard was held, and reach the root window's filter only after the hold is over.
// An event carries the serial of the last request the server had handled when it made it, so
// those are the ones with a serial below the ungrab's.
struct InFlight {
    std::shared_ptr<std::function<void(const HeldKey&)>> on_key;
    unsigned long ungrab_serial = 0;
};

// X grabs belong to the connection, which is GDK's one for the whole process, so the table
// is process-wide too. Main thread only.
struct Registry {
    std::vector<Entry> entries;
    HotkeyId next_id = 1;
    bool filter_installed = false;
    Hold hold;
    InFlight in_flight;
};

Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

void end_hold(Display* dpy, bool wait_for_server = true) {
    auto& r = registry();
    auto& h = r.hold;
    if (!h.active) return;
    if (h.limit_source) g_source_remove(h.limit_source);
    const auto on_end = h.on_end;
    r.in_flight = InFlight{h.on_key, NextRequest(dpy)};
    h = Hold{};
    XUngrabKeyboard(dpy, CurrentTime);
    // Synchronous: the keyboard is free for other programs when this returns.
    if (wait_for_server) XSync(dpy, False);
    try {
        if (on_end && *on_end) (*on_end)();
    } catch (...) {
        std::fputs("keyboard hold end handler failed\n", stderr);
    }
}

bool sent_before(unsigned long serial, unsigned long mark) { return static_cast<long>(serial - mark) < 0; }

unsigned hotkey_modifiers(unsigned state) {
    unsigned m = 0;
    if (state & ShiftMask) m |= kHotkeyShift;
    if (state & ControlMask) m |= kHotkeyControl;
    if (state & Mod1Mask) m |= kHotkeyAlt;
    if (state & Mod4Mask) m |= kHotkeySuper;
    return m;
}

HeldKey held_key(const XKeyEvent& event) {
    XKeyEvent key = event;
    HeldKey h;
    h.keysym = XLookupKeysym(&key, 0);
    // The symbol as the key types it, Shift, Caps Lock and the keyboard's group applied.
    KeySym typed = NoSymbol;
    char ignored[16];
    XLookupString(&key, ignored, sizeof ignored, &typed, nullptr);
    h.key = page_key_name(typed != NoSymbol ? typed : h.keysym);
    h.modifiers = hotkey_modifiers(event.state);
    h.time = static_cast<std::uint32_t>(event.time);
    return h;
}

// The hold's own grab is of the core kind and a window's is not: the X server refuses the
// window's while the hold lasts, even to the same program. So the hold ends in the very call
// that asks for the window's grab, the two requests going out together.
bool gate_keyboard_grab(const std::string& label) {
    auto& h = registry().hold;
    if (!h.active) return true;
    if (h.hand_over_to.empty() || h.hand_over_to != label) return false;
    GdkDisplay* d = gdk_display_get_default();
    if (!d || !GDK_IS_X11_DISPLAY(d)) return true;
    end_hold(GDK_DISPLAY_XDISPLAY(d), false);
    return true;
}

gboolean on_hold_limit(gpointer) {
    registry().hold.limit_source = 0;
    if (GdkDisplay* d = gdk_display_get_default(); d && GDK_IS_X11_DISPLAY(d)) {
        std::fputs("hot keys: the keyboard hold reached its time limit and was given back\n", stderr);
        end_hold(GDK_DISPLAY_XDISPLAY(d));
    }
    return G_SOURCE_REMOVE;
}

GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer) {
    const auto* xe = static_cast<const XEvent*>(native);
    if (xe->type != KeyPress && xe->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const unsigned state = xe->xkey.state & kRealModifiers;
    const auto& entries = registry().entries;
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
        return e.keycode == xe->xkey.keycode && e.modifiers == state;
    });
    if (it == entries.end()) {
        const auto& r = registry();
        const auto& hold = r.hold;
        std::shared_ptr<std::function<void(const HeldKey&)>> on_key;
        if (hold.active)
            on_key = hold.on_key;  // a copy: the callback may end the hold
        else if (r.in_flight.on_key && sent_before(xe->xkey.serial, r.in_flight.ungrab_serial))
            on_key = r.in_flight.on_key;
        else
            return GDK_FILTER_CONTINUE;
        if (xe->type == KeyPress) {
            const HeldKey key = held_key(xe->xkey);
            try {
                if (on_key && *on_key) (*on_key)(key);
            } catch (...) {
                std::fputs("keyboard hold handler failed\n", stderr);
            }
        }
        // Nobody else may see the held keys: they were typed for what the hold is waiting for.
        return GDK_FILTER_REMOVE;
    }
    if (xe->type == KeyPress) {
        // A copy: the handler may unregister its own shortcut.
        auto handler = it->on_press;
        try {
            if (*handler) (*handler)();
        } catch (...) {
            std::fputs("hot key handler failed\n", stderr);
        }
    }
    return GDK_FILTER_REMOVE;
}

GdkDisplay* x11_display() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d || !GDK_IS_X11_DISPLAY(d)) return nullptr;
    return d;
}

void ensure_filter(GdkDisplay* display) {
    auto& r = registry();
    if (r.filter_installed) return;
    GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_KEY_PRESS_MASK));
    gdk_window_add_filter(root, on_root_event, nullptr);
    shell::set_keyboard_grab_gate(gate_keyboard_grab);
    r.filter_installed = true;
}

void ungrab_all_variants(GdkDisplay* display, KeyCode keycode, unsigned modifiers) {
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    gdk_x11_display_error_trap_push(display);
    for (unsigned v : kLockVariants) XUngrabKey(dpy, keycode, modifiers | v, DefaultRootWindow(dpy));
    // Synchronous: the key is free for other programs when this returns.
    XSync(dpy, False);
    gdk_x11_display_error_trap_pop_ignored(display);
}

Res<HotkeyId> register_on_main(unsigned modifiers, unsigned long keysym, std::function<void()> on_press) {
    GdkDisplay* display = x11_display();
    if (!display) return AppError::msg(kNoDisplay);
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    const KeyCode keycode = XKeysymToKeycode(dpy, static_cast<KeySym>(keysym));
    if (keycode == 0) return AppError::msg(kNoKey);
    const unsigned mods = modifiers & kRealModifiers;

    auto& r = registry();
    // A second grab of ours would silently share the first, and releasing either would
    // release both.
    for (const auto& e : r.entries)
        if (e.keycode == keycode && e.modifiers == mods) return AppError::msg(kAlreadyOurs);

    ensure_filter(display);
    gdk_x11_display_error_trap_push(display);
    for (unsigned v : kLockVariants)
        XGrabKey(dpy, keycode, mods | v, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
    const int err = gdk_x11_display_error_trap_pop(display);
    if (err != 0) {
        // Some variants may have been granted before the refusal: none may stay.
        ungrab_all_variants(display, keycode, mods);
        if (err == BadAccess) return AppError::msg(kHotkeyTaken);
        return AppError::msg("hot key could not be grabbed (X error " + std::to_string(err) + ")");
    }
    const HotkeyId id = r.next_id++;
    r.entries.push_back({id, keycode, mods, std::make_shared<std::function<void()>>(std::move(on_press))});
    return id;
}

VoidRes unregister_on_main(HotkeyId id) {
    auto& r = registry();
    auto it = std::find_if(r.entries.begin(), r.entries.end(), [id](const Entry& e) { return e.id == id; });
    if (it == r.entries.end()) return AppError::msg(kUnknown);
    if (GdkDisplay* display = x11_display()) ungrab_all_variants(display, it->keycode, it->modifiers);
    r.entries.erase(it);
    return Ok{};
}

bool hold_on_main(std::chrono::milliseconds limit, std::function<void(const HeldKey&)> on_key,
                  std::function<void()> on_end) {
    GdkDisplay* display = x11_display();
    if (!display) return false;
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    ensure_filter(display);
    auto& h = registry().hold;
    if (!h.active) {
        // Asynchronous modes: the keyboard is never frozen waiting for us.
        if (XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync, CurrentTime) !=
            GrabSuccess)
            return false;
        h.active = true;
    }
    h.hand_over_to.clear();
    h.on_key = std::make_shared<std::function<void(const HeldKey&)>>(std::move(on_key));
    h.on_end = std::make_shared<std::function<void()>>(std::move(on_end));
    if (h.limit_source) g_source_remove(h.limit_source);
    const auto ms = std::clamp<std::int64_t>(limit.count(), 0, G_MAXUINT);
    h.limit_source = g_timeout_add(static_cast<guint>(ms), on_hold_limit, nullptr);
    return true;
}

void release_on_main() {
    if (GdkDisplay* display = x11_display()) end_hold(GDK_DISPLAY_XDISPLAY(display));
}

}  // namespace

bool is_shortcut_key(unsigned shortcut_modifiers, unsigned long keysym, unsigned keycode, unsigned modifiers) {
    GdkDisplay* display = x11_display();
    if (!display || keycode == 0) return false;
    constexpr unsigned kCompared = kHotkeyShift | kHotkeyControl | kHotkeyAlt | kHotkeySuper;
    return XKeysymToKeycode(GDK_DISPLAY_XDISPLAY(display), static_cast<KeySym>(keysym)) == keycode &&
           (shortcut_modifiers & kCompared) == (modifiers & kCompared);
}

namespace {

class X11Hotkeys final : public Hotkeys {
public:
    Res<HotkeyId> register_hotkey(unsigned modifiers, unsigned long keysym,
                                  std::function<void()> on_press) override {
        auto r = linux_main::call_on_main<Res<HotkeyId>>(
            [&] { return register_on_main(modifiers, keysym, std::move(on_press)); }, kMainWait);
        if (!r) return AppError::msg(kMainBusy);
        return std::move(*r);
    }

    VoidRes unregister_hotkey(HotkeyId id) override {
        auto r = linux_main::call_on_main<VoidRes>([id] { return unregister_on_main(id); }, kMainWait);
        if (!r) return AppError::msg(kMainBusy);
        return std::move(*r);
    }

    bool hold_keyboard(std::chrono::milliseconds limit, std::function<void(const HeldKey&)> on_key,
                       std::function<void()> on_end) override {
        auto r = linux_main::call_on_main<bool>(
            [&] { return hold_on_main(limit, std::move(on_key), std::move(on_end)); }, kMainWait);
        return r && *r;
    }

    void release_keyboard() override {
        (void)linux_main::call_on_main<bool>(
            [] {
                release_on_main();
                return true;
            },
            kMainWait);
    }

    void release_keyboard_to(const std::string& label) override {
        (void)linux_main::call_on_main<bool>(
            [&label] {
                if (auto& h = registry().hold; h.active) h.hand_over_to = label;
                return true;
            },
            kMainWait);
    }
};

detail::Installed<Hotkeys>& slot() {
    static auto* s = new detail::Installed<Hotkeys>;
    return *s;
}

}  // namespace

Hotkeys& hotkeys() { return slot().get(make_linux_hotkeys); }

void install_hotkeys(std::shared_ptr<Hotkeys> h) { slot().set(std::move(h)); }

std::shared_ptr<Hotkeys> make_linux_hotkeys() { return std::make_shared<X11Hotkeys>(); }

}  // namespace glimmora::platform
