// Presses a hot key through XTest and reports, for each watched point, how long until its
// colour first changed and what it became: trigger to first changed pixel, as a user sees it.
// A window can show stale content for a moment before its new frame, so each point is watched
// for SETTLE_MS more after its first change, and the time of its last change is reported too:
// that is when the point showed what it finally shows. Runs until every point has settled or
// the time is up (a point that never changed prints -1).
//   first_pixel POINTER_X POINTER_Y TIMEOUT_MS X1 Y1 [X2 Y2 ...]
// prints "first_ms first_colour last_ms last_colour" per point, one line each, in the order
// given. SETTLE_MS comes from the environment (300 by default); HOTKEY names the key to press,
// modifiers first ("ctrl+shift+2", the program's default, unless set), so that a second program
// with a key of its own can be timed by the same eye.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

unsigned long pixel_at(Display* d, int x, int y) {
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return ~0ul;
    const unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return p;
}

// The keys of a combo such as "ctrl+shift+3", in the order they are pressed; empty when a name
// is unknown to the server, so that a typo is not timed as a key that did nothing.
std::vector<KeyCode> keys_of(Display* d, const std::string& combo) {
    std::vector<KeyCode> keys;
    std::istringstream in(combo);
    for (std::string name; std::getline(in, name, '+');) {
        KeySym sym = NoSymbol;
        if (name == "ctrl") sym = XK_Control_L;
        else if (name == "shift") sym = XK_Shift_L;
        else if (name == "alt") sym = XK_Alt_L;
        else if (name == "super") sym = XK_Super_L;
        else sym = XStringToKeysym(name.c_str());
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
        if (code == 0) return {};
        keys.push_back(code);
    }
    return keys;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6 || (argc - 4) % 2 != 0) {
        std::fprintf(stderr, "usage: first_pixel POINTER_X POINTER_Y TIMEOUT_MS X1 Y1 [X2 Y2 ...]\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "first_pixel: no display\n");
        return 1;
    }
    const char* hotkey_text = std::getenv("HOTKEY");
    const std::string hotkey = hotkey_text && *hotkey_text ? hotkey_text : "ctrl+shift+2";
    const std::vector<KeyCode> keys = keys_of(d, hotkey);
    if (keys.empty()) {
        std::fprintf(stderr, "first_pixel: unknown key in %s\n", hotkey.c_str());
        return 2;
    }
    const int timeout_ms = std::atoi(argv[3]);
    struct Point {
        int x, y;
        unsigned long before;
        double ms = -1;
        unsigned long after = 0;
        double last_ms = -1;
        unsigned long last = 0;
    };
    const char* settle_text = std::getenv("SETTLE_MS");
    const double settle_ms = settle_text ? std::atof(settle_text) : 300.0;
    std::vector<Point> points;
    for (int i = 4; i + 1 < argc; i += 2) points.push_back({std::atoi(argv[i]), std::atoi(argv[i + 1]), 0});

    XTestFakeMotionEvent(d, -1, std::atoi(argv[1]), std::atoi(argv[2]), CurrentTime);
    XSync(d, False);
    for (auto& p : points) p.before = pixel_at(d, p.x, p.y);

    // The clock starts before the key leaves, and a change is timed when its read has come
    // back: this eye may lose the processor to the program it watches, and a change that
    // happened meanwhile must not be timed from before the wait.
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    for (KeyCode k : keys) XTestFakeKeyEvent(d, k, True, CurrentTime);
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) XTestFakeKeyEvent(d, *k, False, CurrentTime);
    XSync(d, False);

    for (;;) {
        if (elapsed() > timeout_ms) break;
        bool settled = true;
        for (auto& p : points) {
            if (p.ms >= 0 && elapsed() > p.ms + settle_ms) continue;
            settled = false;
            const unsigned long now = pixel_at(d, p.x, p.y);
            const double ms = elapsed();
            if (p.ms < 0) {
                if (now == p.before) continue;
                p.ms = p.last_ms = ms;
                p.after = p.last = now;
            } else if (now != p.last) {
                p.last_ms = ms;
                p.last = now;
            }
        }
        if (settled) break;
    }
    for (const auto& p : points) std::printf("%.1f %06lx %.1f %06lx\n", p.ms, p.after, p.last_ms, p.last);
    XCloseDisplay(d);
    return 0;
}
