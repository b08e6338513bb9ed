// shell.h first: Xlib defines a Status macro that would rewrite the shell's type.
#include "shell/shell.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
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

// ---------------------------------------------------------------- scrolling-capture grabs

constexpr const char* kRegionNoDisplay = "无法取得桌面画面";
constexpr const char* kRegionNoSegment = "无法创建采集缓冲区";
constexpr const char* kRegionNoMemory = "无法分配采集图像";
constexpr const char* kRegionFailed = "采集失败：";
constexpr const char* kRegionUnknownFormat = "formato de píxeles de la pantalla no admitido";

struct MaskChannel {
    int shift = 0;
    int bits = 0;
};

MaskChannel mask_channel(unsigned long mask) {
    if (mask == 0) return {};
    return {std::countr_zero(mask), std::popcount(mask)};
}

std::uint8_t to_8_bits(unsigned long v, MaskChannel c) {
    if (c.bits == 8) return static_cast<std::uint8_t>(v);
    if (c.bits > 8) return static_cast<std::uint8_t>(v >> (c.bits - 8));
    const unsigned long max = (1ul << c.bits) - 1;
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

// The server's pixels as blue, green, red, 255. Throws std::bad_alloc without memory.
std::vector<std::uint8_t> ximage_to_bgrx(XImage* img, std::uint32_t w, std::uint32_t h) {
    const MaskChannel r = mask_channel(img->red_mask), g = mask_channel(img->green_mask),
                      b = mask_channel(img->blue_mask);
    std::vector<std::uint8_t> out;
    if (r.bits == 0 || g.bits == 0 || b.bits == 0 || r.bits > 16 || g.bits > 16 || b.bits > 16) return out;
    const std::size_t row_bytes = static_cast<std::size_t>(w) * 4;
    const bool native_32 = img->bits_per_pixel == 32 && img->byte_order == LSBFirst &&
                           std::endian::native == std::endian::little && r.bits == 8 && g.bits == 8 && b.bits == 8;
    if (native_32 && r.shift == 16 && g.shift == 8 && b.shift == 0) {
        // The layout of nearly every server is already ours but for the pad byte.
        out.reserve(row_bytes * h);
        for (std::uint32_t y = 0; y < h; ++y) {
            const auto* src = reinterpret_cast<const std::uint8_t*>(img->data) + static_cast<std::size_t>(y) * img->bytes_per_line;
            out.insert(out.end(), src, src + row_bytes);
        }
        for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 255;
        return out;
    }
    out.resize(row_bytes * h);
    std::uint8_t* dst = out.data();
    if (native_32) {
        for (std::uint32_t y = 0; y < h; ++y) {
            const char* src = img->data + static_cast<std::size_t>(y) * img->bytes_per_line;
            for (std::uint32_t x = 0; x < w; ++x, dst += 4) {
                std::uint32_t p;
                std::memcpy(&p, src + x * 4u, 4);
                dst[0] = static_cast<std::uint8_t>(p >> b.shift);
                dst[1] = static_cast<std::uint8_t>(p >> g.shift);
                dst[2] = static_cast<std::uint8_t>(p >> r.shift);
                dst[3] = 255;
            }
        }
        return out;
    }
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x, dst += 4) {
            const unsigned long p = XGetPixel(img, static_cast<int>(x), static_cast<int>(y));
            dst[0] = to_8_bits((p >> b.shift) & ((1ul << b.bits) - 1), b);
            dst[1] = to_8_bits((p >> g.shift) & ((1ul << g.bits) - 1), g);
            dst[2] = to_8_bits((p >> r.shift) & ((1ul << r.bits) - 1), r);
            dst[3] = 255;
        }
    }
    return out;
}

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
        release_segment();
        x11::close_owned_display(dpy_);
    }

    RegionConnection(const RegionConnection&) = delete;
    RegionConnection& operator=(const RegionConnection&) = delete;

    Res<BgrxFrame> grab(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
        if (width <= 0 || height <= 0) return failed(BadValue);
        const auto w = static_cast<std::uint32_t>(width);
        const auto h = static_cast<std::uint32_t>(height);
        x11::sync_and_take_error(dpy_);
        if (shared_memory_) return grab_shm(x, y, w, h);
        XImage* img = XGetImage(dpy_, root_, x, y, w, h, AllPlanes, ZPixmap);
        const int err = x11::sync_and_take_error(dpy_);
        if (err != 0 || !img) {
            if (img) XDestroyImage(img);
            return err != 0 ? failed(err) : AppError::msg(kRegionNoMemory);
        }
        auto out = convert(img, w, h);
        XDestroyImage(img);
        return out;
    }

    std::optional<WindowBox> window_box(unsigned long window) {
        x11::sync_and_take_error(dpy_);
        XWindowAttributes a{};
        const bool got = XGetWindowAttributes(dpy_, window, &a) != 0;
        if (x11::sync_and_take_error(dpy_) != 0 || !got || a.map_state != IsViewable) return std::nullopt;
        int rx = 0, ry = 0;
        Window child = None;
        const bool translated = XTranslateCoordinates(dpy_, window, a.root, 0, 0, &rx, &ry, &child) != 0;
        if (x11::sync_and_take_error(dpy_) != 0 || !translated) return std::nullopt;
        // The border is part of what the window covers on screen.
        const std::int64_t bw = a.border_width;
        const auto narrow = [](std::int64_t v) {
            return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                                      std::numeric_limits<std::int32_t>::max()));
        };
        return WindowBox{narrow(rx - bw), narrow(ry - bw), narrow(a.width + 2 * bw), narrow(a.height + 2 * bw)};
    }

