#include "shell/internal.h"

// After the shell's headers: Xlib defines `Status` as a macro.
#include <gdk/gdkx.h>

namespace shell::detail {

unsigned long x11_window_id(GdkWindow* window) {
    if (!window || !GDK_IS_X11_WINDOW(window)) return 0;
    return static_cast<unsigned long>(gdk_x11_window_get_xid(window));
}

bool keep_contents_off_screen(GdkWindow* window) {
    if (!window || !GDK_IS_X11_WINDOW(window)) return false;
    Display* dpy = GDK_WINDOW_XDISPLAY(window);
    if (DoesBackingStore(DefaultScreenOfDisplay(dpy)) == NotUseful) return false;
    XSetWindowAttributes a{};
    a.backing_store = WhenMapped;
    XChangeWindowAttributes(dpy, gdk_x11_window_get_xid(window), CWBackingStore, &a);
    return true;
}

}  // namespace shell::detail
