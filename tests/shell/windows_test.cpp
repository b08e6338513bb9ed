// Windows by label: building, geometry, closing, focus; the loop's exit paths.
#include <gtk/gtk.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "harness.h"
#include "shell/internal.h"

// After the shell: Xlib defines a Status macro.
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace shelltest {
namespace {

bool has_record(const std::string& kind, const std::string& label, const std::string& detail) {
    for (const auto& r : Harness::get().records())
        if (r.kind == kind && r.label == label && r.detail == detail) return true;
    return false;
}

bool wait_record(const std::string& kind, const std::string& label, const std::string& detail) {
    return Harness::get().wait_records([&](const std::vector<Recorded>& rs) {
        return std::any_of(rs.begin(), rs.end(), [&](const Recorded& r) {
            return r.kind == kind && r.label == label && r.detail == detail;
        });
    });
}

bool has_label(const std::string& label) {
    auto labels = shell::window_labels();
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

TEST(Windows, ConfiguredWindowsExistBeforeSetup) {
    EXPECT_EQ(Harness::get().labels_at_setup, std::vector<std::string>{"main"});
    EXPECT_TRUE(shell::get_window("main"));
}

TEST(Windows, UnknownAndDuplicateLabelsAreErrors) {
    EXPECT_FALSE(shell::get_window("nope"));
    shell::Window nope("nope");
    for (auto s : {nope.show(), nope.hide(), nope.close(), nope.set_size({10, 10}), nope.set_title("x")}) {
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, "window not found: nope");
    }
    auto pos = nope.position();
    ASSERT_FALSE(pos);
    EXPECT_EQ(pos.error().message, "window not found: nope");

    shell::WindowBuilder dup;
    dup.label = "main";
    auto w = shell::build_window(dup);
    ASSERT_FALSE(w);
    EXPECT_NE(w.error().message.find("main"), std::string::npos);
    auto labels = shell::window_labels();
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "main"), 1);
}

TEST(Windows, PopupTakesExplicitGeometryAndShrinks) {
    shell::WindowBuilder b;
    b.label = "geo";
    b.kind = shell::WindowKind::Popup;
    b.position = std::make_pair(1200, 100);
    b.width = 400;
    b.height = 300;
    b.decorations = false;
    ASSERT_TRUE(open_page(b));
    shell::Window w("geo");
    auto at = [&](int x, int y) {
        auto p = w.position();
        return p && p.value().x == x && p.value().y == y;
    };
    auto sized = [&](unsigned width, unsigned height) {
        auto s = w.size();
        return s && s.value().width == width && s.value().height == height;
    };
    EXPECT_TRUE(eventually([&] { return at(1200, 100) && sized(400, 300); }));
    EXPECT_TRUE(w.is_visible().value());
    auto id = w.native_id();
    ASSERT_TRUE(id);
    EXPECT_NE(id.value(), 0ul);

    ASSERT_TRUE(w.set_size({200, 120}));
    EXPECT_TRUE(eventually([&] { return sized(200, 120); }));
    ASSERT_TRUE(w.set_position({1300, 150}));
    EXPECT_TRUE(eventually([&] { return at(1300, 150); }));

    ASSERT_TRUE(w.hide());
    EXPECT_FALSE(w.is_visible().value());
    ASSERT_TRUE(w.raise());
    EXPECT_TRUE(w.is_visible().value());
    close_window("geo");
}

// A window the user cannot resize still follows set_size both ways, also once its page has laid
// itself out at the larger size (the page's own size must not hold the window).
TEST(Windows, AFixedSizeWindowShrinksUnderAPageThatFillsIt) {
    shell::WindowBuilder b;
    b.label = "fixed";
    b.width = 400;
    b.height = 240;
    b.resizable = false;
    b.decorations = false;
    ASSERT_TRUE(open_page(b));
    shell::Window w("fixed");
    auto sized = [&](unsigned width, unsigned height) {
        auto s = w.size();
        return s && s.value().width == width && s.value().height == height;
    };
    EXPECT_TRUE(eventually([&] { return sized(400, 240); }));
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_TRUE(display);
    eval_in("fixed", "document.documentElement.style.height = '100%'; document.body.style.height = '100%';"
                     "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
                     "return document.documentElement.scrollHeight;");
    for (const auto& [width, height] : {std::pair{400u, 120u}, {300u, 200u}, {300u, 88u}}) {
        ASSERT_TRUE(w.set_size({width, height}));
        EXPECT_TRUE(eventually([&] { return sized(width, height); })) << width << " × " << height;
        // Still fixed for the window manager: its hints allow this size and no other.
        XSizeHints hints{};
        long supplied = 0;
        ASSERT_TRUE(XGetWMNormalHints(display.get(), w.native_id().value(), &hints, &supplied));
        EXPECT_EQ(hints.min_height, static_cast<int>(height));
        EXPECT_EQ(hints.max_height, static_cast<int>(height));
        EXPECT_EQ(hints.max_width, static_cast<int>(width));
    }
    close_window("fixed");
}

