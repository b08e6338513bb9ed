// The scroll UI thread. Its windows are plain X11 windows on a connection of its own, served by
// a poll loop with a wake pipe and two 200 ms timers: timer 1 refreshes the toolbar and the
// guidance and re-raises the capture windows (X has no "topmost"), timer 2 checks for --cancel.
// The shell's GTK windows and this thread never share an Xlib object.
#include "scroll_capture/scroll_ui.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/hotkeys.h"
#include "platform/linux/x11_owned.h"
#include "platform/screen_grab.h"
#include "scroll_capture/scroll_flags.h"
#include "scroll_capture/scroll_paint.h"
#include "scroll_capture/scroll_sampler.h"
#include "util/log.h"
#include "util/thread.h"

namespace glimmora {

// The first report wins: a later call returns before it touches failure_. run_scroll_ui relies on
// this, because it reports success once the capture is running and sends its final error again at
// the end, where it counts only if nothing was sent before. The notify comes after the lock is
// released, so a woken waiter need not block on mu_ again.
void ScrollStartReport::send(std::optional<std::string> failure) {
    {
        std::lock_guard<std::mutex> g(mu_);
        if (sent_) return;
        sent_ = true;
        failure_ = std::move(failure);
    }
    cv_.notify_all();
}

// The two layers of optional carry three answers. An empty outer value means the timeout passed
// without a report, an outer value holding an empty inner one means the start succeeded, and an
// inner text is the failure. The predicate covers both a spurious wakeup and a report that was
// sent before the wait began.
std::optional<std::optional<std::string>> ScrollStartReport::wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> g(mu_);
    if (!cv_.wait_for(g, timeout, [this] { return sent_; })) return std::nullopt;
    return failure_;
}

namespace {

namespace x11 = platform::x11;
using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(200);
constexpr auto kHintTime = std::chrono::seconds(4);
// XGrabKey matches the modifier state exactly, so Escape pressed with Caps Lock or Num Lock on
// would slip past a single grab. The four entries cover neither lock, each one alone and both
// together, taking Mod2 as Num Lock, its usual place.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Ends the loop's poll from another thread; outlives the thread while a callback holds it.
struct Waker {
    int fds[2] = {-1, -1};
    std::atomic<bool> fired{false};
    Waker() {
        // Both ends are non-blocking: drain stops at an empty pipe instead of hanging the loop,
        // and a wake on a full pipe fails harmlessly because the pipe is readable already. When
        // the pipe cannot be made both ends stay -1, wake and drain do nothing and the loop polls
        // the X connection alone.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
    }
    ~Waker() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void wake() {
        if (fds[1] >= 0) {
            const char c = 1;
            [[maybe_unused]] auto n = ::write(fds[1], &c, 1);
        }
    }
    // Reads until nothing is left, so several wakes that arrive before one turn of the loop cost a
    // single turn.
    void drain() {
        char buf[64];
        while (fds[0] >= 0 && ::read(fds[0], buf, sizeof buf) > 0) {
        }
    }
};

// The kind decides in create_scroll_window how a window is managed, which events it selects and
// whether the pointer passes through it, and in paint how it is drawn.
enum class Kind { Host, Shade, Border, Marker, Toolbar, Guidance, Result, Menu };

class StyleMenu;

// Working state of one capture, living on the stack of run_scroll_ui and used from the UI thread
// without a lock. A zero window handle means that the window does not exist; the code tests
// handles this way throughout, so a destroyed window's handle has to be zeroed.
struct ScrollUiState {
    std::shared_ptr<ScrollServices> services;
    ScrollUiConfig ui;
    std::string style_name;

    Display* dpy = nullptr;
    int screen = 0;
    Window root = 0;
    bool composited = false;
    // Set only when a compositing manager runs and the screen has a 32-bit TrueColor visual. While
    // it is null, layered windows use the default visual and are cut to shape instead.
    Visual* argb_visual = nullptr;
    Colormap argb_colormap = 0;
    Cursor cross = 0, hand = 0, arrow = 0;
    Atom net_wm_name = 0, utf8 = 0, wm_protocols = 0, wm_delete = 0, opacity = 0;
    KeyCode escape = 0;
    bool escape_grabbed = false;

    Window host_window = 0;
    std::int32_t origin_x = 0, origin_y = 0;  // the primary monitor's top-left on the desktop
    std::int32_t screen_width = 0, screen_height = 0;
    std::vector<Window> shade_windows, border_windows, marker_windows;
    Window toolbar_window = 0;
    ScrollRect toolbar_rect;
    // Whether this window's outline was cut already. It belongs to the window, not to the picture,
    // so it goes back to false when a new toolbar window is made.
    bool toolbar_shaped = false;
    Window guidance_window = 0;
    ScrollRect guidance_rect;
    bool guidance_shaped = false;
    std::string guidance_text;
    std::optional<ScrollRect> selection;  // relative to the primary monitor
    SelectionFrame frame;

    bool sampling = false;
    std::unique_ptr<ScrollSampler> sampler;
    Clock::time_point sampling_started{};

    Window result_window = 0;
    std::int32_t result_width = 0, result_height = 0;  // client size
    std::shared_ptr<const StitchedImage> result_image;
    std::uint64_t result_scroll = 0;
    // The toolbar and the result window share hover_item and pressed_item, so both are reset when
    // the capture windows close and when a result window is created.
    std::uint8_t hover_item = kNoToolbarItem;
    std::uint8_t pressed_item = kNoToolbarItem;
    bool action_busy = false;
    StyleMenu* menu = nullptr;  // while the style menu is up

    // An empty timer is off. timer1 runs from the start of sampling until the capture windows
    // close; timer2 starts at the end of a successful start_ui and keeps running while the result
    // window is up.
    std::optional<Clock::time_point> timer1, timer2;
    std::shared_ptr<Waker> waker = std::make_shared<Waker>();
    bool quit = false;
};

// One showing of the style menu, from its first moment to its last. The popup count is odd for
// exactly that long: it goes up when the menu starts and again when it ends, whichever way it
// ends (a choice, Esc, a click outside, a window or grab that failed, the capture ending under
// it, an exception), so the sampler never takes the menu for part of the region.
class StyleMenu {
public:
    explicit StyleMenu(ScrollUiState& s) : s_(s) {
        popup_sequence.fetch_add(1);
        s_.menu = this;
    }
    // The window is destroyed, with a round trip to the server, before the count becomes even
    // again. Counting first would tell the sampler that the popup is over while the menu could
    // still be on screen.
    ~StyleMenu() {
        close();
        s_.menu = nullptr;
        popup_sequence.fetch_add(1);
    }
    StyleMenu(const StyleMenu&) = delete;
    StyleMenu& operator=(const StyleMenu&) = delete;

    // Shows the styles at the pointer and takes the pointer and keyboard; false when it cannot.
    bool open(ScrollStyles styles);
    // Takes the menu off the screen and gives the pointer and keyboard back; again does nothing.
    void close();
    void handle(XEvent& ev);
    bool done() const { return done_; }
    // The id of the row chosen, if one was.
    const std::string* chosen_id() const { return chosen_ ? &styles_.styles[*chosen_].id : nullptr; }
    Window window() const { return window_; }

private:
    // The largest std::size_t is above any real row count, so the test `hover < rows` also rejects
    // "no row".
    static constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);
    bool grab();
    void paint();
    void hover(std::size_t row);
    std::size_t row_at(int x, int y) const;

    ScrollUiState& s_;
    ScrollStyles styles_;
    StyleMenuPaint picture_;
    Window window_ = 0;
    ScrollRect rect_;
    bool shaped_ = false;
    bool pointer_grabbed_ = false, keyboard_grabbed_ = false;
    bool pressed_inside_ = false;
    bool done_ = false;
    std::optional<std::size_t> chosen_;
};

