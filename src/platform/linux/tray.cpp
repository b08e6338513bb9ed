// The notification-area icon: a StatusNotifierItem on the session bus for desktops that host
// those, and an XEmbed status icon for the rest. Both are kept in step with the watcher: the
// status icon shows whenever no watcher has taken the item.
#include "shell/shell.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/installed.h"
#include "platform/linux/main_thread.h"
#include "platform/tray.h"

namespace glimmora::platform {

namespace {

// Puts a clickable icon in the desktop's notification area, over D-Bus where a watcher accepts it
// and as a GtkStatusIcon otherwise. LinuxTray::create hands the work to the main thread, where
// create_on_main checks the picture, fills a TrayState and exports it on a bus connection of its
// own. If that works, the watcher callbacks decide whether the status icon is shown; if not, it is
// shown straight away. Clicks from both sides end in deliver. Each GLib registration holds its own
// reference to the state, so tear_down marks it closed before taking the rest apart.
constexpr const char* kBadIcon = "el icono de la bandeja no es una imagen válida";
constexpr const char* kMainBusy = "no se ha podido crear el icono de la bandeja: el hilo principal no responde";
constexpr auto kMainWait = std::chrono::milliseconds(10000);

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description before call_item_method runs, and
// get_item_property has to answer each property in the type given here.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface() {
    // Parsed once and kept for the life of the process; the interface returned points into this
    // node, so the caller must not free it.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    return node ? g_dbus_node_info_lookup_interface(node, kItemInterface) : nullptr;
}

// Everything one icon holds. Main thread only. GLib callbacks keep it alive through their
// own references, and `closed` tells the late ones that the icon is gone.
struct TrayState {
    std::string id, tooltip;
    int icon_w = 0, icon_h = 0;
    std::vector<std::uint8_t> argb;  // the icon for the bus: A, R, G, B per pixel
    RgbaImage icon;
    std::function<void(TrayClick)> on_click;

