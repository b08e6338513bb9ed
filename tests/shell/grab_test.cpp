// Keyboard and pointer grabs of popups: the keys go to the popup the app gave the focus, the
// window the user was typing in gets nothing meanwhile, and gets its keys back on every path
// that ends the grab. Real input (XTest through xdotool) against a second X client.
#include "harness.h"

#include <gtk/gtk.h>

// After the shell: Xlib defines a Status macro.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace shelltest {
namespace {

// Another program's window holding the keyboard focus: what the user was working in.
class OtherClient {
public:
    OtherClient() {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) return;
        const int screen = DefaultScreen(dpy_);
        win_ = XCreateSimpleWindow(dpy_, RootWindow(dpy_, screen), kX, kY, 300, 200, 0, 0, 0);
        XSizeHints hints{};
        hints.flags = USPosition;
        hints.x = kX;
        hints.y = kY;
        XSetWMNormalHints(dpy_, win_, &hints);
        XSelectInput(dpy_, win_, KeyPressMask | FocusChangeMask | StructureNotifyMask);
        XMapRaised(dpy_, win_);
        XFlush(dpy_);
    }
    ~OtherClient() {
        if (dpy_) XCloseDisplay(dpy_);
    }

    // Waits until the window holds the focus (a window manager gives it on map; without one it
    // takes it itself).
    bool focused() {
        return eventually([&] {
            drain();
            return has_focus_;
        });
    }
    // Windows that other tests open meanwhile may take the focus: the user's program takes it
    // back before a key meant for it is typed. A popup's grab is not the focus and stays.
    void refocus() {
        drain();
        XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
        XSync(dpy_, False);
    }
    // The key names received so far.
    std::vector<std::string> keys() {
        drain();
        return keys_;
    }
    bool got(const std::string& key, std::chrono::seconds d = kDeadline) {
        return eventually(
            [&] {
                auto k = keys();
                return std::find(k.begin(), k.end(), key) != k.end();
            },
            d);
    }
    // Types a key meant for this program, as the user would after the app let go. Windows that
    // other tests open may take the focus at any moment, and the window manager hands it back
    // when they close, so a key lost that way shows as a focus lost meanwhile and is typed again;
    // one lost while this window kept the focus means somebody still holds the keyboard.
    bool receives(const std::string& key, const std::function<void()>& type) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            refocus();
            drain();
            const int lost = focus_lost_;
            type();
            eventually([&] {
                auto k = keys();
                return std::find(k.begin(), k.end(), key) != k.end() || focus_lost_ != lost;
            });
            auto k = keys();
            if (std::find(k.begin(), k.end(), key) != k.end()) return true;
            if (focus_lost_ == lost) return false;
        }
        return false;
    }
    // Nobody holds the keyboard: a grab of its own succeeds.
    bool keyboard_free() {
        const int status = XGrabKeyboard(dpy_, win_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (status == GrabSuccess) XUngrabKeyboard(dpy_, CurrentTime);
        XSync(dpy_, False);
        return status == GrabSuccess;
    }
    void grab_keyboard() {
        XGrabKeyboard(dpy_, win_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        XSync(dpy_, False);
    }
    void ungrab_keyboard() {
        XUngrabKeyboard(dpy_, CurrentTime);
        XSync(dpy_, False);
    }

    static constexpr int kX = 2200, kY = 650;

private:
    void drain() {
        while (XPending(dpy_)) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type == MapNotify) XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
            // Another program's grab may be on at that moment (the focus then arrives "while
            // grabbed", or when that grab ends); the focus is this window's all the same.
            if (ev.type == FocusIn && ev.xfocus.mode != NotifyGrab) has_focus_ = true;
            // A grab is not a lost focus: the keys it takes are what the tests look for.
            if (ev.type == FocusOut && ev.xfocus.mode != NotifyGrab && ev.xfocus.detail != NotifyInferior)
                ++focus_lost_;
            if (ev.type == KeyPress) {
                char buf[16];
                KeySym sym = NoSymbol;
                XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
                const char* name = XKeysymToString(sym);
                keys_.push_back(name ? name : "?");
            }
        }
    }

    Display* dpy_ = nullptr;
    Window win_ = 0;
    bool has_focus_ = false;
    int focus_lost_ = 0;
    std::vector<std::string> keys_;
};