// Rounded corners are an X shape: the corner pixel lies outside it, the middle inside, and
// the shape follows a resize.
TEST(Windows, RoundedCornersShapeTheWindow) {
    shell::WindowBuilder b;
    b.label = "round";
    b.kind = shell::WindowKind::Popup;
    b.position = std::make_pair(1500, 500);
    b.width = 200;
    b.height = 100;
    b.decorations = false;
    ASSERT_TRUE(open_page(b));
    shell::Window w("round");
    ASSERT_TRUE(w.set_rounded_corners(8));
    auto inside = [&](int x, int y) {
        return shell::run_on_main<bool>([&] {
                   auto id = w.native_id();
                   if (!id) return false;
                   Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
                   int count = 0, ordering = 0;
                   XRectangle* rects = XShapeGetRectangles(dpy, id.value(), ShapeBounding, &count, &ordering);
                   bool hit = false;
                   for (int i = 0; i < count; ++i)
                       if (x >= rects[i].x && x < rects[i].x + rects[i].width && y >= rects[i].y &&
                           y < rects[i].y + rects[i].height)
                           hit = true;
                   if (rects) XFree(rects);
                   return hit;
               }).value_or(false);
    };
    EXPECT_TRUE(eventually([&] { return !inside(0, 0) && inside(100, 50) && inside(8, 0) && !inside(199, 99); }));
    ASSERT_TRUE(w.set_size({300, 160}));
    EXPECT_TRUE(eventually([&] { return !inside(299, 159) && inside(298 - 8, 159) && inside(150, 80); }));
    close_window("round");
}

// A clear window's page knows from its first script on whether a compositing manager runs, and
// is told when one starts or stops. Its window shows what the page paints then: clear where the
// page stopped painting once a manager runs (WebKit would keep showing the earlier picture there),
// opaque again once the manager is gone. Pages loaded meanwhile start with the new state.
TEST(Windows, ClearWindowsFollowACompositingManager) {
    {
        std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
        ASSERT_TRUE(display);
        const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display.get()));
        // Where a manager runs, the screen shows no window's raw pixels.
        if (XGetSelectionOwner(display.get(), XInternAtom(display.get(), selection.c_str(), False)) != None)
            GTEST_SKIP() << "a compositing manager runs on this display";
    }
    // Raw pixels: a clear one reads black.
    auto seen = [] {
        return shell::run_on_main<unsigned long>([] {
                   Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
                   XSync(dpy, False);
                   XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), 1250, 450, 1, 1, AllPlanes, ZPixmap);
                   if (!img) return ~0ul;
                   const unsigned long pixel = XGetPixel(img, 0, 0) & 0xffffff;
                   XDestroyImage(img);
                   return pixel;
               }).value_or(~0ul);
    };
    constexpr unsigned long kOpaque = 0xd4402a, kClear = 0;
    auto follow = [](bool composited) {
        return shell::run_on_main<bool>([composited] {
                   shell::detail::follow_compositing(composited);
                   return true;
               }).value_or(false);
    };
    // However it ends, the pages are left with the screen's own state.
    struct Restore {
        std::function<bool(bool)> follow;
        ~Restore() { follow(false); }
    } restore{follow};
    auto state = [](const std::string& label) {
        return eval_in(label, "return [window.__compositedAtStart, document.documentElement.dataset.composited];");
    };

    auto b = test_popup("composited", 1000, 300);
    b.url = "composited.html";
    b.transparent = true;
    ASSERT_TRUE(open_page(b));
    EXPECT_EQ(state("composited"), json::array({"false", "false"}));
    EXPECT_TRUE(eventually([&] { return seen() == kOpaque; })) << std::hex << seen();

    ASSERT_TRUE(follow(true));
    EXPECT_TRUE(eventually([&] { return seen() == kClear; })) << std::hex << seen();
    EXPECT_EQ(state("composited"), json::array({"false", "true"}));
    auto later = test_popup("composited-later", 1400, 300);
    later.url = "composited.html";
    ASSERT_TRUE(open_page(later));
    EXPECT_EQ(state("composited-later"), json::array({"true", "true"}));

    ASSERT_TRUE(follow(false));
    EXPECT_TRUE(eventually([&] { return seen() == kOpaque; })) << std::hex << seen();
    EXPECT_EQ(state("composited"), json::array({"false", "false"}));
    EXPECT_EQ(state("composited-later"), json::array({"true", "false"}));
    close_window("composited");
    close_window("composited-later");
}

// A close the user asks for (the page's close or the window manager's) can be refused by
// the app core; close() from native code cannot.
TEST(Windows, CloseRequestsCanBePreventedAndCloseDestroys) {
    shell::WindowBuilder b;
    b.label = "pin-life";
    b.title = "life window";
    b.position = std::make_pair(1000, 400);
    ASSERT_TRUE(open_page(b));
    auto& h = Harness::get();
    h.keep_open("pin-life", true);

    json r = run_in("pin-life", "window", {{"op", "close"}});
    EXPECT_TRUE(r.value("resolved", false)) << r.dump();
    EXPECT_TRUE(has_record("window", "pin-life", "close-requested"));
    EXPECT_TRUE(has_label("pin-life"));

    // What a window manager's close button delivers.
    bool delivered = shell::run_on_main<bool>([] {
                         GList* all = gtk_window_list_toplevels();
                         bool found = false;
                         for (GList* l = all; l; l = l->next) {
                             GtkWindow* w = GTK_WINDOW(l->data);
                             if (g_strcmp0(gtk_window_get_title(w), "life window") != 0) continue;
                             GdkEvent* e = gdk_event_new(GDK_DELETE);
                             e->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(w))));
                             e->any.send_event = TRUE;
                             gtk_main_do_event(e);
                             gdk_event_free(e);
                             found = true;
                         }
                         g_list_free(all);
                         return found;
                     }).value_or(false);
    ASSERT_TRUE(delivered);
    EXPECT_TRUE(has_label("pin-life"));

    h.keep_open("pin-life", false);
    send_to("pin-life", "window", {{"op", "close"}});
    EXPECT_TRUE(wait_record("window", "pin-life", "destroyed"));
    EXPECT_FALSE(has_label("pin-life"));
    auto s = shell::Window("pin-life").show();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "window not found: pin-life");
}

