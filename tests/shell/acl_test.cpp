// The gate on page calls, with the product's grants: what a window's label admits, what a
// document that is not ours gets, and what the admitted window operations do on X11 under the
// window manager.
#include "harness.h"
#include "shell/internal.h"
#include "shell/scheme_requests.h"

namespace shelltest {
namespace {

std::string refusal(const std::string& identifier) { return "Command " + identifier + " not allowed by ACL"; }

// What the desktop shows of a window, read on the main thread.
struct Seen {
    bool exists = false, visible = false, decorated = false, maximized = false, iconified = false;
    std::string title;
    int width = 0, height = 0;
};

Seen seen(const std::string& label) {
    return shell::run_on_main<Seen>([label] {
               Seen s;
               auto* e = shell::detail::find_window(label);
               if (!e) return s;
               GtkWindow* w = GTK_WINDOW(e->window);
               s.exists = true;
               s.visible = gtk_widget_get_mapped(e->window);
               s.decorated = gtk_window_get_decorated(w);
               s.title = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
               gtk_window_get_size(w, &s.width, &s.height);
               if (GdkWindow* gw = gtk_widget_get_window(e->window)) {
                   const auto state = gdk_window_get_state(gw);
                   s.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
                   s.iconified = state & GDK_WINDOW_STATE_ICONIFIED;
               }
               return s;
           })
        .value_or(Seen{});
}

bool listening(const std::string& label, const std::string& event) {
    return shell::run_on_main<bool>([label, event] {
               auto* e = shell::detail::find_window(label);
               return e && shell::detail::is_listening(*e, event);
           })
        .value_or(false);
}

json window_op(const std::string& label, const std::string& op, json args = json::array()) {
    return run_in(label, "window", {{"op", op}, {"args", args}});
}

bool was_called(const std::string& command) {
    auto calls = Harness::get().calls();
    return std::any_of(calls.begin(), calls.end(), [&](const Call& c) { return c.command == command; });
}

shell::WindowBuilder managed(const std::string& label, int x, int y) {
    shell::WindowBuilder b;
    b.label = label;
    b.position = std::make_pair(x, y);
    b.width = 400;
    b.height = 300;
    return b;
}

// ------------------------------------------------------------------ pure

TEST(Gate, OwnPagesAreTheTablesPagesOnOurOrigin) {
    const auto& assets = shell_test_assets();
    struct Case {
        const char* uri;
        bool own;
    } cases[] = {
        {"app://localhost/index.html", true},
        {"app://localhost/index.html?monitor=0#x", true},
        {"app://localhost/", true},  // the app:// handler serves "/" as /index.html
        {"app://localhost", true},
        {"app://localhost/harness.js", true},  // any file of the table, as the app:// handler serves it
        {"app://localhost/missing.html", false},
        {"app://localhost.evil/index.html", false},
        {"app://localhost:80/index.html", false},
        {"app://evil.example/index.html", false},
        {"APP://localhost/index.html", false},
        // The host as written, never decoded: the web view reports this address as it stands.
        {"app://%6cocalhost/index.html", false},
        {"app://LOCALHOST/index.html", false},
        {"app://user@localhost/index.html", false},
        {"app://localhost?monitor=0", true},
        {"https://localhost/index.html", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::is_own_page(assets, c.uri), c.own) << c.uri;
}

TEST(Gate, OnlyAPostFromOurOriginInAKnownViewIsACall) {
    const auto& assets = shell_test_assets();
    const char* page = "app://localhost/index.html";
    struct Case {
        const char* method;
        const char* origin;
        bool known_view;
        const char* uri;
        bool call;
    } cases[] = {
        {"POST", "app://localhost", true, page, true},
        {"POST", nullptr, true, page, false},  // no Origin: not one of our pages' fetches
        {"POST", "null", true, page, false},   // a sandboxed frame
        {"POST", "app://evil.example", true, page, false},
        {"POST", "app://localhost/", true, page, false},
        {"GET", "app://localhost", true, page, false},
        {"POST", "app://localhost", false, page, false},
        {"POST", "app://localhost", true, "app://localhost/missing.html", false},
        {"POST", "app://localhost", true, nullptr, false},
        {nullptr, "app://localhost", true, page, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::detail::call_from_own_page(c.method, c.origin, c.known_view, c.uri, assets), c.call)
            << (c.method ? c.method : "-") << " " << (c.origin ? c.origin : "-") << " " << (c.uri ? c.uri : "-");
}

// ------------------------------------------------------------------ live pages

// `main` has the frame operations of the settings window; each one is seen on the desktop.
TEST(Acl, MainWindowOperationsTakeEffect) {
    DesktopInputLock lock;  // minimizing and maximizing move the desktop's focus
    shell::Window w("main");
    ASSERT_TRUE(eventually([] { return seen("main").visible; }));

    json r = window_op("main", "setTitle", {"Ajustes · ñ"});
    ASSERT_TRUE(r.value("resolved", false)) << r.dump();
    EXPECT_EQ(seen("main").title, "Ajustes · ñ");

    r = window_op("main", "setDecorations", {false});
    ASSERT_TRUE(r.value("resolved", false)) << r.dump();
    EXPECT_FALSE(seen("main").decorated);
    window_op("main", "setDecorations", {true});
    EXPECT_TRUE(seen("main").decorated);

    r = window_op("main", "toggleMaximize");
    ASSERT_TRUE(r.value("resolved", false)) << r.dump();
    EXPECT_TRUE(eventually([] { return seen("main").maximized; }));
    window_op("main", "toggleMaximize");
    EXPECT_TRUE(eventually([] { return !seen("main").maximized; }));

    r = window_op("main", "minimize");
    ASSERT_TRUE(r.value("resolved", false)) << r.dump();
    EXPECT_TRUE(eventually([] { return seen("main").iconified; }));
    ASSERT_TRUE(w.unminimize());
    EXPECT_TRUE(eventually([] { return !seen("main").iconified; }));

    // The size belongs to the record for `main`: its request is refused and changes nothing.
    const Seen before = seen("main");
    r = window_op("main", "setSize", {320, 240});
    EXPECT_EQ(r["value"], refusal("plugin:window|set_size"));
    const Seen after = seen("main");
    EXPECT_EQ(after.width, before.width);
    EXPECT_EQ(after.height, before.height);

    r = window_op("main", "hide");
    ASSERT_TRUE(r.value("resolved", false)) << r.dump();
    EXPECT_TRUE(eventually([] { return !seen("main").visible; }));
    ASSERT_TRUE(w.show());
}

TEST(Acl, OnlyTheRecordingBarSetsItsSize) {
    ASSERT_TRUE(open_page(managed("recording", 1000, 100)));
    json r = window_op("recording", "setSize", {320, 240});
    ASSERT_TRUE(r.value("resolved", false)) << r.dump();
    EXPECT_TRUE(eventually([] {
        Seen s = seen("recording");
        return s.width == 320 && s.height == 240;
    }));
    close_window("recording");
}

TEST(Acl, OperationsOfOtherFamiliesAreRefusedAndChangeNothing) {
    ASSERT_TRUE(open_page(managed("editor-1", 1000, 100)));
    ASSERT_TRUE(eventually([] { return seen("editor-1").visible; }));
    const Seen before = seen("editor-1");
    struct Case {
        const char* op;
        json args;
        const char* identifier;
    } cases[] = {
        {"setSize", {320, 240}, "plugin:window|set_size"},
        {"setDecorations", {false}, "plugin:window|set_decorations"},
        {"toggleMaximize", json::array(), "plugin:window|toggle_maximize"},
    };
    for (const auto& c : cases) {
        json r = window_op("editor-1", c.op, c.args);
        ASSERT_TRUE(r.value("rejected", false)) << c.identifier << " " << r.dump();
        EXPECT_EQ(r["value"], refusal(c.identifier));
    }
    // The title is the editor's own to set.
    json r = window_op("editor-1", "setTitle", {"Editor"});
    EXPECT_TRUE(r.value("resolved", false)) << r.dump();
    const Seen after = seen("editor-1");
    EXPECT_EQ(after.width, before.width);
    EXPECT_EQ(after.height, before.height);
    EXPECT_TRUE(after.decorated);
    EXPECT_FALSE(after.maximized);
    close_window("editor-1");
}

// A label no family pattern matches gets no built-in operation at all, yet its own page still
// reaches the program's commands.
TEST(Acl, AWindowOfNoFamilyIsRefusedEveryBuiltIn) {
    ASSERT_TRUE(open_page(managed("settings", 1000, 100)));
    json r = eval_in("settings", R"JS(
      const G = window.__GLIMMORA__;
      const w = G.window;
      const calls = {
        'plugin:event|listen': () => G.listen('test:x', () => {}),
        'plugin:event|emit': () => G.emit('test:x', 1),
        'plugin:event|emit_to': () => G.emitTo('main', 'test:x', 1),
        'plugin:window|hide': () => w.hide(),
        'plugin:window|show': () => w.show(),
        'plugin:window|close': () => w.close(),
        'plugin:window|destroy': () => w.destroy(),
        'plugin:window|set_focus': () => w.setFocus(),
        'plugin:window|start_dragging': () => w.startDragging(),
        'plugin:window|minimize': () => w.minimize(),
        'plugin:window|toggle_maximize': () => w.toggleMaximize(),
        'plugin:window|set_decorations': () => w.setDecorations(false),
        'plugin:window|set_title': () => w.setTitle('x'),
        'plugin:window|set_size': () => w.setSize(100, 100),
      };
      const out = {};
      for (const [id, call] of Object.entries(calls)) {
        try { await call(); out[id] = 'resolved'; } catch (e) { out[id] = e; }
      }
      try { out.whoami = await G.invoke('whoami'); } catch (e) { out.whoami = 'rejected: ' + e; }
      return out;
    )JS");
    ASSERT_TRUE(r.is_object()) << r.dump();
    ASSERT_EQ(r.size(), 15u) << r.dump();
    for (auto& [id, outcome] : r.items()) {
        if (id == "whoami") continue;
        EXPECT_EQ(outcome, refusal(id)) << id;
    }
    EXPECT_EQ(r["whoami"], "settings");
    Seen s = seen("settings");
    EXPECT_TRUE(s.exists && s.visible);
    EXPECT_EQ(s.title, "");
    close_window("settings");
}

// The bridge is injected into every top-level document, ours or not; what makes a call count is
// the document the view shows.
TEST(Acl, ADocumentThatIsNotOursGetsNothing) {
    ASSERT_TRUE(open_page(managed("pin-foreign", 1000, 100)));
    // Not waited for: the page may be gone before it could answer.
    send_to("pin-foreign", "navigate", {{"url", "app://localhost/missing.html"}});
    // Asked only once the load is over: a script sent into a document being replaced may never answer.
    ASSERT_TRUE(eventually([] {
        return shell::run_on_main<bool>([] {
                   auto* e = shell::detail::find_window("pin-foreign");
                   const char* uri = e ? webkit_web_view_get_uri(e->view) : nullptr;
                   return uri && std::string(uri) == "app://localhost/missing.html" &&
                          !webkit_web_view_is_loading(e->view);
               })
            .value_or(false);
    }));
    ASSERT_EQ(eval_in("pin-foreign", "return location.href;"), "app://localhost/missing.html");
    json r = eval_in("pin-foreign", R"JS(
      const G = window.__GLIMMORA__;
      const settle = (p) => p.then(() => 'resolved', (e) => e);
      return {
        title: await settle(G.window.setTitle('tomado')),
        command: await settle(G.invoke('foreign-probe')),
        listen: await settle(G.listen('test:x', () => {})),
      };
    )JS");
    EXPECT_EQ(r["title"], refusal("plugin:window|set_title"));
    EXPECT_EQ(r["command"], refusal("foreign-probe"));
    EXPECT_EQ(r["listen"], refusal("plugin:event|listen"));
    EXPECT_NE(seen("pin-foreign").title, "tomado");
    EXPECT_FALSE(was_called("foreign-probe"));
    close_window("pin-foreign");
}

TEST(Acl, NavigationStaysOnOurOrigin) {
    auto token = open_page(managed("pin-nav-origin", 1000, 100));
    ASSERT_TRUE(token);
    for (const char* url : {"app://evil.example/index.html", "app://localhost.evil/index.html",
                            "app://localhost:8080/index.html", "app://user@localhost/index.html",
                            "app://%6cocalhost/index.html"}) {
        run_in("pin-nav-origin", "navigate", {{"url", url}});
        // The page answers after the refusal: had the navigation gone on, no page would.
        json state = run_in("pin-nav-origin", "state");
        EXPECT_EQ(state["token"], *token) << url;
        EXPECT_EQ(state["href"], "app://localhost/index.html") << url;
    }
    close_window("pin-nav-origin");
}

// What else could reach the scheme (no Origin, another one, a sandboxed frame's "null") is
// covered by the table above: no page of ours can send it.
TEST(Acl, AGetRunsNothing) {
    // A GET reaches the scheme from any element's address.
    json get = run_in("main", "rawFetch", {{"cmd", "get-probe"}, {"method", "GET"}, {"mode", "cors"}});
    EXPECT_EQ(get.value("status", 0), 400) << get.dump();
    EXPECT_EQ(json::parse(get.value("text", "null"), nullptr, false), refusal("get-probe"));
    // Our own page's call goes through, so the probes above were refused by the gate alone.
    json own = run_in("main", "invoke", {{"cmd", "own-probe"}});
    EXPECT_EQ(own["value"], "command own-probe not found");
    EXPECT_TRUE(was_called("own-probe"));
    EXPECT_FALSE(was_called("get-probe"));
}

// ------------------------------------------------------------------ events

TEST(EventRegistry, DeliveryFollowsSubscriptionsUntilUnlistenOrNavigation) {
    auto token = open_page(managed("pin-ev", 1000, 100));
    ASSERT_TRUE(token);
    auto got = [](const std::string& label, const json& payload) {
        return Harness::get().wait_reports([&](const std::vector<Report>& rs) {
            return std::any_of(rs.begin(), rs.end(), [&](const Report& r) {
                return r.label == label && r.what == "event" && r.data.value("payload", json()) == payload;
            });
        });
    };
    auto count = [](const std::string& label, const std::string& event) {
        auto rs = Harness::get().reports();
        return std::count_if(rs.begin(), rs.end(), [&](const Report& r) {
            return r.label == label && r.what == "event" && r.data.value("event", "") == event;
        });
    };

    EXPECT_FALSE(listening("pin-ev", "test:reg"));
    run_in("pin-ev", "listen", {{"event", "test:reg"}});
    // listen resolved: the subscription stands in the shell already.
    EXPECT_TRUE(listening("pin-ev", "test:reg"));
    EXPECT_FALSE(listening("main", "test:reg"));

    ASSERT_TRUE(shell::emit_to("main", "test:reg", "1"));  // addressed to a window that does not listen
    ASSERT_TRUE(shell::emit("test:reg", "2"));
    ASSERT_TRUE(got("pin-ev", 2));
    EXPECT_EQ(count("pin-ev", "test:reg"), 1);
    EXPECT_EQ(count("main", "test:reg"), 0);

    json stopped = run_in("pin-ev", "unlisten", {{"event", "test:reg"}});
    EXPECT_TRUE(stopped.value("stopped", false));
    EXPECT_TRUE(eventually([] { return !listening("pin-ev", "test:reg"); }));
    ASSERT_TRUE(shell::emit("test:reg", "3"));
    ASSERT_TRUE(shell::emit("test:ping", "\"after unlisten\""));  // the page still listens to this one
    ASSERT_TRUE(got("pin-ev", "after unlisten"));
    EXPECT_EQ(count("pin-ev", "test:reg"), 1);

    // A new document starts with its own subscriptions only.
    run_in("pin-ev", "listen", {{"event", "test:reg"}});
    std::size_t from = Harness::get().reports().size();
    send_to("pin-ev", "navigate", {{"url", "app://localhost/index.html"}});
    ASSERT_TRUE(Harness::get().wait_reports([&](const std::vector<Report>& rs) {
        for (std::size_t i = from; i < rs.size(); ++i)
            if (rs[i].label == "pin-ev" && rs[i].what == "ready") return true;
        return false;
    }));
    EXPECT_FALSE(listening("pin-ev", "test:reg"));
    EXPECT_TRUE(listening("pin-ev", "test:run"));
    close_window("pin-ev");
}

// ------------------------------------------------------------------ close requests

bool close_notices(const std::string& label, std::size_t n) {
    return Harness::get().wait_reports([&](const std::vector<Report>& rs) {
        return static_cast<std::size_t>(std::count_if(rs.begin(), rs.end(), [&](const Report& r) {
                   return r.label == label && r.what == "close-requested";
               })) >= n;
    });
}

// The window manager's close arrives as a delete event.
void window_manager_close(const std::string& label) {
    shell::run_on_main<bool>([label] {
        auto* e = shell::detail::find_window(label);
        if (!e) return false;
        GdkEvent* ev = gdk_event_new(GDK_DELETE);
        ev->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(e->window)));
        gtk_main_do_event(ev);
        gdk_event_free(ev);
        return true;
    });
}

TEST(CloseRequests, APageThatListensDecidesAndOthersClose) {
    ASSERT_TRUE(open_page(managed("editor-keep", 1000, 100)));
    ASSERT_TRUE(open_page(managed("editor-go", 1000, 500)));
    ASSERT_TRUE(open_page(managed("pin-plain", 1500, 100)));
    run_in("editor-keep", "onCloseRequested", {{"prevent", true}});
    run_in("editor-go", "onCloseRequested", {{"prevent", false}});

    // Both paths of a close request reach the page that decides; it keeps its window.
    ASSERT_TRUE(shell::Window("editor-keep").request_close());
    ASSERT_TRUE(close_notices("editor-keep", 1));
    window_manager_close("editor-keep");
    ASSERT_TRUE(close_notices("editor-keep", 2));
    EXPECT_TRUE(seen("editor-keep").exists);

    // Left alone, the page destroys its window itself, without a second request.
    window_manager_close("editor-go");
    ASSERT_TRUE(close_notices("editor-go", 1));
    EXPECT_TRUE(eventually([] { return !seen("editor-go").exists; }));

    ASSERT_TRUE(shell::Window("pin-plain").request_close());
    EXPECT_TRUE(eventually([] { return !seen("pin-plain").exists; }));
    auto records = Harness::get().records();
    auto n = [&](const std::string& label, const std::string& kind) {
        return std::count_if(records.begin(), records.end(),
                             [&](const Recorded& r) { return r.label == label && r.detail == kind; });
    };
    EXPECT_EQ(n("editor-keep", "close-requested"), 2);
    EXPECT_EQ(n("editor-go", "close-requested"), 1);
    EXPECT_EQ(n("pin-plain", "close-requested"), 1);
    close_window("editor-keep");
}

// ------------------------------------------------------------------ desktop

TEST(Desktop, AWindowWithoutItsOwnIconShowsTheDefault) {
    ASSERT_TRUE(open_page(managed("pin-icon", 1000, 100)));
    ASSERT_TRUE(eventually([] { return seen("pin-icon").visible; }));
    auto icon = shell::run_on_main<std::vector<long>>([] {
        std::vector<long> out;
        auto* e = shell::detail::find_window("pin-icon");
        GdkWindow* gw = e ? gtk_widget_get_window(e->window) : nullptr;
        if (!gw) return out;
        GdkAtom type = nullptr;
        gint format = 0, length = 0;
        guchar* data = nullptr;
        if (gdk_property_get(gw, gdk_atom_intern_static_string("_NET_WM_ICON"), GDK_NONE, 0, 1 << 20, FALSE, &type,
                             &format, &length, &data) &&
            format == 32) {
            const long* longs = reinterpret_cast<const long*>(data);
            out.assign(longs, longs + length / static_cast<gint>(sizeof(long)));
        }
        g_free(data);
        return out;
    });
    ASSERT_TRUE(icon);
    ASSERT_GE(icon->size(), 2u + 256u);
    EXPECT_EQ((*icon)[0], 16);
    EXPECT_EQ((*icon)[1], 16);
    auto argb = [&](int x, int y) { return static_cast<unsigned long>((*icon)[2 + y * 16 + x]) & 0xffffffffUL; };
    EXPECT_EQ(argb(1, 0), 0xff0273fdUL);  // the corner bracket, opaque blue
    EXPECT_EQ(argb(7, 7) >> 24, 0UL);     // the background, transparent
    close_window("pin-icon");
}

// Dragging and maximizing by the drag region are the window manager's work for a managed window.
TEST(Desktop, TheDragRegionMovesAndMaximizesAManagedWindow) {
    DesktopInputLock lock;
    auto b = managed("pin-drag", 3000, 250);  // the right monitor, where only input tests put windows
    b.decorations = false;
    ASSERT_TRUE(open_page(b));
    ASSERT_TRUE(eventually([] { return seen("pin-drag").visible; }));
    shell::Window w("pin-drag");
    auto start = w.position();
    ASSERT_TRUE(start);
    auto& h = Harness::get();
    auto answered = [&](std::size_t from, const std::string& cmd) {
        return h.wait_reports([&](const std::vector<Report>& rs) {
            for (std::size_t i = from; i < rs.size(); ++i)
                if (rs[i].label == "pin-drag" && rs[i].what == "builtin-answered" && rs[i].data.value("cmd", "") == cmd)
                    return true;
            return false;
        });
    };

    std::size_t from = h.reports().size();
    const int x0 = start.value().x + 20, y0 = start.value().y + 30;
    xdotool({"mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1"});
    ASSERT_TRUE(answered(from, "plugin:window|start_dragging"));
    xdotool({"mousemove", std::to_string(x0 + 60), std::to_string(y0 + 40)});
    xdotool({"mousemove", std::to_string(x0 + 120), std::to_string(y0 + 80)});
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(eventually([&] {
        auto p = w.position();
        return p && p.value().x != start.value().x && p.value().y != start.value().y;
    }));

    auto now = w.position();
    ASSERT_TRUE(now);
    from = h.reports().size();
    xdotool({"mousemove", std::to_string(now.value().x + 20), std::to_string(now.value().y + 30), "click",
             "--repeat", "2", "--delay", "80", "1"});
    ASSERT_TRUE(answered(from, "plugin:window|internal_toggle_maximize"));
    EXPECT_TRUE(eventually([] { return seen("pin-drag").maximized; }));
    close_window("pin-drag");
}

}  // namespace
}  // namespace shelltest
