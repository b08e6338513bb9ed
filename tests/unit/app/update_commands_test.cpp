// The update work as the program drives it: the settings window's commands, the checks started
// at start-up and by the loop, the restart and the install at quit. The test program runs from
// no installed layout, so a package that passes every check still cannot be installed here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "../updates/signing.h"
#include "app/app.h"
#include "app/commands.h"
#include "app/state.h"
#include "app/update_commands.h"
#include "fakes/bounded_child.h"
#include "fakes/fake_responder.h"
#include "fakes/test_app.h"
#include "recording/session.h"
#include "recording/session_slot.h"
#include "updates/flow.h"
#include "updates/prepared.h"
#include "updates/service.h"
#include "updates/status.h"

using namespace glimmora;
using namespace std::chrono_literals;

namespace {

using Event = std::pair<std::string, std::string>;  // phase, message

class UpdateCommands : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::test_app();
        reset_prepared_update_slot_for_test();
        update_check_running().store(false);
        set_auto_update(true);
        // No endpoint: every check started here ends at once with "无法初始化软件更新".
        UpdaterRun run;
        run.current_version = "0.2.29";
        run.data_dir = data_.path();
        install_updater_run(run);
        install_update_event_sink([this](std::string_view event, std::string_view payload) {
            EXPECT_EQ(event, kUpdateStatusEvent);
            const Json j = Json::parse(payload);
            std::lock_guard g(events_mu_);
            events_.emplace_back(j.at("phase").get<std::string>(), j.at("message").get<std::string>());
            return shell::ok();
        });
    }
    void TearDown() override {
        wait_for_no_check();
        install_update_event_sink({});
        recording::session_slot().session.reset();
        reset_prepared_update_slot_for_test();
        update_check_running().store(false);
        set_auto_update(true);
    }
    static fakes::Answer call(const std::string& command) {
        auto r = std::make_shared<fakes::FakeResponder>();
        EXPECT_TRUE(dispatch_command(fakes::make_invoke(command, "{}", "main", r)));
        return r->wait(std::chrono::seconds(30));
    }
    static void set_auto_update(bool on) {
        auto& st = app_state();
        std::unique_lock g(st.settings_mu);
        st.settings.auto_update = on;
    }
    static void wait_for_no_check() {
        for (int i = 0; i < 600 && update_check_running().load(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(update_check_running().load()) << "a check did not end";
    }
    std::vector<Event> events() {
        std::lock_guard g(events_mu_);
        return events_;
    }
    // The signed package of release 0.2.30 and the updater that trusts its key.
    PreparedUpdate signed_update(bool good_signature) {
        const std::string bytes = "package of 0.2.30";
        const std::string signed_bytes = good_signature ? bytes : bytes + "!";
        OfferedRelease release{"0.2.30", test::base64(key_.signature_text(signed_bytes, "timestamp:1\tversion:0.2.30")),
                               "https://updates.example/v1/updates/artifacts/0.2.30.tar.gz"};
        UpdaterRun run = updater_run();
        run.updater["pubkey"] = key_.pubkey_base64();
        install_updater_run(run);
        return PreparedUpdate{std::move(release), bytes};
    }

    test::TempDir data_;
    test::SigningKey key_;
    std::mutex events_mu_;
    std::vector<Event> events_;
};

const Event kChecking{"checking", "正在同步风格并检查软件更新"};
const Event kNoUpdater{"error", "无法初始化软件更新"};

void poison_prepared_slot() {
    try {
        auto guard = lock_prepared_update();
        throw std::runtime_error("the holder's work failed half-way");
    } catch (const std::runtime_error&) {
    }
}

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
    EXPECT_TRUE(events().empty());
    update_check_running().store(false);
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

TEST_F(UpdateCommands, ARestartThatCannotInstallKeepsTheProgramAndSaysWhy) {
    // The slot cannot be trusted: refused with its own text.
    poison_prepared_slot();
    auto a = call("restart_to_update");
    ASSERT_EQ(a.kind, fakes::Answer::Rejected);
    EXPECT_EQ(a.text, "\"无法读取更新状态\"");

    // A package that passes its check but has no layout to go into: the install's failure, and
    // this process goes on. The update stays prepared, so the panel finds it ready again, by a
    // check or by looking afresh, and no new check starts.
    reset_prepared_update_slot_for_test();
    ASSERT_TRUE(store_prepared_update(signed_update(true)));
    emit_update_status(nullptr, "ready", "更新已准备好，重启软件后应用", "0.2.30");
    a = call("restart_to_update");
    ASSERT_EQ(a.kind, fakes::Answer::Rejected);
    EXPECT_EQ(a.text, "\"软件更新安装失败，保留原版本\"");
    EXPECT_TRUE(prepared_update_held());
    const std::string ready = R"({"phase":"ready","message":"更新已准备好，重启软件后应用","version":"0.2.30"})";
    EXPECT_EQ(call("check_updates").text, ready);
    EXPECT_EQ(call("update_status").text, ready);
    EXPECT_FALSE(update_check_running().load());
    // And the restart is offered again, with the same answer.
    EXPECT_EQ(call("restart_to_update").text, "\"软件更新安装失败，保留原版本\"");
}

// "Restart to update" brings the settings window back with the new version, whatever the run
// was started with; everything else the run was given goes on as it was. The option is compared
// whole, as start-up compares it.
TEST(RestartArguments, AddTheSettingsWindowOnlyWhenMissing) {
    using Args = std::vector<std::string>;
    const std::string p = "/home/u/.local/share/glimmora/current/bin/glimmora";
    struct Case {
        const char* name;
        Args launched;
        Args relaunched;
    } cases[] = {
        {"started without arguments, as at login", {p}, {p, "--settings"}},
        {"started with the settings window", {p, "--settings"}, {p, "--settings"}},
        {"other arguments are kept", {p, "--crono"}, {p, "--crono", "--settings"}},
        {"the settings window among others", {p, "--settings", "--crono"}, {p, "--settings", "--crono"}},
        {"only the whole option counts", {p, "--settings=no", "settings"}, {p, "--settings=no", "settings", "--settings"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(restart_arguments(c.launched), c.relaunched);
    }
}

// A quit installs the prepared update only for exit code 0 with automatic updates on; the
// package is checked again first, and whatever fails is told while the exit goes on.
TEST_F(UpdateCommands, QuitTable) {
    const Event ready{"ready", "更新已准备好，重启软件后应用"};
    struct Case {
        const char* name;
        int code;
        bool auto_update;
        bool good_signature;
        bool held_after;
        Event last;
    } cases[] = {
        {"another exit code", 3, true, true, true, ready},
        {"automatic updates off", 0, false, true, true, ready},
        {"bad signature", 0, true, false, false, {"error", "更新签名验证失败，未安装"}},
        {"nothing to install into", 0, true, true, false, {"error", "软件更新安装失败，保留原版本"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_prepared_update_slot_for_test();
        set_auto_update(c.auto_update);
        emit_update_status(nullptr, ready.first, ready.second, "0.2.30");
        ASSERT_TRUE(store_prepared_update(signed_update(c.good_signature)));
        bool prevent = false;
        int code = c.code;
        on_run_event(shell::RunEvent{shell::RunEvent::Kind::ExitRequested, code, &prevent});
        EXPECT_FALSE(prevent);
        EXPECT_EQ(prepared_update_held(), c.held_after);
        const UpdateStatus now = current_update_status();
        EXPECT_EQ(Event(now.phase, now.message), c.last);
    }
}

// A check asked for on the page runs whatever the automatic setting says, and the page sees
// "checking" twice: the command's own answer and the check's first step.
TEST_F(UpdateCommands, APageCheckRunsWithAutomaticUpdatesOff) {
    set_auto_update(false);
    const auto a = call("check_updates");
    EXPECT_EQ(a.text, R"({"phase":"checking","message":"正在同步风格并检查软件更新","version":""})");
    wait_for_no_check();
    EXPECT_EQ(events(), (std::vector<Event>{kChecking, kChecking, kNoUpdater}));
}

// The start-up step starts a check at once only for a prepared update from an earlier run, with
// automatic updates on and no check running; the loop starts whatever the setting. What waits for
// the start-up check (a toast that would hold its install back) comes once it is over, or at once
// when there is none.
TEST_F(UpdateCommands, StartUpTable) {
    struct Case {
        const char* name;
        bool auto_update;
        bool manifest;
        bool check_running;
        std::vector<Event> events;
    } cases[] = {
        {"a prepared update waits", true, true, false, {kChecking, kNoUpdater}},
        {"automatic updates off", false, true, false, {}},
        {"nothing prepared", true, false, false, {}},
        {"a check already runs", true, true, true, {}},
    };
    const std::string folder = prepared_update_dir(data_.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        if (c.manifest) {
            std::filesystem::create_directories(folder);
            std::ofstream(folder + "/manifest.json") << "{}";
        }
        set_auto_update(c.auto_update);
        update_check_running().store(c.check_running);
        {
            std::lock_guard g(events_mu_);
            events_.clear();
        }
        std::promise<std::chrono::seconds> first_sleep;
        start_update_work([&first_sleep](std::chrono::seconds s) {
            first_sleep.set_value(s);
            return false;
        });
        std::promise<std::vector<Event>> seen_after;
        after_start_up_update_check([this, &seen_after] { seen_after.set_value(events()); });
        auto slept = first_sleep.get_future();
        ASSERT_EQ(slept.wait_for(10s), std::future_status::ready) << "the loop did not start";
        EXPECT_EQ(slept.get(), 3s);
        auto after = seen_after.get_future();
        ASSERT_EQ(after.wait_for(10s), std::future_status::ready) << "what waits for the start-up check never came";
        EXPECT_EQ(after.get(), c.events) << "it came before the check was over";
        if (c.check_running) {
            EXPECT_TRUE(update_check_running().load());
            update_check_running().store(false);
        }
        wait_for_no_check();
        EXPECT_EQ(events(), c.events);
    }
}

// The loop looks 3 seconds after start and then every hour; a look starts a check only while
// automatic updates are on, and switching them on counts from the next look.
TEST_F(UpdateCommands, TheLoopLooksOnlyWhileAutomaticUpdatesAreOn) {
    set_auto_update(false);
    std::vector<std::chrono::seconds> sleeps;
    update_check_loop([&](std::chrono::seconds s) {
        sleeps.push_back(s);
        if (sleeps.size() == 2) {
            EXPECT_TRUE(events().empty()) << "a look started a check with automatic updates off";
            set_auto_update(true);
        }
        wait_for_no_check();
        return sleeps.size() < 3;
    });
    EXPECT_EQ(sleeps, (std::vector<std::chrono::seconds>{3s, 3600s, 3600s}));
    EXPECT_EQ(events(), (std::vector<Event>{kChecking, kChecking, kNoUpdater}));
}

// Something thrown on the update work's own thread is reported, and the program goes on: run in
// a child whose standard error is read back, the report is the event waited for.
TEST_F(UpdateCommands, AThrowOnTheUpdateThreadIsReportedAndTheProgramGoesOn) {
    const int code = fakes::run_in_bounded_child([] {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0 || ::dup2(pipe_fds[1], STDERR_FILENO) < 0) return 2;
        start_update_work([](std::chrono::seconds) -> bool { throw std::runtime_error("the wait broke"); });
        std::string seen;
        char buf[256];
        while (seen.find("the wait broke") == std::string::npos) {
            const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
            if (n <= 0) return 3;
            seen.append(buf, static_cast<std::size_t>(n));
        }
        return 0;
    });
    EXPECT_EQ(code, 0) << "128 + a signal: the throw ended the program";
}

}  // namespace