    bool closed = false;
    GDBusConnection* bus = nullptr;
    std::string bus_name;
    // 0 stands for not registered, as it does in watch_id for not watching; close_bus relies on
    // it.
    guint object_id = 0;
    guint watch_id = 0;
    GCancellable* cancellable = nullptr;
    GtkStatusIcon* status_icon = nullptr;
    // The button whose press was seen last, 0 once its release has been handled.
    guint pressed_button = 0;
};

using StateRef = std::shared_ptr<TrayState>;

// Wraps the state in a heap-allocated shared_ptr, as GLib passes user data as a bare pointer. Each
// registration needs a new one, released exactly once through free_ref or free_ref_closure.
gpointer new_ref(const StateRef& s) { return new StateRef(s); }
void free_ref(gpointer p) { delete static_cast<StateRef*>(p); }
void free_ref_closure(gpointer p, GClosure*) { free_ref(p); }
TrayState& state_of(gpointer p) { return **static_cast<StateRef*>(p); }

void deliver(TrayState& s, TrayClick::Button button, double x, double y) {
    if (s.closed || !s.on_click) return;
    // An exception must not travel up through GLib's C frames, so it ends here.
    try {
        s.on_click(TrayClick{button, x, y});
    } catch (...) {
        std::fputs("tray click handler failed\n", stderr);
    }
}

// ---------------------------------------------------------------- XEmbed status icon

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

gboolean on_icon_press(GtkStatusIcon*, GdkEventButton* ev, gpointer p) {
    // A double click also sends GDK_2BUTTON_PRESS, which is left out; the button is already noted
    // from the plain press before it.
    if (ev->type == GDK_BUTTON_PRESS) state_of(p).pressed_button = ev->button;
    return TRUE;
}

gboolean on_icon_release(GtkStatusIcon*, GdkEventButton* ev, gpointer p) {
    TrayState& s = state_of(p);
    // Only a release that matches the last press counts. Pressing 1, then 3, then releasing 1 does
    // nothing; releasing 3 then delivers Right.
    if (ev->button != s.pressed_button) return TRUE;
    s.pressed_button = 0;
    TrayClick::Button button;
    switch (ev->button) {
        case 1: button = TrayClick::Button::Left; break;
        case 2: button = TrayClick::Button::Middle; break;
        case 3: button = TrayClick::Button::Right; break;
        default: return TRUE;
    }
    // GDK reports root coordinates in scaled units; multiplying gives device pixels, so 700 at
    // scale 2 becomes 1400.
    const int scale = ev->window ? gdk_window_get_scale_factor(ev->window) : 1;
    deliver(s, button, ev->x_root * scale, ev->y_root * scale);
    return TRUE;
}

// Creates the status icon the first time it has to be visible and afterwards only switches its
// visibility. After tear_down it does nothing, which keeps a late callback from bringing the icon
// back.
void show_status_icon(const StateRef& ref, bool visible) {
    TrayState& s = *ref;
    if (s.closed) return;
    if (!s.status_icon) {
        if (!visible) return;
        GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, s.icon_w, s.icon_h);
        if (!pb) return;
        const int stride = gdk_pixbuf_get_rowstride(pb);
        guchar* dst = gdk_pixbuf_get_pixels(pb);
        // Copied row by row because the pixbuf may pad its rows: an icon 22 wide has 88 bytes of
        // pixels a row, while stride can be more.
        for (int y = 0; y < s.icon_h; ++y)
            std::copy_n(s.icon.at(0, static_cast<std::uint32_t>(y)), s.icon_w * 4, dst + y * stride);
        s.status_icon = gtk_status_icon_new_from_pixbuf(pb);
        g_object_unref(pb);
        gtk_status_icon_set_name(s.status_icon, s.id.c_str());
        gtk_status_icon_set_title(s.status_icon, s.tooltip.c_str());
        gtk_status_icon_set_tooltip_text(s.status_icon, s.tooltip.c_str());
        g_signal_connect_data(s.status_icon, "button-press-event", G_CALLBACK(on_icon_press), new_ref(ref),
                              free_ref_closure, GConnectFlags(0));
        g_signal_connect_data(s.status_icon, "button-release-event", G_CALLBACK(on_icon_release), new_ref(ref),
                              free_ref_closure, GConnectFlags(0));
    }
    gtk_status_icon_set_visible(s.status_icon, visible);
}

void destroy_status_icon(TrayState& s) {
    if (!s.status_icon) return;
    gtk_status_icon_set_visible(s.status_icon, FALSE);
    g_object_unref(s.status_icon);
    s.status_icon = nullptr;
}

G_GNUC_END_IGNORE_DEPRECATIONS

// ---------------------------------------------------------------- StatusNotifierItem

GVariant* pixmaps(const TrayState& s) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, s.argb.data(), s.argb.size(), 1);
    // The @ takes the ready-made byte array as it stands; the result is a list holding a single
    // size.
    g_variant_builder_add(&b, "(ii@ay)", s.icon_w, s.icon_h, bytes);
    return g_variant_builder_end(&b);
}

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

GVariant* get_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                            GError** error, gpointer p) {
    const TrayState& s = state_of(p);
    const std::string n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(s.id.c_str());
    if (n == "Title") return g_variant_new_string(s.tooltip.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconPixmap") return pixmaps(s);
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return no_pixmaps();
    if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName")
        return g_variant_new_string("");
    if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), s.tooltip.c_str(), "");
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    // Type o accepts no empty string, so a well-formed path is given at which this connection
    // registers nothing.
    if (n == "Menu") return g_variant_new_object_path("/NO_DBUSMENU");
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

