// shell.h first: Xlib defines a Status macro that would rewrite the shell's type.
#include "shell/shell.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/curtain.h"
#include "platform/installed.h"
#include "platform/linux/x11_owned.h"
#include "platform/linux/x11_shm.h"
#include "util/log.h"
#include "util/thread.h"

namespace glimmora::platform {

namespace {

constexpr const char* kNoDisplay = "no se puede abrir la pantalla X";
constexpr const char* kNoVisual = "la pantalla X no tiene color verdadero de 24 bits";
constexpr const char* kOutOfRange = "el telón queda fuera del rango de coordenadas de X";
constexpr const char* kNoMemory = "no hay memoria para el telón";
constexpr const char* kFailed = "no se ha podido mostrar el telón: ";

std::string error_text(Display* dpy, int code) {
    char text[256] = {};
    XGetErrorText(dpy, code, text, sizeof text);
    return std::string(kFailed) + text;
}

struct Curtain {
    Window window = None;
    Pixmap pixmap = None;
    std::uint32_t width = 0, height = 0;
    x11::SharedSegment segment;
    XImage* image = nullptr;  // over the segment, or over its own memory without shared memory
    bool shared = false;
    bool shown = false;
    std::optional<CurtainPress> press;
    bool button_down = false;
};

// One connection of its own, so that the freeze worker can put a curtain up while the main
// thread is busy with the pages. Every Xlib call on it is made under `mu_`; the reader thread
// only waits on the socket outside the lock.
class X11Curtains final : public Curtains {
public:
    VoidRes put_up(std::uint32_t id, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                   const CurtainPainter& paint, const std::function<bool()>& wanted) override {
        if (width == 0 || height == 0 || width > 32767 || height > 32767 || x < -32768 || x > 32767 || y < -32768 ||
            y > 32767)
            return AppError::msg(kOutOfRange);
        std::lock_guard<std::mutex> g(mu_);
        if (!wanted()) return Ok{};
        if (auto opened = open_locked(); !opened) return opened;
        Curtain& c = curtains_[id];
        if (auto made = ensure_locked(c, width, height); !made) return made;
        paint(reinterpret_cast<std::uint8_t*>(c.image->data), static_cast<std::size_t>(c.image->bytes_per_line));
        if (c.shared)
            XShmPutImage(dpy_, c.pixmap, gc_, c.image, 0, 0, 0, 0, width, height, False);
        else
            XPutImage(dpy_, c.pixmap, gc_, c.image, 0, 0, 0, 0, width, height);
        // The server paints the window from this pixmap itself as it maps it: no exposure has
        // to come back to this program first.
        XSetWindowBackgroundPixmap(dpy_, c.window, c.pixmap);
        XMoveResizeWindow(dpy_, c.window, x, y, width, height);
        if (c.shown) XClearWindow(dpy_, c.window);
        XMapRaised(dpy_, c.window);
        c.press.reset();
        c.button_down = false;
        // The segment is written again by the next capture: the server must be done with it.
        if (const int err = x11::sync_and_take_error(dpy_); err != 0) {
            XUnmapWindow(dpy_, c.window);
            x11::sync_and_take_error(dpy_);
            c.shown = false;
            return AppError::msg(error_text(dpy_, err));
        }
        c.shown = true;
        read_events_locked();
        return Ok{};
    }

    std::optional<CurtainPress> take_down(std::uint32_t id) override {
        std::lock_guard<std::mutex> g(mu_);
        if (!dpy_) return std::nullopt;
        read_events_locked();
        auto it = curtains_.find(id);
        if (it == curtains_.end()) return std::nullopt;
        auto press = take_down_locked(it->second);
        x11::sync_and_take_error(dpy_);
        return press;
    }

