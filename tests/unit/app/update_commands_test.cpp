// The settings window's update commands: what they answer before anything is installed.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/update_commands.h"
#include "fakes/fake_responder.h"
#include "fakes/test_app.h"
#include "recording/session.h"
#include "updates/prepared.h"
#include "updates/service.h"
#include "updates/status.h"

using namespace glimmora;

namespace {

class UpdateCommands : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::test_app();
        reset_prepared_update_slot_for_test();
        update_check_running().store(false);
    }
    void TearDown() override {
        recording::session_slot().session.reset();
        reset_prepared_update_slot_for_test();
        update_check_running().store(false);
    }
    static fakes::Answer call(const std::string& command) {
        auto r = std::make_shared<fakes::FakeResponder>();
        EXPECT_TRUE(dispatch_command(fakes::make_invoke(command, "{}", "main", r)));
        return r->wait(std::chrono::seconds(30));
    }
};

TEST_F(UpdateCommands, StatusAnswersTheLastStatus) {
    emit_update_status(nullptr, "ready", "更新已准备好，重启软件后应用", "0.2.30");
    const auto a = call("update_status");
    ASSERT_EQ(a.kind, fakes::Answer::Json);
    EXPECT_EQ(a.text, R"({"phase":"ready","message":"更新已准备好，重启软件后应用","version":"0.2.30"})");
}

// A prepared update or a check already running: the answer is the current status and no
// second check starts.
TEST_F(UpdateCommands, ACheckIsNotStartedTwice) {
    emit_update_status(nullptr, "ready", "更新已准备好，重启软件后应用", "0.2.30");
    ASSERT_TRUE(store_prepared_update(PreparedUpdate{OfferedRelease{"0.2.30", "s", "u"}, "bytes"}));
    auto a = call("check_updates");
    EXPECT_EQ(a.text, R"({"phase":"ready","message":"更新已准备好，重启软件后应用","version":"0.2.30"})");
    EXPECT_FALSE(update_check_running().load());

    reset_prepared_update_slot_for_test();
    emit_update_status(nullptr, "downloading", "正在下载并验证软件更新", "0.2.30");
    update_check_running().store(true);
    a = call("check_updates");
    EXPECT_EQ(a.text, R"({"phase":"downloading","message":"正在下载并验证软件更新","version":"0.2.30"})");
}

TEST_F(UpdateCommands, ARestartIsRefusedWhileBusyOrWithNothingPrepared) {
    // A recording under way: refused, and the prepared update stays for later.
    ASSERT_TRUE(store_prepared_update(PreparedUpdate{OfferedRelease{"0.2.30", "s", "u"}, "bytes"}));
    {
        auto s = recording::new_recording_session({0, 0, 400, 300}, "/nonexistent");
        ASSERT_TRUE(s);
        std::lock_guard g(recording::session_slot().mu);
        recording::session_slot().session = s.value();
        recording::session_slot().session->phase = "recording";
    }
    auto a = call("restart_to_update");
    ASSERT_EQ(a.kind, fakes::Answer::Rejected);
    EXPECT_EQ(a.text, "\"请先完成当前截图、录屏或AI任务，再重启更新\"");
    EXPECT_TRUE(prepared_update_held());
    {
        std::lock_guard g(recording::session_slot().mu);
        recording::session_slot().session.reset();
    }

    // The package fails its check (no key configured here): refused, and the slot is empty after.
    a = call("restart_to_update");
    EXPECT_EQ(a.text, "\"更新签名验证失败，未安装\"");
    a = call("restart_to_update");
    EXPECT_EQ(a.text, "\"尚无已准备好的更新\"");
}

}  // namespace
