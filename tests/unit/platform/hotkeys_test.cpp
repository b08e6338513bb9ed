// Global shortcuts on the headless desktop, pressed through the X test extension (xdotool).
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "platform/hotkeys.h"
#include "platform/linux/x11_owned.h"

namespace glimmora {
namespace {

using platform::kHotkeyAlt;
using platform::kHotkeyControl;
using platform::kHotkeyShift;

class HotkeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DESKTOP();
        auto s = hotkeys_->register_hotkey(kHotkeyControl | kHotkeyShift, XK_o, [this] { ++sentinel_; });
        ASSERT_TRUE(s) << s.error().display();
        ids_.push_back(s.value());
    }

    void TearDown() override {
        hotkeys_->release_keyboard();  // a test that failed half way leaves no hold behind
        for (auto id : ids_) (void)hotkeys_->unregister_hotkey(id);
    }

    platform::HotkeyId must_register(unsigned mods, unsigned long keysym, std::function<void()> fn) {
        auto r = hotkeys_->register_hotkey(mods, keysym, std::move(fn));
        EXPECT_TRUE(r) << r.error().display();
        if (!r) return 0;
        ids_.push_back(r.value());
        return r.value();
    }

    // Runs the xdotool commands, then types the sentinel shortcut, and turns the loop until
    // the sentinel has arrived: by then every earlier key event has been handled too.
    void xdotool(std::vector<std::string> commands) {
        const int before = sentinel_;
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), commands.begin(), commands.end());
        argv.insert(argv.end(), {"key", "ctrl+shift+o"});
        ASSERT_EQ(fakes::run_program_pumping(argv).exit_code, 0);
        ASSERT_TRUE(fakes::pump_until([&] { return sentinel_ > before; })) << "the sentinel key never arrived";
    }

    std::shared_ptr<platform::Hotkeys> hotkeys_ = platform::make_linux_hotkeys();
    std::vector<platform::HotkeyId> ids_;
    int sentinel_ = 0;
};

