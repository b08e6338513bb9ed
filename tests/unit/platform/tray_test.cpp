// The notification-area icon on the test's session bus. The test plays the desktop's
// notification host: it owns the watcher name and calls the item the way a host does.
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gio/gio.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "platform/linux/x11_owned.h"
#include "platform/tray.h"

namespace glimmora {
namespace {

using platform::TrayClick;

// The process id keeps items of another test run on the same bus from being counted as ours. What
// follows the last dash differs from icon to icon.
const std::string kItemPrefix = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-";

// g_bus_get_sync hands out one connection shared by the whole process. The fake host needs its
// own, so that the bus sees a separate peer and closing it disturbs nobody else. The caller owns
// the result, which is null on failure.
GDBusConnection* private_connection() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A connection opened by address needs both flags: one to take the client's side of
    // authentication, the other to say Hello, without which a message bus accepts no further
    // calls.
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return c;
}

// Calls the bus daemon itself. Floating args are consumed by the call; the reply belongs to the
// caller and is null on an error or after five seconds.
GVariant* call_bus(GDBusConnection* c, const char* method, GVariant* args, const char* reply_type) {
    return g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 5000,
                                       nullptr, nullptr);
}

// A notification host's watcher: it only records who registers.
class FakeWatcher {
public:
    FakeWatcher() {
        // Parsed once and shared by every watcher the process makes, since a test may start a
        // second one to play a restarted host.
        static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.kde.StatusNotifierWatcher'>"
            "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
            "</interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        conn_ = private_connection();
        if (!conn_) return;
        // The object is exported before the name is requested, so an item that reacts to the name
        // appearing finds something to call. Passing this as user data is how the static on_call
        // reaches its instance. GDBus delivers the calls through the main context of this thread,
        // so registered fills up only while the test pumps.
        g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        GVariant* r = call_bus(conn_, "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), "(u)");
        if (r) {
            guint32 answer = 0;
            g_variant_get(r, "(u)", &answer);
            // Any other answer means the name is not ours, for instance because a real host holds
            // it, and a test that relies on registrations would wait in vain.
            owned_ = answer == 1;
            g_variant_unref(r);
        }
    }
    // The bus drops a name when its connection closes, so destroying the watcher looks to the item
    // like a host that went away.
    ~FakeWatcher() {
        if (!conn_) return;
        g_dbus_connection_close_sync(conn_, nullptr, nullptr);
        g_object_unref(conn_);
    }
    bool owned() const { return owned_; }
    std::vector<std::string> registered;

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        GDBusMethodInvocation* inv, gpointer self) {
        // The &s format borrows the string from params, which does not outlive the call;
        // emplace_back makes the copy that is kept.
        const gchar* service = nullptr;
        g_variant_get(params, "(&s)", &service);
        static_cast<FakeWatcher*>(self)->registered.emplace_back(service);
        // Even a method without results needs a reply, or the caller would wait until its timeout.
        g_dbus_method_invocation_return_value(inv, nullptr);
    }
    GDBusConnection* conn_ = nullptr;
    bool owned_ = false;
};

// An XEmbed notification area, as older panels have: it takes the tray selection, and docks
// the icons that ask into a slot of its own on screen.
class FakeXembedTray {
public:
    // The slot's place is fixed and public because the test aims real mouse clicks at it.
    static constexpr int kSlotX = 300, kSlotY = 900, kSlotSize = 24;

    FakeXembedTray() {
        dpy_ = platform::x11::open_owned_display();
        if (!dpy_) return;
        const Window root = DefaultRootWindow(dpy_);
        // A tiny window off the screen, never mapped. It exists to own the tray selection and to
        // receive the dock requests.
        manager_ = XCreateSimpleWindow(dpy_, root, -10, -10, 1, 1, 0, 0, 0);
        const Atom selection = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_S0", False);
        XSetSelectionOwner(dpy_, selection, manager_, CurrentTime);
        // Xlib takes 32-bit property data as an array of long, whatever the size of long, so an
        // int here would be read past its end on 64-bit systems.
        long horizontal = 0;
        XChangeProperty(dpy_, manager_, XInternAtom(dpy_, "_NET_SYSTEM_TRAY_ORIENTATION", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&horizontal), 1);
        // Taking the selection alone tells no one. The MANAGER message to the root window lets
        // programs already waiting for a tray learn of it, so it must follow XSetSelectionOwner.
        // It names the selection and its owner window.
        XEvent announce{};
        announce.xclient.type = ClientMessage;
        announce.xclient.window = root;
        announce.xclient.message_type = XInternAtom(dpy_, "MANAGER", False);
        announce.xclient.format = 32;
        announce.xclient.data.l[0] = CurrentTime;
        announce.xclient.data.l[1] = static_cast<long>(selection);
        announce.xclient.data.l[2] = static_cast<long>(manager_);
        XSendEvent(dpy_, root, False, StructureNotifyMask, &announce);
        XSync(dpy_, False);
    }
    ~FakeXembedTray() {
        if (!dpy_) return;
        if (slot_) XDestroyWindow(dpy_, slot_);
        XDestroyWindow(dpy_, manager_);
        platform::x11::close_owned_display(dpy_);
    }

