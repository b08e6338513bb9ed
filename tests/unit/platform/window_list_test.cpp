// The window list read from what a window manager publishes. The headless desktop runs no
// window manager, so the test plays one: it reparents clients into frames and writes the
// EWMH/ICCCM properties itself.
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

#include "platform/linux/x11_owned.h"
#include "platform/window_list.h"

namespace glimmora {
namespace {

class WindowListTest : public ::testing::Test {
protected:
    void SetUp() override {
        dpy_ = platform::x11::open_owned_display();
        ASSERT_NE(dpy_, nullptr) << "needs the headless desktop: scripts/services run -- ...";
        root_ = DefaultRootWindow(dpy_);
    }

    void TearDown() override {
        if (!dpy_) return;
        XDeleteProperty(dpy_, root_, atom("_NET_CLIENT_LIST_STACKING"));
        for (Window w : created_) XDestroyWindow(dpy_, w);
        platform::x11::close_owned_display(dpy_);
    }

    Atom atom(const char* name) { return XInternAtom(dpy_, name, False); }

    Window window(Window parent, int x, int y, unsigned w, unsigned h, unsigned border, bool map) {
        Window win = XCreateSimpleWindow(dpy_, parent, x, y, w, h, border, 0, 0);
        if (map) XMapWindow(dpy_, win);
        created_.push_back(win);
        return win;
    }

    void set_cardinals(Window w, const char* name, Atom type, std::vector<long> values) {
        XChangeProperty(dpy_, w, atom(name), type, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(values.data()), static_cast<int>(values.size()));
    }

    void set_bytes(Window w, Atom name, Atom type, const std::string& bytes) {
        XChangeProperty(dpy_, w, name, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    }

    void publish_stacking(std::vector<Window> bottom_to_top) {
        std::vector<long> ids(bottom_to_top.begin(), bottom_to_top.end());
        set_cardinals(root_, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, ids);
        XSync(dpy_, False);
    }

    Display* dpy_ = nullptr;
    Window root_ = 0;
    std::vector<Window> created_;
};

TEST_F(WindowListTest, ReadsTitlesFramesStatesAndOrderTopmostFirst) {
    // A decorated client: frame at (96,20), client inside it at (4,30), 300x200.
    Window frame = window(root_, 96, 20, 310, 238, 0, true);
    Window decorated = window(frame, 4, 30, 300, 200, 0, true);
    set_bytes(decorated, atom("_NET_WM_NAME"), atom("UTF8_STRING"), "Año 你好");
    set_bytes(decorated, XA_WM_NAME, XA_STRING, "old title");
    set_cardinals(decorated, "_NET_FRAME_EXTENTS", XA_CARDINAL, {4, 6, 30, 8});
    set_cardinals(decorated, "_NET_WM_PID", XA_CARDINAL, {4242});

    // Undecorated, on the right monitor, with an X border; only a Latin-1 WM_NAME.
    Window bordered = window(root_, 2000, 100, 150, 120, 3, true);
    set_bytes(bordered, XA_WM_NAME, XA_STRING, "Caf\xe9");

    // Mapped but hidden by the window manager.
    Window hidden = window(root_, 500, 500, 100, 100, 0, true);
    set_cardinals(hidden, "_NET_WM_STATE", XA_ATOM,
                  {static_cast<long>(atom("_NET_WM_STATE_ABOVE")), static_cast<long>(atom("_NET_WM_STATE_HIDDEN"))});

    // Minimized the ICCCM way: unmapped, WM_STATE Iconic; no title at all.
    Window iconified = window(root_, 700, 300, 120, 90, 0, false);
    set_cardinals(iconified, "WM_STATE", atom("WM_STATE"), {IconicState, 0});

    // Withdrawn (unmapped, not iconic): not on the desktop.
    Window withdrawn = window(root_, 10, 10, 50, 50, 0, false);
    set_bytes(withdrawn, atom("_NET_WM_NAME"), atom("UTF8_STRING"), "withdrawn");

    // Listed, but gone by the time the list is read.
    Window vanished = XCreateSimpleWindow(dpy_, root_, 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(dpy_, vanished);

    publish_stacking({withdrawn, iconified, hidden, vanished, bordered, decorated});

    const auto list = platform::make_linux_window_lister()->list();

    struct Want {
        std::string title;
        int x, y;
        unsigned w, h;
        int pid;
        bool iconic;
    };
    const std::vector<Want> want = {
        {"Año 你好", 96, 20, 310, 238, 4242, false},
        {"Café", 2000, 100, 156, 126, 0, false},  // X places the border's outer edge at (2000,100)
        {"", 500, 500, 100, 100, 0, true},
        {"", 700, 300, 120, 90, 0, true},
    };
    ASSERT_EQ(list.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("window " + std::to_string(i));
        EXPECT_EQ(list[i].title, want[i].title);
        EXPECT_EQ(list[i].x, want[i].x);
        EXPECT_EQ(list[i].y, want[i].y);
        EXPECT_EQ(list[i].width, want[i].w);
        EXPECT_EQ(list[i].height, want[i].h);
        EXPECT_EQ(list[i].pid, want[i].pid);
        EXPECT_EQ(list[i].iconic, want[i].iconic);
    }
}

TEST_F(WindowListTest, IsEmptyWithoutAWindowManagerList) {
    window(root_, 1000, 700, 100, 100, 0, true);
    XDeleteProperty(dpy_, root_, atom("_NET_CLIENT_LIST_STACKING"));
    XSync(dpy_, False);
    EXPECT_TRUE(platform::make_linux_window_lister()->list().empty());
}

TEST_F(WindowListTest, FollowsTheListAsItChanges) {
    Window a = window(root_, 100, 600, 200, 100, 0, true);
    Window b = window(root_, 400, 600, 200, 100, 0, true);
    set_bytes(a, atom("_NET_WM_NAME"), atom("UTF8_STRING"), "a");
    set_bytes(b, atom("_NET_WM_NAME"), atom("UTF8_STRING"), "b");
    auto lister = platform::make_linux_window_lister();
    auto titles = [&] {
        std::vector<std::string> t;
        for (const auto& c : lister->list()) t.push_back(c.title);
        return t;
    };

    publish_stacking({a, b});
    EXPECT_EQ(titles(), (std::vector<std::string>{"b", "a"}));
    publish_stacking({b, a});  // a raised
    EXPECT_EQ(titles(), (std::vector<std::string>{"a", "b"}));
    XDestroyWindow(dpy_, a);  // closed before the manager updated its list
    XSync(dpy_, False);
    EXPECT_EQ(titles(), (std::vector<std::string>{"b"}));
}

}  // namespace
}  // namespace glimmora
