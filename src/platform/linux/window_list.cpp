// shell.h first: Xlib defines a Status macro that would rewrite the shell's type.
#include "shell/shell.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/installed.h"
#include "platform/linux/x11_owned.h"
#include "platform/window_list.h"

namespace glimmora::platform {

namespace {

// intern_atoms fills this by position, so the order of the fields must match the order of its name
// list.
struct Atoms {
    Atom client_list_stacking, net_wm_name, utf8_string, frame_extents, net_wm_state, state_hidden,
        net_wm_pid, wm_state, compound_text;
};

Atoms intern_atoms(Display* dpy) {
    const char* names[] = {"_NET_CLIENT_LIST_STACKING", "_NET_WM_NAME", "UTF8_STRING",
                           "_NET_FRAME_EXTENTS", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                           "_NET_WM_PID", "WM_STATE", "COMPOUND_TEXT"};
    Atom a[9] = {};
    // One round trip fetches all nine. With only_if_exists False, a name no client has used yet
    // still gets an atom, so later comparisons don't run against None.
    XInternAtoms(dpy, const_cast<char**>(names), 9, False, a);
    return {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]};
}

struct Property {
    Atom type = None;
    int format = 0;
    std::vector<unsigned long> items;  // format 32 (Xlib hands them over as longs)
    std::string bytes;                 // format 8
};

// Reads a whole property; nullopt when it is missing or the window is gone.
std::optional<Property> read_property(Display* dpy, Window w, Atom name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units; titles and client lists are far below this.
    const int rc = XGetWindowProperty(dpy, w, name, 0, 1 << 20, False, AnyPropertyType, &type, &format,
                                      &count, &after, &data);
    // A missing property still answers Success, but with type None. A vanished window answers
    // another code, and its X error stays recorded until list() takes it.
    if (rc != Success || type == None) {
        if (data) XFree(data);
        return std::nullopt;
    }
    Property p;
    p.type = type;
    p.format = format;
    // A format 16 property leaves both containers empty, so callers check the format before they
    // read either one.
    if (format == 32) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        // count is in items, not bytes: on a 64-bit system each 32-bit item fills an eight-byte
        // long.
        p.items.assign(longs, longs + count);
    } else if (format == 8) {
        p.bytes.assign(reinterpret_cast<const char*>(data), count);
    }
    XFree(data);
    return p;
}

// Latin-1 codes equal the first 256 Unicode code points, so a high byte becomes exactly two UTF-8
// bytes: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
std::string latin1_to_utf8(const std::string& s) {
    std::string out;
    out.reserve(s.size() * 2);
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and pass
    // the ASCII test.
    for (unsigned char c : s) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xc0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        }
    }
    return out;
}

// Titles end up in JSON, which needs valid UTF-8 whatever a client wrote.
std::string valid_utf8(const std::string& s) {
    // Invalid bytes are replaced with U+FFFD, so the result can be longer than the input. GLib
    // allocates it, hence the g_free.
    gchar* v = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
    std::string out(v);
    g_free(v);
    return out;
}

// _NET_WM_NAME wins when it is proper UTF-8, even if empty. Otherwise the type of WM_NAME picks
// the decoder, and an unknown type gives an empty title.
std::string title_of(Display* dpy, const Atoms& atoms, Window w) {
    if (auto p = read_property(dpy, w, atoms.net_wm_name); p && p->format == 8 && p->type == atoms.utf8_string)
        return valid_utf8(p->bytes);
    auto p = read_property(dpy, w, XA_WM_NAME);
    if (!p || p->format != 8) return {};
    if (p->type == XA_STRING) return latin1_to_utf8(p->bytes);
    if (p->type == atoms.utf8_string) return valid_utf8(p->bytes);
    if (p->type == atoms.compound_text) {
        // tp borrows the bytes of p without copying, so p must outlive the conversion.
        XTextProperty tp{reinterpret_cast<unsigned char*>(p->bytes.data()), p->type, 8,
                         static_cast<unsigned long>(p->bytes.size())};
        char** list = nullptr;
        int n = 0;
        std::string out;
        // A positive result counts characters that could not be converted, and the list is still
        // usable; only negative results are failures.
        if (Xutf8TextPropertyToTextList(dpy, &tp, &list, &n) >= Success && list) {
            for (int i = 0; i < n; ++i) out += list[i];
            XFreeStringList(list);
        }
        return valid_utf8(out);
    }
    return {};
}

// The hidden state can only say yes. Without it the older WM_STATE decides by its first item, and
// a window with neither counts as not iconic.
bool is_iconic(Display* dpy, const Atoms& atoms, Window w) {
    if (auto p = read_property(dpy, w, atoms.net_wm_state); p && p->format == 32) {
        if (std::find(p->items.begin(), p->items.end(), atoms.state_hidden) != p->items.end()) return true;
    }
    if (auto p = read_property(dpy, w, atoms.wm_state); p && p->format == 32 && !p->items.empty())
        return p->items[0] == IconicState;
    return false;
}

