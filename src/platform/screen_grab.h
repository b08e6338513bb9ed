// Reading the pixels of the desktop as they are on screen.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "encode/image.h"
#include "util/app_error.h"

namespace glimmora::platform {

// Pixels as the scrolling capture keeps them: rows top-down and back to back, bytes blue,
// green, red, X with X always 255.
struct BgrxFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// The pointer's picture as the server shows it: its top-left pixel lies at (x, y) on the
// desktop; one 32-bit A,R,G,B value per pixel, colours premultiplied by alpha, rows top-down.
struct CursorPicture {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint32_t> argb;
};

// Lays the pointer over a frame whose top-left pixel lies at (frame_x, frame_y) on the desktop;
// only the part of the pointer inside the frame is drawn, and the frame stays opaque.
void blend_cursor(BgrxFrame& frame, std::int32_t frame_x, std::int32_t frame_y, const CursorPicture& cursor);

// A top-level window's place on the desktop.
struct WindowBox {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;
    // The rectangle is in physical desktop pixels and must lie wholly on the screen; a
    // rectangle that reaches outside is an error. Every pixel of the answer is opaque.
    // Safe to call from several threads at once.
    virtual Res<RgbaImage> grab(std::int32_t x, std::int32_t y, std::uint32_t width,
                                std::uint32_t height) = 0;

    // One region of the desktop for the scrolling capture, read over a connection and shared
    // segment kept for the calling thread. The region's size was checked by the caller. Fails
    // with "无法取得桌面画面" (no connection), "无法创建采集缓冲区" (no shared segment although
    // the server offers them), "无法分配采集图像" (no memory) or "采集失败：" and the server's
    // error text. This default reads through grab().
    virtual Res<BgrxFrame> grab_bgrx(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);

    // grab_bgrx() into the caller's frame, whose buffer is kept: a caller that grabs the same
    // size again and again allocates nothing after the first grab. With `cursor` the pointer is
    // laid over the pixels where it overlaps them; a pointer that cannot be read is left out.
    // Same errors as grab_bgrx(), after which the frame's contents are unspecified. This
    // default reads through grab_bgrx() and leaves the pointer out.
    virtual VoidRes grab_bgrx_into(BgrxFrame& frame, std::int32_t x, std::int32_t y, std::int32_t width,
                                   std::int32_t height, bool cursor);

    // Where a window is when the server would draw it (mapped, and its parents too); none when
    // it is not viewable or cannot be read.
    virtual std::optional<WindowBox> viewable_window_box(unsigned long window);
};

// Failure texts of the grabs, shown as they stand by the scrolling capture; the last is followed
// by the server's own words.
inline constexpr char kGrabNoDisplay[] = "无法取得桌面画面";
inline constexpr char kGrabNoMemory[] = "无法分配采集图像";
inline constexpr char kGrabFailed[] = "采集失败：";

// The grabber in force: the X11 one unless another was installed.
ScreenGrabber& screen_grabber();
void install_screen_grabber(std::shared_ptr<ScreenGrabber> grabber);
// Shared memory with the X server is used when the server offers it; `shared_memory` false
// reads every grab through the socket, as happens on servers that cannot share memory.
std::shared_ptr<ScreenGrabber> make_linux_screen_grabber(bool shared_memory = true);

inline Res<RgbaImage> grab_screen_rect(std::int32_t x, std::int32_t y, std::uint32_t width,
                                       std::uint32_t height) {
    return screen_grabber().grab(x, y, width, height);
}

}  // namespace glimmora::platform