std::string x_error_text(Display* dpy, int code) {
    char buf[256] = {0};
    XGetErrorText(dpy, code, buf, sizeof buf);
    return buf[0] ? std::string(buf) : "X error " + std::to_string(code);
}

// Packs a colour for the default visual by reading each channel's position and width from its
// mask. With the red mask 0xF800, shift is 11 and bits is 5, so 0x3B becomes 0x3B >> 3 = 7 and
// lands as 0x3800. With an 8-bit mask of 0xFF0000 the value is kept and lands as 0x3B0000.
unsigned long pixel_of(Display* dpy, int screen, ScrollColour c) {
    Visual* v = DefaultVisual(dpy, screen);
    auto place = [](unsigned long mask, std::uint8_t value) -> unsigned long {
        // A zero mask has no set bit, so the search for the lowest one below would not end.
        if (!mask) return 0;
        int shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        int bits = 0;
        while ((mask >> (shift + bits)) & 1) ++bits;
        const unsigned long scaled = bits >= 8 ? static_cast<unsigned long>(value) << (bits - 8)
                                               : static_cast<unsigned long>(value) >> (8 - bits);
        return (scaled << shift) & mask;
    };
    return place(v->red_mask, c.r) | place(v->green_mask, c.g) | place(v->blue_mask, c.b);
}

constexpr ScrollColour kBlue{0x3B, 0x82, 0xF6};
constexpr ScrollColour kWhite{0xFF, 0xFF, 0xFF};
constexpr ScrollColour kBlack{0, 0, 0};
constexpr ScrollColour kDarkBackground{0x23, 0x26, 0x2D};

// The title goes into both the newer _NET_WM_NAME and the classic WM_NAME, each typed as UTF-8,
// because the titles contain Chinese text and readers differ in which property they look at.
void set_title(ScrollUiState& s, Window w, const std::string& title) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
    const int n = static_cast<int>(title.size());
    XChangeProperty(s.dpy, w, s.net_wm_name, s.utf8, 8, PropModeReplace, bytes, n);
    XChangeProperty(s.dpy, w, XA_WM_NAME, s.utf8, 8, PropModeReplace, bytes, n);
}

// Sets an empty input region: the window stays visible, but clicks and wheel turns go to whatever
// lies beneath it.
void make_click_through(ScrollUiState& s, Window w) {
    XShapeCombineRectangles(s.dpy, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
}

// The window as its kind needs it; not mapped. A failed request answers its X error.
std::variant<Window, std::string> create_scroll_window(ScrollUiState& s, const std::string& title, ScrollRect r,
                                                       Kind kind) {
    // Takes away an error left by earlier requests, so that the checks below blame this window
    // only for its own failures.
    x11::sync_and_take_error(s.dpy);
    XSetWindowAttributes a{};
    unsigned long mask = CWBackPixel | CWBorderPixel | CWEventMask;
    int depth = CopyFromParent;
    Visual* visual = CopyFromParent;
    // A window whose depth differs from its parent's cannot inherit the parent's border, and the
    // server would refuse it with BadMatch. The explicit border pixel here and the colormap set
    // for the 32-bit visual below are both needed for that case.
    a.border_pixel = 0;
    a.background_pixel = 0;
    a.event_mask = ExposureMask;
    const bool layered = kind == Kind::Toolbar || kind == Kind::Guidance || kind == Kind::Menu;
    // Override-redirect keeps the window manager from moving, decorating or focusing the capture's
    // own windows. The result window stays managed, which gives it a frame, a close button and
    // keyboard focus.
    if (kind != Kind::Result) {
        a.override_redirect = True;
        mask |= CWOverrideRedirect;
    }
    if (layered && s.composited && s.argb_visual) {
        depth = 32;
        visual = s.argb_visual;
        a.colormap = s.argb_colormap;
        mask |= CWColormap;
    }
    switch (kind) {
        case Kind::Shade: a.background_pixel = pixel_of(s.dpy, s.screen, kBlack); break;
        case Kind::Border:
        case Kind::Marker: a.background_pixel = pixel_of(s.dpy, s.screen, kBlue); break;
        case Kind::Toolbar:
            a.event_mask |= ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask;
            break;
        case Kind::Menu: a.event_mask |= ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask; break;
        case Kind::Result:
            a.background_pixel = pixel_of(s.dpy, s.screen, s.ui.dark ? kDarkBackground : kWhite);
            a.event_mask |= ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask |
                            KeyPressMask | StructureNotifyMask;
            break;
        default: break;
    }
    // X refuses a window of zero width or height, so an empty rectangle still becomes one pixel.
    const unsigned w = static_cast<unsigned>(std::max(1, r.width));
    const unsigned h = static_cast<unsigned>(std::max(1, r.height));
    // Rectangles are relative to the primary monitor, while X wants root coordinates. With the
    // monitor's origin at x 1920, a rectangle at x 100 is created at 2020. The host window stays
    // at the root's corner.
    const int x = kind == Kind::Host ? 0 : r.x + s.origin_x;
    const int y = kind == Kind::Host ? 0 : r.y + s.origin_y;
    Window win = XCreateWindow(s.dpy, s.root, x, y, w, h, 0, depth, InputOutput, visual, mask, &a);
    // XCreateWindow hands out an id without waiting for the server, so an id alone proves nothing.
    // The round trip brings a refusal back here; BadAlloc stands in when there is no id and no
    // error code either.
    if (const int err = x11::sync_and_take_error(s.dpy); err != 0 || !win) {
        if (win) XDestroyWindow(s.dpy, win);
        return x_error_text(s.dpy, err ? err : BadAlloc);
    }
    set_title(s, win, title);
    XClassHint cls{const_cast<char*>("glimmora-scroll"), const_cast<char*>("Glimmora")};
    XSetClassHint(s.dpy, win, &cls);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = kind == Kind::Result ? True : False;
    XSetWMHints(s.dpy, win, &hints);
    if (kind == Kind::Result) {
        XSizeHints sh{};
        sh.flags = USPosition | USSize | PPosition | PSize;
        sh.x = x;
        sh.y = y;
        sh.width = static_cast<int>(w);
        sh.height = static_cast<int>(h);
        XSetWMNormalHints(s.dpy, win, &sh);
        // Taking part in WM_DELETE_WINDOW makes the close button arrive as a ClientMessage, which
        // dispatch handles. Without it a window manager may cut the whole X connection to close
        // the window.
        Atom protocols[] = {s.wm_delete};
        XSetWMProtocols(s.dpy, win, protocols, 1);
        XDefineCursor(s.dpy, win, s.arrow);
    } else if (kind == Kind::Toolbar || kind == Kind::Menu) {
        XDefineCursor(s.dpy, win, s.arrow);
    } else if (kind != Kind::Host) {
        XDefineCursor(s.dpy, win, s.cross);
    }
    if (kind == Kind::Shade || kind == Kind::Marker || kind == Kind::Guidance) make_click_through(s, win);
    if (kind == Kind::Shade) {
        // Opacity runs from 0 to 0xFFFFFFFF. 0xFFFFFFFF / 255 is 0x01010101, so 115 gives
        // 0x73737373, about 45 percent. The variable is an unsigned long because Xlib reads format
        // 32 properties as an array of longs, even where a long has 64 bits.
        const unsigned long alpha = 115ul * 0xFFFFFFFFul / 255ul;
        XChangeProperty(s.dpy, win, s.opacity, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&alpha), 1);
    }
    // One more round trip collects errors from the property, cursor and shape requests above. A
    // window that failed in one of them is destroyed here, so the caller gets either a finished
    // window or a text and has nothing to clean up.
    if (const int err = x11::sync_and_take_error(s.dpy); err != 0) {
        XDestroyWindow(s.dpy, win);
        return x_error_text(s.dpy, err);
    }
    return win;
}

