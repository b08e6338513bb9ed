/*
 * Runs the folder commands through the real command dispatch, with the launcher and the dialogs
 * replaced by fakes, and checks both the JSON answer and what the fakes were asked. A test
 * installs its fake first, then sends a command with call(), which blocks until the answer
 * arrives. The launcher fakes put the previous launcher back when they go out of scope, while the
 * dialog fakes are dropped in TearDown. Paths live under a temporary folder made for each test,
 * apart from the save folder taken from the settings.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/folders.h"
#include "app/state.h"
#include "fakes/fake_responder.h"
#include "fakes/test_app.h"
#include "platform/launch.h"

using namespace glimmora;
using fakes::Answer;
namespace fs = std::filesystem;

namespace {

// Sends one command as the page "main" and blocks for its answer. The app is set up first because
// dispatch needs it. EXPECT_TRUE is used since the ASSERT macros only work in functions returning
// void.
Answer call(const std::string& command, const std::string& body) {
    fakes::test_app();
    auto r = std::make_shared<fakes::FakeResponder>();
    EXPECT_TRUE(dispatch_command(fakes::make_invoke(command, body, "main", r)));
    return r->wait();
}

// Records what would have been opened, answering `fail` as the launcher's error when set.
struct RecordingLauncher {
    std::mutex mu;
    std::vector<std::string> uris;
    std::optional<std::string> fail;
    // Kept so that the destructor can put it back, which lets these objects be made one after
    // another in a loop.
    platform::UriLauncher previous;

    RecordingLauncher() {
        previous = platform::install_uri_launcher([this](const std::string& uri) -> VoidRes {
            // Commands may run on another thread than the test, so the list is written under the
            // lock.
            std::lock_guard<std::mutex> g(mu);
            uris.push_back(uri);
            // The address is recorded before the failure is answered, so a test can tell a launch
            // that failed from one that was never tried.
            if (fail) return AppError::io(*fail);
            return Ok{};
        });
    }
    ~RecordingLauncher() { platform::install_uri_launcher(previous); }
};

// Holds every address it is given until released, as a file manager slow to answer does. The
// state is shared with the launcher, which may still be unwinding when the holder goes.
struct HeldLauncher {
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        int entered = 0;
        bool released = false;
    };
    // The launcher's lambda copies this pointer rather than capturing the holder, so the mutex and
    // the condition stay alive for calls that return after the destructor has run.
    std::shared_ptr<State> st = std::make_shared<State>();
    platform::UriLauncher previous;

    HeldLauncher() {
        previous = platform::install_uri_launcher([st = st](const std::string&) -> VoidRes {
            std::unique_lock<std::mutex> g(st->mu);
            ++st->entered;
            // Wakes wait_entered, which shares this condition with the calls waiting for release.
            // Each side checks its own predicate, so a wake-up meant for the other does no harm.
            st->cv.notify_all();
            st->cv.wait(g, [&] { return st->released; });
            return Ok{};
        });
    }
    // Releases before anything else, so a test that leaves early through a failed ASSERT does not
    // leave calls blocked for good.
    ~HeldLauncher() {
        release();
        platform::install_uri_launcher(previous);
    }
    int count() {
        std::lock_guard<std::mutex> g(st->mu);
        return st->entered;
    }
    // Returns false when fewer than n calls have come in within the limit. Calls are counted on
    // entry and never subtracted, so while nothing is released the count is also the number
    // waiting.
    bool wait_entered(int n, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> g(st->mu);
        return st->cv.wait_for(g, limit, [&] { return st->entered >= n; });
    }
    void release() {
        std::lock_guard<std::mutex> g(st->mu);
        st->released = true;
        st->cv.notify_all();
    }
};

// Whether a file manager of this machine would take a reveal over the session bus, so that the
// folder is never opened through the launcher.
bool file_manager_on_bus() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    bool found = false;
    // The first method lists names that have an owner now, the second those the bus can start on
    // demand. Either is enough for a reveal to be taken by a file manager.
    for (const char* method : {"ListNames", "ListActivatableNames"}) {
        GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, nullptr, G_VARIANT_TYPE("(as)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        // A failed call counts as finding nothing, and the other list is still asked.
        if (!r) continue;
        GVariantIter* it = nullptr;
        g_variant_get(r, "(as)", &it);
        const gchar* name = nullptr;
        while (g_variant_iter_next(it, "&s", &name)) found = found || g_strcmp0(name, "org.freedesktop.FileManager1") == 0;
        // The names read with "&s" are borrowed from the reply, so they are not freed one by one
        // and the reply is unreferenced only after the loop.
        g_variant_iter_free(it);
        g_variant_unref(r);
    }
    g_object_unref(bus);
    return found;
}

class Folders : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::test_app();
        // mkdtemp writes the final name over the X's, so this must be a writable array. The result
        // points into it and is copied into dir before the array goes.
        char tmpl[] = "/tmp/glimmora-folders-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override {
        // The fakes installed by the tests capture locals by reference, so they must not stay
        // installed once the test body has ended.
        install_save_path_picker({});
        install_folder_picker({});
        fs::remove_all(dir);
    }
    std::string dir;
};

}  // namespace

TEST_F(Folders, OpenFolderCreatesTheFolderAndOpensIt) {
    RecordingLauncher launcher;
    // Two levels are missing, so the parent has to be created too. The spaces must reach the
    // launcher as %20 while the slashes stay as they are.
    const std::string target = dir + "/uno/dos y tres";
    auto a = call("open_folder", R"({"path":")" + target + R"("})");
    ASSERT_EQ(a.kind, Answer::Json) << a.text;
    EXPECT_EQ(a.text, "null");
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(launcher.uris, std::vector<std::string>{"file://" + dir + "/uno/dos%20y%20tres"});
}

TEST_F(Folders, OpenFolderFailuresAreIoErrors) {
    // A plain file standing where a parent folder is needed makes the creation fail whatever the
    // user's permissions. The temporary stream closes at the end of the statement.
    std::ofstream(dir + "/archivo") << "x";
    struct Case {
        const char* name;
        std::string path;
        std::optional<std::string> launch_failure;
        // Whether the launcher is reached at all: a folder that cannot be made and a relative path
        // must be refused before it.
        bool launched;
    } cases[] = {
        {"a folder that cannot be created", dir + "/archivo/dentro", {}, false},
        {"no program takes it", dir + "/carpeta", "sin programa", true},
        {"a relative path", "glimmora-relativa", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case, so the count below starts from zero.
        RecordingLauncher launcher;
        launcher.fail = c.launch_failure;
        auto a = call("open_folder", R"({"path":")" + c.path + R"("})");
        ASSERT_EQ(a.kind, Answer::Rejected) << a.text;
        // A rejection is a JSON string, hence the leading quote. rfind with position 0 matches at
        // the start only.
        EXPECT_EQ(a.text.rfind("\"error de entrada/salida: ", 0), 0u) << a.text;
        if (c.launch_failure) {
            EXPECT_EQ(a.text, "\"error de entrada/salida: " + *c.launch_failure + "\"");
        }
        EXPECT_EQ(launcher.uris.size(), c.launched ? 1u : 0u);
    }
    // Nothing was created beside the working folder.
    EXPECT_FALSE(fs::exists("glimmora-relativa"));
}

TEST_F(Folders, SaveDialogStartsInTheGivenFolderOrTheSaveFolder) {
    const std::string save_dir = app_state().settings_copy().save_directory;
    struct Case {
        const char* name;
        std::string directory_json;  // empty: key absent
        std::string want_folder;
    } cases[] = {
        {"no directory", "", save_dir},
        {"null directory", "null", save_dir},
        {"empty directory", R"("")", save_dir},
        {"only spaces", R"("   ")", save_dir},
        {"only tabs, line breaks and an ideographic space", R"("\t\n\u3000 ")", save_dir},
        {"a folder with spaces around, kept as sent", R"(" /srv/capturas ")", " /srv/capturas "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> asked;
        std::vector<std::string> parents;
        install_save_path_picker([&](const std::string& folder, const std::string& ext,
                                     const shell::DialogPlace& place) -> std::optional<std::string> {
            asked.emplace_back(folder, ext);
            parents.push_back(place.parent_label);
            return folder + "/elegida.jpg";
        });
        std::string body = R"({"extension":"jpg")";
        // Pasted in as raw JSON, so a case can send null as well as a string. "null" gives
        // {"extension":"jpg","directory":null}, and an empty entry leaves the key out.
        if (!c.directory_json.empty()) body += R"(,"directory":)" + c.directory_json;
        auto a = call("pick_save_file", body + "}");
        ASSERT_EQ(a.kind, Answer::Json) << a.text;
        EXPECT_EQ(a.text, json_quote(c.want_folder + "/elegida.jpg"));
        // Comparing the whole list also proves that the dialog was opened exactly once.
        EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{c.want_folder, "jpg"}}));
        // Over the page that asked, so on its monitor.
        EXPECT_EQ(parents, std::vector<std::string>{"main"});
    }
}

TEST_F(Folders, SaveDialogAnswers) {
    struct Case {
        const char* name;
        // No value stands for a cancelled dialog. The byte FF is not valid UTF-8 and must come
        // back as the replacement character, EF BF BD. Its literal is split because the "a" after
        // it would otherwise be read as another hex digit.
        std::optional<std::string> chosen;
        std::string want;
    } cases[] = {
        {"cancelled", std::nullopt, "null"},
        {"a path with quotes", std::string("/tmp/\"a\".png"), R"("/tmp/\"a\".png")"},
        {"a file name that is not UTF-8", std::string("/tmp/\xFF" "a.png"), "\"/tmp/\xEF\xBF\xBD" "a.png\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install_save_path_picker(
            [&](const std::string&, const std::string&, const shell::DialogPlace&) { return c.chosen; });
        auto a = call("pick_save_file", R"({"extension":"png","directory":"/tmp"})");
        ASSERT_EQ(a.kind, Answer::Json) << a.text;
        EXPECT_EQ(a.text, c.want);
    }
}

TEST_F(Folders, RevealAnswersTheFailureToOpenTheFolder) {
    if (file_manager_on_bus()) GTEST_SKIP() << "a file manager on the bus would show the item itself";
    RecordingLauncher launcher;
    launcher.fail = "No application is registered as handling this file";
    // The picture is never created. Without a file manager the reveal falls back to opening the
    // folder that holds it, so the launcher is given dir and not the file.
    auto a = call("reveal_in_explorer", R"({"path":")" + dir + R"(/captura 1.png"})");
    ASSERT_EQ(a.kind, Answer::Rejected) << a.text;
    EXPECT_EQ(a.text, "\"error de entrada/salida: No application is registered as handling this file\"");
    EXPECT_EQ(launcher.uris, std::vector<std::string>{"file://" + dir});
}

// A reveal may wait long for the file manager; those waits must not take the workers that run
// every other command, or a few reveals would stall the whole program.
TEST_F(Folders, WaitingRevealsLeaveTheCommandWorkersFree) {
    if (file_manager_on_bus()) GTEST_SKIP() << "a file manager on the bus would show the items itself";
    // One more than the command workers: all of them can only be waiting at once off those workers.
    const int n = static_cast<int>(std::max(2u, std::thread::hardware_concurrency())) + 1;
    // Declared outside the block because the answers are collected only after the held launcher
    // has let go.
    std::vector<std::shared_ptr<fakes::FakeResponder>> answers;
    {
        HeldLauncher held;
        for (int i = 0; i < n; ++i) {
            answers.push_back(std::make_shared<fakes::FakeResponder>());
            ASSERT_TRUE(dispatch_command(fakes::make_invoke(
                "reveal_in_explorer", R"({"path":")" + dir + "/captura-" + std::to_string(i) + R"(.png"})", "editor-0",
                answers.back())));
        }
        // The time limit turns a shortage of threads into a failure with a count instead of a test
        // that hangs.
        EXPECT_TRUE(held.wait_entered(n, std::chrono::seconds(30))) << "only " << held.count() << " of " << n
                                                                     << " reveals were under way at once";
        // Another command still runs meanwhile.
        auto other = std::make_shared<fakes::FakeResponder>();
        ASSERT_TRUE(dispatch_command(fakes::make_invoke("get_settings", "{}", "main", other)));
        // Must be answered before the block ends, since that is what releases the reveals.
        EXPECT_EQ(other->wait(std::chrono::seconds(30)).kind, Answer::Json);
    }
    for (auto& a : answers) {
        auto got = a->wait(std::chrono::seconds(30));
        EXPECT_EQ(got.kind, Answer::Json) << got.text;
        EXPECT_EQ(got.text, "null");
    }
}

// The tray menu is gone by the time its folder action runs: a failure gets a window of its own.
TEST_F(Folders, TheTrayMenuFolderActionShowsItsFailure) {
    auto& app = fakes::test_app();
    const std::string save_dir = app_state().settings_copy().save_directory;
    struct Case {
        const char* name;
        std::optional<std::string> launch_failure;
        std::vector<std::pair<std::string, std::string>> want_notices;
    } cases[] = {
        {"opened", std::nullopt, {}},
        {"no program takes it", "No application is registered as handling this file",
         {{"Glimmora", "No se ha podido abrir la carpeta " + save_dir +
                           ": error de entrada/salida: No application is registered as handling this file"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Notices of an earlier case or test would be counted otherwise. The lock ends before
            // the command is sent, as holding it could block whoever records a notice.
            std::lock_guard<std::mutex> g(app.platform->mu);
            app.platform->notices_shown.clear();
        }
        RecordingLauncher launcher;
        launcher.fail = c.launch_failure;
        auto a = call("tray_menu_action", R"({"action":"folder"})");
        // The action answers null even when the launch fails, so the notice is the only sign of
        // the failure.
        ASSERT_EQ(a.kind, Answer::Json) << a.text;
        EXPECT_EQ(a.text, "null");
        EXPECT_EQ(launcher.uris.size(), 1u);
        std::lock_guard<std::mutex> g(app.platform->mu);
        EXPECT_EQ(app.platform->notices_shown, c.want_notices);
    }
}

TEST_F(Folders, FolderDialogStartsInTheCurrentFolderOverTheCaller) {
    const std::string save_dir = app_state().settings_copy().save_directory;
    // The dialog starts in the nearest folder that exists, so without this the cases expecting the
    // save folder could get one above it.
    fs::create_directories(save_dir);
    fs::create_directories(dir + "/editor");
    struct Case {
        const char* name;
        std::string directory_json;  // empty: key absent
        // For editor/ya/no both "no" and "ya" are missing, so the search stops at editor.
        std::string want_start;
    } cases[] = {
        {"no directory: the save folder", "", save_dir},
        {"null directory", "null", save_dir},
        {"blank directory", R"(" \t")", save_dir},
        {"the page's own folder", "\"" + dir + "/editor\"", dir + "/editor"},
        {"a folder that is gone: the nearest one above it", "\"" + dir + "/editor/ya/no\"", dir + "/editor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> asked;  // start folder, parent
        install_folder_picker([&](const std::string& start, const shell::DialogPlace& place) -> std::optional<std::string> {
            asked.emplace_back(start, place.parent_label);
            return std::string("/srv/elegida");
        });
        const std::string body = c.directory_json.empty() ? "{}" : R"({"directory":)" + c.directory_json + "}";
        auto a = call("pick_directory", body);
        ASSERT_EQ(a.kind, Answer::Json) << a.text;
        EXPECT_EQ(a.text, json_quote("/srv/elegida"));
        EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{c.want_start, "main"}}));
    }
    // An empty result is a cancelled dialog, which the page receives as null.
    install_folder_picker([](const std::string&, const shell::DialogPlace&) { return std::optional<std::string>(); });
    EXPECT_EQ(call("pick_directory", "{}").text, "null");
}

TEST_F(Folders, NearestExistingFolder) {
    std::ofstream(dir + "/archivo") << "x";
    const char* home = ::getenv("HOME");
    // The table below builds strings from home, which is undefined for a null pointer, so the test
    // has to stop here.
    ASSERT_NE(home, nullptr);
    struct Case {
        const char* name;
        // A missing path climbs to the first folder that exists: a/b/c ends at dir. The path below
        // "archivo" also ends at dir, because a file does not count as a folder. Relative and
        // empty paths have nothing to climb and give HOME.
        std::string folder, want;
    } cases[] = {
        {"there", dir, dir},
        {"gone, several levels down", dir + "/a/b/c", dir},
        {"below a file", dir + "/archivo/dentro", dir},
        {"relative", "capturas", home},
        {"empty", "", home},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nearest_existing_folder(c.folder), c.want);
    }
}
