// Test fixture for the end-to-end capture tests. `paint_screens paint` covers the desktop with
// override-redirect windows showing a known picture and keeps them until killed (`paint_screens
// show FILE.png` shows that picture instead, white where it does not reach);
// `paint_screens check FILE.png X Y` checks that a PNG holds exactly the picture's pixels of the
// desktop rectangle starting at (X, Y); `paint_screens close WINDOW` asks the window manager to
// close a window, as its close button or Alt+F4 would; `paint_screens shot FILE.ppm` writes the
// whole screen as a binary PPM, several times faster than ImageMagick's `import`, for tests that
// must catch a state that lasts a few hundred milliseconds.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The colour every desktop pixel must have: unique enough that a shifted or scaled capture
// cannot match by accident.
void expected(int x, int y, unsigned char* rgb) {
    rgb[0] = static_cast<unsigned char>(x & 255);
    rgb[1] = static_cast<unsigned char>(y & 255);
    rgb[2] = static_cast<unsigned char>(((x >> 8) * 37 + (y >> 8) * 101) & 255);
}

volatile std::sig_atomic_t g_stop = 0;

// The picture of a PNG file as 0xRRGGBB rows of w x h, white beyond its edges; empty on failure.
std::vector<std::uint32_t> picture_of(const char* file, int w, int h) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, file)) return {};
    img.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> px(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return {};
    std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h, 0xffffff);
    for (int y = 0; y < h && y < static_cast<int>(img.height); ++y)
        for (int x = 0; x < w && x < static_cast<int>(img.width); ++x) {
            const unsigned char* p = &px[(static_cast<std::size_t>(y) * img.width + x) * 3];
            out[static_cast<std::size_t>(y) * w + x] = (p[0] << 16) | (p[1] << 8) | p[2];
        }
    return out;
}

int paint(const char* file = nullptr) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 2;
    const int screen = DefaultScreen(dpy);
    const int w = DisplayWidth(dpy, screen), h = DisplayHeight(dpy, screen);
    Visual* visual = DefaultVisual(dpy, screen);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = 0;
    Window win = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, w, h, 0, CopyFromParent, InputOutput, visual,
                               CWOverrideRedirect | CWBackPixel, &attrs);
    // Keep the fixture below everything the program shows.
    XLowerWindow(dpy, win);
    std::vector<std::uint32_t> data(static_cast<std::size_t>(w) * h);
    if (file) {
        data = picture_of(file, w, h);
        if (data.empty()) return 2;
    } else {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned char c[3];
                expected(x, y, c);
                data[static_cast<std::size_t>(y) * w + x] = (c[0] << 16) | (c[1] << 8) | c[2];
            }
    }
    XImage* img = XCreateImage(dpy, visual, DefaultDepth(dpy, screen), ZPixmap, 0,
                               reinterpret_cast<char*>(data.data()), w, h, 32, 0);
    Pixmap pm = XCreatePixmap(dpy, win, w, h, DefaultDepth(dpy, screen));
    GC gc = XCreateGC(dpy, pm, 0, nullptr);
    XPutImage(dpy, pm, gc, img, 0, 0, 0, 0, w, h);
    XSetWindowBackgroundPixmap(dpy, win, pm);
    XMapWindow(dpy, win);
    XLowerWindow(dpy, win);
    XSync(dpy, False);
    std::printf("ready\n");
    std::fflush(stdout);
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    while (!g_stop) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
        }
        struct timespec ts{0, 50 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    img->data = nullptr;  // owned by the vector
    XDestroyImage(img);
    XCloseDisplay(dpy);
    return 0;
}

int check(const char* file, int ox, int oy, int want_w, int want_h) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, file)) {
        std::fprintf(stderr, "not a PNG: %s\n", img.message);
        return 1;
    }
    img.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> px(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return 1;
    if (static_cast<int>(img.width) != want_w || static_cast<int>(img.height) != want_h) {
        std::fprintf(stderr, "size %ux%u, expected %dx%d\n", img.width, img.height, want_w, want_h);
        return 1;
    }
    for (unsigned y = 0; y < img.height; ++y)
        for (unsigned x = 0; x < img.width; ++x) {
            unsigned char e[3];
            expected(ox + static_cast<int>(x), oy + static_cast<int>(y), e);
            const unsigned char* p = &px[(static_cast<std::size_t>(y) * img.width + x) * 4];
            if (p[0] != e[0] || p[1] != e[1] || p[2] != e[2] || p[3] != 255) {
                std::fprintf(stderr, "pixel (%u,%u) is %d,%d,%d,%d, expected %d,%d,%d,255\n", x, y, p[0], p[1], p[2],
                             p[3], e[0], e[1], e[2]);
                return 1;
            }
        }
    return 0;
}

// The window manager answers this message by sending the window WM_DELETE_WINDOW.
int close_window(const char* id_text) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = static_cast<Window>(std::strtoul(id_text, nullptr, 0));
    ev.xclient.message_type = XInternAtom(dpy, "_NET_CLOSE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = 2;  // a pager or similar tool asks
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return 0;
}

int shot(const char* file) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    const Window root = DefaultRootWindow(dpy);
    XWindowAttributes a;
    XGetWindowAttributes(dpy, root, &a);
    XImage* img = XGetImage(dpy, root, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                            ZPixmap);
    if (!img) {
        XCloseDisplay(dpy);
        return 1;
    }
    std::vector<unsigned char> rgb(static_cast<std::size_t>(a.width) * a.height * 3);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            // The usual 24-bit visual's words are read directly: XGetPixel would double the time.
            const unsigned long p =
                img->bits_per_pixel == 32 && img->byte_order == LSBFirst
                    ? *reinterpret_cast<const std::uint32_t*>(img->data + y * img->bytes_per_line + x * 4)
                    : XGetPixel(img, x, y);
            unsigned char* out = &rgb[(static_cast<std::size_t>(y) * a.width + x) * 3];
            out[0] = static_cast<unsigned char>((p >> 16) & 255);
            out[1] = static_cast<unsigned char>((p >> 8) & 255);
            out[2] = static_cast<unsigned char>(p & 255);
        }
    XDestroyImage(img);
    XCloseDisplay(dpy);
    FILE* f = std::fopen(file, "wb");
    if (!f) return 1;
    std::fprintf(f, "P6\n%d %d\n255\n", a.width, a.height);
    const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    return std::fclose(f) == 0 && ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "paint") == 0) return paint();
    if (argc >= 3 && std::strcmp(argv[1], "show") == 0) return paint(argv[2]);
    if (argc >= 7 && std::strcmp(argv[1], "check") == 0)
        return check(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
    if (argc >= 3 && std::strcmp(argv[1], "close") == 0) return close_window(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "shot") == 0) return shot(argv[2]);
    std::fprintf(stderr, "usage: %s paint | show FILE | check FILE X Y W H | close WINDOW | shot FILE\n", argv[0]);
    return 2;
}
