#include "platform/linux/x11_owned.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace glimmora::platform::x11 {

namespace {

struct Owned {
    Display* dpy;
    int first_error;
};

// Leaked on purpose: grabs on detached threads may outlive static destruction.
struct Registry {
    std::mutex mu;
    std::vector<Owned> displays;
    XErrorHandler previous = nullptr;
};

Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

int on_x_error(Display* dpy, XErrorEvent* ev) {
    auto& r = registry();
    XErrorHandler previous;
    {
        std::lock_guard<std::mutex> g(r.mu);
        for (auto& o : r.displays) {
            if (o.dpy != dpy) continue;
            if (o.first_error == 0) o.first_error = ev->error_code;
            return 0;
        }
        previous = r.previous;
    }
    return previous ? previous(dpy, ev) : 0;
}

}  // namespace

// Installed once and left in place. GDK swaps in its own handler only while one of its traps
// is open and puts back the one it found, so this stays in force around them.
void install_error_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        XErrorHandler prev = XSetErrorHandler(on_x_error);
        std::lock_guard<std::mutex> g(registry().mu);
        registry().previous = prev;
    });
}

Display* open_owned_display() {
    install_error_handler();
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return nullptr;
    std::lock_guard<std::mutex> g(registry().mu);
    registry().displays.push_back({dpy, 0});
    return dpy;
}

void close_owned_display(Display* dpy) {
    if (!dpy) return;
    // Closing flushes pending requests, whose errors must still find the registration.
    XSync(dpy, False);
    {
        auto& r = registry();
        std::lock_guard<std::mutex> g(r.mu);
        r.displays.erase(std::remove_if(r.displays.begin(), r.displays.end(),
                                        [dpy](const Owned& o) { return o.dpy == dpy; }),
                         r.displays.end());
    }
    XCloseDisplay(dpy);
}

int sync_and_take_error(Display* dpy) {
    XSync(dpy, False);
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.mu);
    for (auto& o : r.displays) {
        if (o.dpy != dpy) continue;
        int e = o.first_error;
        o.first_error = 0;
        return e;
    }
    return 0;
}

}  // namespace glimmora::platform::x11
