// X connections the platform opens for itself (grabs, window list). Xlib's default error
// handler ends the process, and windows vanish between two requests all the time, so errors
// on these connections are recorded for the caller instead. Errors on other connections
// (GDK's among them) go on to whatever handler was in force before.
//
// Include after shell/shell.h: Xlib defines a Status macro.
#pragma once

#include <X11/Xlib.h>

namespace glimmora::platform::x11 {

// Puts the capturing error handler in place; later calls do nothing. Call it first on the main
// thread, outside any GDK error trap: GDK puts back the handler it found when its trap closes,
// so a handler set from another thread while a trap is open would be gone after it, and the
// errors of these connections with it.
void install_error_handler();

// XOpenDisplay(nullptr) registered for error capture; nullptr when the server is unreachable.
Display* open_owned_display();
void close_owned_display(Display* dpy);

// Waits for the server to process every request sent so far, then answers the first error
// code it reported since the previous call (0 for none) and forgets it.
int sync_and_take_error(Display* dpy);

}  // namespace glimmora::platform::x11