    // Handles dock requests; true once an icon sits in the slot, mapped.
    bool docked() {
        // Takes what has arrived and returns without blocking, so it can serve as the condition of
        // pump_until, which gives the icon's side its turn in between.
        while (dpy_ && XPending(dpy_)) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            // In the system tray protocol the second value is the opcode, 0 for a dock request,
            // and the third is the window to dock.
            if (ev.type == ClientMessage && ev.xclient.window == manager_ && ev.xclient.data.l[1] == 0)
                dock(static_cast<Window>(ev.xclient.data.l[2]));
        }
        if (!icon_) return false;
        XWindowAttributes a{};
        // IsViewable needs the slot and the icon both mapped; an icon mapped in a hidden slot
        // would not count. A window that has since vanished makes the attribute call fail and
        // answers false.
        return XGetWindowAttributes(dpy_, icon_, &a) && a.map_state == IsViewable;
    }

private:
    // Follows the order an embedder uses: the slot is up first, then the icon is moved into it,
    // sized, mapped and finally told. The icon is remembered last, so docked() cannot answer true
    // halfway.
    void dock(Window icon) {
        XSetWindowAttributes a{};
        // Keeps a window manager from moving or framing the slot, which would put the test's
        // clicks in the wrong place.
        a.override_redirect = True;
        slot_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), kSlotX, kSlotY, kSlotSize, kSlotSize, 0, CopyFromParent,
                              InputOutput, CopyFromParent, CWOverrideRedirect, &a);
        XMapWindow(dpy_, slot_);
        XReparentWindow(dpy_, icon, slot_, 0, 0);
        XResizeWindow(dpy_, icon, kSlotSize, kSlotSize);
        XMapWindow(dpy_, icon);
        XEvent notify{};
        notify.xclient.type = ClientMessage;
        notify.xclient.window = icon;
        notify.xclient.message_type = XInternAtom(dpy_, "_XEMBED", False);
        notify.xclient.format = 32;
        notify.xclient.data.l[0] = CurrentTime;
        notify.xclient.data.l[1] = 0;  // embedded notify
        // XEmbed expects the embedder's window here and the protocol version in the next value.
        notify.xclient.data.l[3] = static_cast<long>(slot_);
        notify.xclient.data.l[4] = 0;
        // With an empty event mask the server sends the event to the client that created the
        // window, which is how the icon's own connection gets it.
        XSendEvent(dpy_, icon, False, NoEventMask, &notify);
        XSync(dpy_, False);
        icon_ = icon;
    }

    Display* dpy_ = nullptr;
    Window manager_ = 0, slot_ = 0, icon_ = 0;
};