TEST_F(HotkeysTest, OnePressOneCallWhateverTheLockKeys) {
    int presses = 0;
    must_register(kHotkeyControl | kHotkeyShift, XK_p, [&] { ++presses; });

    const struct {
        const char* what;
        std::vector<std::string> locks;  // toggled on before, off after
    } cases[] = {
        {"no lock", {}},
        {"caps lock", {"Caps_Lock"}},
        {"num lock", {"Num_Lock"}},
        {"both", {"Caps_Lock", "Num_Lock"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = presses;
        std::vector<std::string> commands;
        for (const auto& l : c.locks) commands.insert(commands.end(), {"key", l});
        // Released as people do, the key before its modifiers, so the release carries them too.
        commands.insert(commands.end(), {"keydown", "ctrl+shift+p", "keyup", "p", "keyup", "ctrl+shift"});
        for (const auto& l : c.locks) commands.insert(commands.end(), {"key", l});
        xdotool(commands);
        EXPECT_EQ(presses, before + 1);  // the release does not count
    }

    // Other modifiers are another shortcut.
    const int before = presses;
    xdotool({"key", "shift+p", "ctrl+p", "ctrl+shift+alt+p"});
    EXPECT_EQ(presses, before);
}

TEST_F(HotkeysTest, AShortcutHeldElsewhereIsTakenAndNoneOfItsVariantsStayGrabbed) {
    Display* other = platform::x11::open_owned_display();
    ASSERT_NE(other, nullptr);
    const Window root = DefaultRootWindow(other);
    const KeyCode k = XKeysymToKeycode(other, XK_k);
    // The other program holds only the Caps Lock form, so some of ours succeed first.
    XGrabKey(other, k, ControlMask | Mod1Mask | LockMask, root, False, GrabModeAsync, GrabModeAsync);
    ASSERT_EQ(platform::x11::sync_and_take_error(other), 0);

    auto taken = hotkeys_->register_hotkey(kHotkeyControl | kHotkeyAlt, XK_k, [] {});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().display(), "hot key already taken by another program");

    // A third program can grab the other forms: we gave back what we got before the refusal.
    Display* third = platform::x11::open_owned_display();
    ASSERT_NE(third, nullptr);
    for (unsigned lock : {0u, unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
        XGrabKey(third, k, ControlMask | Mod1Mask | lock, root, False, GrabModeAsync, GrabModeAsync);
        EXPECT_EQ(platform::x11::sync_and_take_error(third), 0) << "variant " << lock << " still held";
    }
    platform::x11::close_owned_display(third);  // its grabs go with it

    XUngrabKey(other, k, ControlMask | Mod1Mask | LockMask, root);
    platform::x11::close_owned_display(other);
    must_register(kHotkeyControl | kHotkeyAlt, XK_k, [] {});  // free again
}

TEST_F(HotkeysTest, UnregisteringStopsDeliveryAndFreesTheKey) {
    int presses = 0;
    const auto id = must_register(kHotkeyControl | kHotkeyShift, XK_p, [&] { ++presses; });
    xdotool({"key", "ctrl+shift+p"});
    ASSERT_EQ(presses, 1);

    ASSERT_TRUE(hotkeys_->unregister_hotkey(id));
    xdotool({"key", "ctrl+shift+p"});
    EXPECT_EQ(presses, 1);
    auto again = hotkeys_->unregister_hotkey(id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "hot key not registered");

    // Released on the server as well: another program can take it now.
    Display* other = platform::x11::open_owned_display();
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_p), ControlMask | ShiftMask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    EXPECT_EQ(platform::x11::sync_and_take_error(other), 0);
    platform::x11::close_owned_display(other);
}

TEST_F(HotkeysTest, RefusesWhatCannotBeGrabbed) {
    must_register(kHotkeyControl | kHotkeyShift, XK_p, [] {});
    const struct {
        const char* what;
        unsigned mods;
        unsigned long keysym;
        const char* error;
    } cases[] = {
        {"already ours", kHotkeyControl | kHotkeyShift, XK_p, "hot key already registered"},
        {"no key gives the symbol", kHotkeyControl, XK_braille_dots_12345678,
         "no key on this keyboard gives that key symbol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = hotkeys_->register_hotkey(c.mods, c.keysym, [] {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), c.error);
    }
}

// A key that comes to a window of ours holding the keyboard (as GDK reports it: its key code, and
// the symbol Shift made it type) is told to be a shortcut as that shortcut's grab tells it.
TEST_F(HotkeysTest, AKeyTypedInOurWindowIsTheShortcutItsGrabWouldHaveTaken) {
    Display* other = platform::x11::open_owned_display();
    ASSERT_NE(other, nullptr);
    const auto code = [&](KeySym s) { return static_cast<unsigned>(XKeysymToKeycode(other, s)); };
    const unsigned ctrl_shift = kHotkeyControl | kHotkeyShift, super_shift = platform::kHotkeySuper | kHotkeyShift;
    const struct {
        const char* what;
        unsigned shortcut_mods;
        unsigned long shortcut_key;
        unsigned keycode, mods;
        bool is;
    } cases[] = {
        {"Ctrl+Shift+2 typed, the key giving @", ctrl_shift, XK_2, code(XK_at), ctrl_shift, true},
        {"Ctrl+2 typed", ctrl_shift, XK_2, code(XK_2), kHotkeyControl, false},
        {"Ctrl+Shift+Alt+2 typed", ctrl_shift, XK_2, code(XK_2), ctrl_shift | kHotkeyAlt, false},
        {"Ctrl+Shift+3 typed", ctrl_shift, XK_2, code(XK_numbersign), ctrl_shift, false},
        {"Print typed", 0, XK_Print, code(XK_Print), 0, true},
        {"Shift+Print typed", 0, XK_Print, code(XK_Print), kHotkeyShift, false},
        {"Super+Shift+S typed, the key giving S", super_shift, XK_s, code(XK_S), super_shift, true},
        {"no key code", 0, XK_Print, 0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::is_shortcut_key(c.shortcut_mods, c.shortcut_key, c.keycode, c.mods), c.is) << c.what;
    platform::x11::close_owned_display(other);
}

// Whether the program on this connection could take the whole keyboard now (it gives it back
// at once).
bool keyboard_free_for(Display* other) {
    const bool free = XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync,
                                    CurrentTime) == GrabSuccess;
    if (free) XUngrabKeyboard(other, CurrentTime);
    XSync(other, False);
    return free;
}

// The hold is taken while the shortcut's key is still down, as a press is handled: the press's
// own grab would end with the key's release, the hold does not, and the keys typed after it
// come to the hold instead of the focused window.
TEST_F(HotkeysTest, AHoldTakenAtAShortcutKeepsTheKeysThatFollowUntilReleased) {
    bool held = false;
    std::vector<unsigned long> keys;
    std::vector<platform::HeldKey> held_keys;
    must_register(kHotkeyControl | kHotkeyShift, XK_p, [&] {
        held = hotkeys_->hold_keyboard(
            std::chrono::seconds(30),
            [&](const platform::HeldKey& k) {
                keys.push_back(k.keysym);
                held_keys.push_back(k);
            },
            [] {});
    });
    ASSERT_EQ(fakes::run_program_pumping({"xdotool", "keydown", "ctrl+shift+p"}).exit_code, 0);
    ASSERT_TRUE(fakes::pump_until([&] { return held; })) << "the shortcut's handler did not hold the keyboard";

    // Shortcuts still reach their handlers (the sentinel); every other key comes to the hold.
    xdotool({"keyup", "p", "keyup", "ctrl+shift", "key", "Escape", "key", "a", "key", "ctrl+s", "key", "shift+Left",
             "key", "KP_Enter", "key", "shift+1"});
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[0], static_cast<unsigned long>(XK_Escape));
    EXPECT_EQ(keys[1], static_cast<unsigned long>(XK_a));
    EXPECT_EQ(std::count(keys.begin(), keys.end(), static_cast<unsigned long>(XK_o)), 0);
    // Each key as a page's key event would name it, with the modifiers held with it, in the
    // server's order; the modifier keys come alone, naming nothing.
    std::vector<std::string> named;
    for (const auto& k : held_keys) {
        if (k.key.empty()) continue;
        std::string n = k.key;
        if (k.modifiers & kHotkeyControl) n += "+ctrl";
        if (k.modifiers & kHotkeyShift) n += "+shift";
        named.push_back(n);
    }
    EXPECT_EQ(named, (std::vector<std::string>{"Escape", "a", "s+ctrl", "ArrowLeft+shift", "Enter", "!+shift"}));
    for (std::size_t i = 1; i < held_keys.size(); ++i)
        EXPECT_GE(static_cast<std::int32_t>(held_keys[i].time - held_keys[i - 1].time), 0) << "times out of order";
    Display* other = platform::x11::open_owned_display();
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(keyboard_free_for(other));

    hotkeys_->release_keyboard();
    EXPECT_TRUE(keyboard_free_for(other));
    const auto before = keys.size();
    xdotool({"key", "b"});
    EXPECT_EQ(keys.size(), before) << "a key reached the hold after its release";
    hotkeys_->release_keyboard();  // a second release does nothing
    EXPECT_TRUE(keyboard_free_for(other));
    platform::x11::close_owned_display(other);
}

TEST_F(HotkeysTest, AHoldIsRefusedWhileAnotherProgramHasTheKeyboardAndEndsByItselfAtItsLimit) {
    Display* other = platform::x11::open_owned_display();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime),
              GrabSuccess);
    EXPECT_FALSE(hotkeys_->hold_keyboard(std::chrono::seconds(30), [](const platform::HeldKey&) {}, [] {}));
    XUngrabKeyboard(other, CurrentTime);
    XSync(other, False);

    int ends = 0;
    ASSERT_TRUE(
        hotkeys_->hold_keyboard(std::chrono::milliseconds(300), [](const platform::HeldKey&) {}, [&] { ++ends; }));
    EXPECT_FALSE(keyboard_free_for(other));
    EXPECT_TRUE(fakes::pump_until([&] { return keyboard_free_for(other); })) << "the hold outlived its limit";
    EXPECT_TRUE(fakes::pump_until([&] { return ends == 1; })) << "the hold's end at its limit was not reported";
    hotkeys_->release_keyboard();  // after the limit: nothing left to release
    EXPECT_EQ(ends, 1);
    platform::x11::close_owned_display(other);
}

