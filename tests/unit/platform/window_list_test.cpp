// The window list read from what a window manager publishes. Most cases play the window manager:
// they reparent clients into frames and write the EWMH/ICCCM properties themselves, on windows
// the desktop's real window manager leaves alone (override-redirect), and put its own list back
// afterwards. One case reads what the real window manager publishes.
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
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
        saved_list_ = read_list();
    }

    void TearDown() override {
        if (!dpy_) return;
        for (Window w : created_) XDestroyWindow(dpy_, w);
        if (saved_list_)
            set_cardinals(root_, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, *saved_list_);
        else
            XDeleteProperty(dpy_, root_, atom("_NET_CLIENT_LIST_STACKING"));
        XSync(dpy_, False);
        platform::x11::close_owned_display(dpy_);
    }

    Atom atom(const char* name) { return XInternAtom(dpy_, name, False); }

    std::optional<std::vector<long>> read_list() {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, root_, atom("_NET_CLIENT_LIST_STACKING"), 0, 1 << 16, False, XA_WINDOW, &type,
                               &format, &count, &after, &data) != Success || type == None) {
            if (data) XFree(data);
            return std::nullopt;
        }
        std::vector<long> ids(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
        XFree(data);
        return ids;
    }

    // Top-level windows are override-redirect: the real window manager must not take them over.
    Window window(Window parent, int x, int y, unsigned w, unsigned h, unsigned border, bool map) {
        XSetWindowAttributes attrs{};
        attrs.override_redirect = parent == root_;
        Window win = XCreateWindow(dpy_, parent, x, y, w, h, border, CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect, &attrs);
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

    bool window_manager_running() {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(dpy_, root_, atom("_NET_SUPPORTING_WM_CHECK"), 0, 1, False, XA_WINDOW,
                                              &type, &format, &count, &after, &data) == Success &&
                           count == 1;
        if (data) XFree(data);
        return found;
    }

    Display* dpy_ = nullptr;
    Window root_ = 0;
    std::vector<Window> created_;
    std::optional<std::vector<long>> saved_list_;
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
    Window vanished = window(root_, 0, 0, 10, 10, 0, false);
    XDestroyWindow(dpy_, vanished);
    created_.pop_back();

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

// What a real window manager publishes: a managed window shows with its title at the rectangle of
// its frame, decorations included, above the windows mapped before it.
TEST_F(WindowListTest, ReadsWhatTheRealWindowManagerPublishes) {
    if (!window_manager_running()) GTEST_SKIP() << "no window manager on this display";
    auto managed = [&](const char* title, int x, int y) {
        Window w = XCreateSimpleWindow(dpy_, root_, x, y, 240, 160, 0, 0, 0);
        XSizeHints hints{};
        hints.flags = USPosition;
        hints.x = x;
        hints.y = y;
        XSetWMNormalHints(dpy_, w, &hints);
        set_bytes(w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), title);
        XMapWindow(dpy_, w);
        created_.push_back(w);
        return w;
    };
    managed("lower one", 300, 300);
    XSync(dpy_, False);
    managed("upper one", 2300, 400);
    XSync(dpy_, False);
    auto lister = platform::make_linux_window_lister();
    std::vector<platform::WindowCandidate> ours;
    for (int i = 0; i < 200 && ours.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ours.clear();
        for (const auto& c : lister->list())
            if (c.title == "lower one" || c.title == "upper one") ours.push_back(c);
    }
    ASSERT_EQ(ours.size(), 2u) << "the window manager never listed both windows";
    EXPECT_EQ(ours[0].title, "upper one");
    EXPECT_EQ(ours[1].title, "lower one");
    for (const auto& c : ours) {
        SCOPED_TRACE(c.title);
        // The frame holds the client and its decorations: at least the client's size.
        EXPECT_GE(c.width, 240u);
        EXPECT_GE(c.height, 160u);
        EXPECT_FALSE(c.iconic);
    }
    EXPECT_LE(ours[0].x, 2300);
    EXPECT_GE(ours[0].x + static_cast<std::int64_t>(ours[0].width), 2300 + 240);
}

}  // namespace
}  // namespace glimmora