// Red follows the column, green the row, and alpha falls with the column, so a transposed picture
// or misplaced channel shows. Pixel (3, 5) is red 48, green 80, blue 200, alpha 252.
RgbaImage test_icon() {
    RgbaImage icon(16, 16);
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) {
            std::uint8_t* p = icon.at(x, y);
            p[0] = static_cast<std::uint8_t>(x * 16);
            p[1] = static_cast<std::uint8_t>(y * 16);
            p[2] = 200;
            p[3] = static_cast<std::uint8_t>(255 - x);
        }
    return icon;
}

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DESKTOP();
        // A reference to the process's shared session connection, given back in TearDown; it is
        // not closed there because others in the process may hold it too.
        session_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(session_, nullptr) << "needs the session bus: scripts/services run -- ...";
    }
    void TearDown() override {
        if (session_) g_object_unref(session_);
    }

    // Makes an icon whose clicks are appended to the given vector, which may be null but must
    // otherwise outlive the icon, as the callback keeps the pointer. On failure it records the
    // error and returns null, so callers check before going on.
    std::unique_ptr<platform::TrayIcon> make_icon(std::vector<TrayClick>* clicks) {
        platform::TrayOptions o;
        o.id = "glimmora-prueba";
        o.tooltip = "Glimmora (prueba)";
        o.icon = test_icon();
        const auto main_id = std::this_thread::get_id();
        o.on_click = [clicks, main_id](TrayClick c) {
            // Clicks must arrive on the thread that made the icon. That is also why the vector
            // needs no lock.
            EXPECT_EQ(std::this_thread::get_id(), main_id);
            if (clicks) clicks->push_back(c);
        };
        auto r = tray_->create(std::move(o));
        EXPECT_TRUE(r) << (r ? "" : r.error().display());
        return r ? std::move(r.value()) : nullptr;
    }

    // Our items on the bus, found the way a host would list them.
    std::vector<std::string> our_items() {
        // Asks the bus for all names and keeps those with our prefix. An empty list can also mean
        // that the call failed. The names are borrowed from the reply, so they are copied before
        // it is released.
        std::vector<std::string> out;
        GVariant* r = call_bus(session_, "ListNames", nullptr, "(as)");
        if (!r) return out;
        GVariantIter* it = nullptr;
        const gchar* name = nullptr;
        g_variant_get(r, "(as)", &it);
        while (g_variant_iter_next(it, "&s", &name))
            if (std::string(name).rfind(kItemPrefix, 0) == 0) out.emplace_back(name);
        g_variant_iter_free(it);
        g_variant_unref(r);
        return out;
    }

    // Calls into our own process must leave this thread free to dispatch them.
    GVariant* item_property(const std::string& service, const char* name) {
        return fakes::while_pumping<GVariant*>([&]() -> GVariant* {
            GVariant* r = g_dbus_connection_call_sync(
                session_, service.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (!r) return nullptr;
            GVariant* v = nullptr;
            // Unpacking the variant gives a reference of its own, so the reply can be released
            // first. The caller must unref the result, which is null if the item did not answer.
            g_variant_get(r, "(v)", &v);
            g_variant_unref(r);
            return v;
        });
    }

    bool call_item(const std::string& service, const char* method, GVariant* args) {
        // The arguments arrive floating and a plain call would consume them. Taking a real
        // reference here keeps them valid for the whole pumped call, and the unref after it
        // balances this line.
        g_variant_ref_sink(args);
        const bool ok = fakes::while_pumping<bool>([&] {
            // No reply type is demanded: any answer that is not an error counts as success.
            GVariant* r = g_dbus_connection_call_sync(session_, service.c_str(), "/StatusNotifierItem",
                                                      "org.kde.StatusNotifierItem", method, args, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (r) g_variant_unref(r);
            return r != nullptr;
        });
        g_variant_unref(args);
        return ok;
    }

    // gtest builds a new fixture for each test, so each gets its own tray.
    std::shared_ptr<platform::Tray> tray_ = platform::make_linux_tray();
    GDBusConnection* session_ = nullptr;
};

TEST_F(TrayTest, WithoutAHostTheItemIsCreatedAndDescribesItself) {
    auto icon = make_icon(nullptr);
    ASSERT_NE(icon, nullptr);
    const auto items = our_items();
    // Exactly one: the item takes its bus name even though no host is there, and no item of an
    // earlier test is left over.
    ASSERT_EQ(items.size(), 1u);

    const struct {
        const char* property;
        const char* text;
    } strings[] = {{"Id", "glimmora-prueba"},
                   {"Title", "Glimmora (prueba)"},
                   {"Status", "Active"},
                   {"Category", "ApplicationStatus"}};
    for (const auto& s : strings) {
        SCOPED_TRACE(s.property);
        GVariant* v = item_property(items[0], s.property);
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(g_variant_get_string(v, nullptr), s.text);
        g_variant_unref(v);
    }
    GVariant* menu = item_property(items[0], "ItemIsMenu");
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(g_variant_get_boolean(menu));
    g_variant_unref(menu);

    // The picture travels as ARGB in network order.
    GVariant* pixmaps = item_property(items[0], "IconPixmap");
    ASSERT_NE(pixmaps, nullptr);
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    // The @ay keeps the picture as a variant, so its bytes can be read in place. data points into
    // it, which is why bytes is released only after the pixel has been compared.
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 16);
    gsize n = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
    ASSERT_EQ(n, 16u * 16u * 4u);
    // Row 5, column 3 is byte (5*16+3)*4 = 332 of 1024. The order is alpha, red, green, blue:
    // 255-3 = 252, 3*16 = 48, 5*16 = 80, 200.
    const std::uint8_t* px = data + (5 * 16 + 3) * 4;  // pixel (3, 5)
    EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}), (std::vector<int>{252, 48, 80, 200}));
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);

    icon.reset();
    // The bus may list the name for a moment after the icon is gone, so this waits for it to
    // disappear.
    EXPECT_TRUE(fakes::pump_until([&] { return our_items().empty(); })) << "the item outlived its icon";
}