// A key typed just before the hold ends is on its way to the hold while the hold's end goes out:
// the X server sent it to the root window, where nobody else will take it, so it must still come
// to the hold, once, after the end is reported.
TEST_F(HotkeysTest, AKeySentBeforeTheHoldEndedStillReachesItOnce) {
    std::vector<unsigned long> keys;
    std::vector<std::string> order;
    bool held = false;
    must_register(kHotkeyControl | kHotkeyShift, XK_p, [&] {
        held = hotkeys_->hold_keyboard(
            std::chrono::seconds(30),
            [&](const platform::HeldKey& k) {
                keys.push_back(k.keysym);
                order.push_back("key");
            },
            [&] { order.push_back("end"); });
    });
    xdotool({"key", "ctrl+shift+p"});
    ASSERT_TRUE(held);
    keys.clear();  // the shortcuts' own modifier keys
    order.clear();
    Display* typist = platform::x11::open_owned_display();
    ASSERT_NE(typist, nullptr);
    const KeyCode k = XKeysymToKeycode(typist, XK_k);
    // The server has made the key's events once this connection's sync returns, and nothing has
    // turned this program's loop since: they wait unread while the hold ends.
    XTestFakeKeyEvent(typist, k, True, CurrentTime);
    XTestFakeKeyEvent(typist, k, False, CurrentTime);
    XSync(typist, False);
    hotkeys_->release_keyboard();
    EXPECT_EQ(order, std::vector<std::string>{"end"});
    xdotool({});  // the sentinel comes after the key
    EXPECT_EQ(keys, std::vector<unsigned long>{XK_k});
    EXPECT_EQ(order, (std::vector<std::string>{"end", "key"}));
    EXPECT_TRUE(keyboard_free_for(typist));
    // Typed after the end, a key is no longer the hold's.
    xdotool({"key", "k"});
    EXPECT_EQ(keys.size(), 1u);
    platform::x11::close_owned_display(typist);
}

TEST_F(HotkeysTest, RegistrationFromAnotherThreadDeliversOnTheMainThread) {
    const auto main_id = std::this_thread::get_id();
    std::vector<bool> on_main;
    auto r = fakes::while_pumping<Res<platform::HotkeyId>>([&] {
        return hotkeys_->register_hotkey(kHotkeyControl | kHotkeyShift, XK_p,
                                         [&] { on_main.push_back(std::this_thread::get_id() == main_id); });
    });
    ASSERT_TRUE(r) << r.error().display();
    ids_.push_back(r.value());
    xdotool({"key", "ctrl+shift+p"});
    EXPECT_EQ(on_main, std::vector<bool>{true});
}

}  // namespace
}  // namespace glimmora
