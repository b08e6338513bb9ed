// The recording commands as the bar and the overlay call them, up to where windows are involved:
// what is refused before anything changes, and the session's answers.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "app/commands.h"
#include "app/recording.h"
#include "fakes/fake_responder.h"
#include "fakes/test_app.h"
#include "recording/session_slot.h"
#include "scroll_capture/scroll_flags.h"
#include "util/json.h"

using namespace glimmora;
using namespace glimmora::recording;

namespace {

// Gives each test two 1920×1080 monitors side by side, the left one primary, and an empty session
// slot afterwards. The slot, the scroll flag and the fake platform are shared by the whole
// process, so whatever a test changes there has to be put back.
class RecordingCommands : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::test_app();
        auto& p = *fakes::test_app().platform;
        std::lock_guard g(p.mu);
        // Kept before the list is overwritten, so that TearDown can hand the shared platform back
        // as it was found.
        saved_monitors_ = p.monitor_list;
        platform::RawMonitor left, right;
        left.name = "LEFT";
        right.name = "RIGHT";
        left.x = 0;
        right.x = 1920;
        left.y = right.y = 0;
        left.width = right.width = 1920;
        left.height = right.height = 1080;
        left.scale = right.scale = 1.0f;
        left.primary = true;
        right.primary = false;
        p.monitor_list = {left, right};
    }
    void TearDown() override {
        session_slot().session.reset();
        // A flag left set would make a later recording_prepare answer that scrolling capture must
        // end first, whatever its region.
        scroll_active.store(false);
        auto& p = *fakes::test_app().platform;
        std::lock_guard g(p.mu);
        p.monitor_list = saved_monitors_;
    }
    // Sends a command as the window "recording" would and blocks until it is answered, for up to
    // 30 seconds. Rejections arrive as JSON text, which is why the expected messages go through
    // json_quote.
    static fakes::Answer call(const std::string& command, const std::string& args) {
        auto r = std::make_shared<fakes::FakeResponder>();
        EXPECT_TRUE(dispatch_command(fakes::make_invoke(command, args, "recording", r)));
        return r->wait(std::chrono::seconds(30));
    }
    static std::string region(int x, int y, int w, int h) {
        return R"({"region":{"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) + R"(,"width":)" +
               std::to_string(w) + R"(,"height":)" + std::to_string(h) + "}}";
    }
    // Puts a fresh session straight into the slot with the wanted phase, so no bar or recorder has
    // to run to reach it. A second call replaces the session, so a reference from an earlier call
    // should not be used after it.
    static RecordingSession& put(const std::string& phase) {
        auto s = new_recording_session({100, 100, 400, 300}, "/nonexistent/recordings");
        EXPECT_TRUE(s);
        // Held just until the return. The commands take this lock themselves, so a test must not
        // hold it while it waits for an answer.
        std::lock_guard g(session_slot().mu);
        session_slot().session = s.value();
        session_slot().session->phase = phase;
        return *session_slot().session;
    }

    std::vector<platform::RawMonitor> saved_monitors_;
};

// The regions sit just past each limit: widths 15 and 4097 against 16 to 4096, 1800 + 400 = 2200
// across the border at 1920, and y = 1200 below monitors that end at 1080. A refused request must
// leave the slot empty.
TEST_F(RecordingCommands, PrepareRefusesBeforeAnySessionExists) {
    struct Case {
        const char* what;
        std::string args;
        const char* text;
    } cases[] = {
        {"too narrow", region(100, 100, 15, 100), "录屏区域需在 16～4096 像素之间"},
        {"too wide", region(100, 100, 4097, 100), "录屏区域需在 16～4096 像素之间"},
        {"across the two monitors", region(1800, 100, 400, 300), "录屏选区需要位于同一块屏幕内"},
        {"beside every monitor", region(100, 1200, 400, 300), "未找到录屏区域所在屏幕"},
    };
    for (const auto& k : cases) {
        const auto a = call("recording_prepare", k.args);
        EXPECT_EQ(a.kind, fakes::Answer::Rejected) << k.what;
        EXPECT_EQ(a.text, json_quote(k.text)) << k.what;
        EXPECT_FALSE(session_slot().session) << k.what;
    }
    // This region is acceptable in itself, so the refusal can come from the scroll flag alone.
    scroll_active.store(true);
    EXPECT_EQ(call("recording_prepare", region(100, 100, 400, 300)).text, json_quote("请先结束滚动截图"));
    scroll_active.store(false);
    EXPECT_FALSE(session_slot().session);
}

