// shell.h first: Xlib defines a Status macro that would rewrite the shell's type.
#include "shell/shell.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <mutex>
#include <vector>

#include "platform/linux/x11_owned.h"
#include "platform/work_area.h"

namespace glimmora::platform {

namespace {

// Cardinals of a root window property; none when it is missing or not 32-bit cardinals.
std::optional<std::vector<unsigned long>> root_cardinals(Display* dpy, const char* name) {
    const Atom atom = XInternAtom(dpy, name, True);
    if (atom == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Four cardinals per desktop; no desktop pager offers anywhere near this many desktops.
    const int rc = XGetWindowProperty(dpy, DefaultRootWindow(dpy), atom, 0, 4096, False, XA_CARDINAL, &type,
                                      &format, &count, &after, &data);
    std::optional<std::vector<unsigned long>> out;
    if (rc == Success && type == XA_CARDINAL && format == 32 && data) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        out.emplace(items, items + count);
    }
    if (data) XFree(data);
    return out;
}

// One connection of our own, kept open: the GDK display belongs to the main thread, and the
// work area is asked for on every popup placement.
struct Connection {
    std::mutex mu;
    Display* dpy = nullptr;
};

Connection& connection() {
    // Leaked on purpose: a placement on a late thread may outlive static destruction.
    static auto* c = new Connection;
    return *c;
}

}  // namespace

std::optional<ScreenRect> desktop_work_area() {
    auto& c = connection();
    std::lock_guard<std::mutex> g(c.mu);
    if (!c.dpy) c.dpy = x11::open_owned_display();
    if (!c.dpy) return std::nullopt;
    (void)x11::sync_and_take_error(c.dpy);

    auto areas = root_cardinals(c.dpy, "_NET_WORKAREA");
    if (!areas) return std::nullopt;
    // A window manager without desktops may publish the one work area without a current desktop.
    std::size_t desktop = 0;
    if (auto current = root_cardinals(c.dpy, "_NET_CURRENT_DESKTOP"); current && !current->empty())
        desktop = static_cast<std::size_t>((*current)[0] & 0xffffffffUL);
    if (x11::sync_and_take_error(c.dpy) != 0) return std::nullopt;
    if (desktop >= areas->size() / 4) return std::nullopt;
    const unsigned long* a = areas->data() + desktop * 4;
    // Each item carries 32 bits; the origin may lie left of or above the screen's origin.
    return ScreenRect{static_cast<std::int32_t>(static_cast<std::uint32_t>(a[0] & 0xffffffffUL)),
                      static_cast<std::int32_t>(static_cast<std::uint32_t>(a[1] & 0xffffffffUL)),
                      static_cast<std::uint32_t>(a[2] & 0xffffffffUL), static_cast<std::uint32_t>(a[3] & 0xffffffffUL)};
}

}  // namespace glimmora::platform