TEST(Windows, FocusMovesBetweenWindowsWithEvents) {
    DesktopInputLock lock;
    shell::WindowBuilder b;
    b.label = "focus";
    b.position = std::make_pair(1000, 600);
    ASSERT_TRUE(open_page(b));
    shell::Window w("focus");
    ASSERT_TRUE(w.set_focus());
    EXPECT_TRUE(wait_record("window", "focus", "focused"));
    EXPECT_TRUE(eventually([&] { return w.is_focused().value(); }));
    ASSERT_TRUE(shell::Window("main").set_focus());
    EXPECT_TRUE(wait_record("window", "focus", "unfocused"));
    EXPECT_TRUE(eventually([&] { return !w.is_focused().value(); }));
    close_window("focus");
}

// A window parked outside the desktop comes back showing what its page last painted there,
// at the moment it moves: the move and the look at the screen happen in one turn of the main
// loop, so no redraw after the move can help. A window that keeps nothing off screen shows
// none of its page in that turn, which is what makes the first case mean something.
TEST(Windows, AWindowParkedOffScreenComesBackWithItsLatestPicture) {
    struct Case {
        const char* label;
        bool keep;
    };
    for (const Case c : {Case{"parked-kept", true}, Case{"parked-plain", false}}) {
        SCOPED_TRACE(c.label);
        // Right of the 3840-pixel-wide desktop.
        auto b = test_popup(c.label, 3940, 100);
        b.keep_contents_off_screen = c.keep;
        ASSERT_TRUE(open_page(b));
        auto paint = [&](const std::string& colour) {
            return eval_in(c.label, "document.getElementById('drag').style.display = 'none';"
                                    "document.documentElement.style.background = '" + colour + "';"
                                    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
                                    "return true;");
        };
        // Two pictures in turn; the window's own redraws are held after the first, so only the
        // move itself can bring the second to the screen in time.
        auto held = [&](bool hold) {
            return shell::run_on_main<bool>([&] {
                       GdkWindow* gw = gtk_widget_get_window(shell::detail::find_window(c.label)->window);
                       hold ? gdk_window_freeze_updates(gw) : gdk_window_thaw_updates(gw);
                       return true;
                   }).value_or(false);
        };
        ASSERT_EQ(paint("#ff0000"), json(true));
        ASSERT_TRUE(held(true));
        ASSERT_EQ(paint("#00ff00"), json(true));
        // The screen's pixel in the middle of where the window goes (main thread).
        auto seen = [] {
            Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
            XSync(dpy, False);
            XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), 1150, 600, 1, 1, AllPlanes, ZPixmap);
            if (!img) return ~0ul;
            const unsigned long pixel = XGetPixel(img, 0, 0) & 0xffffff;
            XDestroyImage(img);
            return pixel;
        };
        shell::Window w(c.label);
        const auto shown = shell::run_on_main<unsigned long>([&] {
            held(false);
            return w.set_position({1000, 500}) ? seen() : ~0ul;
        });
        ASSERT_TRUE(shown);
        if (c.keep)
            EXPECT_EQ(*shown, 0x00ff00ul) << std::hex << *shown;
        else
            EXPECT_NE(*shown, 0x00ff00ul);
        // Either way the page's picture is there once the loop has run.
        EXPECT_TRUE(eventually([&] { return shell::run_on_main<unsigned long>(seen) == 0x00ff00ul; }));
        close_window(c.label);
    }
}

// Whether a window stacked above the top-level `top` (another test's overlay, say) hides the
// root point (x, y).
bool covered_on_root(Display* dpy, ::Window top, int x, int y) {
    ::Window root_back = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_back, &parent, &children, &count)) return true;
    bool above = false, covered = false;
    for (unsigned i = 0; i < count && !covered; ++i) {  // bottom to top
        if (children[i] == top) {
            above = true;
            continue;
        }
        XWindowAttributes a{};
        if (!above || !XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable ||
            a.c_class == InputOnly)
            continue;
        covered = x >= a.x && y >= a.y && x < a.x + a.width + 2 * a.border_width &&
                  y < a.y + a.height + 2 * a.border_width;
    }
    if (children) XFree(children);
    return covered;
}

// Whether the point (x, y) of the screen shows the window `xid`: the window is viewable and the
// point lies inside it and inside each of its ancestors (a window manager's frame may be mapped
// around a client before it has its size), and, when `seen`, no other program's window stacked
// above hides it (tests share the display).
bool shows_point(Display* dpy, ::Window xid, int x, int y, bool seen = true) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, xid, &a) || a.map_state != IsViewable) return false;
    const ::Window root = DefaultRootWindow(dpy);
    for (::Window w = xid; w != root;) {
        XWindowAttributes wa{};
        int wx = 0, wy = 0;
        ::Window child = 0, parent = 0, top = 0, *children = nullptr;
        unsigned count = 0;
        if (!XGetWindowAttributes(dpy, w, &wa) || !XTranslateCoordinates(dpy, w, root, 0, 0, &wx, &wy, &child) ||
            x < wx || y < wy || x >= wx + wa.width || y >= wy + wa.height ||
            !XQueryTree(dpy, w, &top, &parent, &children, &count))
            return false;
        if (children) XFree(children);
        if (parent == root) return !seen || !covered_on_root(dpy, w, x, y);
        w = parent;
    }
    return true;
}

