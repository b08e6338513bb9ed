// shell.h first: Xlib defines a Status macro that would rewrite the shell's type.
#include "shell/shell.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/installed.h"
#include "platform/linux/x11_owned.h"
#include "platform/linux/x11_shm.h"
#include "platform/linux/ximage_rgba.h"
#include "platform/screen_grab.h"

namespace glimmora::platform {

namespace {

// Reads rectangles of the X root window into memory, through a shared-memory segment where
// possible and otherwise over the socket. X11ScreenGrabber offers two routes. RGBA grabs borrow a
// GrabConnection from a small mutex-guarded pool and may fall back to the socket; BGRX grabs and
// window lookups use a RegionConnection that belongs to the calling thread and needs no lock. Both
// kinds discard old X errors before a request and collect new ones after it, so a failure is
// charged to the right call. The grabber in use sits in a slot that install_screen_grabber can
// replace.
constexpr const char* kNoDisplay = "no se puede abrir la pantalla X";
constexpr const char* kEmptyRect = "el rectángulo de captura está vacío";
constexpr const char* kOffScreen = "el rectángulo de captura queda fuera de la pantalla";
constexpr const char* kReadFailed = "no se han podido leer los píxeles de la pantalla";

// ---------------------------------------------------------------- connections

// The pointer's picture needs XFixes 1.0 or later.
bool query_cursor_images(Display* dpy) {
    std::lock_guard<std::mutex> g(x11::extension_query_mutex());
    int event_base = 0, error_base = 0, major = 1, minor = 0;
    return XFixesQueryExtension(dpy, &event_base, &error_base) == True &&
           XFixesQueryVersion(dpy, &major, &minor) != 0 && major >= 1;
}

// One X connection with its shared-memory segment. Used by one grab at a time.
class GrabConnection {
public:
    static std::unique_ptr<GrabConnection> open(bool shared_memory) {
        Display* dpy = x11::open_owned_display();
        if (!dpy) return nullptr;
        return std::unique_ptr<GrabConnection>(new GrabConnection(dpy, shared_memory));
    }

    ~GrabConnection() {
        // Releasing the segment takes the connection, so it has to come before the close.
        segment_.release(dpy_);
        x11::close_owned_display(dpy_);
    }

    Res<RgbaImage> grab(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
        Window root_ret;
        int gx, gy;
        unsigned int sw = 0, sh = 0, border, depth;
        x11::sync_and_take_error(dpy_);
        // The root's size is asked for on each grab, because the size Xlib stored when the
        // connection opened can be out of date after a change of resolution.
        if (!XGetGeometry(dpy_, root_, &root_ret, &gx, &gy, &sw, &sh, &border, &depth))
            return AppError::msg(kReadFailed);
        // The sums are made in 64 bits so that a huge w cannot wrap round. On a root 1920 pixels
        // wide, x = 1900 with w = 20 reaches exactly 1920 and passes; w = 21 is refused.
        if (x < 0 || y < 0 || static_cast<std::int64_t>(x) + w > sw || static_cast<std::int64_t>(y) + h > sh)
            return AppError::msg(kOffScreen);
        if (shm_usable_) {
            // An empty optional means shared memory did not work and the socket should be tried; a
            // filled one is the final answer.
            if (auto r = grab_shm(x, y, w, h)) return std::move(*r);
        }
        return grab_plain(x, y, w, h);
    }

private:
    GrabConnection(Display* dpy, bool shared_memory)
        : dpy_(dpy),
          root_(DefaultRootWindow(dpy)),
          visual_(DefaultVisual(dpy, DefaultScreen(dpy))),
          depth_(DefaultDepth(dpy, DefaultScreen(dpy))),
          shm_usable_(shared_memory && x11::query_shared_memory(dpy)) {}

    // Has the server write the rectangle into the shared segment and converts it from there. A
    // segment that cannot be had turns shared memory off for good on this connection, while a
    // failed XShmGetImage costs only this one grab.
    std::optional<Res<RgbaImage>> grab_shm(std::int32_t x, std::int32_t y, std::uint32_t w,
                                           std::uint32_t h) {
        // Created without pixels, because only the image's bytes_per_line tells how large the
        // segment must be, row padding included. At 32 bits a pixel, 100x50 needs 400 * 50 = 20000
        // bytes.
        XImage* img = XShmCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &segment_.info, w, h);
        if (!img) return std::nullopt;
        const std::size_t need = static_cast<std::size_t>(img->bytes_per_line) * h;
        if (!segment_.ensure(dpy_, need)) {
            // Every later grab of this connection reads through the socket.
            shm_usable_ = false;
            XDestroyImage(img);
            return std::nullopt;
        }
        // Read only after ensure has succeeded, since before that the segment may be absent or too
        // small.
        img->data = segment_.info.shmaddr;
        const bool got = XShmGetImage(dpy_, root_, img, x, y, AllPlanes) == True;
        const int err = x11::sync_and_take_error(dpy_);
        std::optional<Res<RgbaImage>> out;
        if (got && err == 0) out = ximage_to_rgba(img);
        // The shm image owns neither its pixels nor the segment: this frees the header only.
        XDestroyImage(img);
        return out;
    }

