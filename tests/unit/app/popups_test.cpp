// The notification popups: placement on given monitors and work areas, the sequence protocol on
// the states, the commands' caller checks, and the real windows of an in-process run.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include "app/app.h"
#include "app/commands.h"
#include "app/popups.h"
#include "app/state.h"
#include "app/windows.h"
#include "fakes/desktop_input_lock.h"
#include "fakes/fake_platform.h"
#include "fakes/fake_responder.h"
#include "fakes/program_run.h"
#include "fakes/test_app.h"
#include "util/json.h"

// Last: Xlib defines macros (Status, None, Bool) that would rewrite the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace glimmora;
using fakes::Answer;
using platform::ScreenRect;
namespace fs = std::filesystem;

namespace {

MonitorInfo mon(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, float scale = 1.0f,
                bool primary = false) {
    MonitorInfo m;
    m.x = x;
    m.y = y;
    m.width = w;
    m.height = h;
    m.scale = scale;
    m.is_primary = primary;
    return m;
}

// Two 1920 x 1080 monitors side by side, the left one primary.
const std::vector<MonitorInfo> kTwo = {mon(0, 0, 1920, 1080, 1.0f, true), mon(1920, 0, 1920, 1080)};
// The primary left of the origin, so that (0, 0) and "primary" name different monitors.
const std::vector<MonitorInfo> kPrimaryLeftOfOrigin = {mon(-1920, 0, 1920, 1080, 1.0f, true),
                                                       mon(0, 0, 1920, 1080)};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string geo_text(const std::optional<PopupGeometry>& g) {
    if (!g) return "none";
    return std::to_string(g->x) + "," + std::to_string(g->y) + " " + std::to_string(g->width) + "x" +
           std::to_string(g->height);
}

}  // namespace

// ------------------------------------------------------------------ placement

TEST(PopupPlacement, WorkAreaIsTheMonitorCutToTheDesktopWorkArea) {
    const ScreenRect right{1920, 0, 1920, 1080};
    struct Case {
        const char* what;
        ScreenRect monitor;
        std::optional<ScreenRect> work;
        ScreenRect want;
    } cases[] = {
        {"no work area published", right, std::nullopt, right},
        {"a top panel across the desktop", right, ScreenRect{0, 30, 3840, 1050}, {1920, 30, 1920, 1050}},
        {"work area only on the other monitor (edges touch)", right, ScreenRect{0, 0, 1920, 1080}, right},
        {"work area far away", right, ScreenRect{5000, 5000, 10, 10}, right},
        {"work area larger than the monitor", right, ScreenRect{-100, -100, 5000, 5000}, right},
        {"edges beyond the 32-bit range", {2147483000, 0, 1000, 100}, ScreenRect{2147483100, 0, 4294967295u, 50},
         {2147483100, 0, 900, 50}},
    };
    for (const auto& c : cases) {
        const auto got = platform::monitor_work_area(c.monitor, c.work);
        EXPECT_EQ(got, c.want) << c.what << ": " << got.x << "," << got.y << " " << got.width << "x" << got.height;
    }
}

TEST(PopupPlacement, ScaledPixelsRoundAndSaturate) {
    struct Case {
        double logical, scale;
        std::uint32_t want;
    } cases[] = {{132, 1.5, 198},  {296, 1.25, 370},       {1, 2.5, 3},           {280, kNaN, 0},
                 {280, -1, 0},     {280, 1e10, 4294967295u}, {280, INFINITY, 4294967295u}};
    for (const auto& c : cases) EXPECT_EQ(scaled_pixels(c.logical, c.scale), c.want) << c.logical << "*" << c.scale;
}