// What the screen shows inside a window at the first moment the user can see the window there,
// from a connection of its own while the main loop goes on placing the window. The window's
// state is read before the screen: once it says "shown there", the pixel read after it is what
// the user saw first. Nothing when the window never got on the desktop.
std::optional<unsigned long> first_pixel_on_desktop(unsigned long xid, int dx, int dy) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return std::nullopt;
    const ::Window root = DefaultRootWindow(dpy);
    const int screen_w = DisplayWidth(dpy, DefaultScreen(dpy)), screen_h = DisplayHeight(dpy, DefaultScreen(dpy));
    std::optional<unsigned long> seen;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        int x = 0, y = 0;
        ::Window child = 0;
        if (!XTranslateCoordinates(dpy, xid, root, dx, dy, &x, &y, &child) || x < 0 || y < 0 || x >= screen_w ||
            y >= screen_h || !shows_point(dpy, xid, x, y))
            continue;
        if (XImage* img = XGetImage(dpy, root, x, y, 1, 1, AllPlanes, ZPixmap)) {
            seen = XGetPixel(img, 0, 0) & 0xffffff;
            XDestroyImage(img);
        }
    }
    XCloseDisplay(dpy);
    return seen;
}

// A web process held by a page that never yields is ended by hand before its window goes.
void close_after_ending_its_page(const std::string& label) {
    (void)shell::run_on_main<bool>([&] {
        if (auto* e = shell::detail::find_window(label)) webkit_web_view_terminate_web_process(e->view);
        return true;
    });
    close_window(label);
}

// A window built to wait for its page comes on screen showing the page from its very first frame:
// a fresh window whose page loads only now, managed or not, and a window whose page has painted
// before, out of sight or on screen, but changed while the window was hidden (the later picture
// shows, not the one it left with). A page that never paints does not keep its window from
// showing once the wait is over. What runs once the window is shown runs with it there.
TEST(Windows, AWindowWaitingForItsPageShowsThePageFromItsFirstFrame) {
    DesktopInputLock lock;  // what the desktop shows where the window stands: no other test's window
    constexpr unsigned long kFirst = 0x2a7fd4, kSecond = 0xd4402a;
    enum class Before { Nothing, PaintedOffScreen, ShownOnScreen };
    struct Case {
        const char* label;
        shell::WindowKind kind;
        const char* page;
        Before before;  // what the window went through before it is hidden and its page changes
        std::optional<unsigned long> first_seen;  // none: the page paints nothing
        int x = 1000;  // 2500: on the monitor only RandR lists
    } cases[] = {
        {"painted-popup", shell::WindowKind::Popup, "colour.html", Before::Nothing, kFirst},
        {"painted-managed", shell::WindowKind::Normal, "colour.html", Before::Nothing, kFirst},
        {"repainted-popup", shell::WindowKind::Popup, "colour.html", Before::PaintedOffScreen, kSecond, 2500},
        {"repainted-managed", shell::WindowKind::Normal, "colour.html", Before::PaintedOffScreen, kSecond},
        {"reshown-popup", shell::WindowKind::Popup, "colour.html", Before::ShownOnScreen, kSecond},
        {"reshown-managed", shell::WindowKind::Normal, "colour.html", Before::ShownOnScreen, kSecond},
        {"unpainted-popup", shell::WindowKind::Popup, "busy.html", Before::Nothing, std::nullopt},
        {"unpainted-managed", shell::WindowKind::Normal, "busy.html", Before::Nothing, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        shell::WindowBuilder b;
        b.label = c.label;
        b.url = c.page;
        b.kind = c.kind;
        b.position = std::make_pair(c.x, 300);
        b.width = 300;
        b.height = 200;
        b.visible = false;
        b.show_when_painted = true;
        // Long enough for any page that paints at all, however busy the machine.
        b.paint_wait_limit = c.first_seen ? std::chrono::milliseconds(20000) : std::chrono::milliseconds(1500);
        ASSERT_TRUE(shell::build_window(b));
        shell::Window w(c.label);
        auto id = w.native_id();
        ASSERT_TRUE(id && id.value());
        if (c.before == Before::PaintedOffScreen) {
            ASSERT_TRUE(w.paint_off_screen());
            EXPECT_TRUE(eventually([&] {
                auto v = w.is_visible();
                return v && !v.value();
            }));
        } else if (c.before == Before::ShownOnScreen) {
            auto shown = std::async(std::launch::async, first_pixel_on_desktop, id.value(), 150, 100);
            ASSERT_TRUE(w.show());
            ASSERT_EQ(shown.get(), std::optional<unsigned long>(kFirst));
            ASSERT_TRUE(w.hide());
        }
        if (c.before != Before::Nothing) {
            ASSERT_EQ(eval_in(c.label, "document.documentElement.className = 'second'; return true;"), json(true));
        }
        auto first = std::async(std::launch::async, first_pixel_on_desktop, id.value(), 150, 100);
        // What a show_then callback finds: 1 the window standing on the desktop, 2 not yet.
        auto at_callback = std::make_shared<std::atomic<int>>(0);
        ASSERT_TRUE(w.show_then([at_callback, xid = id.value()] {
            Display* dpy = XOpenDisplay(nullptr);
            if (!dpy) return at_callback->store(2);
            int x = 0, y = 0;
            ::Window child = 0;
            const bool there = XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), 150, 100, &x, &y, &child) &&
                               x >= 0 && y >= 0 && shows_point(dpy, xid, x, y, false);
            XCloseDisplay(dpy);
            at_callback->store(there ? 1 : 2);
        }));
        const auto seen = first.get();
        ASSERT_TRUE(seen) << "the window never came on screen";
        EXPECT_TRUE(eventually([&] { return at_callback->load() != 0; })) << "show_then's callback never ran";
        EXPECT_EQ(at_callback->load(), 1) << "show_then's callback ran before the window was on screen";
        if (c.first_seen)
            EXPECT_EQ(*seen, *c.first_seen) << std::hex << *seen;
        else
            EXPECT_NE(*seen, kFirst);
        if (c.first_seen)
            close_window(c.label);
        else
            close_after_ending_its_page(c.label);
    }
}

