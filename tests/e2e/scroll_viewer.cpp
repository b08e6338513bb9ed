// Test fixture for the scrolling capture: a managed window titled "scroll-viewer" whose viewport
// shows part of a tall picture of seeded noise and scrolls it with the mouse wheel, as a long
// document in a reader would. The picture is drawn in 4 × 4 blocks of one colour with 8 bits a
// channel, so it reaches the screen and comes back from a grab unchanged.
//
//   scroll_viewer [--at X Y] [--viewport W H] [--picture W H] [--seed N] [--png FILE] [--auto PX MS]
//     shows picture rows [offset, offset + viewport height) and columns [0, viewport width).
//     Wheel down (button 5) moves 40 rows further, wheel up (button 4) 40 back, clamped to the
//     picture. Standard output, flushed line by line: "ready <window id>" once the window is
//     mapped and drawn, "offset N" after every wheel notch once the new rows are on screen,
//     "click B X Y" for a press of button 1 to 3 (to tell that a click reached it). --png writes
//     the whole picture before the window opens. --auto scrolls PX rows every MS milliseconds by
//     itself, back to the top after the end, and prints no offsets.
//   scroll_viewer check CLIP.png PICTURE.png TOP W H
//     exits 0 when CLIP is W × H, opaque, and equal to the rows [TOP, TOP + H) and columns
//     [0, W) of PICTURE; otherwise says where it differs and exits 1.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int kBlock = 4;
constexpr int kNotch = 40;

volatile std::sig_atomic_t g_stop = 0;

struct Options {
    int x = 200, y = 120;
    int view_w = 600, view_h = 500;
    int pic_w = 600, pic_h = 4000;
    std::uint32_t seed = 12;
    std::string png;
    int auto_px = 0, auto_ms = 0;
};

// The picture as 0xRRGGBB values, row by row. Each 4 × 4 block takes the next xorshift32 value.
std::vector<std::uint32_t> make_picture(int w, int h, std::uint32_t seed) {
    std::uint32_t s = seed ? seed : 0x9e3779b9u;  // xorshift never leaves 0
    auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    const int bw = (w + kBlock - 1) / kBlock, bh = (h + kBlock - 1) / kBlock;
    std::vector<std::uint32_t> blocks(static_cast<std::size_t>(bw) * bh);
    for (auto& b : blocks) b = next() & 0xffffffu;
    std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<std::size_t>(y) * w + x] = blocks[static_cast<std::size_t>(y / kBlock) * bw + x / kBlock];
    return px;
}

bool write_png(const std::string& path, const std::vector<std::uint32_t>& px, int w, int h) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < px.size(); ++i) {
        rgb[i * 3] = static_cast<unsigned char>(px[i] >> 16);
        rgb[i * 3 + 1] = static_cast<unsigned char>(px[i] >> 8);
        rgb[i * 3 + 2] = static_cast<unsigned char>(px[i]);
    }
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(w);
    img.height = static_cast<png_uint_32>(h);
    img.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&img, path.c_str(), 0, rgb.data(), 0, nullptr)) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), img.message);
        return false;
    }
    return true;
}

struct Rgba {
    std::vector<unsigned char> px;
    int w = 0, h = 0;
};

bool read_png(const char* path, Rgba& out) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path)) {
        std::fprintf(stderr, "not a PNG: %s: %s\n", path, img.message);
        return false;
    }
    img.format = PNG_FORMAT_RGBA;
    out.px.assign(PNG_IMAGE_SIZE(img), 0);
    if (!png_image_finish_read(&img, nullptr, out.px.data(), 0, nullptr)) {
        std::fprintf(stderr, "cannot read %s: %s\n", path, img.message);
        return false;
    }
    out.w = static_cast<int>(img.width);
    out.h = static_cast<int>(img.height);
    return true;
}

bool row_equal(const Rgba& clip, int clip_row, const Rgba& pic, int pic_row, int w) {
    return std::memcmp(&clip.px[static_cast<std::size_t>(clip_row) * clip.w * 4],
                       &pic.px[static_cast<std::size_t>(pic_row) * pic.w * 4], static_cast<std::size_t>(w) * 4) == 0;
}