TEST_F(TrayTest, RegistersWithEveryWatcherThatAppearsAndTurnsHostCallsIntoClicks) {
    std::vector<TrayClick> clicks;
    auto icon = make_icon(&clicks);
    ASSERT_NE(icon, nullptr);

    // Lives outside the block because the restarted host must later see the very same name.
    std::string service;
    {
        FakeWatcher watcher;  // the host starts after the program
        ASSERT_TRUE(watcher.owned());
        ASSERT_TRUE(fakes::pump_until([&] { return !watcher.registered.empty(); }));
        ASSERT_EQ(watcher.registered.size(), 1u);
        service = watcher.registered[0];
        EXPECT_EQ(service.rfind(kItemPrefix, 0), 0u) << service;

        // Activate, ContextMenu and SecondaryActivate stand for left, right and middle clicks, and
        // their coordinates are passed on unchanged, negative ones included.
        EXPECT_TRUE(call_item(service, "Activate", g_variant_new("(ii)", 10, 20)));
        EXPECT_TRUE(call_item(service, "ContextMenu", g_variant_new("(ii)", 30, 40)));
        EXPECT_TRUE(call_item(service, "SecondaryActivate", g_variant_new("(ii)", -5, 1100)));
        // The item must answer a scroll without an error, but it is no click; the exact count of
        // three below would catch one.
        EXPECT_TRUE(call_item(service, "Scroll", g_variant_new("(is)", 3, "vertical")));
        ASSERT_TRUE(fakes::pump_until([&] { return clicks.size() >= 3; }));
        const struct {
            TrayClick::Button button;
            double x, y;
        } want[] = {{TrayClick::Button::Left, 10, 20}, {TrayClick::Button::Right, 30, 40},
                    {TrayClick::Button::Middle, -5, 1100}};
        ASSERT_EQ(clicks.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(clicks[i].button, want[i].button);
            EXPECT_EQ(clicks[i].x, want[i].x);
            EXPECT_EQ(clicks[i].y, want[i].y);
        }
    }

    // The host restarts: the item registers again. An icon made while it runs registers at
    // once, under a name of its own.
    FakeWatcher restarted;
    ASSERT_TRUE(fakes::pump_until([&] { return restarted.owned() && !restarted.registered.empty(); }));
    // One registration and under the old name: the item stayed on the bus while the host was away
    // and did not start afresh.
    EXPECT_EQ(restarted.registered, std::vector<std::string>{service});
    // Held in a variable so that the second item still exists while its registration is awaited.
    auto second = make_icon(nullptr);
    ASSERT_TRUE(fakes::pump_until([&] { return restarted.registered.size() == 2; }));
    EXPECT_NE(restarted.registered[1], service);
    EXPECT_EQ(restarted.registered[1].rfind(kItemPrefix, 0), 0u);
}

TEST_F(TrayTest, WithoutAWatcherAnXembedTrayShowsTheIconAndItsClicksArrive) {
    // Declared before the icon, so it already owns the selection when the icon is made and is
    // destroyed after it. Destroying the slot first would take the docked icon window with it.
    FakeXembedTray xembed;
    std::vector<TrayClick> clicks;
    auto icon = make_icon(&clicks);
    ASSERT_NE(icon, nullptr);
    ASSERT_TRUE(fakes::pump_until([&] { return xembed.docked(); })) << "the icon never docked";

    // Twelve to the right and seven down inside the 24-pixel slot, that is (312, 907). The unequal
    // offsets would reveal swapped axes.
    const int x = FakeXembedTray::kSlotX + 12, y = FakeXembedTray::kSlotY + 7;
    const std::string sx = std::to_string(x), sy = std::to_string(y);
    // Real pointer input: move, then buttons 1, 3 and 2. The test keeps pumping while the program
    // runs, so the icon can handle its events meanwhile.
    ASSERT_EQ(fakes::run_program_pumping({"xdotool", "mousemove", sx, sy, "click", "1", "click", "3", "mousedown",
                                            "2", "mouseup", "2"})
                  .exit_code,
              0);
    ASSERT_TRUE(fakes::pump_until([&] { return clicks.size() >= 3; }));
    const TrayClick::Button want[] = {TrayClick::Button::Left, TrayClick::Button::Right, TrayClick::Button::Middle};
    ASSERT_EQ(clicks.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(clicks[i].button, want[i]);
        // The click reports desktop pixels, 312 and 907, not the position 12 and 7 within the
        // icon, so it matches what a notification host would pass.
        EXPECT_EQ(clicks[i].x, x);
        EXPECT_EQ(clicks[i].y, y);
    }
}

TEST_F(TrayTest, RefusesAnIconThatIsNotAPicture) {
    platform::TrayOptions o;
    o.id = "glimmora-prueba";
    // 16x16 calls for 1024 bytes and the buffer has none, so the size alone must not be believed.
    o.icon.width = 16;
    o.icon.height = 16;  // but no pixels
    auto r = tray_->create(std::move(o));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "el icono de la bandeja no es una imagen válida");
    // The refusal must leave nothing behind: no bus name may have been taken for an icon that was
    // never made.
    EXPECT_TRUE(our_items().empty());
}

}  // namespace
}  // namespace glimmora