// The focus or the keyboard grab asked for while a window waits for its page is given once it is
// shown: the keys typed then reach its page.
TEST(Windows, AWindowShownOnceItsPageHasPaintedGetsTheKeys) {
    DesktopInputLock lock;
    for (const auto kind : {shell::WindowKind::Normal, shell::WindowKind::Popup}) {
        const std::string label = kind == shell::WindowKind::Popup ? "keys-later-popup" : "keys-later-managed";
        SCOPED_TRACE(label);
        auto b = test_popup(label, 1200, 400);
        b.kind = kind;
        b.visible = false;
        b.show_when_painted = true;
        ASSERT_TRUE(open_page(b));
        shell::Window w(label);
        ASSERT_TRUE(w.show());
        ASSERT_TRUE(w.set_focus());
        auto typed = [&](const std::string& key) {
            return Harness::get().wait_reports(
                [&](const std::vector<Report>& rs) {
                    return std::any_of(rs.begin(), rs.end(), [&](const Report& r) {
                        return r.label == label && r.what == "keydown" && r.data.value("key", "") == key;
                    });
                },
                2s);
        };
        // The focus asked for before the page painted is given once the window is shown.
        if (kind == shell::WindowKind::Normal) {
            EXPECT_TRUE(wait_record("window", label, "focused"));
        }
        // Typed until the window is there to take it: a key pressed before that belongs elsewhere.
        // Other tests map windows on the same display, which the window manager may focus in
        // between, so the focus is asked for again before each try.
        int tries = 0;
        EXPECT_TRUE(eventually([&] {
            if (tries++ > 0 && kind == shell::WindowKind::Normal) (void)w.set_focus();
            xdotool({"key", "k"});
            return typed("k");
        }));
        close_window(label);
    }
}

// Whether any client may take the pointer: no move or button holds it.
bool pointer_free() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    const int r = XGrabPointer(dpy, DefaultRootWindow(dpy), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                               None, CurrentTime);
    if (r == GrabSuccess) XUngrabPointer(dpy, CurrentTime);
    XCloseDisplay(dpy);
    return r == GrabSuccess;
}

// Sets how long a press the page is not told of holds the keys typed after it. Lengthened past any
// wait of a test, a key which waits for such a press never comes, and one that comes did not wait
// for one, however slow the machine.
bool set_press_bound(const std::string& label, std::chrono::seconds bound) {
    return shell::run_on_main<bool>([&] {
               auto* e = shell::detail::find_window(label);
               if (!e) return false;
               e->key_wait.press_holds_keys_us = std::chrono::duration_cast<std::chrono::microseconds>(bound).count();
               return true;
           }) == std::optional<bool>(true);
}
constexpr auto kPastEveryWait = std::chrono::seconds(3600);

