// Showing a file in the file manager over the session bus, and the folder opened when no file
// manager answers.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/launch.h"

using namespace glimmora;
namespace fs = std::filesystem;

namespace {

constexpr const char* kName = "org.freedesktop.FileManager1";
constexpr const char* kPath = "/org/freedesktop/FileManager1";
// GDBus checks incoming calls against this description before it hands them to on_call, so the
// argument types here (`as`, then `s`) must stay in step with the "(as&s)" format used to unpack
// them there.
constexpr const char* kXml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='URIs' direction='in'/>"
    "<arg type='s' name='StartupId' direction='in'/></method>"
    "</interface></node>";

// The defaulted equality lets a test compare the whole recorded list with the expected one, URIs
// and startup id together.
struct ShowItemsCall {
    std::vector<std::string> uris;
    std::string startup_id;
    bool operator==(const ShowItemsCall&) const = default;
};

// A file manager of our own on the session bus: a connection of its own that owns the name,
// served by a thread of its own, recording every ShowItems call. With `refuse` it answers
// each call with an error, as a file manager that cannot show the items does.
class FakeFileManager {
public:
    // The thread starts in the body, once every member is built, since serve() uses them at once.
    // The constructor then blocks until serve() reports whether the name was won, so a test can
    // check owns_name as soon as the object exists.
    explicit FakeFileManager(bool refuse = false) : refuse_(refuse) {
        thread_ = std::thread([this] { serve(); });
        owns_name = ready_.get_future().get();
    }
    // The order matters: the flag is set before the wake-up so that the woken loop sees it, and
    // the context is released only after the join because serve() uses it to the end.
    ~FakeFileManager() {
        stop_ = true;
        // A wake-up sent before the loop waits is kept, so the loop sees the stop either way.
        g_main_context_wakeup(ctx_);
        thread_.join();
        g_main_context_unref(ctx_);
    }
    // Returns a copy made under the lock, because the serving thread may append while the test
    // reads.
    std::vector<ShowItemsCall> calls() {
        std::lock_guard<std::mutex> g(mu_);
        return calls_;
    }

    bool owns_name = false;

private:
    void serve() {
        // GDBus delivers an object's calls to the context that is the thread's default when the
        // object is registered, so this push has to come before the registration below.
        g_main_context_push_thread_default(ctx_);
        GDBusConnection* conn = nullptr;
        GDBusNodeInfo* node = nullptr;
        guint reg = 0;
        bool owned = false;
        if (gchar* addr = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            conn = g_dbus_connection_new_for_address_sync(
                addr,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            g_free(addr);
        }
        if (conn) {
            node = g_dbus_node_info_new_for_xml(kXml, nullptr);
            static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
            // Registered before the name is requested: a client that finds the name owned also
            // finds the object behind it.
            reg = g_dbus_connection_register_object(conn, kPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
            GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", kName, 4u /* do not queue */),
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (r) {
                guint32 code = 0;
                g_variant_get(r, "(u)", &code);
                // With the "do not queue" flag, a name that already has another owner gives reply
                // 3 rather than a place in the queue, so `owned` stays false and the test's
                // assertion on owns_name fails.
                owned = code == 1;  // primary owner
                g_variant_unref(r);
            }
        }
        // Reached on every path, including no bus address or a failed connection, since the
        // constructor is waiting for this value.
        ready_.set_value(owned && reg != 0);
        if (owned && reg != 0)
            while (!stop_) g_main_context_iteration(ctx_, TRUE);
        if (reg) g_dbus_connection_unregister_object(conn, reg);
        if (conn) {
            // The bus takes a name back when its owner disconnects, so no separate release call is
            // made.
            g_dbus_connection_close_sync(conn, nullptr, nullptr);
            g_object_unref(conn);
        }
        if (node) g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(ctx_);
    }

    // Runs on the serving thread, from inside the loop in serve(). The call is recorded before it
    // is answered, so a client that has waited for the reply will find it in calls().
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
        auto* self = static_cast<FakeFileManager*>(data);
        ShowItemsCall call;
        if (g_strcmp0(method, "ShowItems") == 0) {
            GVariantIter* it = nullptr;
            const gchar* startup = nullptr;
            // The iterator is newly allocated and must be freed, while the `&s` strings still
            // belong to `params` and are therefore copied into `call`.
            g_variant_get(params, "(as&s)", &it, &startup);
            const gchar* uri = nullptr;
            while (g_variant_iter_next(it, "&s", &uri)) call.uris.emplace_back(uri);
            g_variant_iter_free(it);
            call.startup_id = startup;
        }
        {
            std::lock_guard<std::mutex> g(self->mu_);
            self->calls_.push_back(std::move(call));
        }
        // Either branch answers the invocation once and consumes it; the null value stands for an
        // empty reply.
        if (self->refuse_)
            g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.Failed", "no");
        else
            g_dbus_method_invocation_return_value(inv, nullptr);
    }

    // Set before the thread starts and not changed afterwards, so it is read without the lock.
    bool refuse_;
    GMainContext* ctx_ = g_main_context_new();
    std::atomic<bool> stop_{false};
    std::promise<bool> ready_;
    std::thread thread_;
    // Guards calls_, which the serving thread fills and the test thread reads.
    std::mutex mu_;
    std::vector<ShowItemsCall> calls_;
};

// Replaces the process-wide URI launcher for one scope, noting each URI instead of opening it and
// reporting success. The installed lambda holds `this`, so the destructor puts the previous
// launcher back before the object goes.
struct RecordingLauncher {
    std::mutex mu;
    std::vector<std::string> uris;
    platform::UriLauncher previous;

