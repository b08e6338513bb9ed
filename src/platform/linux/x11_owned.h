// X connections the platform opens for itself (grabs, window list). Xlib's default error
// handler ends the process, and windows vanish between two requests all the time, so errors
// on these connections are recorded for the caller instead. Errors on other connections
// (GDK's among them) go on to whatever handler was in force before.
//
// Include after shell/shell.h: Xlib defines a Status macro.
#pragma once

#include <X11/Xlib.h>

namespace glimmora::platform::x11 {

// XOpenDisplay(nullptr) registered for error capture; nullptr when the server is unreachable.
Display* open_owned_display();
void close_owned_display(Display* dpy);

// Waits for the server to process every request sent so far, then answers the first error
// code it reported since the previous call (0 for none) and forgets it.
int sync_and_take_error(Display* dpy);

}  // namespace glimmora::platform::x11
