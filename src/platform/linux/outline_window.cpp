// shell.h first: Xlib defines a Status macro that would rewrite the shell's type.
#include "shell/shell.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>

#include "platform/linux/x11_owned.h"
#include "platform/outline_window.h"

namespace glimmora::platform {

namespace {

// Draws a coloured rectangular frame around a screen area as a borderless X window whose shape is
// cut down to thin strips. show_outline_window checks the geometry, opens a connection of its own,
// creates, titles and shapes the window, and maps it last. X reports errors late, so the
// connection is synchronised after creation and again after mapping, and either check can end in
// an error result. On success the returned object owns both window and connection and gives them
// up together in its destructor.
constexpr const char* kNoDisplay = "no se puede abrir la pantalla X";
constexpr const char* kNoShape = "el servidor X no admite ventanas con forma";
constexpr const char* kOutOfRange = "el contorno queda fuera del rango de coordenadas de X";
constexpr const char* kFailed = "no se ha podido mostrar el contorno: ";

// libXext sets up an extension's bookkeeping on first use without a lock; other threads (the
// scrolling capture's) may be doing the same for the shape extension.
bool query_shape(Display* dpy) {
    static std::mutex mu;
    std::lock_guard<std::mutex> g(mu);
    int event_base = 0, error_base = 0;
    return XShapeQueryExtension(dpy, &event_base, &error_base) == True;
}

unsigned long pixel_of(Visual* v, std::uint32_t rgb) {
    // Moves one 8-bit channel into the bits of its mask, scaling it by a shift. With a 16-bit
    // 5-6-5 visual, 0xff8000 gives red 0xff >> 3 = 31, placed as 0xf800, and green 0x80 >> 2 = 32,
    // placed as 0x400, so the pixel is 0xfc00. With 10 bits a channel the value is shifted left by
    // 2 instead.
    const auto place = [](unsigned long mask, std::uint32_t value) -> unsigned long {
        // For an empty mask countr_zero would give the full width of the type, and shifting by
        // that is undefined.
        if (!mask) return 0;
        const int shift = std::countr_zero(mask);
        const int bits = std::popcount(mask);
        const unsigned long scaled = bits >= 8 ? static_cast<unsigned long>(value) << (bits - 8)
                                               : static_cast<unsigned long>(value) >> (8 - bits);
        return (scaled << shift) & mask;
    };
    return place(v->red_mask, (rgb >> 16) & 0xffu) | place(v->green_mask, (rgb >> 8) & 0xffu) |
           place(v->blue_mask, rgb & 0xffu);
}

std::string error_text(Display* dpy, int code) {
    char text[256] = {};
    XGetErrorText(dpy, code, text, sizeof text);
    return std::string(kFailed) + text;
}

class X11OutlineWindow final : public OutlineWindow {
public:
    X11OutlineWindow(Display* dpy, Window window) : dpy_(dpy), window_(window) {}

    ~X11OutlineWindow() override {
        XDestroyWindow(dpy_, window_);
        x11::close_owned_display(dpy_);
    }

    // A copy would destroy the same window and close the same connection twice.
    X11OutlineWindow(const X11OutlineWindow&) = delete;
    X11OutlineWindow& operator=(const X11OutlineWindow&) = delete;

    void raise() override {
        XRaiseWindow(dpy_, window_);
        // Nothing reads this connection's errors later, so they are taken here.
        x11::sync_and_take_error(dpy_);
    }

