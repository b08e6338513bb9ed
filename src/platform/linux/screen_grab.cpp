// shell.h first: Xlib defines a Status macro that would rewrite the shell's type.
#include "shell/shell.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/installed.h"
#include "platform/linux/x11_owned.h"
#include "platform/linux/ximage_rgba.h"
#include "platform/screen_grab.h"

namespace glimmora::platform {

namespace {

constexpr const char* kNoDisplay = "no se puede abrir la pantalla X";
constexpr const char* kEmptyRect = "el rectángulo de captura está vacío";
constexpr const char* kOffScreen = "el rectángulo de captura queda fuera de la pantalla";
constexpr const char* kReadFailed = "no se han podido leer los píxeles de la pantalla";

// ---------------------------------------------------------------- connections

// libXext sets up an extension's bookkeeping lazily, without a lock, on its first use in the
// process; connections opened at once on several threads (one per monitor when the screens
// freeze) would each set it up and lose all but one. Queries are made one at a time.
bool query_shared_memory(Display* dpy) {
    static std::mutex mu;
    std::lock_guard<std::mutex> g(mu);
    return XShmQueryExtension(dpy) == True;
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
        release_segment();
        x11::close_owned_display(dpy_);
    }

    Res<RgbaImage> grab(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
        Window root_ret;
        int gx, gy;
        unsigned int sw = 0, sh = 0, border, depth;
        x11::sync_and_take_error(dpy_);
        if (!XGetGeometry(dpy_, root_, &root_ret, &gx, &gy, &sw, &sh, &border, &depth))
            return AppError::msg(kReadFailed);
        if (x < 0 || y < 0 || static_cast<std::int64_t>(x) + w > sw || static_cast<std::int64_t>(y) + h > sh)
            return AppError::msg(kOffScreen);
        if (shm_usable_) {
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
          shm_usable_(shared_memory && query_shared_memory(dpy)) {}

    std::optional<Res<RgbaImage>> grab_shm(std::int32_t x, std::int32_t y, std::uint32_t w,
                                           std::uint32_t h) {
        XImage* img = XShmCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &seg_, w, h);
        if (!img) return std::nullopt;
        const std::size_t need = static_cast<std::size_t>(img->bytes_per_line) * h;
        if (!ensure_segment(need)) {
            XDestroyImage(img);
            return std::nullopt;
        }
        img->data = seg_.shmaddr;
        const bool got = XShmGetImage(dpy_, root_, img, x, y, AllPlanes) == True;
        const int err = x11::sync_and_take_error(dpy_);
        std::optional<Res<RgbaImage>> out;
        if (got && err == 0) out = ximage_to_rgba(img);
        // The shm image owns neither its pixels nor the segment: this frees the header only.
        XDestroyImage(img);
        return out;
    }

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

    // A segment the server refuses to attach (another user's server, no shared IPC namespace)
    // turns shared memory off for this connection: every grab then reads through the socket.
    bool ensure_segment(std::size_t need) {
        if (attached_ && seg_size_ >= need) return true;
        release_segment();
        const std::size_t size = (need + (1u << 20) - 1) & ~static_cast<std::size_t>((1u << 20) - 1);
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) {
            shm_usable_ = false;
            return false;
        }
        void* addr = shmat(id, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            shm_usable_ = false;
            return false;
        }
        seg_.shmid = id;
        seg_.shmaddr = static_cast<char*>(addr);
        seg_.readOnly = False;
        x11::sync_and_take_error(dpy_);
        const bool ok = XShmAttach(dpy_, &seg_) == True && x11::sync_and_take_error(dpy_) == 0;
        // Marked for removal at once: the kernel frees it when both sides detach, crash or not.
        shmctl(id, IPC_RMID, nullptr);
        if (!ok) {
            shmdt(addr);
            seg_ = {};
            shm_usable_ = false;
            return false;
        }
        attached_ = true;
        seg_size_ = size;
        return true;
    }

    void release_segment() {
        if (!attached_) return;
        XShmDetach(dpy_, &seg_);
        x11::sync_and_take_error(dpy_);
        shmdt(seg_.shmaddr);
        seg_ = {};
        seg_size_ = 0;
        attached_ = false;
    }

    Display* dpy_;
    Window root_;
    Visual* visual_;
    int depth_;
    bool shm_usable_;
    XShmSegmentInfo seg_{};
    std::size_t seg_size_ = 0;
    bool attached_ = false;
};

// Connections are reused: opening one and attaching a fresh segment costs more than a grab.
class X11ScreenGrabber final : public ScreenGrabber {
public:
    explicit X11ScreenGrabber(bool shared_memory) : shared_memory_(shared_memory) {}

    Res<RgbaImage> grab(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) override {
        if (width == 0 || height == 0) return AppError::msg(kEmptyRect);
        std::unique_ptr<GrabConnection> conn = take();
        if (!conn) return AppError::msg(kNoDisplay);
        auto result = conn->grab(x, y, width, height);
        give_back(std::move(conn));
        return result;
    }

private:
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
    static auto* s = new detail::Installed<ScreenGrabber>;
    return *s;
}

}  // namespace

ScreenGrabber& screen_grabber() {
    return slot().get([] { return make_linux_screen_grabber(); });
}

void install_screen_grabber(std::shared_ptr<ScreenGrabber> grabber) { slot().set(std::move(grabber)); }

std::shared_ptr<ScreenGrabber> make_linux_screen_grabber(bool shared_memory) {
    return std::make_shared<X11ScreenGrabber>(shared_memory);
}

}  // namespace glimmora::platform