TEST(PopupPlacement, CompletionToastSitsInTheWorkAreaCornerOfThePrimaryMonitor) {
    struct Case {
        const char* what;
        std::vector<MonitorInfo> monitors;
        std::optional<ScreenRect> work;
        std::optional<PopupGeometry> want;
    } cases[] = {
        // 420 x 108 whose right edge is 2116 + 420 = 2536, 24 px left of 2560.
        {"scale 1.5", {mon(0, 0, 2560, 1440, 1.5f, true)}, std::nullopt, PopupGeometry{2116, 1308, 420, 108}},
        {"a bottom panel across both monitors", kTwo, ScreenRect{0, 0, 3840, 1040}, PopupGeometry{1624, 952, 280, 72}},
        {"primary on the right with a right panel",
         {mon(0, 0, 1920, 1080), mon(1920, 0, 1920, 1080, 1.0f, true)}, ScreenRect{0, 0, 3800, 1080},
         PopupGeometry{3504, 992, 280, 72}},
        {"no primary flag: the monitor containing (0,0)",
         {mon(-1920, 0, 1920, 1080, 2.0f), mon(0, 0, 1920, 1080)}, std::nullopt, PopupGeometry{1624, 992, 280, 72}},
        {"work area off the primary: the whole monitor", kTwo, ScreenRect{1920, 0, 1920, 1080},
         PopupGeometry{1624, 992, 280, 72}},
        {"work area smaller than the toast: held at its origin", {mon(100, 50, 200, 60, 1.0f, true)}, std::nullopt,
         PopupGeometry{100, 50, 280, 72}},
        {"neither primary nor at (0,0)", {mon(100, 100, 800, 600)}, std::nullopt, std::nullopt},
        {"no monitors", {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = completion_toast_geometry(c.monitors, c.work);
        EXPECT_EQ(got, c.want) << c.what << ": got " << geo_text(got);
    }
}

TEST(PopupPlacement, SubmissionFeedbackCentresOnTheAnchorsMonitor) {
    struct Case {
        const char* what;
        std::vector<MonitorInfo> monitors;
        std::optional<ScreenRect> work;
        PopupAnchor anchor;
        std::optional<PopupGeometry> want;
    } cases[] = {
        {"anchor on monitor 2, bottom panel", kTwo, ScreenRect{0, 0, 3840, 1040}, std::pair{2500.9, 300.2},
         PopupGeometry{2814, 454, 132, 132}},
        {"anchor on monitor 2 at scale 1.5", {mon(0, 0, 1920, 1080, 1.0f, true), mon(1920, 0, 1920, 1080, 1.5f)},
         std::nullopt, std::pair{3000.0, 1000.0}, PopupGeometry{2781, 441, 198, 198}},
        {"anchor off every monitor: primary", kTwo, std::nullopt, std::pair{5000.0, 500.0},
         PopupGeometry{894, 474, 132, 132}},
        {"anchor just above monitor 2: no nearest fallback", kTwo, std::nullopt, std::pair{2500.0, -1.0},
         PopupGeometry{894, 474, 132, 132}},
        {"anchor cut toward zero, not floored", kPrimaryLeftOfOrigin, std::nullopt, std::pair{-0.5, 10.0},
         PopupGeometry{894, 474, 132, 132}},
        {"NaN coordinate counts as 0", kPrimaryLeftOfOrigin, std::nullopt, std::pair{kNaN, 10.0},
         PopupGeometry{894, 474, 132, 132}},
        {"huge coordinate saturates off every monitor: primary", kPrimaryLeftOfOrigin, std::nullopt,
         std::pair{1e12, 10.0}, PopupGeometry{-1026, 474, 132, 132}},
        {"no anchor: primary", kTwo, std::nullopt, std::nullopt, PopupGeometry{894, 474, 132, 132}},
        {"no primary flag: the monitor containing (0,0)", {mon(-1920, 0, 1920, 1080, 2.0f), mon(0, 0, 1920, 1080)},
         std::nullopt, std::nullopt, PopupGeometry{894, 474, 132, 132}},
        {"anchor on a monitor that is neither primary nor at (0,0)", {mon(100, 100, 500, 500)}, std::nullopt,
         std::pair{150.0, 150.0}, PopupGeometry{284, 284, 132, 132}},
        {"no anchor, neither primary nor at (0,0)", {mon(100, 100, 500, 500)}, std::nullopt, std::nullopt,
         std::nullopt},
        {"anchor off, neither primary nor at (0,0)", {mon(100, 100, 500, 500)}, std::nullopt,
         std::pair{5000.0, 5000.0}, std::nullopt},
        {"work area smaller than the popup", {mon(0, 0, 100, 100, 1.0f, true)}, std::nullopt, std::nullopt,
         PopupGeometry{0, 0, 132, 132}},
    };
    for (const auto& c : cases) {
        const auto got = submission_feedback_geometry(c.monitors, c.work, c.anchor);
        EXPECT_EQ(got, c.want) << c.what << ": got " << geo_text(got);
    }
}

// ------------------------------------------------------------------ sequences

TEST(PopupSequences, CompletionToastActsOnlyOnTheCurrentSequence) {
    CompletionToasts st;
    EXPECT_EQ(issue_completion_toast(st), 1u);
    EXPECT_EQ(issue_completion_toast(st), 2u);  // a second completion while the first shows
    EXPECT_EQ(st.current, 2u);
    EXPECT_FALSE(retire_completion_toast(st, 1));  // the first showing's late dismiss
    EXPECT_EQ(st.current, 2u);
    EXPECT_TRUE(retire_completion_toast(st, 2));
    EXPECT_EQ(st.current, std::nullopt);
    EXPECT_FALSE(retire_completion_toast(st, 2));
    EXPECT_EQ(issue_completion_toast(st), 3u);  // never reused
}

// The page counts its second from its own start. Its dismissal ends a showing only once that
// showing has been on screen for a second; one that came late, its page slow to paint on a busy
// machine, stays until the core's own timer takes it down.
TEST(PopupSequences, ThePageDismissesAFeedbackOnlyOnceItHasBeenOnScreenItsSecond) {
    using namespace std::chrono_literals;
    SubmissionFeedbacks st;
    const auto t = std::chrono::steady_clock::time_point{} + 100s;
    const auto s1 = issue_submission_feedback(st, std::nullopt);
    EXPECT_FALSE(page_may_dismiss_feedback(st, s1, t + 5s)) << "never on screen";
    mark_feedback_on_screen(st, s1, t);
    const struct {
        std::chrono::milliseconds after;
        bool dismissed;
    } cases[] = {{0ms, false}, {999ms, false}, {1000ms, true}, {3000ms, true}};
    for (const auto& c : cases)
        EXPECT_EQ(page_may_dismiss_feedback(st, s1, t + c.after), c.dismissed) << c.after.count() << " ms on screen";

    // A new showing starts off screen; a stale mark or dismissal does not count for it.
    const auto s2 = issue_submission_feedback(st, std::nullopt);
    EXPECT_FALSE(page_may_dismiss_feedback(st, s2, t + 5s));
    mark_feedback_on_screen(st, s1, t);
    EXPECT_FALSE(page_may_dismiss_feedback(st, s2, t + 5s));
    EXPECT_FALSE(page_may_dismiss_feedback(st, s1, t + 5s));
    mark_feedback_on_screen(st, s2, t + 2s);
    EXPECT_TRUE(page_may_dismiss_feedback(st, s2, t + 3s));
}

TEST(PopupSequences, SubmissionFeedbackPresentsEachSequenceOnce) {
    SubmissionFeedbacks st;
    const std::pair first{10.0, 20.0}, second{3000.0, 40.0};
    const auto s1 = issue_submission_feedback(st, first);
    ASSERT_EQ(feedback_to_present(st, s1), PopupAnchor(first));
    mark_feedback_presented(st, s1);
    EXPECT_EQ(feedback_to_present(st, s1), std::nullopt);  // second present of the same showing

    const auto s2 = issue_submission_feedback(st, second);
    EXPECT_NE(s2, s1);
    EXPECT_FALSE(st.presented);
    EXPECT_EQ(feedback_to_present(st, s1), std::nullopt);
    mark_feedback_presented(st, s1);  // a stale mark must not count for the new showing
    EXPECT_FALSE(st.presented);
    EXPECT_EQ(feedback_to_present(st, s2), PopupAnchor(second));
    EXPECT_FALSE(retire_submission_feedback(st, s1));
    EXPECT_TRUE(retire_submission_feedback(st, s2));
    EXPECT_EQ(feedback_to_present(st, s2), std::nullopt);

    const auto s3 = issue_submission_feedback(st, std::nullopt);
    auto anchor = feedback_to_present(st, s3);
    ASSERT_TRUE(anchor.has_value());
    EXPECT_EQ(*anchor, std::nullopt);  // no anchor is still a presentable showing
}

namespace {

// The registered states of the test process, reset so that sequences start at 1.
class PopupCommands : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::test_app();
        auto& t = shell::states().get<CompletionToasts>();
        {
            std::lock_guard<std::mutex> g(t.mu);
            t.current.reset();
            t.last = 0;
        }
        auto& f = shell::states().get<SubmissionFeedbacks>();
        std::lock_guard<std::mutex> g(f.mu);
        f.current.reset();
        f.anchor.reset();
        f.last = 0;
        f.presented = false;
    }

    static Answer call(const std::string& command, const std::string& body, const std::string& caller) {
        auto r = std::make_shared<fakes::FakeResponder>();
        if (!dispatch_command(fakes::make_invoke(command, body, caller, r))) return {};
        return r->wait();
    }
};

}  // namespace