// Takes the handle by reference and zeroes it, so calling again does nothing and the closing paths
// may overlap. The trailing round trip also swallows the error of a window that was already gone.
void destroy_window(ScrollUiState& s, Window& w) {
    if (!w) return;
    XDestroyWindow(s.dpy, w);
    w = 0;
    x11::sync_and_take_error(s.dpy);
}

void show_window(ScrollUiState& s, Window w) {
    XMapRaised(s.dpy, w);
}

// Shade is the fallback, which also takes in a window this state no longer knows, such as one with
// an Expose still queued after its destruction. paint_flat then gives up when the window's
// attributes cannot be read. The menu is missing here because dispatch hands its events over
// first.
Kind kind_of(const ScrollUiState& s, Window w) {
    if (w == s.host_window) return Kind::Host;
    if (w == s.toolbar_window) return Kind::Toolbar;
    if (w == s.guidance_window) return Kind::Guidance;
    if (w == s.result_window) return Kind::Result;
    if (std::find(s.marker_windows.begin(), s.marker_windows.end(), w) != s.marker_windows.end()) return Kind::Marker;
    if (std::find(s.border_windows.begin(), s.border_windows.end(), w) != s.border_windows.end()) return Kind::Border;
    return Kind::Shade;
}

// ---------------------------------------------------------------- painting

void put_pixels(ScrollUiState& s, Window w, const std::vector<std::uint8_t>& pixels, std::int32_t width,
                std::int32_t height) {
    // XPutImage needs an image of the same depth as its target, so visual and depth come from the
    // window itself. This lets one function serve both the 32-bit layered windows and those on the
    // default visual.
    XWindowAttributes wa{};
    if (!XGetWindowAttributes(s.dpy, w, &wa)) return;
    // The image borrows the caller's buffer rather than copying it. The buffer must hold width ×
    // height × 4 bytes with no padding between rows.
    XImage* img = XCreateImage(s.dpy, wa.visual, static_cast<unsigned>(wa.depth), ZPixmap, 0,
                               reinterpret_cast<char*>(const_cast<std::uint8_t*>(pixels.data())),
                               static_cast<unsigned>(width), static_cast<unsigned>(height), 32, width * 4);
    if (!img) return;
    GC gc = XCreateGC(s.dpy, w, 0, nullptr);
    XPutImage(s.dpy, w, gc, img, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFreeGC(s.dpy, gc);
    img->data = nullptr;  // the pixels are the caller's
    XDestroyImage(img);
}

// Without a compositing manager there is no alpha: the window is cut to the pixels that have any.
void shape_by_alpha(ScrollUiState& s, Window w, const std::vector<std::uint8_t>& pixels, std::int32_t width,
                    std::int32_t height) {
    // Collects horizontal runs of pixels whose alpha is not 0. A row with alphas 0, 0, 9, 9, 0
    // gives one run at x 2 with width 2.
    std::vector<XRectangle> runs;
    for (std::int32_t y = 0; y < height; ++y) {
        std::int32_t x = 0;
        while (x < width) {
            while (x < width && pixels[(static_cast<std::size_t>(y) * width + x) * 4 + 3] == 0) ++x;
            const std::int32_t start = x;
            while (x < width && pixels[(static_cast<std::size_t>(y) * width + x) * 4 + 3] != 0) ++x;
            if (x > start)
                runs.push_back(XRectangle{static_cast<short>(start), static_cast<short>(y),
                                          static_cast<unsigned short>(x - start), 1});
        }
    }
    // YXBanded promises the server rectangles sorted by y and then x, which the scan above
    // delivers; another scan order would need a different flag. With no runs the window keeps no
    // visible part.
    XShapeCombineRectangles(s.dpy, w, ShapeBounding, 0, 0, runs.data(), static_cast<int>(runs.size()), ShapeSet,
                            YXBanded);
}

// Any one of the three flags is enough. read() returns a copy taken under the lock, so the three
// values belong together although the sampler may publish meanwhile. Without a sampler there is
// nothing to warn of.
bool alert_flag(const ScrollUiState& s) {
    if (!s.sampler) return false;
    const ScrollFlags f = s.sampler->status->read();
    return f.failed || f.limit_reached || f.mismatch;
}

// A layered window's picture on screen; `shaped` says whether its shape was cut already.
void put_layered(ScrollUiState& s, Window w, const ScrollRect& r, const LayeredPicture& pic, bool& shaped) {
    // An empty buffer means that the rendering failed. The error is logged and the picture shown
    // before stays on the window.
    if (pic.pixels.empty()) {
        std::fprintf(stderr, "scroll surface: %s\n", pic.error.c_str());
        return;
    }
    const bool argb = s.composited && s.argb_visual;
    // The outline is cut once, from the first picture painted on the window, and later pictures
    // are drawn inside it.
    if (!argb && !shaped) {
        shape_by_alpha(s, w, pic.pixels, r.width, r.height);
        shaped = true;
    }
    put_pixels(s, w, pic.pixels, r.width, r.height);
    if (const int err = x11::sync_and_take_error(s.dpy); err != 0)
        std::fprintf(stderr, "scroll surface: %s\n", x_error_text(s.dpy, err).c_str());
}

// Takes anything that is not the toolbar for the guidance window, so callers must pass one of
// these two.
void paint_layered(ScrollUiState& s, Window w) {
    const bool toolbar = w == s.toolbar_window;
    const ScrollRect r = toolbar ? s.toolbar_rect : s.guidance_rect;
    LayeredPicture pic = toolbar ? render_toolbar_picture(r.width, r.height, s.ui, s.hover_item, s.pressed_item,
                                                          alert_flag(s), s.style_name)
                                 : render_guidance_picture(r.width, r.height, s.ui, s.guidance_text);
    put_layered(s, w, r, pic, toolbar ? s.toolbar_shaped : s.guidance_shaped);
}

// Draws the whole client area off screen and sends it in one go, so no half-painted state is
// visible. It returns quietly when there is no window, no area or no memory for the surface; the
// next repaint tries again.
void paint_result(ScrollUiState& s) {
    if (!s.result_window || s.result_width < 1 || s.result_height < 1) return;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, s.result_width, s.result_height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return;
    }
    cairo_t* cr = cairo_create(surface);
    paint_result_window(cr, s.result_width, s.result_height, s.ui, s.hover_item, s.pressed_item, s.style_name,
                        s.result_image.get(), s.result_scroll);
    cairo_destroy(cr);
    // cairo may hold back drawing, so it must be flushed before the pixel memory is read directly.
    cairo_surface_flush(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const std::uint8_t* data = cairo_image_surface_get_data(surface);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(s.result_width) * s.result_height * 4);
    // The row stride is cairo's to choose, whereas put_pixels expects rows back to back, so the
    // rows are copied one at a time.
    for (std::int32_t y = 0; y < s.result_height; ++y)
        std::memcpy(pixels.data() + static_cast<std::size_t>(y) * s.result_width * 4,
                    data + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(s.result_width) * 4);
    cairo_surface_destroy(surface);
    put_pixels(s, s.result_window, pixels, s.result_width, s.result_height);
    x11::sync_and_take_error(s.dpy);
}

void paint_flat(ScrollUiState& s, Window w, Kind kind) {
    XWindowAttributes wa{};
    if (!XGetWindowAttributes(s.dpy, w, &wa)) return;
    GC gc = XCreateGC(s.dpy, w, 0, nullptr);
    XSetForeground(s.dpy, gc, pixel_of(s.dpy, s.screen, kind == Kind::Shade ? kBlack : kBlue));
    XFillRectangle(s.dpy, w, gc, 0, 0, static_cast<unsigned>(wa.width), static_cast<unsigned>(wa.height));
    if (kind == Kind::Marker) {
        // The marker is filled blue and then gets a white disc inset by `ring` on each side. A
        // 12-pixel marker with a ring of 1 gets a 10-pixel disc. Arc angles count in 64ths of a
        // degree, which makes 360 * 64 a full circle.
        const int ring = std::max(1, scroll_px(clamp_ui_scale(s.ui.scale)));
        XSetForeground(s.dpy, gc, pixel_of(s.dpy, s.screen, kWhite));
        XFillArc(s.dpy, w, gc, ring, ring, static_cast<unsigned>(std::max(0, wa.width - 2 * ring)),
                 static_cast<unsigned>(std::max(0, wa.height - 2 * ring)), 0, 360 * 64);
    }
    XFreeGC(s.dpy, gc);
}