    // XGetImage allocates both header and pixels, so XDestroyImage frees both here, unlike in
    // grab_shm.
    Res<RgbaImage> grab_plain(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
        XImage* img = XGetImage(dpy_, root_, x, y, w, h, AllPlanes, ZPixmap);
        const int err = x11::sync_and_take_error(dpy_);
        if (!img) return AppError::msg(kReadFailed);
        if (err != 0) {
            XDestroyImage(img);
            return AppError::msg(kReadFailed);
        }
        auto out = ximage_to_rgba(img);
        XDestroyImage(img);
        return out;
    }

    Display* dpy_;
    Window root_;
    Visual* visual_;
    int depth_;
    bool shm_usable_;
    x11::SharedSegment segment_;
};

// ---------------------------------------------------------------- scrolling-capture grabs

constexpr const char* kRegionNoSegment = "无法创建采集缓冲区";
constexpr const char* kRegionUnknownFormat = "formato de píxeles de la pantalla no admitido";


// The connection and shared segment of one thread for the scrolling capture. Unlike the
// pooled connections above, a region outside the root is left for the server to refuse, and a
// segment that cannot be had is an error rather than a silent switch to the socket.
class RegionConnection {
public:
    static std::unique_ptr<RegionConnection> open(bool shared_memory) {
        Display* dpy = x11::open_owned_display();
        if (!dpy) return nullptr;
        return std::unique_ptr<RegionConnection>(new RegionConnection(dpy, shared_memory));
    }

    ~RegionConnection() {
        segment_.release(dpy_);
        x11::close_owned_display(dpy_);
    }

    RegionConnection(const RegionConnection&) = delete;
    RegionConnection& operator=(const RegionConnection&) = delete;

    Res<BgrxFrame> grab(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
        BgrxFrame frame;
        if (auto done = grab_into(frame, x, y, width, height, false); !done) return done.error();
        return frame;
    }

    VoidRes grab_into(BgrxFrame& frame, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                      bool cursor) {
        // Must come before the casts, which would turn -1 into 4294967295. BadValue only supplies
        // the message; no request has been sent.
        if (width <= 0 || height <= 0) return failed(BadValue);
        const auto w = static_cast<std::uint32_t>(width);
        const auto h = static_cast<std::uint32_t>(height);
        x11::sync_and_take_error(dpy_);
        VoidRes done = shared_memory_ ? grab_shm(frame, x, y, w, h) : grab_plain(frame, x, y, w, h);
        // The pointer is blended only into a good frame, and trouble with it does not fail the
        // grab. x and y go along because the pointer's position is in root coordinates, while the
        // frame starts at the region's corner.
        if (done && cursor) blend_pointer(frame, x, y);
        return done;
    }

    // Returns the outer rectangle of a window in root coordinates, or nothing if it is gone or not
    // viewable. The window may belong to another program and vanish between two requests, so
    // errors are taken after each one.
    std::optional<WindowBox> window_box(unsigned long window) {
        x11::sync_and_take_error(dpy_);
        XWindowAttributes a{};
        const bool got = XGetWindowAttributes(dpy_, window, &a) != 0;
        // IsViewable requires the window's ancestors to be mapped as well, not just the window.
        if (x11::sync_and_take_error(dpy_) != 0 || !got || a.map_state != IsViewable) return std::nullopt;
        int rx = 0, ry = 0;
        Window child = None;
        // Translates the corner inside the border; a.root is the root of the window's own screen,
        // which need not be root_.
        const bool translated = XTranslateCoordinates(dpy_, window, a.root, 0, 0, &rx, &ry, &child) != 0;
        if (x11::sync_and_take_error(dpy_) != 0 || !translated) return std::nullopt;
        // The border is part of what the window covers on screen.
        const std::int64_t bw = a.border_width;
        const auto narrow = [](std::int64_t v) {
            return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                                      std::numeric_limits<std::int32_t>::max()));
        };
        // With rx = 100, a border of 2 and a width of 300, the box starts at 98 and is 304 wide.
        return WindowBox{narrow(rx - bw), narrow(ry - bw), narrow(a.width + 2 * bw), narrow(a.height + 2 * bw)};
    }