    std::map<std::uint32_t, CurtainPoint> presses() override {
        std::lock_guard<std::mutex> g(mu_);
        std::map<std::uint32_t, CurtainPoint> out;
        if (!dpy_) return out;
        bool any_up = false;
        for (const auto& [id, c] : curtains_) any_up = any_up || c.shown;
        if (!any_up) return out;
        // The reply comes after every event the server made for this connection before it.
        XSync(dpy_, False);
        read_events_locked();
        for (const auto& [id, c] : curtains_)
            if (c.shown && c.press) out.emplace(id, c.press->press);
        return out;
    }

    VoidRes prepare(std::uint32_t id, std::uint32_t width, std::uint32_t height) override {
        if (width == 0 || height == 0 || width > 32767 || height > 32767) return AppError::msg(kOutOfRange);
        std::lock_guard<std::mutex> g(mu_);
        if (auto opened = open_locked(); !opened) return opened;
        Curtain& c = curtains_[id];
        if (auto made = ensure_locked(c, width, height); !made) return made;
        // The server allocates a pixmap's memory when it is first drawn on.
        if (c.shared)
            XShmPutImage(dpy_, c.pixmap, gc_, c.image, 0, 0, 0, 0, width, height, False);
        else
            XPutImage(dpy_, c.pixmap, gc_, c.image, 0, 0, 0, 0, width, height);
        x11::sync_and_take_error(dpy_);
        return Ok{};
    }

    void take_down_all() override {
        std::lock_guard<std::mutex> g(mu_);
        if (!dpy_) return;
        read_events_locked();
        for (auto& [id, c] : curtains_) (void)take_down_locked(c);
        x11::sync_and_take_error(dpy_);
    }

private:
    VoidRes open_locked() {
        if (dpy_) return Ok{};
        Display* dpy = x11::open_owned_display();
        if (!dpy) return AppError::msg(kNoDisplay);
        const int screen = DefaultScreen(dpy);
        Visual* v = DefaultVisual(dpy, screen);
        // Pixels are written as blue, green, red, unused bytes: the layout of the usual 24-bit
        // true-colour visual on a little-endian server.
        if (DefaultDepth(dpy, screen) != 24 || v->red_mask != 0xff0000 || v->green_mask != 0xff00 ||
            v->blue_mask != 0xff || ImageByteOrder(dpy) != LSBFirst) {
            x11::close_owned_display(dpy);
            return AppError::msg(kNoVisual);
        }
        dpy_ = dpy;
        shared_memory_ = x11::query_shared_memory(dpy_);
        gc_ = XCreateGC(dpy_, RootWindow(dpy_, screen), 0, nullptr);
        cursor_ = XCreateFontCursor(dpy_, XC_crosshair);
        x11::sync_and_take_error(dpy_);
        // Presses come while nobody calls in; they are read as they arrive. Without the reader
        // (not started, or ended by a throw) they wait in the connection and are read under the
        // lock when a curtain goes up or down, which every press on a curtain is followed by;
        // going on after a throw could spin on events it cannot take.
        const std::string ended = "el telón ya no lee las pulsaciones al llegar: ";
        auto started = start_detached_thread(
            "curtain-reader", [this] { reader(); },
            [ended](std::string_view what) { log_line(ended + std::string(what)); });
        if (!started) log_line(ended + started.error().display());
        return Ok{};
    }

