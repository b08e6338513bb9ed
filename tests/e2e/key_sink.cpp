// Test fixture standing in for the program the user was typing in: a managed window that asks
// the window manager for the focus and writes every key it receives to standard output, one
// key name per line ("ready" once it holds the focus). The end-to-end tests read the file to
// check that keys meant for the capture never reach it, and that keys reach it again afterwards.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

volatile std::sig_atomic_t g_stop = 0;

}  // namespace

int main(int argc, char** argv) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 2;
    const int screen = DefaultScreen(dpy);
    // Where it sits matters little; a corner keeps it clear of the tests' selections.
    const int x = argc >= 3 ? std::atoi(argv[1]) : 1500, y = argc >= 3 ? std::atoi(argv[2]) : 700;
    Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), x, y, 360, 240, 0, BlackPixel(dpy, screen),
                                     WhitePixel(dpy, screen));
    XStoreName(dpy, win, "key-sink");
    XSizeHints hints{};
    hints.flags = USPosition | PPosition;
    hints.x = x;
    hints.y = y;
    XSetWMNormalHints(dpy, win, &hints);
    XWMHints wm{};
    wm.flags = InputHint;
    wm.input = True;
    XSetWMHints(dpy, win, &wm);
    XSelectInput(dpy, win, KeyPressMask | FocusChangeMask | StructureNotifyMask);
    XMapRaised(dpy, win);
    XFlush(dpy);

    std::signal(SIGTERM, [](int) { g_stop = 1; });
    bool announced = false;
    while (!g_stop) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MapNotify) {
                // Window managers give a new window the focus; without one, take it.
                XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
            } else if (ev.type == FocusIn && !announced) {
                announced = true;
                std::printf("ready\n");
            } else if (ev.type == KeyPress) {
                char buf[32];
                KeySym sym = NoSymbol;
                XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
                const char* name = XKeysymToString(sym);
                std::printf("%s\n", name ? name : "?");
            }
            std::fflush(stdout);
        }
        struct timespec ts{0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    XCloseDisplay(dpy);
    return 0;
}
