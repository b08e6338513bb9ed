/*
 * Works on the X11 side of GDK windows: reads the window id and map state, asks the server for
 * backing store, and draws a toplevel into a server-side pixmap that can become its window
 * background. The functions that talk to Xlib first rule out a null or non-X11 window, since the
 * GDK X11 calls apply only to that backend. The surface from picture_of belongs to the caller, who
 * may release it after passing it to set_background_picture.
 */
#include "shell/internal.h"

// After the shell's headers: Xlib defines `Status` as a macro.
#include <cairo-xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>

namespace shell::detail {

unsigned long x11_window_id(GdkWindow* window) {
    if (!window || !GDK_IS_X11_WINDOW(window)) return 0;
    return static_cast<unsigned long>(gdk_x11_window_get_xid(window));
}

bool keep_contents_off_screen(GdkWindow* window) {
    if (!window || !GDK_IS_X11_WINDOW(window)) return false;
    Display* dpy = GDK_WINDOW_XDISPLAY(window);
    // True means only that the request was issued; backing store is a hint the server may still
    // decline.
    if (DoesBackingStore(DefaultScreenOfDisplay(dpy)) == NotUseful) return false;
    XSetWindowAttributes a{};
    a.backing_store = WhenMapped;
    XChangeWindowAttributes(dpy, gdk_x11_window_get_xid(window), CWBackingStore, &a);
    return true;
}

bool viewable_on_server(GdkWindow* window) {
    // With no X11 window to query, the answer is true, unlike the zero or false returned above.
    if (!window || !GDK_IS_X11_WINDOW(window)) return true;
    XWindowAttributes a{};
    // IsViewable also requires every ancestor to be mapped, so a mapped window under an unmapped
    // parent yields false.
    return XGetWindowAttributes(GDK_WINDOW_XDISPLAY(window), gdk_x11_window_get_xid(window), &a) &&
           a.map_state == IsViewable;
}

cairo_surface_t* picture_of(GtkWidget* toplevel) {
    GdkWindow* window = gtk_widget_get_window(toplevel);
    if (!window || !GDK_IS_X11_WINDOW(window) || !gtk_widget_get_mapped(toplevel)) return nullptr;
    Display* dpy = GDK_WINDOW_XDISPLAY(window);
    const ::Window xid = gdk_x11_window_get_xid(window);
    XWindowAttributes a{};
    // The server reports device pixels: a 400x300 toplevel at scale 2 gives an 800x600 pixmap.
    if (!XGetWindowAttributes(dpy, xid, &a) || a.width <= 0 || a.height <= 0) return nullptr;
    const Pixmap pixmap = XCreatePixmap(dpy, xid, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                                        static_cast<unsigned>(a.depth));
    cairo_surface_t* picture = cairo_xlib_surface_create(dpy, pixmap, a.visual, a.width, a.height);
    struct Owned {
        Display* dpy;
        Pixmap pixmap;
    };
    // Cairo identifies user data by the key's address, so it is static and its contents don't
    // matter.
    static const cairo_user_data_key_t key{};
    // Cairo doesn't own the drawable behind an Xlib surface; this callback frees the pixmap with
    // the surface's last reference, so the display must still be open then.
    cairo_surface_set_user_data(picture, &key, new Owned{dpy, pixmap}, [](void* p) {
        const auto* owned = static_cast<Owned*>(p);
        XFreePixmap(owned->dpy, owned->pixmap);
        delete owned;
    });
    cairo_t* cr = cairo_create(picture);
    // Cleared first: what the draw leaves uncovered is never the pixmap's garbage.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    const int scale = std::max(1, gtk_widget_get_scale_factor(toplevel));
    // GTK draws in logical units, so scaling makes 400 units fill 800 pixels at scale 2.
    cairo_scale(cr, scale, scale);
    gtk_widget_draw(toplevel, cr);
    cairo_destroy(cr);
    cairo_surface_flush(picture);
    return picture;
}

void set_background_picture(GtkWidget* toplevel, cairo_surface_t* picture) {
    GdkWindow* window = gtk_widget_get_window(toplevel);
    if (!window) return;
    // A null picture removes the background; otherwise the pattern holds its own reference to the
    // surface.
    cairo_pattern_t* pattern = picture ? cairo_pattern_create_for_surface(picture) : nullptr;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_pattern(window, pattern);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (pattern) cairo_pattern_destroy(pattern);
}

}  // namespace shell::detail