void paint(ScrollUiState& s, Window w) {
    switch (kind_of(s, w)) {
        case Kind::Toolbar:
        case Kind::Guidance: paint_layered(s, w); break;
        case Kind::Result: paint_result(s); break;
        case Kind::Host: break;
        default: paint_flat(s, w, kind_of(s, w)); break;
    }
}

// ---------------------------------------------------------------- the loop

void dispatch(ScrollUiState& s, XEvent& ev);
void on_timers(ScrollUiState& s);

// One turn: every event already queued, the timers that are due, then a wait for the
// connection, the wake pipe or the next timer.
void loop_once(ScrollUiState& s) {
    while (!s.quit && XPending(s.dpy) > 0) {
        XEvent ev;
        XNextEvent(s.dpy, &ev);
        dispatch(s, ev);
    }
    if (s.quit) return;
    on_timers(s);
    if (s.quit) return;
    XFlush(s.dpy);
    // The round trips made while dispatching and in the timers can pull events off the socket into
    // Xlib's queue. poll sees only the socket and would sleep while those events wait, hence this
    // second look right before it.
    if (XPending(s.dpy) > 0) return;
    // The wait lasts until the nearer timer: with 130 ms and 40 ms left it is 40. With neither
    // timer set it stays -1, and only an event or a wake ends the poll.
    int timeout = -1;
    const auto now = Clock::now();
    for (const auto& t : {s.timer1, s.timer2}) {
        if (!t) continue;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*t - now).count();
        // An overdue timer has a negative remainder, which poll would take as "wait without end";
        // the clamp turns it into 0.
        const int left = static_cast<int>(std::clamp<long long>(ms, 0, 1000));
        timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    pollfd fds[2] = {{ConnectionNumber(s.dpy), POLLIN, 0}, {s.waker->fds[0], POLLIN, 0}};
    ::poll(fds, s.waker->fds[0] >= 0 ? 2 : 1, timeout);
    s.waker->drain();
}

// Runs turns of the loop from inside a handler, so windows can be repainted or destroyed before it
// returns. It also ends when the capture quits, which is why callers look at s.quit before they go
// on using their windows.
template <typename Pred>
void pump_until(ScrollUiState& s, Pred done) {
    while (!s.quit && !done()) loop_once(s);
}

// The information box runs on the main thread; meanwhile this loop keeps serving the windows.
void show_scroll_message(ScrollUiState& s, const std::string& text) {
    // The capture can quit before the box is closed, and the callback may then run after this
    // function and the state are gone. It therefore owns the flag and the waker together with this
    // function instead of referring to the stack. The flag is stored before the wake, so the woken
    // loop finds it set.
    auto closed = std::make_shared<std::atomic<bool>>(false);
    s.services->show_message(text, [closed, keep = s.waker] {
        closed->store(true);
        keep->wake();
    });
    pump_until(s, [&] { return closed->load(); });
}

// ---------------------------------------------------------------- capture windows

void ungrab_escape(ScrollUiState& s) {
    if (!s.escape_grabbed) return;
    for (unsigned m : kLockVariants) XUngrabKey(s.dpy, s.escape, m, s.root);
    x11::sync_and_take_error(s.dpy);
    s.escape_grabbed = false;
}

// Safe to run repeatedly, which end_scroll_capture followed by teardown does. The sampler is
// stopped before the windows go. The selection is kept on purpose: after finish_capture has closed
// these windows, run_result_action still needs it to name the region.
void close_capture_windows(ScrollUiState& s) {
    if (auto sampler = std::move(s.sampler)) stop_sampler(std::move(sampler));
    s.sampling = false;
    s.hover_item = kNoToolbarItem;
    s.pressed_item = kNoToolbarItem;
    // The handles leave the state before a window is destroyed, so nothing that looks at the state
    // can reach a window that is being taken down.
    Window toolbar = std::exchange(s.toolbar_window, 0);
    Window guidance = std::exchange(s.guidance_window, 0);
    auto borders = std::exchange(s.border_windows, {});
    auto shades = std::exchange(s.shade_windows, {});
    auto markers = std::exchange(s.marker_windows, {});
    s.timer1.reset();
    XUngrabPointer(s.dpy, CurrentTime);
    ungrab_escape(s);
    destroy_window(s, toolbar);
    destroy_window(s, guidance);
    for (auto* list : {&borders, &shades, &markers})
        for (Window w : *list) destroy_window(s, w);
}

// Drops everything on screen and asks the loop to stop, but leaves the connection open for
// teardown. Handlers return right after calling it, since their windows no longer exist.
void end_scroll_capture(ScrollUiState& s) {
    close_capture_windows(s);
    s.result_image.reset();
    destroy_window(s, s.result_window);
    s.quit = true;
}

// Clears the handle without destroying the window, so a caller that still has to destroy it must
// save the id first.
void forget_result_window(ScrollUiState& s) {
    s.result_window = 0;
    s.result_image.reset();
}

void raise_capture_windows(ScrollUiState& s) {
    // Raising a capture window over the menu and the menu again would blank their overlap
    // until both repainted; the menu, shown last, already lies above them.
    if (s.menu) {
        if (s.menu->window()) XRaiseWindow(s.dpy, s.menu->window());
        return;
    }
    // Later raises land on top, so this order leaves the shades lowest and the toolbar and the
    // guidance highest.
    for (const auto* list : {&s.shade_windows, &s.border_windows, &s.marker_windows})
        for (Window w : *list) XRaiseWindow(s.dpy, w);
    if (s.toolbar_window) XRaiseWindow(s.dpy, s.toolbar_window);
    if (s.guidance_window) XRaiseWindow(s.dpy, s.guidance_window);
}

// Success, or the X error's text.
std::optional<std::string> show_selection_frame(ScrollUiState& s, const ScrollRect& region) {
    XUngrabPointer(s.dpy, CurrentTime);
    const auto place = place_toolbar(region, s.screen_width, s.screen_height, s.ui);
    if (!place) {
        close_capture_windows(s);
        show_scroll_message(s, "请选择至少 80×80 的区域，并在上方或下方留出工具栏空间。");
        s.quit = true;
        return std::nullopt;
    }
    s.selection = region;
    s.frame = selection_frame(region, s.screen_width, s.screen_height, s.ui.scale);
    // A failure part of the way through removes the windows already shown, so an incomplete frame
    // does not stay on screen.
    auto fail = [&](std::string text) {
        close_capture_windows(s);
        return std::optional<std::string>(std::move(text));
    };
    auto make = [&](const char* title, ScrollRect r, Kind kind, std::vector<Window>& into) -> std::optional<std::string> {
        auto w = create_scroll_window(s, title, r, kind);
        if (auto* e = std::get_if<std::string>(&w)) return *e;
        // The window enters its list before it is shown, so `fail` can find and destroy it if a
        // later one cannot be made.
        into.push_back(std::get<Window>(w));
        show_window(s, std::get<Window>(w));
        return std::nullopt;
    };
    // With no compositing manager an opaque shade would hide what surrounds the region.
    if (s.composited)
        for (const auto& r : s.frame.shades)
            if (auto e = make("选区外阴影", r, Kind::Shade, s.shade_windows)) return fail(*e);
    for (const auto& r : s.frame.borders)
        if (auto e = make("选区边框", r, Kind::Border, s.border_windows)) return fail(*e);
    for (const auto& r : s.frame.markers) {
        if (auto e = make("选区标记", r, Kind::Marker, s.marker_windows)) return fail(*e);
        Window m = s.marker_windows.back();
        // The one-bit mask cuts the square marker window to a disc. A new pixmap has undefined
        // contents, so it is cleared to 0 before the disc is drawn with 1. The server copies the
        // shape, so the pixmap can be freed right after use.
        Pixmap mask = XCreatePixmap(s.dpy, m, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height), 1);
        GC gc = XCreateGC(s.dpy, mask, 0, nullptr);
        XSetForeground(s.dpy, gc, 0);
        XFillRectangle(s.dpy, mask, gc, 0, 0, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height));
        XSetForeground(s.dpy, gc, 1);
        XFillArc(s.dpy, mask, gc, 0, 0, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height), 0, 360 * 64);
        XFreeGC(s.dpy, gc);
        XShapeCombineMask(s.dpy, m, ShapeBounding, 0, 0, mask, ShapeSet);
        XFreePixmap(s.dpy, mask);
        x11::sync_and_take_error(s.dpy);  // an unshaped marker is still a marker
    }
    auto toolbar = create_scroll_window(s, "准备滚动", *place, Kind::Toolbar);
    if (auto* e = std::get_if<std::string>(&toolbar)) return fail(*e);
    s.toolbar_window = std::get<Window>(toolbar);
    s.toolbar_rect = *place;
    s.toolbar_shaped = false;
    show_window(s, s.toolbar_window);
    paint_layered(s, s.toolbar_window);
    return std::nullopt;
}