private:
    RegionConnection(Display* dpy, bool shared_memory)
        : dpy_(dpy),
          root_(DefaultRootWindow(dpy)),
          visual_(DefaultVisual(dpy, DefaultScreen(dpy))),
          depth_(DefaultDepth(dpy, DefaultScreen(dpy))),
          shared_memory_(shared_memory && query_shared_memory(dpy)) {}

    AppError failed(int code) {
        char text[256] = {};
        XGetErrorText(dpy_, code, text, sizeof text);
        return AppError::msg(std::string(kRegionFailed) + text);
    }

    static Res<BgrxFrame> convert(XImage* img, std::uint32_t w, std::uint32_t h) {
        std::vector<std::uint8_t> pixels;
        try {
            pixels = ximage_to_bgrx(img, w, h);
        } catch (const std::bad_alloc&) {
            return AppError::msg(kRegionNoMemory);
        }
        if (pixels.empty()) return AppError::msg(std::string(kRegionFailed) + kRegionUnknownFormat);
        return BgrxFrame{w, h, std::move(pixels)};
    }

    Res<BgrxFrame> grab_shm(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
        XImage* img = XShmCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &seg_, w, h);
        if (!img) return AppError::msg(kRegionNoMemory);
        const std::size_t need = static_cast<std::size_t>(img->bytes_per_line) * h;
        if (!ensure_segment(need)) {
            XDestroyImage(img);
            return AppError::msg(kRegionNoSegment);
        }
        img->data = seg_.shmaddr;
        const bool got = XShmGetImage(dpy_, root_, img, x, y, AllPlanes) == True;
        const int err = x11::sync_and_take_error(dpy_);
        Res<BgrxFrame> out = err != 0 || !got ? Res<BgrxFrame>(failed(err != 0 ? err : BadImplementation))
                                              : convert(img, w, h);
        // The segment stays with the connection; only the image's header is freed.
        img->data = nullptr;
        XDestroyImage(img);
        return out;
    }

    bool ensure_segment(std::size_t need) {
        if (attached_ && seg_size_ >= need) return true;
        release_segment();
        const std::size_t size = (need + (1u << 20) - 1) & ~static_cast<std::size_t>((1u << 20) - 1);
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) return false;
        void* addr = shmat(id, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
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
    const bool shared_memory_;  // asked for and offered by the server
    XShmSegmentInfo seg_{};
    std::size_t seg_size_ = 0;
    bool attached_ = false;
};

// No Xlib object crosses threads: each thread that grabs gets its own connection, closed when
// the thread ends. One per mode, since grabbers of both kinds may run on one thread.
RegionConnection* thread_region_connection(bool shared_memory) {
    thread_local std::array<std::unique_ptr<RegionConnection>, 2> connections;
    auto& c = connections[shared_memory ? 1 : 0];
    if (!c) c = RegionConnection::open(shared_memory);
    return c.get();
}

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

    Res<BgrxFrame> grab_bgrx(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) override {
        try {
            RegionConnection* conn = thread_region_connection(shared_memory_);
            if (!conn) return AppError::msg(kRegionNoDisplay);
            return conn->grab(x, y, width, height);
        } catch (const std::bad_alloc&) {
            return AppError::msg(kRegionNoMemory);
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