    VoidRes ensure_locked(Curtain& c, std::uint32_t width, std::uint32_t height) {
        const int screen = DefaultScreen(dpy_);
        if (c.window == None) {
            XSetWindowAttributes a{};
            a.override_redirect = True;
            a.background_pixmap = None;
            a.border_pixel = 0;
            a.cursor = cursor_;
            a.event_mask = ButtonPressMask | ButtonReleaseMask;
            c.window = XCreateWindow(dpy_, RootWindow(dpy_, screen), 0, 0, width, height, 0, CopyFromParent,
                                     InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixmap | CWBorderPixel | CWCursor | CWEventMask, &a);
            XStoreName(dpy_, c.window, "glimmora-curtain");
        }
        if (c.image && c.width == width && c.height == height) return Ok{};
        release_picture_locked(c);
        c.pixmap = XCreatePixmap(dpy_, c.window, width, height, 24);
        Visual* v = DefaultVisual(dpy_, screen);
        const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
        c.shared = shared_memory_ && c.segment.ensure(dpy_, bytes);
        if (c.shared) {
            c.image = XShmCreateImage(dpy_, v, 24, ZPixmap, c.segment.info.shmaddr, &c.segment.info, width, height);
        } else {
            char* data = static_cast<char*>(std::malloc(bytes));
            if (!data) return AppError::msg(kNoMemory);
            c.image = XCreateImage(dpy_, v, 24, ZPixmap, 0, data, width, height, 32, 0);
            if (!c.image) std::free(data);
        }
        if (!c.image || c.image->bits_per_pixel != 32) {
            release_picture_locked(c);
            return AppError::msg(kNoVisual);
        }
        c.width = width;
        c.height = height;
        if (const int err = x11::sync_and_take_error(dpy_); err != 0) {
            release_picture_locked(c);
            return AppError::msg(error_text(dpy_, err));
        }
        return Ok{};
    }

    void release_picture_locked(Curtain& c) {
        if (c.image) {
            if (c.shared) c.image->data = nullptr;  // the segment's, not the image's
            XDestroyImage(c.image);
            c.image = nullptr;
        }
        if (c.pixmap != None) XFreePixmap(dpy_, c.pixmap);
        c.pixmap = None;
        c.width = c.height = 0;
    }

    std::optional<CurtainPress> take_down_locked(Curtain& c) {
        if (!c.shown) return std::nullopt;
        XUnmapWindow(dpy_, c.window);
        // The server may have handled a press or a release on the curtain after its events were
        // last read and before it took the curtain down (it is often busy mapping the page's
        // window just then): those are the curtain's, and nothing else would ever give them to
        // the page. Once the round trip is done every event of the curtain is in.
        XSync(dpy_, False);
        read_events_locked();
        // A button held on the curtain keeps the pointer's events for this connection until
        // it comes up; from now on they belong to the window beneath.
        if (c.button_down) XUngrabPointer(dpy_, CurrentTime);
        c.shown = false;
        c.button_down = false;
        return std::exchange(c.press, std::nullopt);
    }

    Curtain* curtain_of(Window w) {
        for (auto& [id, c] : curtains_)
            if (c.window == w) return &c;
        return nullptr;
    }

    void read_events_locked() {
        while (XPending(dpy_) > 0) {
            XEvent e;
            XNextEvent(dpy_, &e);
            if (e.type != ButtonPress && e.type != ButtonRelease) continue;
            if (e.xbutton.button != Button1) continue;
            Curtain* c = curtain_of(e.xbutton.window);
            if (!c || !c->shown) continue;
            const CurtainPoint at{e.xbutton.x_root, e.xbutton.y_root, static_cast<std::uint32_t>(e.xbutton.time)};
            if (e.type == ButtonPress) {
                c->press = CurtainPress{at, std::nullopt};
                c->button_down = true;
            } else if (c->press && c->button_down) {
                c->press->release = at;
                c->button_down = false;
            }
        }
    }

    [[noreturn]] void reader() {
        const int fd = ConnectionNumber(dpy_);
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0) continue;
            std::lock_guard<std::mutex> g(mu_);
            read_events_locked();
        }
    }

    std::mutex mu_;
    Display* dpy_ = nullptr;
    bool shared_memory_ = false;
    GC gc_ = nullptr;
    Cursor cursor_ = None;
    std::map<std::uint32_t, Curtain> curtains_;
};

detail::Installed<Curtains>& slot() {
    static auto* s = new detail::Installed<Curtains>;
    return *s;
}

}  // namespace

Curtains& curtains() {
    return slot().get([] { return make_x11_curtains(); });
}

void install_curtains(std::shared_ptr<Curtains> c) { slot().set(std::move(c)); }

std::shared_ptr<Curtains> make_x11_curtains() { return std::make_shared<X11Curtains>(); }

}  // namespace glimmora::platform
