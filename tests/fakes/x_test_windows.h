// Windows of known pixels for tests that read the X screen back. Include after shell/shell.h:
// Xlib defines a Status macro.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace glimmora::fakes {

// Override-redirect, so that a window manager, if any, leaves the geometry alone; kept in
// `made` for the caller to destroy. A mapped top-level window is waited for until it is
// exposed: painting before that may be lost.
inline Window make_override_window(Display* dpy, Window parent, int x, int y, int w, int h, int border, bool map,
                                   std::vector<Window>& made) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = ExposureMask;
    Window win = XCreateWindow(dpy, parent, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                               static_cast<unsigned>(border), CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWEventMask, &a);
    made.push_back(win);
    if (map) {
        XMapWindow(dpy, win);
        XSync(dpy, False);
        if (parent == DefaultRootWindow(dpy)) {
            XEvent ev;
            XWindowEvent(dpy, win, ExposureMask, &ev);
        }
    }
    return win;
}

// Fills the window's top-left w × h with `pixel(x, y)`, in the default visual's pixel values.
inline void put_pixels(Display* dpy, Window win, int w, int h, const std::function<unsigned long(int, int)>& pixel) {
    const int screen = DefaultScreen(dpy);
    XImage* img = XCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(DefaultDepth(dpy, screen)),
                               ZPixmap, 0, static_cast<char*>(std::malloc(static_cast<std::size_t>(w) * h * 4)),
                               static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) XPutPixel(img, x, y, pixel(x, y));
    GC gc = XCreateGC(dpy, win, 0, nullptr);
    XPutImage(dpy, win, gc, img, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFreeGC(dpy, gc);
    XDestroyImage(img);
}

}  // namespace glimmora::fakes