int check(const char* clip_path, const char* pic_path, int top, int want_w, int want_h) {
    Rgba clip, pic;
    if (!read_png(clip_path, clip) || !read_png(pic_path, pic)) return 1;
    if (clip.w != want_w || clip.h != want_h) {
        std::fprintf(stderr, "the image is %dx%d, expected %dx%d\n", clip.w, clip.h, want_w, want_h);
        return 1;
    }
    if (top < 0 || want_w > pic.w || top + want_h > pic.h) {
        std::fprintf(stderr, "rows %d..%d of a %dx%d picture do not exist\n", top, top + want_h, pic.w, pic.h);
        return 1;
    }
    for (int y = 0; y < clip.h; ++y)
        for (int x = 0; x < clip.w; ++x) {
            const unsigned char* c = &clip.px[(static_cast<std::size_t>(y) * clip.w + x) * 4];
            const unsigned char* p = &pic.px[(static_cast<std::size_t>(top + y) * pic.w + x) * 4];
            if (c[3] == 255 && std::memcmp(c, p, 3) == 0) continue;
            std::fprintf(stderr, "pixel (%d,%d) is %d,%d,%d,%d, expected %d,%d,%d,255", x, y, c[0], c[1], c[2], c[3],
                         p[0], p[1], p[2]);
            // Which picture row the image row holds tells a wrong shift from damaged pixels.
            int found = -1;
            for (int r = 0; r < pic.h && found < 0; ++r)
                if (row_equal(clip, y, pic, r, clip.w)) found = r;
            if (found >= 0)
                std::fprintf(stderr, "; that row is picture row %d, expected %d\n", found, top + y);
            else
                std::fprintf(stderr, "; that row is no row of the picture\n");
            return 1;
        }
    return 0;
}

