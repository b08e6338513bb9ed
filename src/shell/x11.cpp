#include "shell/internal.h"

// After the shell's headers: Xlib defines `Status` as a macro.
#include <gdk/gdkx.h>

namespace shell::detail {

unsigned long x11_window_id(GdkWindow* window) {
    if (!window || !GDK_IS_X11_WINDOW(window)) return 0;
    return static_cast<unsigned long>(gdk_x11_window_get_xid(window));
}

}  // namespace shell::detail