TEST_F(RecordingCommands, ARunningRecordingOrAResultWithItsBarOpenRefusesANewOne) {
    put("recording");
    EXPECT_EQ(call("recording_prepare", region(100, 100, 400, 300)).text, json_quote("请先完成当前录屏或保存录制结果"));
    // A kept result blocks a new recording while its bar is open; with the bar closed, the same
    // request would reopen it instead.
    RecordingSession& kept = put("saveFailed");
    kept.bar_open = true;
    // Copied, because the check below has to notice if the slot's session was replaced.
    const std::string id = kept.id;
    EXPECT_EQ(call("recording_prepare", region(100, 100, 400, 300)).text, json_quote("请先完成当前录屏或保存录制结果"));
    EXPECT_EQ(session_slot().session->id, id) << "the kept result stays";
}

// Reopening the bar of a kept result asks the X server for the monitors; the session lock is
// free meanwhile, so the bar's status reads never wait on the server.
TEST_F(RecordingCommands, ReopeningAKeptResultAsksForTheMonitorsOutsideTheSessionLock) {
    RecordingSession& kept = put("saveFailed");
    kept.bar_open = false;
    auto& p = *fakes::test_app().platform;
    // One entry for each time the monitors are asked for, true when the session lock could be
    // taken at that moment.
    std::vector<bool> lock_free_at_each_ask;
    p.on_monitors = [&] {
        // Asked from another thread: the caller may hold the lock itself.
        auto free = std::async(std::launch::async, [] {
            // A blocking lock here would hang the test if the caller held the mutex: the caller
            // waits for this thread's result, and this thread would wait for the caller.
            if (!session_slot().mu.try_lock()) return false;
            session_slot().mu.unlock();
            return true;
        });
        // Waiting for the result inside the hook keeps the caller within its monitor request while
        // the lock is tried, so the reading belongs to that moment.
        lock_free_at_each_ask.push_back(free.get());
    };
    (void)call("recording_prepare", region(100, 100, 400, 300));
    // The hook refers to a local vector and the platform outlives this test, so it is removed
    // before the vector goes.
    p.on_monitors = nullptr;
    // Without this, a command that never asked for the monitors would pass, as the loop would have
    // nothing to check.
    ASSERT_FALSE(lock_free_at_each_ask.empty());
    for (bool free : lock_free_at_each_ask) EXPECT_TRUE(free);
}

// The previous bar destroyed while the next session's bar is up (as opening a bar destroys the
// one before it): the next session's bar still counts as open.
TEST_F(RecordingCommands, AnEarlierBarsDestructionLeavesTheCurrentBarOpen) {
    RecordingSession& kept = put("saveFailed");
    kept.bar_open = true;
    // If this event cleared bar_open, the prepare below would treat the saveFailed result as one
    // to reopen and would not refuse.
    on_recording_window_event({shell::WindowEvent::Kind::Destroyed, "recording", nullptr});
    EXPECT_TRUE(session_slot().session->bar_open);
    EXPECT_EQ(call("recording_prepare", region(100, 100, 400, 300)).text, json_quote("请先完成当前录屏或保存录制结果"))
        << "a result whose bar is open is not reopened over it";
}