// A key typed right after a click reaches the page as soon as the page has had what the web view
// gives it of the click, however that comes: a plain press, the primary press of a chord (given
// as a move, or not at all, while the secondary is down), a press after a move begun in the
// page's drag region (the window manager, or the shell for a popup, kept the release, so the web
// view takes the button as still down). Its release follows it. The bound for a press the page
// never has at all is lengthened past the test's waits: a key that comes did not wait for one.
TEST(Windows, AKeyAfterAClickWaitsOnlyForWhatThePageGetsOfTheClick) {
    DesktopInputLock lock;
    struct Case {
        const char* label;  // labels whose grants let the page move its window
        shell::WindowKind kind;
        bool move_first;    // a move by the drag region before the click
        bool chord;         // the click is the primary press of a chord
    };
    const Case cases[] = {
        {"pin-click", shell::WindowKind::Normal, false, false},
        {"pin-chord", shell::WindowKind::Normal, false, true},
        {"pin-moved", shell::WindowKind::Normal, true, false},
        {"overlay-chord", shell::WindowKind::Popup, false, true},
        {"overlay-moved", shell::WindowKind::Popup, true, false},
    };
    auto& h = Harness::get();
    const auto index_of = [&](const std::vector<Report>& rs, std::size_t from, const std::string& label,
                              const char* what, const std::string& key) -> std::optional<std::size_t> {
        for (std::size_t i = from; i < rs.size(); ++i)
            if (rs[i].label == label && rs[i].what == what && rs[i].data.value("key", "") == key) return i;
        return std::nullopt;
    };
    const auto got_within = [&](const std::string& label, const char* what, const std::string& key,
                                std::size_t from, std::chrono::seconds limit) {
        return h.wait_reports([&](const std::vector<Report>& rs) { return index_of(rs, from, label, what, key).has_value(); },
                              limit);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto b = test_popup(c.label, 100, 750);
        b.kind = c.kind;
        b.decorations = false;
        b.title = c.label;
        ASSERT_TRUE(open_page(b));
        shell::Window w(c.label);
        ASSERT_TRUE(set_press_bound(c.label, kPastEveryWait));
        // Clicked and typed in until the window holds the keyboard.
        const auto at = w.position();
        ASSERT_TRUE(at);
        ASSERT_TRUE(eventually([&] {
            (void)w.set_focus();
            const std::size_t from = h.reports().size();
            xdotool({"mousemove", std::to_string(at.value().x + 150), std::to_string(at.value().y + 150), "click", "1",
                     "key", "a"});
            return got_within(c.label, "keydown", "a", from, 2s);
        }));
        std::pair<int, int> click = {at.value().x + 100, at.value().y + 100};
        if (c.move_first) {
            const std::size_t from = h.reports().size();
            xdotool({"mousemove", std::to_string(at.value().x + 20), std::to_string(at.value().y + 20), "mousedown", "1"});
            ASSERT_TRUE(h.wait_reports([&](const std::vector<Report>& rs) {
                return std::any_of(rs.begin() + static_cast<long>(from), rs.end(), [&](const Report& r) {
                    return r.label == c.label && r.what == "builtin-answered" &&
                           r.data.value("cmd", "") == "plugin:window|start_dragging";
                });
            }));
            // Released only once the window follows the pointer: the move has begun with the
            // button down, and so ends with its release. Moved on until it does: a window
            // manager that begins the move after the first motion takes the window along from
            // the next. (Where it stops may differ by a few pixels: the window manager holds a
            // moving window at the edges of others.)
            const std::string to_x = std::to_string(at.value().x + 120), to_y = std::to_string(at.value().y + 100);
            ASSERT_TRUE(eventually([&] {
                xdotool({"mousemove", std::to_string(at.value().x + 119), to_y, "mousemove", to_x, to_y});
                auto p = w.position();
                return p && p.value().y != at.value().y;
            })) << "the window did not follow the pointer";
            xdotool({"mouseup", "1"});
            ASSERT_TRUE(eventually(pointer_free)) << "the move did not end with the release";
            const auto moved = w.position();
            ASSERT_TRUE(moved);
            click = {moved.value().x + 100, moved.value().y + 100};
        }
        const std::size_t from = h.reports().size();
        const std::string x = std::to_string(click.first), y = std::to_string(click.second);
        if (c.chord)
            xdotool({"mousemove", x, y, "mousedown", "3", "mousedown", "1", "mouseup", "1", "mouseup", "3", "key", "k"});
        else
            xdotool({"mousemove", x, y, "click", "1", "key", "k"});
        const auto came = [&] { return index_of(h.reports(), from, c.label, "keyup", "k").has_value(); };
        // What the shell knows of the page's presses, and what the page saw since the click.
        const auto state = [&] {
            std::string out = shell::run_on_main<std::string>([&] {
                                  auto* e = shell::detail::find_window(c.label);
                                  if (!e) return std::string("no window");
                                  const auto& k = e->key_wait;
                                  return "presses given " + std::to_string(k.presses_given) + ", had " +
                                         std::to_string(k.presses_had) + ", unheard " +
                                         std::to_string(k.unheard.size()) + ", held " + std::to_string(k.held.size());
                              }).value_or("main thread gone");
            const auto rs = h.reports();
            for (std::size_t i = from; i < rs.size(); ++i)
                if (rs[i].label == c.label) out += "; " + rs[i].what + " " + rs[i].data.dump();
            return out;
        };
        ASSERT_TRUE(eventually(came))
            << "the key, or its release, never came (waiting for a press the page never had?): " << state();
        const auto rs = h.reports();
        const auto down = index_of(rs, from, c.label, "keydown", "k");
        ASSERT_TRUE(down) << "the key's release reached the page without its press";
        EXPECT_LT(*down, *index_of(rs, from, c.label, "keyup", "k")) << "the key's release reached the page before its press";
        close_window(c.label);
    }
}