void refresh_guidance(ScrollUiState& s) {
    // Called once when sampling starts and then on each tick of timer1. The window is made the
    // first time there is a text to show, hidden instead of destroyed when there is none, and
    // keeps the place and size of its creation.
    const bool hint_time = Clock::now() - s.sampling_started < kHintTime;
    const ScrollFlags flags = s.sampler ? s.sampler->status->read() : ScrollFlags{};
    const GuidanceKind kind = choose_guidance(static_cast<bool>(s.sampler), flags, hint_time);
    if (kind == GuidanceKind{}) {  // no text (Xlib's None macro hides the enumerator's name)
        if (s.guidance_window) XUnmapWindow(s.dpy, s.guidance_window);
        return;
    }
    const std::string text = guidance_text(kind, s.ui.language);
    if (!s.guidance_window) {
        if (!s.selection) return;
        const auto toolbar = place_toolbar(*s.selection, s.screen_width, s.screen_height, s.ui);
        // Guidance is optional: when no place can be found or the window cannot be made, the
        // capture goes on without it and the next tick tries again.
        if (!toolbar) return;
        const auto place = guidance_place(*s.selection, *toolbar, s.screen_width, s.screen_height, s.ui);
        if (!place) return;
        auto w = create_scroll_window(s, "Glimmora scroll guidance", *place, Kind::Guidance);
        if (!std::holds_alternative<Window>(w)) return;
        s.guidance_window = std::get<Window>(w);
        s.guidance_rect = *place;
        s.guidance_shaped = false;
    }
    s.guidance_text = text;
    XWindowAttributes wa{};
    // Mapping also raises the window, so it is done only when the window is hidden. If that
    // happens while the style menu is up, raise_capture_windows puts the menu back on top later in
    // the same tick.
    if (XGetWindowAttributes(s.dpy, s.guidance_window, &wa) && wa.map_state == IsUnmapped)
        show_window(s, s.guidance_window);
    paint_layered(s, s.guidance_window);
}

// The grab and the new sampler come before any change to the state, so an error leaves an already
// running sampler untouched. Only when the new one has started is the old one stopped and
// replaced.
std::optional<std::string> start_sampling(ScrollUiState& s) {
    if (!s.selection) return std::string("请先选择区域");
    const ScrollRect desktop{s.selection->x + s.origin_x, s.selection->y + s.origin_y, s.selection->width,
                             s.selection->height};
    auto first = grab_screen_region(desktop);
    if (auto* e = std::get_if<std::string>(&first)) return *e;
    auto started = start_sampler(desktop, std::move(std::get<ScrollFrame>(first)));
    if (auto* e = std::get_if<std::string>(&started)) return *e;
    s.sampling = true;
    if (auto old = std::move(s.sampler)) stop_sampler(std::move(old));
    s.sampler = std::move(std::get<std::unique_ptr<ScrollSampler>>(started));
    // Both the sampler and this time must be set before refresh_guidance, which reads them to
    // choose its first text.
    s.sampling_started = Clock::now();
    refresh_guidance(s);
    s.timer1 = Clock::now() + kTick;
    if (s.toolbar_window) paint_layered(s, s.toolbar_window);
    return std::nullopt;
}

// ---------------------------------------------------------------- result window

void show_result_window(ScrollUiState& s, bool existing) {
    // With `existing` set, a window that was only hidden for an action comes back with its size
    // and scroll position. Otherwise a new one is made from result_image. action_busy is cleared
    // on entry, so each way out lets the next action run.
    s.action_busy = false;
    if (existing && s.result_window) {
        XMapRaised(s.dpy, s.result_window);
        return;
    }
    if (!s.result_image) return;
    destroy_window(s, s.result_window);
    const std::string title = "Glimmora · 长图 " + std::to_string(s.result_image->width) + " × " +
                              std::to_string(s.result_image->height);
    const ScrollRect r = result_window_rect(s.result_image->width, s.screen_width, s.screen_height, s.ui);
    auto w = create_scroll_window(s, title, r, Kind::Result);
    if (auto* e = std::get_if<std::string>(&w)) {
        show_scroll_message(s, *e);
        end_scroll_capture(s);
        return;
    }
    s.result_window = std::get<Window>(w);
    s.result_width = r.width;
    s.result_height = r.height;
    s.result_scroll = 0;
    s.hover_item = kNoToolbarItem;
    s.pressed_item = kNoToolbarItem;
    XMapRaised(s.dpy, s.result_window);
}

// ---------------------------------------------------------------- style menu

bool StyleMenu::open(ScrollStyles styles) {
    styles_ = std::move(styles);
    // An empty list opens nothing, which also guarantees that `rows` is not 0 in handle, where it
    // is a divisor.
    if (styles_.styles.empty()) return false;
    for (std::size_t i = 0; i < styles_.styles.size(); ++i) {
        picture_.names.push_back(styles_.styles[i].name);
        if (styles_.styles[i].id == styles_.current_id) picture_.current = i;
    }
    const std::int32_t width = std::min(style_menu_width(s_.ui, picture_.names), s_.screen_width);
    const std::int32_t height = std::min(style_menu_height(s_.ui, picture_.names.size()), s_.screen_height);
    Window root_ret = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned buttons = 0;
    XQueryPointer(s_.dpy, s_.root, &root_ret, &child, &rx, &ry, &wx, &wy, &buttons);
    // The pointer is reported in root coordinates but the menu is placed relative to the monitor,
    // so the origin is subtracted here; create_scroll_window adds it back.
    rect_ = place_style_menu(rx - s_.origin_x, ry - s_.origin_y, width, height, s_.screen_width, s_.screen_height);
    auto w = create_scroll_window(s_, "Glimmora style menu", rect_, Kind::Menu);
    if (auto* e = std::get_if<std::string>(&w)) {
        std::fprintf(stderr, "scroll menu: %s\n", e->c_str());
        return false;
    }
    window_ = std::get<Window>(w);
    show_window(s_, window_);
    // A grab fails on a window that is not viewable yet, so the server must have handled the
    // mapping before grab() runs.
    XSync(s_.dpy, False);
    paint();
    // Returning false can leave the window up and one of the two grabs held; close() releases
    // whatever was obtained.
    if (!grab()) {
        std::fprintf(stderr, "scroll menu: the pointer or keyboard is held by another program\n");
        return false;
    }
    return true;
}