TEST_F(RecordingCommands, StatusControlStartAndSaveAsAnswerForTheSessionInTheSlot) {
    EXPECT_EQ(call("recording_status", "{}").text, "null");
    RecordingSession& s = put("preparing");
    const std::string id = s.id;
    const auto status = call("recording_status", "{}");
    EXPECT_EQ(status.kind, fakes::Answer::Json);
    EXPECT_NE(status.text.find(R"("phase":"preparing")"), std::string::npos) << status.text;

    // The id is compared before anything starts: a stale one is told that the session is closed,
    // and the session in the slot stays in "preparing" for the checks that follow.
    EXPECT_EQ(call("recording_start", R"({"id":"stale","systemAudio":true,"microphone":false})").text,
              json_quote("录屏会话已关闭"));
    EXPECT_EQ(call("recording_control", R"({"id":")" + id + R"(","action":"pause"})").text,
              json_quote("当前录屏状态不支持此操作"));
    EXPECT_EQ(call("recording_save_as", R"({"id":")" + id + R"("})").text, json_quote("当前没有待保存的录制结果"));

    // Set by hand, since a real start would launch a recording. A second start during the
    // countdown must be refused, even with the right id.
    session_slot().session->phase = "countdown";
    EXPECT_EQ(call("recording_start", R"({"id":")" + id + R"(","systemAudio":true,"microphone":true})").text,
              json_quote("录屏已开始，请勿重复点击"));

    // Stop while preparing cancels, and nothing runs.
    session_slot().session->phase = "preparing";
    EXPECT_EQ(call("recording_control", R"({"id":")" + id + R"(","action":"stop"})").text, "null");
    EXPECT_EQ(session_slot().session->phase, "cancelled");
}

TEST_F(RecordingCommands, QuitCancelsAPreparingSessionAndWaitsForARunningOne) {
    put("preparing");
    // False lets the quit go on at once, since a preparing session has nothing to finish. For a
    // running one the answer is true: the recording is asked to stop and the exit waits for it.
    EXPECT_FALSE(hold_exit_for_recording());
    EXPECT_EQ(session_slot().session->phase, "cancelled");
    RecordingSession& s = put("recording");
    EXPECT_TRUE(hold_exit_for_recording());
    EXPECT_EQ(session_slot().session->phase, "finalizing");
    EXPECT_TRUE(s.control->stop_requested.load());
    // Reads the flag and clears it in one step, so that no pending exit is left for later tests.
    EXPECT_TRUE(exit_pending().exchange(false));
}

// The bar's opening when the main thread comes to it late: the command has waited its time and
// answered "event loop not running", so nothing may be shown, and a bar built meanwhile goes again.
TEST(BarOpeningJob, AJobThatComesAfterTheCommandGaveUpLeavesNoBar) {
    // take_or_abandon is the command's side of the handover: it returns the outcome if the job has
    // left one, and otherwise marks the opening as given up. The job must notice that mark both
    // before it builds the bar and after.
    struct Case {
        const char* what;
        bool gave_up_before;                // the command stopped waiting before the job ran
        bool gave_up_while_opening;         // ... while the job was building the bar
        std::optional<std::string> failure; // what building the bar answers
        bool opens, closes, taken;
    } cases[] = {
        {"in time, shown", false, false, std::nullopt, true, false, true},
        {"in time, failed", false, false, std::string("无法定位录屏控制栏"), true, false, true},
        {"after the command gave up", true, false, std::nullopt, false, false, false},
        {"the command gave up while the bar was shown", false, true, std::nullopt, true, true, false},
        {"the command gave up while the bar failed", false, true, std::string("x"), true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BarOpening opening;
        if (c.gave_up_before) {
            EXPECT_FALSE(opening.take_or_abandon()) << "nothing answered yet";
        }
        int opened = 0, closed = 0;
        const bool taken = run_bar_opening_job(
            opening,
            [&] {
                ++opened;
                // Plays the command giving up in the middle of the build. A bar that was built
                // must then be closed again, while a failed build leaves nothing to close.
                if (c.gave_up_while_opening) {
                    EXPECT_FALSE(opening.take_or_abandon());
                }
                return c.failure;
            },
            [&] { ++closed; });
        EXPECT_EQ(opened, c.opens ? 1 : 0);
        EXPECT_EQ(closed, c.closes ? 1 : 0);
        EXPECT_EQ(taken, c.taken);
        if (!c.gave_up_before && !c.gave_up_while_opening) {
            const auto answer = opening.take_or_abandon();
            ASSERT_TRUE(answer) << "the command takes the outcome";
            // Two optionals are nested here: the outer one says whether the job answered, the
            // inner one carries the failure. A bar shown in time is therefore an outer value
            // holding nullopt.
            EXPECT_EQ(*answer, c.failure);
        }
    }
}

}  // namespace