// The host has already turned press and release into one of these calls.
void call_item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer p) {
    TrayState& s = state_of(p);
    const std::string m = method;
    // Handled before the rest because its arguments are (is), not the (ii) read below.
    if (m == "Scroll") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    TrayClick::Button button;
    if (m == "Activate")
        button = TrayClick::Button::Left;
    else if (m == "ContextMenu")
        button = TrayClick::Button::Right;
    else if (m == "SecondaryActivate")
        button = TrayClick::Button::Middle;
    else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "no method %s", method);
        return;
    }
    gint32 x = 0, y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    // Answer first: the handler may take a while (it opens windows), the host should not wait.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    deliver(s, button, x, y);
}

const GDBusInterfaceVTable kItemVTable = {call_item_method, get_item_property, nullptr, {}};

void on_registered(GObject* source, GAsyncResult* res, gpointer p) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
    const bool ok = reply != nullptr;
    if (reply) g_variant_unref(reply);
    // Cancellation comes from close_bus and must not count as a refusal, which would show the
    // status icon.
    const bool cancelled = err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (err) g_error_free(err);
    // Copied before the heap reference is freed, since that may be the last one keeping the state
    // alive.
    StateRef ref = *static_cast<StateRef*>(p);
    free_ref(p);
    if (cancelled || ref->closed) return;
    // A watcher that refuses the item leaves the desktop without it otherwise.
    show_status_icon(ref, !ok);
}