private:
    RegionConnection(Display* dpy, bool shared_memory)
        : dpy_(dpy),
          root_(DefaultRootWindow(dpy)),
          visual_(DefaultVisual(dpy, DefaultScreen(dpy))),
          depth_(DefaultDepth(dpy, DefaultScreen(dpy))),
          shared_memory_(shared_memory && x11::query_shared_memory(dpy)) {}

    AppError failed(int code) {
        char text[256] = {};
        XGetErrorText(dpy_, code, text, sizeof text);
        return AppError::msg(std::string(kGrabFailed) + text);
    }

    // The frame's buffer is resized, never shrunk, so that a caller's buffer is reused.
    static VoidRes convert(XImage* img, BgrxFrame& frame, std::uint32_t w, std::uint32_t h) {
        try {
            frame.pixels.resize(static_cast<std::size_t>(w) * h * 4);
        } catch (const std::bad_alloc&) {
            return AppError::msg(kGrabNoMemory);
        }
        // Set before the conversion, so after an unknown format the frame has the new size without
        // a valid picture; callers have to go by the result.
        frame.width = w;
        frame.height = h;
        if (!ximage_to_bgrx_into(img, w, h, frame.pixels.data()))
            return AppError::msg(std::string(kGrabFailed) + kRegionUnknownFormat);
        return Ok{};
    }

    VoidRes grab_plain(BgrxFrame& frame, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
        XImage* img = XGetImage(dpy_, root_, x, y, w, h, AllPlanes, ZPixmap);
        const int err = x11::sync_and_take_error(dpy_);
        if (err != 0 || !img) {
            if (img) XDestroyImage(img);
            // No image and no error code is taken as lack of memory.
            return err != 0 ? failed(err) : AppError::msg(kGrabNoMemory);
        }
        auto out = convert(img, frame, w, h);
        XDestroyImage(img);
        return out;
    }

    VoidRes grab_shm(BgrxFrame& frame, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
        XImage* img = XShmCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &segment_.info, w, h);
        if (!img) return AppError::msg(kGrabNoMemory);
        const std::size_t need = static_cast<std::size_t>(img->bytes_per_line) * h;
        if (!segment_.ensure(dpy_, need)) {
            XDestroyImage(img);
            return AppError::msg(kRegionNoSegment);
        }
        img->data = segment_.info.shmaddr;
        const bool got = XShmGetImage(dpy_, root_, img, x, y, AllPlanes) == True;
        const int err = x11::sync_and_take_error(dpy_);
        // A failure without an error code is reported as BadImplementation, so that failed has a
        // code to turn into text. A region that reaches outside the root arrives here as the
        // server's BadMatch.
        VoidRes out = err != 0 || !got ? VoidRes(failed(err != 0 ? err : BadImplementation)) : convert(img, frame, w, h);
        // The segment stays with the connection; only the image's header is freed.
        img->data = nullptr;
        XDestroyImage(img);
        return out;
    }

    // The pointer as the server draws it now, when this connection can read it.
    void blend_pointer(BgrxFrame& frame, std::int32_t x, std::int32_t y) {
        // Asked once per connection, on the first grab that wants the pointer; the answer, good or
        // bad, is kept.
        if (!cursor_queried_) {
            cursor_queried_ = true;
            cursor_usable_ = query_cursor_images(dpy_);
        }
        if (!cursor_usable_) return;
        XFixesCursorImage* image = XFixesGetCursorImage(dpy_);
        if (x11::sync_and_take_error(dpy_) != 0 || !image) {
            if (image) XFree(image);
            return;
        }
        CursorPicture picture;
        // XFixes gives the position of the hotspot, and the picture starts above and to the left
        // of it: a hotspot at 500 with xhot 4 puts the left edge at 496.
        picture.x = image->x - image->xhot;
        picture.y = image->y - image->yhot;
        picture.width = image->width;
        picture.height = image->height;
        // assign converts element by element; a plain memory copy would be wrong where unsigned
        // long has 64 bits.
        try {
            // Xlib hands each 32-bit pixel over in an unsigned long.
            picture.argb.assign(image->pixels, image->pixels + static_cast<std::size_t>(image->width) * image->height);
        } catch (const std::bad_alloc&) {
            picture.argb.clear();
        }
        XFree(image);
        blend_cursor(frame, x, y, picture);
    }

    Display* dpy_;
    Window root_;
    Visual* visual_;
    int depth_;
    const bool shared_memory_;  // asked for and offered by the server
    x11::SharedSegment segment_;
    bool cursor_queried_ = false;
    bool cursor_usable_ = false;
};