    unsigned long window_id() const override { return window_; }

private:
    Display* dpy_;
    Window window_;
};

}  // namespace

Res<std::unique_ptr<OutlineWindow>> show_outline_window(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                        std::uint32_t height, std::uint32_t thickness,
                                                        std::uint32_t rgb, const std::string& title) {
    // The protocol carries positions in 16 signed bits and sizes in 16 unsigned bits.
    const std::int64_t t = thickness;
    // x, y, width and height describe the area inside the frame, which grows outwards by t on each
    // side. An area of 200x80 at 100,50 with thickness 3 becomes a 206x86 window at 97,47. In 64
    // bits none of these sums can overflow before the range check.
    const std::int64_t left = static_cast<std::int64_t>(x) - t, top = static_cast<std::int64_t>(y) - t;
    const std::int64_t outer_w = static_cast<std::int64_t>(width) + 2 * t;
    const std::int64_t outer_h = static_cast<std::int64_t>(height) + 2 * t;
    if (thickness == 0 || left < std::numeric_limits<std::int16_t>::min() ||
        top < std::numeric_limits<std::int16_t>::min() || left > std::numeric_limits<std::int16_t>::max() ||
        top > std::numeric_limits<std::int16_t>::max() || outer_w > std::numeric_limits<std::uint16_t>::max() ||
        outer_h > std::numeric_limits<std::uint16_t>::max())
        return AppError::msg(kOutOfRange);

    Display* dpy = x11::open_owned_display();
    if (!dpy) return AppError::msg(kNoDisplay);
    if (!query_shape(dpy)) {
        x11::close_owned_display(dpy);
        return AppError::msg(kNoShape);
    }
    const int screen = DefaultScreen(dpy);
    // Leftover errors are taken now, so the check after XCreateWindow sees only its own.
    x11::sync_and_take_error(dpy);

    XSetWindowAttributes a{};
    a.override_redirect = True;
    // The server fills the window with this colour whenever it is uncovered.
    a.background_pixel = pixel_of(DefaultVisual(dpy, screen), rgb);
    a.border_pixel = 0;
    const Window window = XCreateWindow(dpy, RootWindow(dpy, screen), static_cast<int>(left), static_cast<int>(top),
                                        static_cast<unsigned>(outer_w), static_cast<unsigned>(outer_h), 0,
                                        CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect | CWBackPixel | CWBorderPixel, &a);
    if (const int err = x11::sync_and_take_error(dpy); err != 0 || window == None) {
        const std::string text = error_text(dpy, err != 0 ? err : BadAlloc);
        x11::close_owned_display(dpy);
        return AppError::msg(text);
    }
    // From here on the object owns the connection, so a later return needs no explicit close.
    auto outline = std::make_unique<X11OutlineWindow>(dpy, window);

    const auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
    const int n = static_cast<int>(title.size());
    XChangeProperty(dpy, window, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                    PropModeReplace, bytes, n);
    XStoreName(dpy, window, title.c_str());

    // Only the ring exists: what lies inside shows through unchanged.
    const auto ow = static_cast<unsigned short>(outer_w);
    const auto th = static_cast<unsigned short>(thickness);
    // Fits a short: the check on outer_w limits 2 * t to 65535, so t is at most 32767.
    const auto sx = static_cast<short>(thickness);
    // The top and bottom strips span the whole width and the sides fill the height between them.
    // For the 206x86 window with thickness 3 that is 206x3 at 0,0 and 0,83, then 3x80 at 0,3 and
    // 203,3.
    XRectangle ring[4] = {
        {0, 0, ow, th},
        {0, static_cast<short>(outer_h - t), ow, th},
        {0, sx, th, static_cast<unsigned short>(height)},
        {static_cast<short>(outer_w - t), sx, th, static_cast<unsigned short>(height)},
    };
    const int ring_count = height == 0 ? 2 : 4;
    XShapeCombineRectangles(dpy, window, ShapeBounding, 0, 0, ring, ring_count, ShapeSet, Unsorted);
    // No input region: clicks reach whatever is below.
    XShapeCombineRectangles(dpy, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    // Mapped only after both shapes are set, so the window does not flash up as a solid block.
    XMapRaised(dpy, window);
    if (const int err = x11::sync_and_take_error(dpy); err != 0) return AppError::msg(error_text(dpy, err));
    return std::unique_ptr<OutlineWindow>(std::move(outline));
}

}  // namespace glimmora::platform