// A page that loads again counts its presses from none, and a press the page never has holds the
// keys behind it no longer than the bound.
TEST(Windows, ThePressWaitStartsAfreshWithEachDocumentAndEndsAtItsBound) {
    DesktopInputLock lock;
    auto& h = Harness::get();
    const std::string label = "overlay-reloaded";
    ASSERT_TRUE(open_page(test_popup(label, 100, 750)));
    const auto typed_after_click = [&](const std::string& key, std::chrono::seconds limit) {
        const std::size_t from = h.reports().size();
        xdotool({"mousemove", "250", "900", "click", "1", "key", key});
        return h.wait_reports(
            [&](const std::vector<Report>& rs) {
                return std::any_of(rs.begin() + static_cast<long>(from), rs.end(), [&](const Report& r) {
                    return r.label == label && r.what == "keydown" && r.data.value("key", "") == key;
                });
            },
            limit);
    };
    ASSERT_TRUE(eventually([&] { return typed_after_click("a", 2s); }));
    ASSERT_TRUE(set_press_bound(label, kPastEveryWait));
    for (const char* key : {"b", "c"}) {
        const std::size_t from = h.reports().size();
        send_to(label, "navigate", {{"url", "app://localhost/index.html"}});
        ASSERT_TRUE(h.wait_reports([&](const std::vector<Report>& rs) {
            return std::any_of(rs.begin() + static_cast<long>(from), rs.end(),
                               [&](const Report& r) { return r.label == label && r.what == "ready"; });
        }));
        EXPECT_TRUE(typed_after_click(key, kDeadline)) << "the reloaded page's key waited";
    }
    close_window(label);

    // A page whose only thread never yields again has none of its presses: the key after a click on
    // it is held, then let go at the bound. The script that holds the thread goes to the web process
    // ahead of the click, which it then never handles.
    const std::string busy = "overlay-busy";
    ASSERT_TRUE(open_page(test_popup(busy, 100, 750)));
    // Long enough to see the keys held on a busy machine, short beside the test's waits.
    ASSERT_TRUE(set_press_bound(busy, 10s));
    const auto held = [&] {
        return shell::run_on_main<std::size_t>([&]() -> std::size_t {
            auto* e = shell::detail::find_window(busy);
            return e ? e->key_wait.held.size() : 0;
        });
    };
    ASSERT_TRUE(shell::run_on_main<bool>([&] {
        auto* e = shell::detail::find_window(busy);
        if (!e) return false;
        webkit_web_view_evaluate_javascript(e->view, "for (;;) {}", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        return true;
    }) == std::optional<bool>(true));
    xdotool({"mousemove", "250", "900", "click", "1", "key", "d"});
    EXPECT_TRUE(eventually([&] { return held() == std::optional<std::size_t>(2); }, 10s))
        << "the key and its release were not held behind the press";
    EXPECT_TRUE(eventually([&] { return held() == std::optional<std::size_t>(0); }))
        << "the bound did not let the keys go";
    close_after_ending_its_page(busy);
}

// Keys that come to one window can be handed to another one's page or kept back, as the app says.
// A key's release goes where its press went: to the other page with it, nowhere when the router
// took it.
TEST(Windows, TheKeyRouterHandsKeysOnOrKeepsThem) {
    DesktopInputLock lock;
    const std::string a = "route-a", b = "route-b";
    // However the test ends: a router left behind would refer to this test's gone locals.
    struct Cleanup {
        std::string a, b;
        ~Cleanup() {
            shell::run_on_main<bool>([] {
                shell::set_key_router(nullptr);
                return true;
            });
            close_window(a);
            close_window(b);
        }
    } cleanup{a, b};
    ASSERT_TRUE(open_page(test_popup(a, 1000, 300)));
    ASSERT_TRUE(open_page(test_popup(b, 1000, 700)));
    std::vector<std::string> asked;
    shell::run_on_main<bool>([&] {
        shell::set_key_router([&, a, b](const shell::TypedKey& k) -> std::string {
            asked.push_back(k.label + ":" + std::to_string(k.keyval));
            if (k.label != a) return {};
            if (k.keyval == GDK_KEY_o) return b;
            if (k.keyval == GDK_KEY_x) return shell::kKeyTaken;
            return {};
        });
        return true;
    });
    auto got = [](const std::string& label, const std::string& key, const char* what = "keydown") {
        return Harness::get().wait_reports(
            [&](const std::vector<Report>& rs) {
                return std::any_of(rs.begin(), rs.end(), [&](const Report& r) {
                    return r.label == label && r.what == what && r.data.value("key", "") == key;
                });
            },
            2s);
    };
    shell::Window wa(a);
    ASSERT_TRUE(wa.set_focus());
    // Typed until the window holds the keyboard: a key pressed before that belongs elsewhere.
    ASSERT_TRUE(eventually([&] {
        xdotool({"key", "k"});
        return got(a, "k");
    }));
    xdotool({"key", "o", "key", "x", "key", "y"});
    EXPECT_TRUE(got(b, "o"));
    EXPECT_TRUE(got(b, "o", "keyup"));
    // The page has its keys in order: once it has the last one, any before it would be there too.
    EXPECT_TRUE(got(a, "y", "keyup"));
    const auto reports = Harness::get().reports();
    const auto had = [&](const std::string& label, const std::string& key, const char* what = "keydown") {
        return std::any_of(reports.begin(), reports.end(), [&](const Report& r) {
            return r.label == label && r.what == what && r.data.value("key", "") == key;
        });
    };
    for (const char* what : {"keydown", "keyup"}) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(had(a, "o", what));
        EXPECT_FALSE(had(a, "x", what));
        EXPECT_FALSE(had(b, "x", what));
    }
    // Each key is asked about once, the hand-on and the web view's hand-back of it included.
    const auto once = [&](unsigned keyval) {
        return std::count(asked.begin(), asked.end(), a + ":" + std::to_string(keyval)) == 1;
    };
    shell::run_on_main<bool>([&] {
        shell::set_key_router(nullptr);
        EXPECT_TRUE(once(GDK_KEY_o));
        EXPECT_TRUE(once(GDK_KEY_x));
        EXPECT_TRUE(once(GDK_KEY_y));
        EXPECT_EQ(std::count_if(asked.begin(), asked.end(), [&](const std::string& s) { return s.rfind(b, 0) == 0; }),
                  0);
        return true;
    });
}