// An override-redirect window gets no keyboard and no click outside it without grabs. Another
// client's grab (a window manager finishing a click) may take a moment to end.
bool StyleMenu::grab() {
    // Tries 20 times with 10 ms between, so a grab held elsewhere blocks this thread for about 200
    // ms at most. A grab already won is kept, and only the missing one is tried again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (!pointer_grabbed_)
            pointer_grabbed_ = XGrabPointer(s_.dpy, window_, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                            GrabModeAsync, GrabModeAsync, 0, s_.arrow, CurrentTime) == GrabSuccess;
        if (!keyboard_grabbed_)
            keyboard_grabbed_ =
                XGrabKeyboard(s_.dpy, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
        if (pointer_grabbed_ && keyboard_grabbed_) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void StyleMenu::close() {
    if (pointer_grabbed_) XUngrabPointer(s_.dpy, CurrentTime);
    if (keyboard_grabbed_) XUngrabKeyboard(s_.dpy, CurrentTime);
    pointer_grabbed_ = keyboard_grabbed_ = false;
    destroy_window(s_, window_);
}

void StyleMenu::paint() {
    if (!window_) return;
    put_layered(s_, window_, rect_, render_style_menu_picture(rect_.width, rect_.height, s_.ui, picture_), shaped_);
}

std::size_t StyleMenu::row_at(int x, int y) const {
    return style_menu_hit_test(s_.ui, rect_.width, picture_.names.size(), x, y).value_or(kNoRow);
}

void StyleMenu::hover(std::size_t row) {
    if (row == picture_.hover) return;
    picture_.hover = row;
    paint();
}

void StyleMenu::handle(XEvent& ev) {
    // A choice only sets chosen_ and done_. The menu is closed and the style applied by
    // show_style_menu once its pump sees done().
    const std::size_t rows = picture_.names.size();
    switch (ev.type) {
        case Expose:
            if (ev.xexpose.count == 0) paint();
            break;
        case MotionNotify: hover(row_at(ev.xmotion.x, ev.xmotion.y)); break;
        case ButtonPress: {
            if (ev.xbutton.button > Button3) break;  // the wheel
            // The pointer grab reports clicks anywhere on the screen relative to the menu window.
            // In a menu 200 wide, x = -5 and x = 200 are both outside and dismiss it.
            const bool inside = ev.xbutton.x >= 0 && ev.xbutton.y >= 0 && ev.xbutton.x < rect_.width &&
                                ev.xbutton.y < rect_.height;
            if (inside)
                pressed_inside_ = true;
            else
                done_ = true;
            break;
        }
        case ButtonRelease: {
            // A release counts only after a press inside the menu, so letting go of a button
            // pressed earlier chooses nothing. The row under the release is taken, which lets the
            // user press, slide and let go; a release between rows keeps the menu open.
            if (ev.xbutton.button > Button3 || !std::exchange(pressed_inside_, false)) break;
            const std::size_t row = row_at(ev.xbutton.x, ev.xbutton.y);
            if (row != kNoRow) {
                chosen_ = row;
                done_ = true;
            }
            break;
        }
        case KeyPress: {
            const KeySym key = XLookupKeysym(&ev.xkey, 0);
            if (key == XK_Escape) {
                done_ = true;
            } else if (key == XK_Down || key == XK_Up) {
                // Without a hovered row the start is picked so that the step lands on an end of
                // the list. With 5 rows, Down starts at 4 and goes to (4 + 1) % 5 = 0, and Up
                // starts at 0 and goes to (0 + 4) % 5 = 4. From a hovered row the same sums wrap
                // around.
                const std::size_t at = picture_.hover < rows ? picture_.hover : (key == XK_Down ? rows - 1 : 0);
                hover(key == XK_Down ? (at + 1) % rows : (at + rows - 1) % rows);
            } else if ((key == XK_Return || key == XK_KP_Enter) && picture_.hover < rows) {
                chosen_ = picture_.hover;
                done_ = true;
            }
            break;
        }
        default: break;
    }
}

// While an item is hovered, on_motion puts its label in the toolbar's title, so the title has to
// be reset along with the item.
void clear_hover(ScrollUiState& s) {
    s.hover_item = kNoToolbarItem;
    if (s.toolbar_window) set_title(s, s.toolbar_window, "Glimmora");
}

// A nested turn of the loop serves the menu: the capture's timers, --cancel and the other
// windows' painting go on meanwhile.
void show_style_menu(ScrollUiState& s) {
    if (s.menu) return;
    bool chose = false;
    {
        // The block ends the showing before the windows are repainted. The chosen id points into
        // `menu`, so it has to be used inside.
        StyleMenu menu(s);
        if (menu.open(s.services->styles(s.ui.language))) pump_until(s, [&] { return menu.done(); });
        // Called even when open failed, as it may have left a window or a grab. Closing first also
        // means that the screen is clear and the input is free while the service stores the style.
        menu.close();
        if (const std::string* id = menu.chosen_id(); id && !s.quit) {
            s.services->select_style(*id);
            chose = true;
        }
    }
    // The capture may have ended while the menu was up, and then there is nothing left to repaint.
    if (s.quit) return;
    if (chose) s.style_name = s.services->style_name(s.ui.language);
    // The pointer went where the menu was; the next motion says which item is under it.
    clear_hover(s);
    if (s.toolbar_window) paint_layered(s, s.toolbar_window);
    if (s.result_window) paint_result(s);
}

void run_result_action(ScrollUiState& s, std::uint8_t item) {
    if (item == kItemCancel) {
        end_scroll_capture(s);
        return;
    }
    if (item == kItemStyle) {
        show_style_menu(s);
        return;
    }
    if (s.action_busy) return;
    s.action_busy = true;
    // This copy of the shared pointer keeps the pixels alive until the function returns, even if
    // the state drops its own.
    auto image = s.result_image;
    // False when finish_capture comes here straight from the toolbar, where no result window
    // exists yet; show_result_window then creates one. True when the button was pressed in the
    // result window, which is only hidden and mapped again.
    const bool had_window = s.result_window != 0;
    if (!image || !s.selection) {
        s.action_busy = false;
        return;
    }
    if (s.result_window) XUnmapWindow(s.dpy, s.result_window);
    // The action runs on this thread, so the loop cannot flush meanwhile. Without this the unmap
    // could sit in Xlib's buffer and leave the window up during the action.
    XFlush(s.dpy);

    Res<ScrollActionOutcome> outcome = AppError::msg("长图数据无效");
    const std::uint64_t w = image->width, h = image->height;
    // Proves that w × h × 4 does not wrap before it is computed: h is checked against 0 before the
    // division, and the product is formed only once w is known to fit. A 1000 × 40000 image needs
    // 160,000,000 bytes and passes if the buffer holds that many.
    const bool fits = w <= std::numeric_limits<std::uint32_t>::max() && h <= std::numeric_limits<std::uint32_t>::max() &&
                      (h == 0 || w <= std::numeric_limits<std::uint64_t>::max() / 4 / h) && w * h * 4 <= image->pixels.size();
    if (fits) {
        RgbaImage rgba;
        rgba.width = static_cast<std::uint32_t>(w);
        rgba.height = static_cast<std::uint32_t>(h);
        rgba.pixels.resize(w * h * 4);
        const std::uint8_t* src = image->pixels.data();
        std::uint8_t* dst = rgba.pixels.data();
        // Swaps blue and red, because the capture stores blue, green, red, X and the action takes
        // red, green, blue, alpha. The bytes 10, 20, 30, 255 become 30, 20, 10, 255.
        for (std::uint64_t i = 0; i < w * h; ++i) {
            dst[i * 4] = src[i * 4 + 2];
            dst[i * 4 + 1] = src[i * 4 + 1];
            dst[i * 4 + 2] = src[i * 4];
            dst[i * 4 + 3] = 255;
        }
        const std::string action = toolbar_item_action(item);
        // The region on screen the user selected; the picture's own size travels with the image.
        const ScrollRect region{s.selection->x + s.origin_x, s.selection->y + s.origin_y, s.selection->width,
                                s.selection->height};
        if (action.empty())
            outcome = AppError::msg(kUnknownScrollAction);
        else
            outcome = s.services->run_action(action, std::move(rgba), region);
    }
    // Presses that arrived while the action ran are dropped: the action they would start again
    // is the one that just ran.
    XSync(s.dpy, False);
    XEvent dropped;
    while (XCheckMaskEvent(s.dpy, ButtonPressMask | ButtonReleaseMask, &dropped)) {
    }
    if (outcome && outcome.value() == ScrollActionOutcome::Close) {
        end_scroll_capture(s);
        return;
    }
    show_result_window(s, had_window);
    // The window returns before the message, so the user sees the image behind the error.
    // show_result_window may itself fail and end the capture, hence the look at s.quit.
    if (!outcome && !s.quit) show_scroll_message(s, outcome.error().display());
}

void finish_capture(ScrollUiState& s, std::uint8_t item) {
    // Taking the sampler out of the state makes a second call return at once, and keeps
    // close_capture_windows from stopping a sampler that finish_sampler has already used up.
    auto sampler = std::move(s.sampler);
    if (!sampler) return;
    auto image = finish_sampler(std::move(sampler));
    close_capture_windows(s);
    if (!image) {
        // Nothing to hand over and nothing left on screen: a capture that stayed would hold
        // scroll_active with no window to end it.
        end_scroll_capture(s);
        return;
    }
    s.result_image = std::move(image);
    run_result_action(s, item);
}

// ---------------------------------------------------------------- events

bool toolbar_like(const ScrollUiState& s, Window w) {
    // The test for 0 matters because the handles of missing windows are 0 too and would otherwise
    // compare equal.
    return w && (w == s.toolbar_window || w == s.result_window);
}

std::int32_t client_width(const ScrollUiState& s, Window w) {
    // Both windows use the same hit test for their buttons, but at different widths, so the width
    // must match the window the event came from.
    return w == s.result_window ? s.result_width : s.toolbar_rect.width;
}

// Only the items whose service exists do anything.
bool item_live(const ScrollUiState& s, std::uint8_t item) {
    if (item == kItemCancel) return true;
    if (item == kItemStyle) return true;
    return s.services->offers(toolbar_item_action(item));
}

void repaint(ScrollUiState& s, Window w) {
    if (w == s.result_window)
        paint_result(s);
    else if (w)
        paint_layered(s, w);
}

void on_motion(ScrollUiState& s, Window w, int x, int y) {
    const std::uint8_t item = toolbar_hit_test(s.ui, client_width(s, w), x, y);
    // Most motion stays within one item, and leaving here saves a full repaint for each event.
    if (item == s.hover_item) return;
    s.hover_item = item;
    XDefineCursor(s.dpy, w, item == kNoToolbarItem ? s.arrow : s.hand);
    if (w == s.toolbar_window)
        set_title(s, w, item == kNoToolbarItem ? "Glimmora" : toolbar_item_label(item, s.ui.language));
    repaint(s, w);
}

void on_release(ScrollUiState& s, Window w, int x, int y) {
    // A click counts when the press and the release hit the same item, so sliding off a button
    // before letting go cancels it. The pressed state is cleared and repainted before the action,
    // which may block for long or destroy this very window.
    const std::uint8_t pressed = std::exchange(s.pressed_item, kNoToolbarItem);
    const std::uint8_t item = toolbar_hit_test(s.ui, client_width(s, w), x, y);
    repaint(s, w);
    if (pressed == kNoToolbarItem || pressed != item || !item_live(s, item)) return;
    // The style menu comes first because it works alike in both windows and does not end the
    // sampling. On the toolbar, Cancel discards the capture, and the remaining items finish it and
    // then run their action on the stitched image.
    if (item == kItemStyle) {
        show_style_menu(s);
    } else if (w == s.result_window) {
        run_result_action(s, item);
    } else if (item == kItemCancel) {
        end_scroll_capture(s);
    } else {
        finish_capture(s, item);
    }
}

bool input_event(int type) {
    switch (type) {
        case KeyPress:
        case KeyRelease:
        case ButtonPress:
        case ButtonRelease:
        case MotionNotify:
        case EnterNotify:
        case LeaveNotify: return true;
        default: return false;
    }
}

void dispatch(ScrollUiState& s, XEvent& ev) {
    const Window w = ev.xany.window;
    // While the menu is up it gets its own window's events. Of the rest, only input is dropped;
    // exposures and the close request still go through, so the other windows stay painted.
    if (s.menu) {
        if (w == s.menu->window()) {
            s.menu->handle(ev);
            return;
        }
        // Input queued before the menu took the pointer and keyboard was meant for no menu.
        if (input_event(ev.type)) return;
    }
    switch (ev.type) {
        case Expose:
            // The server splits one exposure into several events and counts down to 0. Painting
            // covers the whole window, so once at the last event is enough.
            if (ev.xexpose.count == 0) paint(s, w);
            break;
        case ConfigureNotify:
            // The event also arrives when the window is merely moved. Only a new size needs a new
            // picture, and updating the stored size first makes paint_result use it.
            if (w == s.result_window &&
                (ev.xconfigure.width != s.result_width || ev.xconfigure.height != s.result_height)) {
                s.result_width = ev.xconfigure.width;
                s.result_height = ev.xconfigure.height;
                paint_result(s);
            }
            break;
        case KeyPress:
            // With the key grabbed, Escape ends the capture whichever window has the focus. The
            // grab goes away with the capture windows, and after that only an Escape typed in the
            // result window counts.
            if (ev.xkey.keycode == s.escape && (s.escape_grabbed || w == s.result_window)) end_scroll_capture(s);
            break;
        case MotionNotify:
            if (toolbar_like(s, w)) on_motion(s, w, ev.xmotion.x, ev.xmotion.y);
            break;
        case LeaveNotify:
            // Grabs starting or ending send LeaveNotify with another mode although the pointer has
            // not moved; the hovered item should survive those.
            if (toolbar_like(s, w) && ev.xcrossing.mode == NotifyNormal) {
                s.hover_item = kNoToolbarItem;
                repaint(s, w);
            }
            break;
        case ButtonPress:
            if (!toolbar_like(s, w)) break;
            if (ev.xbutton.button == Button1) {
                s.pressed_item = toolbar_hit_test(s.ui, client_width(s, w), ev.xbutton.x, ev.xbutton.y);
                if (s.pressed_item != kNoToolbarItem) repaint(s, w);
            } else if (w == s.result_window && (ev.xbutton.button == Button4 || ev.xbutton.button == Button5) &&
                       s.result_image) {
                // X reports a wheel step as a press of button 4 for up or button 5 for down, which
                // becomes a positive or a negative delta.
                const std::int32_t delta = ev.xbutton.button == Button4 ? 120 : -120;
                s.result_scroll = scroll_result_rows(s.result_scroll, delta, s.result_image->width,
                                                     s.result_image->height, s.result_width, s.result_height,
                                                     s.ui.scale);
                paint_result(s);
            }
            break;
        case ButtonRelease:
            if (toolbar_like(s, w) && ev.xbutton.button == Button1) on_release(s, w, ev.xbutton.x, ev.xbutton.y);
            break;
        case ClientMessage:
            if (w == s.result_window && ev.xclient.message_type == s.wm_protocols &&
                static_cast<Atom>(ev.xclient.data.l[0]) == s.wm_delete) {
                // forget_result_window zeroes the handle, so the id is kept here for the
                // destruction that follows.
                Window gone = s.result_window;
                forget_result_window(s);
                destroy_window(s, gone);
                s.quit = true;
            }
            break;
        default: break;
    }
}

void on_timers(ScrollUiState& s) {
    const auto now = Clock::now();
    // The cancel check comes first and returns, so that timer1's work does not touch windows that
    // end_scroll_capture has just destroyed.
    if (s.timer2 && now >= *s.timer2) {
        // The next tick counts from now, not from the missed time: after an action that blocked
        // the loop for a second, the timer fires once instead of five times.
        s.timer2 = now + kTick;
        if (scroll_cancel_requested.load()) {
            end_scroll_capture(s);
            return;
        }
    }
    if (s.timer1 && now >= *s.timer1 && s.toolbar_window) {
        s.timer1 = now + kTick;
        refresh_guidance(s);
        raise_capture_windows(s);
        // The sampler changes its flags on its own thread and sends no event, so the toolbar's
        // alert state is refreshed by repainting on each tick.
        paint_layered(s, s.toolbar_window);
    }
}

// ---------------------------------------------------------------- the thread

std::optional<std::string> open_connection(ScrollUiState& s) {
    s.dpy = x11::open_owned_display();
    if (!s.dpy) return std::string(platform::kGrabNoDisplay);
    s.screen = DefaultScreen(s.dpy);
    s.root = RootWindow(s.dpy, s.screen);
    // A compositing manager owns a selection named after its screen, _NET_WM_CM_S0 for screen 0.
    // This is asked once, so the choice between alpha and cut shapes holds for the whole capture.
    const std::string cm = "_NET_WM_CM_S" + std::to_string(s.screen);
    s.composited = XGetSelectionOwner(s.dpy, XInternAtom(s.dpy, cm.c_str(), False)) != None;
    XVisualInfo vi{};
    if (s.composited && XMatchVisualInfo(s.dpy, s.screen, 32, TrueColor, &vi)) {
        s.argb_visual = vi.visual;
        s.argb_colormap = XCreateColormap(s.dpy, s.root, vi.visual, AllocNone);
    }
    s.net_wm_name = XInternAtom(s.dpy, "_NET_WM_NAME", False);
    s.utf8 = XInternAtom(s.dpy, "UTF8_STRING", False);
    s.wm_protocols = XInternAtom(s.dpy, "WM_PROTOCOLS", False);
    s.wm_delete = XInternAtom(s.dpy, "WM_DELETE_WINDOW", False);
    s.opacity = XInternAtom(s.dpy, "_NET_WM_WINDOW_OPACITY", False);
    s.cross = XCreateFontCursor(s.dpy, XC_crosshair);
    s.hand = XCreateFontCursor(s.dpy, XC_hand2);
    s.arrow = XCreateFontCursor(s.dpy, XC_left_ptr);
    s.escape = XKeysymToKeycode(s.dpy, XK_Escape);
    return std::nullopt;
}

// Takes Escape in all the lock variants or in none. A single round trip after the four requests is
// enough to learn of a refusal, and then the variants that did succeed are released again.
// BadAccess means that another client already holds the key.
std::optional<std::string> grab_escape(ScrollUiState& s) {
    x11::sync_and_take_error(s.dpy);
    for (unsigned m : kLockVariants) XGrabKey(s.dpy, s.escape, m, s.root, True, GrabModeAsync, GrabModeAsync);
    const int err = x11::sync_and_take_error(s.dpy);
    if (err == 0) {
        s.escape_grabbed = true;
        return std::nullopt;
    }
    for (unsigned m : kLockVariants) XUngrabKey(s.dpy, s.escape, m, s.root);
    x11::sync_and_take_error(s.dpy);
    return err == BadAccess ? std::string(platform::kHotkeyTaken) : x_error_text(s.dpy, err);
}

// Steps up to the success report; a text is the thread's final error.
std::optional<std::string> start_ui(ScrollUiState& s, const ScrollStart& start) {
    // An early return leaves what was made so far in the state, and teardown releases it. The
    // region is checked before Escape is taken or a frame is shown, so a refused region does not
    // disturb the screen.
    if (auto e = open_connection(s)) return e;
    s.screen_width = start.screen_width;
    s.screen_height = start.screen_height;
    s.origin_x = start.primary_x;
    s.origin_y = start.primary_y;
    s.services = start.services;
    s.ui = start.ui;
    s.style_name = s.services->style_name(s.ui.language);
    auto host = create_scroll_window(s, "Glimmora scroll host", ScrollRect{0, 0, 1, 1}, Kind::Host);
    if (auto* e = std::get_if<std::string>(&host)) return *e;
    s.host_window = std::get<Window>(host);
    // Turns desktop coordinates into monitor ones: with the monitor's origin at x 1920, a region
    // at 2020 becomes 100.
    const ScrollRect region{start.region.x - s.origin_x, start.region.y - s.origin_y, start.region.width,
                            start.region.height};
    if (auto e = validate_scroll_region(region, s.screen_width, s.screen_height, s.ui)) return e;
    if (auto e = grab_escape(s)) return e;
    if (auto e = show_selection_frame(s, region)) return e;
    XSync(s.dpy, False);
    // start_sampling grabs the screen at once. XSync only proves that the server has handled the
    // requests, not that a compositing manager has drawn the result, so the screen gets 100 ms to
    // settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XSync(s.dpy, False);
    if (auto e = start_sampling(s)) return e;
    s.timer2 = Clock::now() + kTick;
    return std::nullopt;
}

// Accepts a state at any stage, from no connection to a result window still open. Windows, cursors
// and the colormap go before the connection they belong to, and clearing dpy makes a second call
// do nothing.
void teardown(ScrollUiState& s) {
    if (!s.dpy) return;
    close_capture_windows(s);
    s.result_image.reset();
    destroy_window(s, s.result_window);
    destroy_window(s, s.host_window);
    for (Cursor c : {s.cross, s.hand, s.arrow})
        if (c) XFreeCursor(s.dpy, c);
    if (s.argb_colormap) XFreeColormap(s.dpy, s.argb_colormap);
    x11::close_owned_display(s.dpy);
    s.dpy = nullptr;
}

void run_scroll_ui(ScrollStart start) {
    std::optional<std::string> final_error;
    {
        // The state lives in this inner block, so it is destroyed, with its sampler and image,
        // before the tail below announces that the capture is over.
        ScrollUiState s;
        try {
            final_error = start_ui(s, start);
            if (!final_error) {
                // From here on the starter has its answer; an error raised later in the loop can
                // no longer reach it through the report.
                start.report->send(std::nullopt);
                while (!s.quit) loop_once(s);
            }
        } catch (const std::exception& e) {
            final_error = e.what();
        } catch (...) {
            final_error = "滚动截图意外结束";
        }
        // Runs after an exception as well, in a try of its own, so that a failing cleanup cannot
        // skip the tail.
        try {
            teardown(s);
        } catch (...) {
        }
    }
    // The tail runs whatever happened above, or every later capture would be refused.
    {
        // The list is emptied before scroll_active falls. In the other order a new capture could
        // begin in between and lose its entries to this clear.
        std::unique_lock lock(scroll_overlay_windows().mu);
        scroll_overlay_windows().windows.clear();
    }
    scroll_active.store(false);
    try {
        start.services->capture_ended();
    } catch (...) {
    }
    // Sent last, so whoever waits for a failed start finds scroll_active already lowered and can
    // try again at once. After a successful start the report ignores it.
    if (final_error) start.report->send(final_error);
}

}  // namespace

// Answers the running thread, which the caller must join or detach, or the reason it could not be
// started. In the second case run_scroll_ui has not run, so neither its report nor its closing
// steps take place.
std::variant<std::thread, std::string> start_scroll_ui(ScrollStart start) {
    auto started = start_named_thread(
        "glimmora-scroll-ui", [start = std::move(start)]() mutable { run_scroll_ui(std::move(start)); },
        [](std::string_view what) { log_line("滚动截图意外结束：" + std::string(what)); });
    if (!started) return started.error().detail;
    return std::move(started).value();
}

}  // namespace glimmora