    RecordingLauncher() {
        previous = platform::install_uri_launcher([this](const std::string& uri) -> VoidRes {
            std::lock_guard<std::mutex> g(mu);
            uris.push_back(uri);
            return Ok{};
        });
    }
    ~RecordingLauncher() { platform::install_uri_launcher(previous); }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> g(mu);
        return uris;
    }
};

// Whether the bus would start a file manager of this machine when nobody owns the name.
bool file_manager_activatable() {
    // A missing bus or a failed query counts as "not activatable". The connection is the shared
    // one, so the unref below only gives up this function's reference.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    bool found = false;
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                              G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) {
        GVariantIter* it = nullptr;
        g_variant_get(r, "(as)", &it);
        const gchar* name = nullptr;
        while (g_variant_iter_next(it, "&s", &name)) found = found || g_strcmp0(name, kName) == 0;
        g_variant_iter_free(it);
        g_variant_unref(r);
    }
    g_object_unref(bus);
    return found;
}

class Reveal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs the session bus: scripts/services run -- ...";
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/glimmora-reveal-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string dir;
};

}  // namespace

TEST_F(Reveal, TheFileManagerIsAskedToShowTheItem) {
    FakeFileManager fm;
    ASSERT_TRUE(fm.owns_name);
    RecordingLauncher launcher;
    // The file is not created first: the path alone decides the URI, in which the space becomes
    // %20.
    ASSERT_TRUE(platform::reveal_item(dir + "/captura 1.png"));
    EXPECT_EQ(fm.calls(), (std::vector<ShowItemsCall>{{{"file://" + dir + "/captura%201.png"}, ""}}));
    EXPECT_TRUE(launcher.seen().empty());
}

// Without a file manager that shows items, the folder holding the item opens; the item
// itself never does (that would run a program or open a document).
TEST_F(Reveal, WithoutAFileManagerTheFolderOpens) {
    if (file_manager_activatable()) GTEST_SKIP() << "the bus would start this machine's file manager";
    // The opened folder is the item's parent. For "/sub/carpeta/" the trailing slash is ignored,
    // the item is `carpeta`, and "/sub" opens.
    struct Case {
        const char* name;
        bool refusing_file_manager;
        std::string path;
        std::string want_opened;
    } cases[] = {
        {"nobody owns the name", false, dir + "/sub/captura.png", "file://" + dir + "/sub"},
        {"a folder given with a trailing slash", false, dir + "/sub/carpeta/", "file://" + dir + "/sub"},
        {"the file manager refuses", true, dir + "/captura.png", "file://" + dir},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one iteration, so its name is given up before the next case begins.
        std::optional<FakeFileManager> fm;
        if (c.refusing_file_manager) {
            fm.emplace(true);
            ASSERT_TRUE(fm->owns_name);
        }
        RecordingLauncher launcher;
        ASSERT_TRUE(platform::reveal_item(c.path));
        EXPECT_EQ(launcher.seen(), std::vector<std::string>{c.want_opened});
        // The refusing file manager must have been asked exactly once before the folder was opened
        // instead.
        if (fm) {
            EXPECT_EQ(fm->calls().size(), 1u);
        }
    }
}

TEST_F(Reveal, APathThatNamesNoFileIsAnIoError) {
    // A working file manager and a recording launcher are both in place, so the empty lists at the
    // end show that the relative path was rejected before either was contacted.
    FakeFileManager fm;
    ASSERT_TRUE(fm.owns_name);
    RecordingLauncher launcher;
    auto r = platform::reveal_item("relativa/captura.png");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AppError::Kind::Io);
    EXPECT_TRUE(fm.calls().empty());
    EXPECT_TRUE(launcher.seen().empty());
}