// A page that runs scripts answers at once; one whose web process has ended never does. What
// counts is when the answer came: one that came while the main thread itself was held up past
// the limit is still an answer in time.
TEST(Windows, WhetherAPageStillAnswersIsKnownWithinTheLimit) {
    const std::string label = "answers";
    ASSERT_TRUE(open_page(test_popup(label, 1000, 300)));
    auto ask = [](const std::string& l, std::chrono::milliseconds limit = 5s,
                  std::chrono::milliseconds main_thread_stall = 0ms) {
        auto answer = std::make_shared<std::promise<bool>>();
        auto future = answer->get_future();
        shell::post_main([l, answer, limit, main_thread_stall] {
            shell::when_page_answers(l, limit, [answer](bool answered) { answer->set_value(answered); });
            std::this_thread::sleep_for(main_thread_stall);
        });
        return future.wait_for(kDeadline) == std::future_status::ready ? std::optional<bool>(future.get())
                                                                       : std::nullopt;
    };
    EXPECT_EQ(ask(label), std::optional<bool>(true));
    // An answer that came within the limit counts, however late the main thread gets to it.
    EXPECT_EQ(ask(label, 5s, 6s), std::optional<bool>(true));
    ASSERT_TRUE(shell::Window(label).end_web_process());
    EXPECT_EQ(ask(label), std::optional<bool>(false));
    EXPECT_EQ(ask("no-such-window"), std::optional<bool>(false));
    close_window(label);
}

// Whether `pid` is a web process this program started.
bool web_process_of_ours(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line) || line.find("(WebKitWebProces) ") == std::string::npos) return false;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state = 0;
    long ppid = 0;
    return rest >> state >> ppid && state != 'Z' && ppid == static_cast<long>(::getpid());
}

// Windows that name one web process report its id, a window of its own another. A process that
// dies under its page is replaced when the page loads again; one ended on purpose leaves none.
TEST(Windows, AWindowKnowsItsWebProcess) {
    auto popup = [](const std::string& label, const std::string& web_process, int y) {
        auto b = test_popup(label, 1000, y);
        b.web_process = web_process;
        return b;
    };
    ASSERT_TRUE(open_page(popup("process-a", "process-test", 100)));
    ASSERT_TRUE(open_page(popup("process-b", "process-test", 350)));
    ASSERT_TRUE(open_page(popup("process-own", "", 600)));
    shell::Window a("process-a"), b("process-b"), own("process-own");
    const auto shared = a.web_process_id(), alone = own.web_process_id();
    ASSERT_TRUE(shared && alone);
    EXPECT_EQ(b.web_process_id(), shared);
    EXPECT_NE(*alone, *shared);
    EXPECT_TRUE(web_process_of_ours(*shared));
    EXPECT_TRUE(web_process_of_ours(*alone));

    ASSERT_EQ(::kill(*alone, SIGKILL), 0);
    EXPECT_TRUE(eventually([&] {
        const auto next = own.web_process_id();
        return next && *next != *alone && web_process_of_ours(*next);
    }));
    // The page runs in it.
    EXPECT_EQ(eval_in("process-own", "return 6 * 7;"), json(42));

    ASSERT_TRUE(a.end_web_process());
    EXPECT_EQ(a.web_process_id(), std::nullopt);
    EXPECT_TRUE(eventually([&] { return !b.web_process_id(); }));
    for (const auto* label : {"process-a", "process-b", "process-own"}) close_window(label);
}

TEST(Windows, MonitorsAreReportedInPhysicalPixels) {
    auto monitors = shell::available_monitors();
    ASSERT_FALSE(monitors.empty());
    // The headless display's primary monitor.
    EXPECT_EQ(monitors[0].x, 0);
    EXPECT_EQ(monitors[0].y, 0);
    EXPECT_EQ(monitors[0].width, 1920);
    EXPECT_EQ(monitors[0].height, 1080);
    EXPECT_EQ(monitors[0].scale, 1.0);
}

// Each case runs a shell of its own: ending the loop is what is under test.
TEST(Loop, ExitPathsOfASeparateShell) {
    struct Case {
        std::string mode;
        int exit_code;
        std::vector<std::string> lines;  // expected stdout, in order
        std::string stderr_has;
    } cases[] = {
        {"setup-fails", 1, {"returned 1"}, "setup broke: ñ"},
        {"restart",
         0,
         {"exit-requested 7", "exit-requested 2147483647", "exit 2147483647", "returned 2147483647"},
         ""},
        {"last-window", 0, {"window destroyed only", "exit-requested none", "exit 0", "returned 0"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Spawned s = spawn_self({"--run-child", c.mode});
        EXPECT_EQ(s.exit_code, c.exit_code) << s.err;
        std::vector<std::string> lines;
        std::istringstream in(s.out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        EXPECT_EQ(lines, c.lines);
        EXPECT_NE(s.err.find(c.stderr_has), std::string::npos) << s.err;
    }
}

TEST(Loop, PostedWorkRunsOnTheMainThreadInOrder) {
    EXPECT_FALSE(shell::is_main_thread());
    EXPECT_EQ(shell::run_on_main<bool>([] { return shell::is_main_thread(); }), std::optional<bool>(true));

    auto order = std::make_shared<std::vector<int>>();
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(shell::post_main([order, i] { order->push_back(i); }));
    auto seen = shell::run_on_main<std::vector<int>>([order] { return *order; });
    ASSERT_TRUE(seen);
    ASSERT_EQ(seen->size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ((*seen)[i], i);
}

TEST(Loop, PreventedExitRequestKeepsRunning) {
    ASSERT_TRUE(shell::request_exit(5));
    EXPECT_TRUE(wait_record("run", "", "exit-requested 5"));
    EXPECT_FALSE(has_record("run", "", "exit 5"));
    EXPECT_EQ(shell::run_on_main<int>([] { return 1; }), std::optional<int>(1));
}

}  // namespace
}  // namespace shelltest