bool parse_int(const char* s, int lo, int hi, int& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    if (errno || end == s || *end || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

bool parse_options(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const int left = argc - i - 1;
        int seed = 0;
        if (a == "--at" && left >= 2) {
            if (!parse_int(argv[i + 1], -10000, 10000, o.x) || !parse_int(argv[i + 2], -10000, 10000, o.y)) return false;
            i += 2;
        } else if (a == "--viewport" && left >= 2) {
            if (!parse_int(argv[i + 1], 1, 8192, o.view_w) || !parse_int(argv[i + 2], 1, 8192, o.view_h)) return false;
            i += 2;
        } else if (a == "--picture" && left >= 2) {
            // A pixmap side cannot pass 32767.
            if (!parse_int(argv[i + 1], 1, 8192, o.pic_w) || !parse_int(argv[i + 2], 1, 32767, o.pic_h)) return false;
            i += 2;
        } else if (a == "--seed" && left >= 1) {
            if (!parse_int(argv[i + 1], 0, 2147483647, seed)) return false;
            o.seed = static_cast<std::uint32_t>(seed);
            i += 1;
        } else if (a == "--png" && left >= 1) {
            o.png = argv[++i];
        } else if (a == "--auto" && left >= 2) {
            if (!parse_int(argv[i + 1], 1, 32767, o.auto_px) || !parse_int(argv[i + 2], 1, 60000, o.auto_ms)) return false;
            i += 2;
        } else {
            return false;
        }
    }
    if (o.view_w > o.pic_w || o.view_h > o.pic_h) {
        std::fprintf(stderr, "the viewport must not be larger than the picture\n");
        return false;
    }
    return true;
}

long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int view(const Options& o) {
    const std::vector<std::uint32_t> picture = make_picture(o.pic_w, o.pic_h, o.seed);
    if (!o.png.empty() && !write_png(o.png, picture, o.pic_w, o.pic_h)) return 2;

    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    const int screen = DefaultScreen(dpy);
    Visual* visual = DefaultVisual(dpy, screen);
    // The picture's values are written as pixels directly; another layout would change colours.
    if (visual->c_class != TrueColor || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 ||
        visual->blue_mask != 0xff || DefaultDepth(dpy, screen) < 24) {
        std::fprintf(stderr, "needs a 24-bit TrueColor default visual\n");
        return 2;
    }
    const int depth = DefaultDepth(dpy, screen);

    XSetWindowAttributes attrs{};
    attrs.background_pixmap = None;  // every pixel is drawn from the picture; no flash of a background
    attrs.event_mask = ExposureMask | ButtonPressMask | StructureNotifyMask;
    Window win = XCreateWindow(dpy, RootWindow(dpy, screen), o.x, o.y, static_cast<unsigned>(o.view_w),
                               static_cast<unsigned>(o.view_h), 0, depth, InputOutput, visual,
                               CWBackPixmap | CWEventMask, &attrs);
    XStoreName(dpy, win, "scroll-viewer");
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const char title[] = "scroll-viewer";
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), static_cast<int>(sizeof title - 1));
    // A fixed size at the asked place, so the viewport is where the test selects it.
    XSizeHints hints{};
    hints.flags = USPosition | PPosition | PMinSize | PMaxSize;
    hints.x = o.x;
    hints.y = o.y;
    hints.min_width = hints.max_width = o.view_w;
    hints.min_height = hints.max_height = o.view_h;
    XSetWMNormalHints(dpy, win, &hints);
    Atom wm_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(dpy, win, &wm_delete, 1);

    // The whole picture lives in the server; a scroll is then one copy request, which the server
    // carries out at once, so a grab never sees half of an old position and half of a new one.
    Pixmap pm = XCreatePixmap(dpy, win, static_cast<unsigned>(o.pic_w), static_cast<unsigned>(o.pic_h),
                              static_cast<unsigned>(depth));
    GC gc = XCreateGC(dpy, pm, 0, nullptr);
    XSetGraphicsExposures(dpy, gc, False);
    constexpr int kStripe = 256;
    for (int y0 = 0; y0 < o.pic_h; y0 += kStripe) {
        const int rows = std::min(kStripe, o.pic_h - y0);
        auto* data = const_cast<char*>(reinterpret_cast<const char*>(&picture[static_cast<std::size_t>(y0) * o.pic_w]));
        XImage* img = XCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, 0, data,
                                   static_cast<unsigned>(o.pic_w), static_cast<unsigned>(rows), 32, 0);
        const std::uint16_t probe = 1;
        img->byte_order = *reinterpret_cast<const unsigned char*>(&probe) ? LSBFirst : MSBFirst;
        XPutImage(dpy, pm, gc, img, 0, 0, 0, y0, static_cast<unsigned>(o.pic_w), static_cast<unsigned>(rows));
        img->data = nullptr;  // owned by the vector
        XDestroyImage(img);
    }
    XMapRaised(dpy, win);
    XFlush(dpy);

    const int max_offset = o.pic_h - o.view_h;
    int offset = 0;
    auto draw = [&](int x, int y, int w, int h) {
        XCopyArea(dpy, pm, win, gc, x, offset + y, static_cast<unsigned>(w), static_cast<unsigned>(h), x, y);
    };
    auto say = [](const char* fmt, auto... args) {
        std::printf(fmt, args...);
        std::fflush(stdout);
    };

    struct sigaction sa{};
    sa.sa_handler = [](int) { g_stop = 1; };
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    bool mapped = false, announced = false;
    long long next_auto = now_ms() + o.auto_ms;
    while (!g_stop) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MapNotify && ev.xmap.window == win) {
                mapped = true;
            } else if (ev.type == Expose) {
                draw(ev.xexpose.x, ev.xexpose.y, ev.xexpose.width, ev.xexpose.height);
            } else if (ev.type == ButtonPress) {
                const unsigned b = ev.xbutton.button;
                if (b == Button4 || b == Button5) {
                    offset = std::clamp(offset + (b == Button5 ? kNotch : -kNotch), 0, max_offset);
                    draw(0, 0, o.view_w, o.view_h);
                    // Only once the server has drawn it is the new position on screen.
                    XSync(dpy, False);
                    if (o.auto_px == 0) say("offset %d\n", offset);
                } else if (b >= Button1 && b <= Button3) {
                    say("click %u %d %d\n", b, ev.xbutton.x, ev.xbutton.y);
                }
            } else if (ev.type == ClientMessage && static_cast<Atom>(ev.xclient.data.l[0]) == wm_delete) {
                g_stop = 1;
            }
        }
        if (mapped && !announced) {
            draw(0, 0, o.view_w, o.view_h);
            XSync(dpy, False);
            announced = true;
            say("ready %lu\n", static_cast<unsigned long>(win));
        }
        int timeout = 200;
        if (o.auto_px > 0 && announced) {
            const long long now = now_ms();
            if (now >= next_auto) {
                offset = offset + o.auto_px > max_offset ? 0 : offset + o.auto_px;
                draw(0, 0, o.view_w, o.view_h);
                XFlush(dpy);
                next_auto += o.auto_ms;
                if (next_auto < now) next_auto = now + o.auto_ms;  // fell behind: do not race to catch up
            }
            timeout = static_cast<int>(std::clamp(next_auto - now_ms(), 0LL, 200LL));
        }
        if (XPending(dpy)) continue;
        pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
        poll(&pfd, 1, timeout);
    }
    XFreeGC(dpy, gc);
    XFreePixmap(dpy, pm);
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "check") == 0) {
        int top = 0, w = 0, h = 0;
        if (argc == 7 && parse_int(argv[4], 0, 32767, top) && parse_int(argv[5], 1, 8192, w) &&
            parse_int(argv[6], 1, 1000000, h))
            return check(argv[2], argv[3], top, w, h);
    } else {
        Options o;
        if (parse_options(argc, argv, o)) return view(o);
    }
    std::fprintf(stderr,
                 "usage: %s [--at X Y] [--viewport W H] [--picture W H] [--seed N] [--png FILE] [--auto PX MS]\n"
                 "       %s check CLIP.png PICTURE.png TOP W H\n",
                 argv[0], argv[0]);
    return 2;
}