TEST_F(PopupCommands, ReadyAnswersTheCurrentSequence) {
    auto& t = shell::states().get<CompletionToasts>();
    auto& f = shell::states().get<SubmissionFeedbacks>();
    EXPECT_EQ(call("completion_toast_ready", "{}", "completion-toast").text, "null");
    EXPECT_EQ(call("submission_feedback_ready", "{}", "submission-feedback").text, "null");
    issue_completion_toast(t);
    issue_submission_feedback(f, std::nullopt);
    EXPECT_EQ(call("completion_toast_ready", "{}", "completion-toast").text, "1");
    EXPECT_EQ(call("submission_feedback_ready", "{}", "submission-feedback").text, "1");
    issue_completion_toast(t);
    EXPECT_EQ(call("completion_toast_ready", "{}", "completion-toast").text, "2");
    retire_completion_toast(t, 2);
    EXPECT_EQ(call("completion_toast_ready", "{}", "completion-toast").text, "null");
}

// A showing with a notice says so to its page; an AI result's showing, a stale sequence or
// another window get nothing of it.
TEST_F(PopupCommands, NoticeIsAnsweredOnlyForItsOwnShowing) {
    auto& t = shell::states().get<CompletionToasts>();
    auto notice = [](const std::string& sequence, const std::string& caller = "completion-toast") {
        return call("completion_toast_notice", "{\"sequence\":" + sequence + "}", caller);
    };
    EXPECT_EQ(notice("1").text, "null");
    issue_completion_toast(t, ToastNotice{"Grabación recuperada", "/home/ana/Vídeos/a.mp4", false, "/x"});
    EXPECT_EQ(notice("1").text,
              R"({"title":"Grabación recuperada","detail":"/home/ana/Vídeos/a.mp4","failed":false})");
    issue_completion_toast(t);  // an AI result while the notice shows
    EXPECT_EQ(notice("1").text, "null");
    EXPECT_EQ(notice("2").text, "null");
    issue_completion_toast(t, ToastNotice{"No se pudo guardar la grabación recuperada", "/k", true, "/k"});
    EXPECT_EQ(notice("3").text, R"({"title":"No se pudo guardar la grabación recuperada","detail":"/k","failed":true})");
    EXPECT_EQ(notice("2").text, "null");
    const Answer refused = notice("3", "main");
    EXPECT_EQ(refused.kind, Answer::Rejected);
    EXPECT_EQ(refused.text, "\"通知窗口无权执行此操作\"");
}