// No Xlib object crosses threads: each thread that grabs gets its own connection, closed when
// the thread ends. One per mode, since grabbers of both kinds may run on one thread.
RegionConnection* thread_region_connection(bool shared_memory) {
    thread_local std::array<std::unique_ptr<RegionConnection>, 2> connections;
    auto& c = connections[shared_memory ? 1 : 0];
    // A failed open leaves the slot empty, so the thread's next grab tries again.
    if (!c) c = RegionConnection::open(shared_memory);
    return c.get();
}

// Connections are reused: opening one and attaching a fresh segment costs more than a grab.
class X11ScreenGrabber final : public ScreenGrabber {
public:
    explicit X11ScreenGrabber(bool shared_memory) : shared_memory_(shared_memory) {}

    Res<RgbaImage> grab(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) override {
        // Zero sizes are refused here because GrabConnection::grab tests only the position and the
        // far edges.
        if (width == 0 || height == 0) return AppError::msg(kEmptyRect);
        // While taken, the connection belongs to this call alone, so grabs on several threads can
        // run side by side. If the grab throws, give_back is skipped and the unique_ptr closes the
        // connection.
        std::unique_ptr<GrabConnection> conn = take();
        if (!conn) return AppError::msg(kNoDisplay);
        auto result = conn->grab(x, y, width, height);
        give_back(std::move(conn));
        return result;
    }

    Res<BgrxFrame> grab_bgrx(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) override {
        try {
            // The pointer stays owned by thread-local storage and must not be kept or passed to
            // another thread.
            RegionConnection* conn = thread_region_connection(shared_memory_);
            if (!conn) return AppError::msg(kGrabNoDisplay);
            return conn->grab(x, y, width, height);
        } catch (const std::bad_alloc&) {
            return AppError::msg(kGrabNoMemory);
        }
    }

    VoidRes grab_bgrx_into(BgrxFrame& frame, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                           bool cursor) override {
        try {
            RegionConnection* conn = thread_region_connection(shared_memory_);
            if (!conn) return AppError::msg(kGrabNoDisplay);
            return conn->grab_into(frame, x, y, width, height, cursor);
        } catch (const std::bad_alloc&) {
            return AppError::msg(kGrabNoMemory);
        }
    }

    std::optional<WindowBox> viewable_window_box(unsigned long window) override {
        try {
            RegionConnection* conn = thread_region_connection(shared_memory_);
            if (!conn) return std::nullopt;
            return conn->window_box(window);
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
    }

private:
    // Limits idle connections, not those in use. Six grabs at once from an empty pool open six
    // connections; afterwards four are kept and two closed.
    static constexpr std::size_t kMaxIdle = 4;

    std::unique_ptr<GrabConnection> take() {
        {
            std::lock_guard<std::mutex> g(mu_);
            if (!idle_.empty()) {
                auto c = std::move(idle_.back());
                idle_.pop_back();
                return c;
            }
        }
        // Opened outside the lock, so a slow server does not hold up threads that take or return a
        // connection.
        return GrabConnection::open(shared_memory_);
    }

    void give_back(std::unique_ptr<GrabConnection> c) {
        {
            std::lock_guard<std::mutex> g(mu_);
            if (idle_.size() < kMaxIdle) {
                idle_.push_back(std::move(c));
                return;
            }
        }
        // Closed outside the lock: closing waits for the server.
    }

    const bool shared_memory_;
    std::mutex mu_;
    std::vector<std::unique_ptr<GrabConnection>> idle_;
};

detail::Installed<ScreenGrabber>& slot() {
    // Never deleted, so the slot stays usable while other static objects are destroyed at exit.
    static auto* s = new detail::Installed<ScreenGrabber>;
    return *s;
}

}  // namespace

ScreenGrabber& screen_grabber() {
    // The lambda calls make_linux_screen_grabber with its default argument, which a plain function
    // pointer would not carry.
    return slot().get([] { return make_linux_screen_grabber(); });
}

void install_screen_grabber(std::shared_ptr<ScreenGrabber> grabber) { slot().set(std::move(grabber)); }

std::shared_ptr<ScreenGrabber> make_linux_screen_grabber(bool shared_memory) {
    return std::make_shared<X11ScreenGrabber>(shared_memory);
}

}  // namespace glimmora::platform