// Also runs when the watcher was there from the start. The call is asynchronous, with 5 seconds to
// answer, and carries a new reference because the watch's own may be gone by then.
void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer p) {
    const StateRef& ref = *static_cast<StateRef*>(p);
    if (ref->closed) return;
    g_dbus_connection_call(bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", ref->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                           ref->cancellable, on_registered, new_ref(ref));
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer p) {
    // Reported at the start too when nobody owns the name, which is how the status icon first
    // appears on desktops without a watcher. If a watcher turns up later, a successful
    // registration hides it again.
    show_status_icon(*static_cast<StateRef*>(p), true);
}

// Sets up the bus side; false leaves the icon to the status icon alone.
bool export_item(const StateRef& ref, int serial) {
    TrayState& s = *ref;
    GError* err = nullptr;
    // A connection of its own: the object path and the name are the item's alone, so several
    // icons of one process do not collide, and closing it takes everything off the bus.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!address) {
        g_clear_error(&err);
        return false;
    }
    s.bus = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    g_free(address);
    if (!s.bus) {
        g_clear_error(&err);
        return false;
    }
    GDBusInterfaceInfo* iface = item_interface();
    // Leaving here or below keeps s.bus and perhaps s.object_id set; create_on_main answers false
    // with close_bus, which cleans up whatever exists.
    if (!iface) return false;
    // The object is registered before the name is requested, so whoever sees the name finds an
    // object behind it.
    s.object_id = g_dbus_connection_register_object(s.bus, kItemPath, iface, &kItemVTable, new_ref(ref),
                                                    free_ref, &err);
    if (s.object_id == 0) {
        g_clear_error(&err);
        return false;
    }
    // Process id and serial keep the names apart: serial 2 in process 4321 gives
    // org.kde.StatusNotifierItem-4321-2.
    s.bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(serial);
    constexpr guint32 kDoNotQueue = 4;
    GVariant* reply = g_dbus_connection_call_sync(
        s.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", s.bus_name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &err);
    if (!reply) {
        g_clear_error(&err);
        return false;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    constexpr guint32 kPrimaryOwner = 1;
    if (answer != kPrimaryOwner) return false;

    s.cancellable = g_cancellable_new();
    // Comes last, since on_watcher_appeared sends bus_name and uses the cancellable.
    s.watch_id = g_bus_watch_name_on_connection(s.bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                on_watcher_appeared, on_watcher_vanished, new_ref(ref), free_ref);
    return true;
}

// Works on a half-built state and can be called twice, as each field is tested and reset. The
// watch ends before the connection closes, so the close is not reported as a vanished watcher.
void close_bus(TrayState& s) {
    if (s.cancellable) {
        g_cancellable_cancel(s.cancellable);
        g_object_unref(s.cancellable);
        s.cancellable = nullptr;
    }
    if (s.watch_id) g_bus_unwatch_name(s.watch_id);
    s.watch_id = 0;
    if (!s.bus) return;
    if (s.object_id) g_dbus_connection_unregister_object(s.bus, s.object_id);
    s.object_id = 0;
    // Closing drops the name too, so hosts see the item go at once.
    g_dbus_connection_close_sync(s.bus, nullptr, nullptr);
    g_object_unref(s.bus);
    s.bus = nullptr;
}

// The state owns the bus connection and the status icon, whose callbacks in turn own references to
// the state; taking both apart breaks that circle and lets the state be freed.
void tear_down(const StateRef& ref) {
    ref->closed = true;
    close_bus(*ref);
    destroy_status_icon(*ref);
}

class LinuxTrayIcon final : public TrayIcon {
public:
    explicit LinuxTrayIcon(StateRef s) : state_(std::move(s)) {}
    ~LinuxTrayIcon() override {
        if (linux_main::on_main_thread()) {
            tear_down(state_);
        } else {
            // The lambda holds the state, not this, because the icon object is gone when it runs.
            // Until then a click can still be delivered.
            shell::post_main([s = state_] { tear_down(s); });
        }
    }

private:
    StateRef state_;
};

std::atomic<int> g_serial{0};

Res<std::unique_ptr<TrayIcon>> create_on_main(TrayOptions& o) {
    const auto& icon = o.icon;
    // The exact size match lets show_status_icon copy whole rows without running past the end: a
    // 22x22 icon must bring 1936 bytes.
    if (icon.width == 0 || icon.height == 0 || icon.width > 1024 || icon.height > 1024 ||
        icon.pixels.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
        return AppError::msg(kBadIcon);
    auto ref = std::make_shared<TrayState>();
    TrayState& s = *ref;
    s.id = std::move(o.id);
    s.tooltip = std::move(o.tooltip);
    s.icon = std::move(o.icon);
    s.on_click = std::move(o.on_click);
    // Read from s.icon, because o.icon, and with it the local name icon, has been moved from.
    s.icon_w = static_cast<int>(s.icon.width);
    s.icon_h = static_cast<int>(s.icon.height);
    s.argb.resize(s.icon.pixels.size());
    // RGBA becomes ARGB: 10, 20, 30, 255 turns into 255, 10, 20, 30.
    for (std::size_t i = 0; i < s.icon.pixels.size(); i += 4) {
        s.argb[i] = s.icon.pixels[i + 3];
        s.argb[i + 1] = s.icon.pixels[i];
        s.argb[i + 2] = s.icon.pixels[i + 1];
        s.argb[i + 3] = s.icon.pixels[i + 2];
    }
    // Without a session bus only the status icon can show; it waits for a tray on its own.
    if (!export_item(ref, ++g_serial)) {
        // Clears what a failed export left behind; it does not set closed, so the status icon can
        // still be shown.
        close_bus(s);
        show_status_icon(ref, true);
    }
    return std::unique_ptr<TrayIcon>(new LinuxTrayIcon(std::move(ref)));
}

class LinuxTray final : public Tray {
public:
    Res<std::unique_ptr<TrayIcon>> create(TrayOptions options) override {
        auto r = linux_main::call_on_main<Res<std::unique_ptr<TrayIcon>>>(
            [&options] { return create_on_main(options); }, kMainWait);
        // An empty r means the main thread gave no answer within kMainWait; a refusal such as
        // kBadIcon travels inside *r.
        if (!r) return AppError::msg(kMainBusy);
        return std::move(*r);
    }
};

detail::Installed<Tray>& slot() {
    static auto* s = new detail::Installed<Tray>;
    return *s;
}

}  // namespace

Tray& tray() { return slot().get(make_linux_tray); }

void install_tray(std::shared_ptr<Tray> t) { slot().set(std::move(t)); }

std::shared_ptr<Tray> make_linux_tray() { return std::make_shared<LinuxTray>(); }

}  // namespace glimmora::platform