bool page_got(const std::string& label, const std::string& key, std::size_t from, std::chrono::seconds d = kDeadline) {
    return Harness::get().wait_reports(
        [&](const std::vector<Report>& rs) {
            for (std::size_t i = from; i < rs.size(); ++i)
                if (rs[i].label == label && rs[i].what == "keydown" && rs[i].data.value("key", "") == key) return true;
            return false;
        },
        d);
}

std::size_t page_keys(const std::string& label, std::size_t from) {
    std::size_t n = 0;
    auto rs = Harness::get().reports();
    for (std::size_t i = from; i < rs.size(); ++i) n += rs[i].label == label && rs[i].what == "keydown";
    return n;
}

bool count(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

class Grab : public ::testing::Test {
protected:
    DesktopInputLock lock_;
};

// Given the focus, a popup holds the keyboard; hiding it or releasing the grab gives the keys
// back to the program the user was in, which never lost its focus.
TEST_F(Grab, APopupHoldsTheKeyboardUntilHiddenOrReleased) {
    OtherClient other;
    ASSERT_TRUE(other.focused());
    ASSERT_TRUE(open_page(test_popup("grab-a", 2100, 100)));
    shell::Window a("grab-a");
    auto& h = Harness::get();

    std::size_t from = h.reports().size();
    ASSERT_TRUE(a.set_focus());
    xdotool({"key", "x"});
    EXPECT_TRUE(page_got("grab-a", "x", from));
    EXPECT_TRUE(eventually([&] { return a.is_focused().value(); }));

    ASSERT_TRUE(a.hide());
    EXPECT_TRUE(other.keyboard_free());
    EXPECT_TRUE(other.receives("y", [] { xdotool({"key", "y"}); }));

    ASSERT_TRUE(a.show());
    from = h.reports().size();
    ASSERT_TRUE(a.set_focus());
    xdotool({"key", "z"});
    EXPECT_TRUE(page_got("grab-a", "z", from));
    ASSERT_TRUE(a.release_grab());
    EXPECT_TRUE(other.keyboard_free());
    EXPECT_TRUE(other.receives("u", [] { xdotool({"key", "u"}); }));

    EXPECT_FALSE(count(other.keys(), "x"));
    EXPECT_FALSE(count(other.keys(), "z"));
    EXPECT_EQ(page_keys("grab-a", from), 1u);  // "z" only: "u" went to the other program

    // A destroyed window cannot keep the keyboard either.
    ASSERT_TRUE(a.set_focus());
    close_window("grab-a");
    EXPECT_TRUE(other.keyboard_free());
    EXPECT_TRUE(other.receives("v", [] { xdotool({"key", "v"}); }));
}

// Clicking another popup of the app moves the keyboard there (one overlay per monitor).
TEST_F(Grab, AClickMovesTheKeyboardToTheClickedPopup) {
    OtherClient other;
    ASSERT_TRUE(other.focused());
    ASSERT_TRUE(open_page(test_popup("grab-left", 2000, 100)));
    ASSERT_TRUE(open_page(test_popup("grab-right", 2400, 100)));
    auto& h = Harness::get();
    std::size_t from = h.reports().size();
    ASSERT_TRUE(shell::Window("grab-left").set_focus());
    xdotool({"key", "a"});
    ASSERT_TRUE(page_got("grab-left", "a", from));

    xdotool({"mousemove", "2550", "200", "click", "1"});
    from = h.reports().size();
    xdotool({"key", "b"});
    EXPECT_TRUE(page_got("grab-right", "b", from));
    EXPECT_EQ(page_keys("grab-left", from), 0u);
    close_window("grab-left");
    close_window("grab-right");
    EXPECT_TRUE(other.keys().empty());
}

// A menu grabs the pointer too: a press anywhere else ends the grab and tells the app, and the
// press does not reach the program underneath.
TEST_F(Grab, WithThePointerAPressElsewhereEndsTheGrab) {
    OtherClient other;
    ASSERT_TRUE(other.focused());
    ASSERT_TRUE(open_page(test_popup("grab-menu", 2100, 100)));
    shell::Window menu("grab-menu");
    auto& h = Harness::get();
    std::size_t from = h.reports().size();
    ASSERT_TRUE(menu.grab_input(true));
    // A press inside the menu is the menu's own (below its drag region: a move is the window
    // manager's, which takes the devices for itself).
    xdotool({"mousemove", "2250", "250", "click", "1"});
    ASSERT_TRUE(h.wait_reports([&](const std::vector<Report>& rs) {
        return std::any_of(rs.begin() + static_cast<long>(from), rs.end(),
                           [](const Report& r) { return r.label == "grab-menu" && r.what == "mousedown"; });
    }));
    xdotool({"key", "m"});
    ASSERT_TRUE(page_got("grab-menu", "m", from));

    xdotool({"mousemove", std::to_string(OtherClient::kX + 100), std::to_string(OtherClient::kY + 100), "click", "1"});
    EXPECT_TRUE(h.wait_records([](const std::vector<Recorded>& rs) {
        return std::any_of(rs.begin(), rs.end(), [](const Recorded& r) {
            return r.kind == "window" && r.label == "grab-menu" && r.detail == "unfocused";
        });
    }));
    EXPECT_TRUE(other.keyboard_free());
    EXPECT_TRUE(other.receives("n", [] { xdotool({"key", "n"}); }));
    EXPECT_FALSE(count(other.keys(), "m"));
    close_window("grab-menu");
}

// While another program holds the keyboard for a moment, the popup gets it as soon as it is free.
TEST_F(Grab, TheGrabWaitsForAnotherProgramToLetGo) {
    OtherClient other;
    ASSERT_TRUE(other.focused());
    ASSERT_TRUE(open_page(test_popup("grab-late", 2100, 100)));
    other.grab_keyboard();
    auto& h = Harness::get();
    const std::size_t from = h.reports().size();
    ASSERT_TRUE(shell::Window("grab-late").set_focus());
    xdotool({"key", "p"});
    EXPECT_TRUE(other.got("p"));
    other.ungrab_keyboard();
    // Within the retry time the popup takes it; until then keys still go to the other program.
    bool reached = false;
    for (int i = 0; i < 40 && !reached; ++i) {
        xdotool({"key", "q"});
        reached = page_got("grab-late", "q", from, 1s);
    }
    EXPECT_TRUE(reached);
    close_window("grab-late");
}

// A key the page leaves unhandled goes back to GTK once the page has seen it; when the window
// hides before that (the key closed it), the next key after the window shows again must still
// reach the page.
TEST_F(Grab, AKeyThatHidesItsWindowDoesNotCostTheNextOne) {
    ASSERT_TRUE(open_page(test_popup("overlay-grab-hide", 2100, 100)));
    shell::Window w("overlay-grab-hide");
    auto& h = Harness::get();
    std::size_t from = h.reports().size();
    ASSERT_TRUE(w.set_focus());
    // The key arrives and the window hides in one turn of the main loop, before the page can
    // have answered for it.
    ASSERT_TRUE(shell::run_on_main<bool>([] {
        auto id = shell::Window("overlay-grab-hide").native_id();
        GdkDisplay* display = gdk_display_get_default();
        GdkWindow* gw = id ? gdk_x11_window_lookup_for_display(display, id.value()) : nullptr;
        if (!gw) return false;
        GdkKeymapKey* keys = nullptr;
        gint n = 0;
        gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_x, &keys, &n);
        for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
            GdkEvent* ev = gdk_event_new(type);
            ev->key.window = GDK_WINDOW(g_object_ref(gw));
            ev->key.time = GDK_CURRENT_TIME;
            ev->key.keyval = GDK_KEY_x;
            ev->key.hardware_keycode = n > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
            gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
            gtk_main_do_event(ev);
            gdk_event_free(ev);
        }
        g_free(keys);
        return static_cast<bool>(shell::Window("overlay-grab-hide").hide());
    }).value_or(false));
    ASSERT_TRUE(page_got("overlay-grab-hide", "x", from));
    // The page's answer for the key has come back by the time it answers something later.
    ASSERT_TRUE(run_in("overlay-grab-hide", "state").contains("token"));

    ASSERT_TRUE(w.show());
    ASSERT_TRUE(w.set_focus());
    from = h.reports().size();
    xdotool({"key", "z"});
    EXPECT_TRUE(page_got("overlay-grab-hide", "z", from, 10s));
    close_window("overlay-grab-hide");
}

}  // namespace
}  // namespace shelltest