// Steps for a sequence that is no longer current change nothing and report nothing.
TEST_F(PopupCommands, StaleStepsDoNothing) {
    auto& t = shell::states().get<CompletionToasts>();
    auto& f = shell::states().get<SubmissionFeedbacks>();
    issue_completion_toast(t);
    issue_completion_toast(t);
    issue_submission_feedback(f, std::nullopt);
    issue_submission_feedback(f, std::nullopt);
    testing::internal::CaptureStderr();
    completion_toast_present_step(1);
    completion_toast_dismiss_step(1);
    completion_toast_open_step(1);
    submission_feedback_present_step(1);
    submission_feedback_dismiss_step(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(t.current, 2u);
    EXPECT_EQ(f.current, 2u);
    EXPECT_FALSE(f.presented);
    EXPECT_EQ(hide_completion_toast(1).value(), false);
    EXPECT_EQ(hide_submission_feedback(1).value(), false);
}

TEST_F(PopupCommands, EachCommandChecksItsCaller) {
    const std::string toast_refusal = json_quote("通知窗口无权执行此操作");
    const std::string feedback_refusal = json_quote("开始整理提示窗口无权执行此操作");
    const std::string no_window = json_quote("current webview is not a WebviewWindow");
    struct Case {
        const char* command;
        const char* body;
        const char* caller;
        std::string want;
    } cases[] = {
        {"completion_toast_ready", "{}", "main", toast_refusal},
        {"completion_toast_present", R"({"sequence":1})", "main", toast_refusal},
        {"completion_toast_dismiss", R"({"sequence":1})", "main", toast_refusal},
        {"completion_toast_open", R"({"sequence":1})", "main", toast_refusal},
        {"submission_feedback_ready", "{}", "main", feedback_refusal},
        {"submission_feedback_present", R"({"sequence":1})", "main", feedback_refusal},
        {"submission_feedback_dismiss", R"({"sequence":1})", "main", feedback_refusal},
        // Compared exactly: the other popup is refused too.
        {"submission_feedback_present", R"({"sequence":1})", "completion-toast", feedback_refusal},
        {"completion_toast_dismiss", R"({"sequence":1})", "Completion-toast", toast_refusal},
        {"completion_toast_present", R"({"sequence":1})", "", no_window},
        // The sequence is read before the label is checked.
        {"completion_toast_open", "{}", "main", json_quote(missing_key_text("completion_toast_open", "sequence"))},
    };
    for (const auto& c : cases) {
        const auto a = call(c.command, c.body, c.caller);
        EXPECT_EQ(a.kind, Answer::Rejected) << c.command << " from " << c.caller;
        EXPECT_EQ(a.text, c.want) << c.command << " from " << c.caller;
    }
}

// ------------------------------------------------------------------ the real windows

namespace {

// One in-process run of the program on the test's X server, with a private home. The tests
// dispatch the popup pages' commands themselves and issue fresh sequences right before using
// them: a popup page in the asset table presents and dismisses its showings on its own, which
// must not change what is checked.
class PopupRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/services";
        dir_ = fakes::prepare_program_run();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the program; `body` runs on a thread of its own once setup is done, then the program
    // exits. Answers the exit code.
    int run_with(const std::function<void()>& body) {
        std::thread t([&] {
            fakes::wait_for_program_setup();
            sync();
            body();
            exit_app();
        });
        const int rc = fakes::run_program();
        t.join();
        return rc;
    }

    // Everything posted to the main thread before this has run.
    static void sync() { (void)shell::run_on_main<bool>([] { return true; }, std::chrono::seconds(30)); }
    // Also the window moves GTK defers to its layout pass, which runs before low-priority idles.
    static void settle() {
        sync();
        auto done = std::make_shared<std::promise<void>>();
        auto fut = done->get_future();
        shell::post_main([done] {
            g_idle_add_full(
                G_PRIORITY_LOW,
                [](gpointer p) {
                    static_cast<std::promise<void>*>(p)->set_value();
                    return G_SOURCE_REMOVE;
                },
                new std::promise<void>(std::move(*done)),
                [](gpointer p) { delete static_cast<std::promise<void>*>(p); });
        });
        fut.wait_for(std::chrono::seconds(30));
    }

    static Answer call(const std::string& command, const std::string& body, const std::string& caller) {
        auto r = std::make_shared<fakes::FakeResponder>();
        if (!dispatch_command(fakes::make_invoke(command, body, caller, r))) return {};
        // A present is answered once its popup is on screen, which a page slow to paint under load
        // holds back up to the shell's paint-wait limit (10 s).
        return r->wait(std::chrono::seconds(30));
    }
    static Answer step(const char* command, std::uint64_t s, const char* caller) {
        auto a = call(command, R"({"sequence":)" + std::to_string(s) + "}", caller);
        sync();  // the step the command posted has run
        return a;
    }
    static std::optional<std::uint64_t> ready(const char* command, const char* caller) {
        const auto a = call(command, "{}", caller);
        if (a.kind != Answer::Json || a.text == "null") return std::nullopt;
        return std::stoull(a.text);
    }

    template <class F>
    static bool eventually(F&& f, std::chrono::seconds limit = std::chrono::seconds(15)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (f()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return f();
    }

    static bool shown_at(const char* label, const PopupGeometry& g) {
        shell::Window w(label);
        auto v = w.is_visible();
        auto p = w.position();
        auto s = w.size();
        return v && v.value() && p && s && p.value().x == g.x && p.value().y == g.y && s.value().width == g.width &&
               s.value().height == g.height;
    }
    static bool visible(const char* label) {
        auto v = shell::Window(label).is_visible();
        return v && v.value();
    }

    // The services' desktop: two 1920 x 1080 monitors at scale 1, the left one primary, and a
    // work area covering both.
    static void expect_services_desktop() {
        auto m = list_monitors();
        ASSERT_TRUE(m);
        ASSERT_EQ(m.value().size(), 2u);
        ASSERT_TRUE(m.value()[0].is_primary);
        ASSERT_EQ(m.value()[0].scale, 1.0f);
        ASSERT_EQ(m.value()[1].x, 1920);
        ASSERT_EQ(m.value()[1].width, 1920u);
        const auto work = platform::desktop_work_area();
        ASSERT_TRUE(work.has_value()) << "the window manager publishes _NET_WORKAREA";
        ASSERT_EQ(*work, (ScreenRect{0, 0, 3840, 1080}));
    }

    std::string dir_;
};

constexpr const char* kToast = "completion-toast";
constexpr const char* kFeedback = "submission-feedback";
const PopupGeometry kToastCorner{1624, 992, 280, 72};
const PopupGeometry kFeedbackOnRight{2814, 474, 132, 132};
const std::pair<double, double> kRightAnchor{2500.5, 300.5};

}  // namespace

TEST_F(PopupRun, CompletionToastPresentsInTheCornerAndOpensTheSettings) {
    // Showing the settings window moves the focus.
    fakes::DesktopInputLock input_lock;
    const int rc = run_with([&] {
        expect_services_desktop();
        if (HasFatalFailure()) return;
        shell::post_main(open_completion_toast);
        ASSERT_TRUE(eventually([] { return shell::get_window(kToast).has_value(); }));
        EXPECT_FALSE(visible(kToast)) << "built hidden";

        const auto s1 = ready("completion_toast_ready", kToast);
        ASSERT_TRUE(s1.has_value());
        // Answered once the toast is on screen: the page counts the toast's time from the answer.
        EXPECT_EQ(step("completion_toast_present", *s1, kToast).text, "null");
        EXPECT_TRUE(shown_at(kToast, kToastCorner)) << "answered before the toast was on screen";

        // A stale present shows nothing once its showing has been replaced and ended.
        shell::post_main(open_completion_toast);
        sync();
        const auto s2 = ready("completion_toast_ready", kToast);
        ASSERT_TRUE(s2.has_value());
        EXPECT_NE(*s2, *s1);
        step("completion_toast_dismiss", *s1, kToast);
        EXPECT_EQ(ready("completion_toast_ready", kToast), s2) << "a stale dismiss ends nothing";
        step("completion_toast_dismiss", *s2, kToast);
        EXPECT_FALSE(visible(kToast));
        EXPECT_EQ(step("completion_toast_present", *s1, kToast).kind, fakes::Answer::Rejected)
            << "a present that shows nothing answers at once, for the page to count from";
        EXPECT_FALSE(visible(kToast));

        // Opening from the toast: a stale sequence does nothing, the current one hides the toast
        // and brings up the settings window.
        shell::post_main(open_completion_toast);
        sync();
        const auto s3 = ready("completion_toast_ready", kToast);
        ASSERT_TRUE(s3.has_value());
        step("completion_toast_present", *s3, kToast);
        step("completion_toast_open", *s2, kToast);
        EXPECT_FALSE(visible("main"));
        step("completion_toast_open", *s3, kToast);
        EXPECT_TRUE(eventually([] { return visible("main") && !visible(kToast); }));
        EXPECT_EQ(ready("completion_toast_ready", kToast), std::nullopt);
    });
    EXPECT_EQ(rc, 0);

    // With the loop gone a step cannot be posted: the page gets the shell's error.
    auto a = call("completion_toast_present", R"({"sequence":1})", kToast);
    EXPECT_EQ(a.kind, Answer::Rejected);
    EXPECT_EQ(a.text, app_error_to_json(AppError::shell("event loop not running")));
}

TEST_F(PopupRun, SubmissionFeedbackPresentsOnceAndHidesItself) {
    const int rc = run_with([&] {
        expect_services_desktop();
        if (HasFatalFailure()) return;
        post_submission_feedback_warm_up();
        ASSERT_TRUE(eventually([] { return shell::get_window(kFeedback).has_value(); }));
        // Its page paints once out of sight, and the window is hidden again.
        EXPECT_TRUE(eventually([] { return !visible(kFeedback); })) << "warmed up hidden";

        // The second present must come while the first is still current, or it proves nothing:
        // a showing that ended meanwhile is tried again with a new one.
        bool checked = false;
        for (int attempt = 0; attempt < 5 && !checked; ++attempt) {
            dispatch_submission_feedback(kRightAnchor);
            sync();
            const auto s = ready("submission_feedback_ready", kFeedback);
            ASSERT_TRUE(s.has_value());
            EXPECT_EQ(step("submission_feedback_present", *s, kFeedback).text, "null");
            // On screen once its page has painted, which may take up to the paint limit.
            if (!eventually([] { return shown_at(kFeedback, kFeedbackOnRight); })) {
                ASSERT_NE(ready("submission_feedback_ready", kFeedback), s) << "presented but not placed";
                continue;
            }
            ASSERT_TRUE(shell::Window(kFeedback).set_position({100, 100}));
            settle();
            step("submission_feedback_present", *s, kFeedback);
            settle();
            if (ready("submission_feedback_ready", kFeedback) != s) continue;
            auto p = shell::Window(kFeedback).position();
            ASSERT_TRUE(p);
            EXPECT_EQ(p.value().x, 100) << "a second present moved the popup";
            EXPECT_EQ(p.value().y, 100);
            checked = true;
            // Nobody dismisses it here; it goes by itself.
            EXPECT_TRUE(eventually([&] {
                return !visible(kFeedback) && ready("submission_feedback_ready", kFeedback) != s;
            }));
        }
        EXPECT_TRUE(checked);
    });
    EXPECT_EQ(rc, 0);

    testing::internal::CaptureStderr();
    dispatch_submission_feedback(std::nullopt);
    post_submission_feedback_warm_up();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "submission feedback dispatch unavailable\nsubmission feedback warmup unavailable\n");
}