// Saturates instead of wrapping: 5000000000 becomes 2147483647.
std::int32_t to_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Negative sizes become 0 rather than huge unsigned values.
std::uint32_t to_u32(std::int64_t v) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

// Answers nullopt for a window to leave out. A window may still vanish after the early checks, so
// the caller must also look at the connection's error before using the result.
std::optional<WindowCandidate> describe(Display* dpy, const Atoms& atoms, Window root, Window w) {
    XWindowAttributes attr{};
    if (!XGetWindowAttributes(dpy, w, &attr)) return std::nullopt;
    WindowCandidate c;
    c.iconic = is_iconic(dpy, atoms, w);
    // Withdrawn windows are not on the desktop at all; minimized ones are listed, marked.
    if (attr.map_state != IsViewable && !c.iconic) return std::nullopt;

    int rx = 0, ry = 0;
    Window child;
    // attr.x and attr.y are relative to the parent, often a window manager's frame, so the
    // client's own corner is translated to root coordinates instead.
    if (!XTranslateCoordinates(dpy, w, root, 0, 0, &rx, &ry, &child)) return std::nullopt;
    std::int64_t left = 0, right = 0, top = 0, bottom = 0;
    // The items come as left, right, top, bottom; a shorter list is ignored and the extents stay
    // 0.
    if (auto p = read_property(dpy, w, atoms.frame_extents); p && p->format == 32 && p->items.size() >= 4) {
        left = static_cast<std::int64_t>(p->items[0]);
        right = static_cast<std::int64_t>(p->items[1]);
        top = static_cast<std::int64_t>(p->items[2]);
        bottom = static_cast<std::int64_t>(p->items[3]);
    }
    // The translated origin lies inside the X border, which is drawn on screen like a frame.
    const std::int64_t bw = attr.border_width;
    // With a translated origin of (105, 130), no border, extents 5, 5, 30, 5 and an 800x600
    // client, the result is (100, 100) and 810x635.
    c.x = to_i32(std::int64_t{rx} - bw - left);
    c.y = to_i32(std::int64_t{ry} - bw - top);
    c.width = to_u32(std::int64_t{attr.width} + 2 * bw + left + right);
    c.height = to_u32(std::int64_t{attr.height} + 2 * bw + top + bottom);

    c.title = title_of(dpy, atoms, w);
    // Clearing the top bit keeps the value within a non-negative int. Without the property, pid
    // keeps its default.
    if (auto p = read_property(dpy, w, atoms.net_wm_pid); p && p->format == 32 && !p->items.empty())
        c.pid = static_cast<int>(p->items[0] & 0x7fffffff);
    return c;
}

// Keeps one connection for its lifetime, opened by the first list() and closed by the destructor.
// The destructor takes no lock, so no list() may still be running then.
class X11WindowLister final : public WindowLister {
public:
    ~X11WindowLister() override {
        if (dpy_) x11::close_owned_display(dpy_);
    }

    std::vector<WindowCandidate> list() override {
        // Held for the whole walk: the recorded error belongs to the connection, and two walks at
        // once would take each other's errors.
        std::lock_guard<std::mutex> g(mu_);
        // A failed open leaves dpy_ null, so the next call tries again.
        if (!dpy_) {
            dpy_ = x11::open_owned_display();
            if (!dpy_) return {};
            atoms_ = intern_atoms(dpy_);
        }
        // Drops an error left by an earlier call, which would otherwise be blamed on the first
        // window.
        x11::sync_and_take_error(dpy_);
        const Window root = DefaultRootWindow(dpy_);
        auto stacking = read_property(dpy_, root, atoms_.client_list_stacking);
        if (!stacking || stacking->format != 32) return {};

        std::vector<WindowCandidate> out;
        // The property runs bottom to top.
        for (auto it = stacking->items.rbegin(); it != stacking->items.rend(); ++it) {
            auto c = describe(dpy_, atoms_, root, static_cast<Window>(*it));
            // A window that vanished halfway gives an error and partial answers: leave it out.
            if (x11::sync_and_take_error(dpy_) != 0 || !c) continue;
            out.push_back(std::move(*c));
        }
        return out;
    }

private:
    std::mutex mu_;
    Display* dpy_ = nullptr;
    Atoms atoms_{};
};

detail::Installed<WindowLister>& slot() {
    // Allocated once and not freed, so it stays usable during static destruction.
    static auto* s = new detail::Installed<WindowLister>;
    return *s;
}

}  // namespace

WindowLister& window_lister() { return slot().get(make_linux_window_lister); }

void install_window_lister(std::shared_ptr<WindowLister> lister) { slot().set(std::move(lister)); }

std::shared_ptr<WindowLister> make_linux_window_lister() { return std::make_shared<X11WindowLister>(); }

}  // namespace glimmora::platform
