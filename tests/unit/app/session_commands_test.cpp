// The editor sessions' commands: a session's description, discarding one, and clearing them all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/commands.h"
#include "app/state.h"
#include "capture/sessions.h"
#include "fakes/fake_responder.h"
#include "fakes/pictures.h"
#include "fakes/test_app.h"
#include "util/json.h"

using namespace glimmora;
namespace fs = std::filesystem;

namespace {

// Sends a command as the window "editor-0" and waits for its answer, so its effects can be checked
// right after the call returns.
fakes::Answer call(const std::string& cmd, const std::string& body) {
    auto r = std::make_shared<fakes::FakeResponder>();
    dispatch_command(fakes::make_invoke(cmd, body, "editor-0", r));
    return r->wait();
}

}  // namespace

TEST(SessionCommands, InfoAnswersThreeKeysForAKnownSessionOnly) {
    fakes::test_app();
    // The negative x stands for a region left of the desktop origin, and it must reach the JSON
    // with its sign. Width and height match the 4 by 3 picture.
    auto s = save_capture_session(app_state().data_root, fakes::filled(4, 3, 10, 20, 30), Rect{-5, 6, 4, 3});
    ASSERT_TRUE(s);
    const SessionData d = s.value();

    auto a = call("session_info", R"({"sessionId":")" + d.id + R"("})");
    ASSERT_EQ(a.kind, fakes::Answer::Json) << a.text;
    EXPECT_EQ(a.text, R"({"id":")" + d.id + R"(","region":{"x":-5,"y":6,"width":4,"height":3},"imagePath":)" +
                          json_quote(d.image_path) + "}");

    // A folder left by an earlier run is on disk only.
    const std::string old = session_dir(app_state().data_root, "abcdefabcd");
    fs::create_directories(old);
    std::ofstream(old + "/session.json") << "{}";
    // Only sessions registered in memory are known. A folder with a session.json does not make its
    // id valid, and ".." is refused as an id and not resolved as a path. The error repeats the id
    // as it was given.
    for (const std::string id : {"abcdefabcd", "..", ""}) {
        auto u = call("session_info", R"({"sessionId":")" + id + R"("})");
        EXPECT_EQ(u.kind, fakes::Answer::Rejected) << id;
        EXPECT_EQ(u.text, json_quote("sesión desconocida: " + id)) << id;
    }
}

TEST(SessionCommands, DiscardRemovesTheFolderAndAnUnknownIdChangesNothing) {
    fakes::test_app();
    auto s = save_capture_session(app_state().data_root, fakes::filled(2, 2, 10, 20, 30), Rect{0, 0, 2, 2});
    ASSERT_TRUE(s);
    // This folder exists but no session was registered under its name. Discarding it still answers
    // null, so the surviving folder is the real check that nothing was deleted by name alone.
    const std::string other = session_dir(app_state().data_root, "0000000000");
    fs::create_directories(other);

    auto unknown = call("discard_session", R"({"sessionId":"0000000000"})");
    EXPECT_EQ(unknown.kind, fakes::Answer::Json);
    EXPECT_EQ(unknown.text, "null");
    EXPECT_TRUE(fs::exists(other));

    auto a = call("discard_session", R"({"sessionId":")" + s.value().id + R"("})");
    EXPECT_EQ(a.text, "null");
    // The folder, the lookup and the command must all agree that the session is gone; removing
    // just one of them would leave a stale entry or an orphaned folder.
    EXPECT_FALSE(fs::exists(s.value().dir));
    EXPECT_FALSE(find_session(s.value().id));
    auto info = call("session_info", R"({"sessionId":")" + s.value().id + R"("})");
    EXPECT_EQ(info.kind, fakes::Answer::Rejected);
}

TEST(SessionCommands, ClearingTheCacheForgetsEverySession) {
    fakes::test_app();
    auto s = save_capture_session(app_state().data_root, fakes::filled(2, 2, 10, 20, 30), Rect{0, 0, 2, 2});
    ASSERT_TRUE(s);
    // The session has to leave both the map and the disk. The later session_info checks the first
    // and the missing folder the second.
    ASSERT_EQ(call("clear_cache", "{}").kind, fakes::Answer::Json);
    auto info = call("session_info", R"({"sessionId":")" + s.value().id + R"("})");
    EXPECT_EQ(info.kind, fakes::Answer::Rejected);
    EXPECT_FALSE(fs::exists(s.value().dir));
}