namespace {

// A plain X window of the test, beneath where the feedback shows, that records presses.
class PressTarget {
public:
    PressTarget(int x, int y, unsigned size) {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) return;
        XSetWindowAttributes a{};
        a.override_redirect = True;  // stays where it is put
        a.background_pixel = BlackPixel(dpy_, DefaultScreen(dpy_));
        a.event_mask = ButtonPressMask | StructureNotifyMask;
        win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, size, size, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
        XMapRaised(dpy_, win_);
        XSync(dpy_, False);
        wait_for(MapNotify, std::chrono::seconds(5));
    }
    ~PressTarget() {
        if (!dpy_) return;
        if (win_) XDestroyWindow(dpy_, win_);
        XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ && win_; }

    bool wait_for(int type, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            while (XPending(dpy_)) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                if (ev.type == type && ev.xany.window == win_) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void click(int x, int y) {
        XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
        XFlush(dpy_);
    }

    // Whether `above` is stacked over this window among the root's children.
    bool below(unsigned long above) {
        Window root_ret, parent;
        Window* children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_ret, &parent, &children, &n)) return false;
        int mine = -1, theirs = -1;
        for (unsigned i = 0; i < n; ++i) {
            if (children[i] == win_) mine = static_cast<int>(i);
            if (children[i] == above) theirs = static_cast<int>(i);
        }
        if (children) XFree(children);
        return mine >= 0 && theirs > mine;
    }

