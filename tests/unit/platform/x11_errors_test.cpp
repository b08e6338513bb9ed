// Errors on the platform's own X connections are recorded for their callers, also when the
// first of those connections is opened on another thread while GDK has an error trap open on
// the main thread (GDK puts back the handler it found when the trap closes).
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

// After gtest: X11 defines None.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include "platform/linux/x11_owned.h"
#include "platform/platform.h"

using namespace glimmora::platform;

TEST(X11Errors, OwnConnectionsKeepTheirErrorsAcrossGdkTraps) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/services";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    prepare_on_main_thread();  // as the program does at start

    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    Display* dpy = nullptr;
    std::thread([&] { dpy = x11::open_owned_display(); }).join();
    gdk_x11_display_error_trap_pop_ignored(gdk);
    ASSERT_NE(dpy, nullptr);

    // Without the handler this error would reach Xlib's default one, which ends the process.
    Window root;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    XGetGeometry(dpy, static_cast<Drawable>(1), &root, &x, &y, &w, &h, &border, &depth);
    EXPECT_EQ(x11::sync_and_take_error(dpy), BadDrawable);
    EXPECT_EQ(x11::sync_and_take_error(dpy), 0);  // taken once
    x11::close_owned_display(dpy);
}