private:
    Display* dpy_ = nullptr;
    Window win_ = 0;
};

}  // namespace

TEST_F(PopupRun, SubmissionFeedbackLetsClicksThrough) {
    fakes::DesktopInputLock input_lock;
    const int rc = run_with([&] {
        expect_services_desktop();
        if (HasFatalFailure()) return;
        const auto& g = kFeedbackOnRight;
        PressTarget target(g.x - 50, g.y - 50, g.width + 100);
        ASSERT_TRUE(target.ok());
        // The press must land while the popup shows, or it proves nothing: a showing that ended
        // before the press arrived is tried again.
        bool checked = false;
        for (int attempt = 0; attempt < 5 && !checked; ++attempt) {
            dispatch_submission_feedback(kRightAnchor);
            sync();
            const auto s = ready("submission_feedback_ready", kFeedback);
            ASSERT_TRUE(s.has_value());
            step("submission_feedback_present", *s, kFeedback);
            // On screen once its page has painted, which may take up to the paint limit.
            if (!eventually([&] { return shown_at(kFeedback, g); })) {
                ASSERT_NE(ready("submission_feedback_ready", kFeedback), s) << "presented but not placed";
                continue;
            }
            auto id = shell::Window(kFeedback).native_id();
            ASSERT_TRUE(id);
            ASSERT_TRUE(target.below(id.value())) << "the popup covers the target";
            target.click(g.x + static_cast<int>(g.width / 2), g.y + static_cast<int>(g.height / 2));
            const bool pressed = target.wait_for(ButtonPress, std::chrono::seconds(10));
            if (pressed && ready("submission_feedback_ready", kFeedback) != s) continue;
            EXPECT_TRUE(pressed) << "the click stayed in the popup";
            checked = true;
        }
        EXPECT_TRUE(checked);
    });
    EXPECT_EQ(rc, 0);
}

// The toast's own page: it learns its sequence, presents itself in the corner, and a click on its
// body brings up the settings window while the toast goes.
TEST_F(PopupRun, ClickOnTheToastPageShowsTheSettings) {
    fakes::DesktopInputLock input_lock;
    bool toast_shown = false, settings_shown = false, toast_gone = false;
    const int rc = run_with([&] {
        expect_services_desktop();
        if (HasFatalFailure()) return;
        ASSERT_FALSE(visible("main"));
        shell::post_main(open_completion_toast);
        // A fresh page on a busy machine can take a long while to load and present itself.
        toast_shown = eventually([] { return shown_at(kToast, kToastCorner); }, std::chrono::seconds(45));
        if (!toast_shown) return;
        Display* dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        // Left of the close button, inside the card's body. The pointer resting on the card keeps
        // the toast up, so a click the freshly shown page was not yet taking can simply be repeated.
        for (int attempt = 0; attempt < 10 && !settings_shown; ++attempt) {
            XTestFakeMotionEvent(dpy, -1, kToastCorner.x + 60, kToastCorner.y + 40, CurrentTime);
            XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
            XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
            XFlush(dpy);
            settings_shown = eventually([] { return visible("main"); }, std::chrono::seconds(3));
        }
        toast_gone = eventually([] { return !visible(kToast); });
        XCloseDisplay(dpy);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(toast_shown) << "the page did not present its showing";
    EXPECT_TRUE(settings_shown);
    EXPECT_TRUE(toast_gone);
}

// The core's own 1.2 s timer, on its own: a showing the page never heard of (no event, no ready
// answer) is still taken down.
TEST_F(PopupRun, TheTimerHidesAShowingThePageNeverHeardOf) {
    std::optional<std::uint64_t> s;
    bool shown = false, hidden = false;
    const int rc = run_with([&] {
        expect_services_desktop();
        if (HasFatalFailure()) return;
        post_submission_feedback_warm_up();
        sync();
        // A page still loading would hold the showing back past the timer: the popup shows only
        // with its page painted.
        ASSERT_TRUE(eventually([] { return !visible(kFeedback); })) << "the warm-up did not end";
        s = issue_submission_feedback(shell::states().get<SubmissionFeedbacks>(), kRightAnchor);
        const std::uint64_t seq = *s;
        shell::post_main([seq] { submission_feedback_present_step(seq); });
        shown = eventually([] { return shown_at(kFeedback, kFeedbackOnRight); });
        hidden = eventually([&] { return !visible(kFeedback) && ready("submission_feedback_ready", kFeedback) != s; });
    });
    EXPECT_EQ(rc, 0);
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(shown);
    EXPECT_TRUE(hidden);
}
