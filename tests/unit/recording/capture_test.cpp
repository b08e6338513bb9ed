// The recording's screen capture thread on a fake grabber and a clock the test moves itself: the
// thread's sleeps advance that clock at once, and what happens to the recording (start, pause,
// resume, stop, a monitor unplugged) is a script of instants. The outline runs on the headless
// desktop.
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes/x_test_windows.h"
#include "platform/linux/x11_owned.h"
#include "recording/capture.h"

namespace glimmora::recording {
namespace {

// Ticks are 100 ns long: 10'000 of them make a millisecond and kTicksPerSecond is 1000 of these.
constexpr Ticks kMs = 10'000;
constexpr Ticks kT0 = 5'000 * kTicksPerSecond;  // the first grab's instant
// The 30 Hz grid before the clock runs.
Ticks prestart_instant(std::int64_t k) { return kT0 + k * kTicksPerSecond / 30; }

// Covers x 100 to 107 and y 60 to 65, wholly inside the LEFT monitor that Desk lists first. It is
// kept small so that a frame is only 8 × 6 × 4 = 192 bytes and can be compared whole.
const Region kRegion{100, 60, 8, 6};

// The fake time, the recording's script, and every frame the thread queued.
class Desk {
public:
    // Replaces the control's time source with now_. The lambda holds a bare `this` and takes mu_,
    // so the Desk must outlive every reader of control->now, and nobody may ask for the time while
    // holding mu_.
    explicit Desk(std::shared_ptr<RecordingControl> control) : control_(std::move(control)) {
        control_->now = [this] {
            std::lock_guard g(mu_);
            return now_;
        };
        monitors_ = {monitor("LEFT", 0, 0), monitor("RIGHT", 1920, 0)};
    }

    static platform::RawMonitor monitor(const char* name, std::int32_t x, std::int32_t y) {
        platform::RawMonitor m;
        m.name = name;
        m.x = x;
        m.y = y;
        m.width = 1920;
        m.height = 1080;
        return m;
    }

    // Steps may be added in any order, because the script is sorted by instant on each call. The
    // stable sort keeps steps with the same instant in the order they were added.
    void at(Ticks when, std::function<void()> what) {
        std::lock_guard g(mu_);
        script_.push_back({when, std::move(what)});
        std::stable_sort(script_.begin(), script_.end(), [](auto& a, auto& b) { return a.when < b.when; });
    }
    void start_at(Ticks when) {
        at(when, [this, when] {
            std::lock_guard g(control_->clock_mu);
            // Assigns the whole clock, so pauses recorded earlier are dropped. Schedule pauses
            // after the start.
            control_->clock = {true, when, {}};
        });
    }
    void pause_at(Ticks when) {
        at(when, [this, when] {
            std::lock_guard g(control_->clock_mu);
            // A pause without an end is still open; resume_at fills the end in later.
            control_->clock.pauses.push_back({when, std::nullopt});
        });
    }
    void resume_at(Ticks when) {
        at(when, [this, when] {
            std::lock_guard g(control_->clock_mu);
            // Closes the latest pause, so a pause_at must come earlier in the script: back() on an
            // empty list is undefined.
            control_->clock.pauses.back().end = when;
        });
    }
    void stop_at(Ticks when) {
        // The stop instant is not passed on. It comes from control->now, which advance_to has
        // already moved to this step's instant before running it.
        at(when, [this] { control_->request_stop(); });
    }
    // With `stop_while_listing` a stop request arrives while the new list is being read.
    void set_monitors_at(Ticks when, std::optional<std::vector<platform::RawMonitor>> list,
                         bool stop_while_listing = false) {
        at(when, [this, list, stop_while_listing] {
            // Taking mu_ here works only because advance_to runs its steps with the lock released.
            std::lock_guard g(mu_);
            monitors_ = list;
            stop_while_listing_ = stop_while_listing;
        });
    }

    // Moves the fake time on to `t`, running the script's steps on the way, each at its instant.
    void advance_to(Ticks t) {
        for (;;) {
            std::function<void()> step;
            {
                std::lock_guard g(mu_);
                if (script_.empty() || script_.front().when > t) {
                    // The max keeps time from running backwards: a sleep until an instant already
                    // past leaves now_ alone and returns at once.
                    now_ = std::max(now_, t);
                    break;
                }
                // Time stops at each step's own instant first. Advancing from +40 ms to +66 ms
                // with a step at +50 ms runs that step at +50 ms, then goes on to +66 ms.
                now_ = std::max(now_, script_.front().when);
                // The step is taken out of the script before it runs, so it runs once even if it
                // adds further steps or moves the time itself.
                step = std::move(script_.front().what);
                script_.erase(script_.begin());
            }
            // Outside the lock: a stop reads the time.
            step();
        }
        collect();
    }

    Ticks now() {
        std::lock_guard g(mu_);
        return now_;
    }

    // The queue holds ten frames at most; the thread is drained at each of its sleeps and grabs.
    void collect() {
        // Both locks are needed, frame_mu first and mu_ second; keep that order wherever the two
        // are held together. As sleeps and grabs end up here, the capture thread must hold neither
        // lock when it calls them.
        std::lock_guard q(control_->frame_mu);
        std::lock_guard g(mu_);
        for (auto& f : control_->frame_queue) frames_.push_back(std::move(f));
        control_->frame_queue.clear();
    }

    std::vector<CapturedFrame> frames() {
        // Fetches what was queued after the last sleep or grab, which would otherwise be missing
        // from the result. The caller gets a copy and the collected frames stay.
        collect();
        std::lock_guard g(mu_);
        return frames_;
    }

    Res<std::vector<platform::RawMonitor>> monitors() {
        std::optional<std::vector<platform::RawMonitor>> list;
        bool stop = false;
        {
            std::lock_guard g(mu_);
            // The list is copied before the stop is requested, so the caller receives the changed
            // list while a stop is already pending. That is the race the "unplugged as a stop
            // comes in" case needs.
            list = monitors_;
            stop = stop_while_listing_;
        }
        // Outside the lock: a stop reads the time.
        if (stop) control_->request_stop();
        // An unset list stands for a failed enumeration. An empty vector is something else: a
        // successful reading that found no monitor.
        if (!list) return AppError::msg("no se pueden enumerar los monitores");
        return *list;
    }

private:
    struct Step {
        Ticks when;
        std::function<void()> what;
    };
    std::shared_ptr<RecordingControl> control_;
    std::mutex mu_;
    // Starts at kT0, so a first grab made before any sleep is stamped exactly kT0, the origin of
    // the early grid.
    Ticks now_ = kT0;
    std::vector<Step> script_;
    std::vector<CapturedFrame> frames_;
    std::optional<std::vector<platform::RawMonitor>> monitors_;
    bool stop_while_listing_ = false;
};

// Fills each grab with its number; can fail at one call or take a while at one call.
class FakeGrabber final : public platform::ScreenGrabber {
public:
    explicit FakeGrabber(Desk& desk) : desk_(desk) {}

    Res<RgbaImage> grab(std::int32_t, std::int32_t, std::uint32_t, std::uint32_t) override {
        // Fails on purpose, so a capture that took this path could not pass the tests.
        return AppError::msg("the capture must grab through grab_bgrx_into");
    }

    VoidRes grab_bgrx_into(platform::BgrxFrame& frame, std::int32_t x, std::int32_t y, std::int32_t w,
                           std::int32_t h, bool cursor) override {
        // Empties the queue before each grab, so frames cannot pile up to its limit even when the
        // thread grabs repeatedly without sleeping.
        desk_.collect();
        // Numbers start at 1, which is why 0 in fail_at or slow_at means "at no call".
        const int call = ++calls;
        asked = {x, y, w, h};
        asked_cursor = cursor;
        if (call == fail_at) return AppError::msg(failure);
        // Time passes inside the grab, and script steps due in that span run before it returns.
        // The picture is filled in only afterwards, as with a slow real grab.
        if (call == slow_at) desk_.advance_to(desk_.now() + slow_by);
        frame.width = static_cast<std::uint32_t>(w);
        frame.height = static_cast<std::uint32_t>(h);
        // Each byte of the picture is the call's number, so a test can tell from the pixels alone
        // which grab a frame holds. The number wraps after 255 calls.
        frame.pixels.assign(static_cast<std::size_t>(w) * h * 4, static_cast<std::uint8_t>(call));
        return Ok{};
    }

    std::atomic<int> calls{0};
    int fail_at = 0;
    std::string failure = "采集失败：BadMatch (invalid parameter attributes)";
    int slow_at = 0;
    Ticks slow_by = 0;
    // Not synchronised: the capture side writes it during a grab, so read it only once the run has
    // ended. The same goes for asked_cursor.
    std::vector<int> asked;
    bool asked_cursor = false;

private:
    Desk& desk_;
};

// Ties the fakes to a real capture run. Members are built in declaration order and depend on it:
// desk takes control, and grabber keeps a reference to desk. The services capture `this`, so a
// CaptureRun must be gone before its Harness; the tests get this by declaring the run after it.
struct Harness {
    std::shared_ptr<RecordingControl> control = new_recording_control();
    Desk desk{control};
    std::shared_ptr<FakeGrabber> grabber = std::make_shared<FakeGrabber>(desk);
    // The one sleep meant to end at this instant wakes up `late_by` after it.
    Ticks late_wake_for = -1;
    Ticks late_by = 0;

    CaptureStart start(bool cursor = false) {
        CaptureConfig config;
        config.region = kRegion;
        config.monitor = {"LEFT", 0, 0, 1920, 1080, kRegion.x, kRegion.y};
        config.cursor = cursor;
        CaptureServices services;
        services.grabber = grabber;
        services.sleep_until = [this](Ticks t) {
            // Matches only a sleep that asks for exactly this instant, so the value has to be
            // computed the way the plan computes it. Resetting it to -1 makes the delay happen
            // once.
            if (t == late_wake_for) {
                late_wake_for = -1;
                t += late_by;
            }
            // Returns without any real waiting, so seconds of recording pass as fast as the thread
            // can loop.
            desk.advance_to(t);
        };
        services.monitors = [this] { return desk.monitors(); };
        return start_screen_capture_with(control, config, services);
    }

    // Waits, within a generous deadline, for the thread to end by itself.
    static bool ends(CaptureRun& run) {
        // Uses real time, because the fake clock moves only when the capture thread moves it and
        // could never time out a stuck thread.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!run.finished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return run.finished();
    }
};

std::unique_ptr<CaptureRun> started(CaptureStart s) {
    // The start yields either an error text or the run. The failure added here does not end the
    // test, so callers must still assert that the pointer is not null.
    if (auto* text = std::get_if<std::string>(&s)) {
        ADD_FAILURE() << "capture did not start: " << *text;
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<CaptureRun>>(s));
}

// The timeline frame a grab stands for: its recorded time must be the middle of one.
std::optional<std::int64_t> slot_of(const RecordingClock& clock, Ticks stamp) {
    const auto p = clock_position(clock, stamp);
    if (!p) return std::nullopt;
    // Frame k's middle lies at (2k + 1) / 60 s, so counting sixtieths and halving gives k. Frame
    // 8: 17/60 s is 2'833'333 ticks when cut, which makes 16 whole sixtieths, and 16 / 2 = 8;
    // rounded up it makes 17, still 8. The neighbours are tried as well, and only an exact match
    // counts.
    const std::int64_t n = *p * 60 / kTicksPerSecond / 2;
    for (std::int64_t k = std::max<std::int64_t>(0, n - 1); k <= n + 1; ++k)
        if (slot_middle(k) == *p) return k;
    return -1;  // off the middles
}

TEST(ScreenCaptureTest, GrabsFollowThe30HzGridThenTheMiddlesOfTheTimelinesFramesAndNoneWhilePaused) {
    struct Case {
        const char* what;
        Ticks start;              // after kT0
    } cases[] = {
        {"the start between two early grabs", 1'050 * kMs},
        // Frame 0's grab keeps no distance from an early one: the video's frame 1 would repeat
        // frame 0.
        {"the start just after an early grab", 1'005 * kMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        const Ticks start = kT0 + c.start;
        // The pause falls after frame 14's middle (483.3 ms) and before frame 15's (516.7 ms), so
        // frame 15 has to wait for the resume. In all 507 + 613 = 1120 ms are recorded, which
        // makes frame 33 (1116.7 ms) the last one due and leaves out frame 34 (1150 ms).
        const Ticks pause = start + 507 * kMs, resume = pause + 800 * kMs, stop = resume + 613 * kMs;
        h.desk.start_at(start);
        h.desk.pause_at(pause);
        h.desk.resume_at(resume);
        h.desk.stop_at(stop);
        auto run = started(h.start(true));
        ASSERT_TRUE(run);
        ASSERT_TRUE(Harness::ends(*run)) << "a stop request ends the thread";
        run->stop();
        EXPECT_EQ(h.grabber->asked, (std::vector<int>{100, 60, 8, 6}));
        EXPECT_TRUE(h.grabber->asked_cursor);

        RecordingClock clock;
        {
            // Copied after the thread has ended, so it holds the finished pause and can place
            // every stamp.
            std::lock_guard g(h.control->clock_mu);
            clock = h.control->clock;
        }
        const auto frames = h.desk.frames();
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front().timestamp, kT0) << "the first grab is stamped when it is made";
        std::int64_t next_early = 0;
        std::optional<std::int64_t> last_slot;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const Ticks stamp = frames[i].timestamp;
            SCOPED_TRACE("frame " + std::to_string(i) + " at +" + std::to_string(stamp - kT0));
            // Frame i must hold grab i + 1. A dropped, repeated or swapped frame would shift the
            // numbers from there on.
            EXPECT_EQ(frames[i].pixels, std::vector<std::uint8_t>(8 * 6 * 4, static_cast<std::uint8_t>(i + 1)))
                << "every grab is queued, in order";
            EXPECT_LT(stamp, stop);
            // Spacing is checked only between two grabs on the same side of the start. In the
            // second case the early grab at +1000 ms is followed by frame 0's at +1021.7 ms, which
            // is closer than the grid's 33.3 ms and wanted.
            if (i > 0 && (stamp < start) == (frames[i - 1].timestamp < start)) {
                EXPECT_GE(stamp - frames[i - 1].timestamp, kMinFrameSpacing);
            }
            if (stamp < start) {
                EXPECT_EQ(stamp, prestart_instant(next_early++)) << "30 Hz from the first grab";
                continue;
            }
            const auto slot = slot_of(clock, stamp);
            ASSERT_TRUE(slot) << "stamped inside the pause";
            // The count carries on across the pause: 14 is the last frame before it and 15 the
            // first after it.
            EXPECT_EQ(*slot, last_slot ? *last_slot + 1 : 0) << "one grab per timeline frame, from frame 0";
            last_slot = slot;
        }
        ASSERT_TRUE(last_slot);
        // Every timeline frame whose middle came before the stop has its grab.
        const Ticks recorded = clock_elapsed(clock, stop);
        EXPECT_LT(slot_middle(*last_slot), recorded);
        EXPECT_GE(slot_middle(*last_slot + 1), recorded);
    }
}

TEST(ScreenCaptureTest, AGrabMadeOrEndedFramesLateStandsForTheNewestFrameItsEndPassed) {
    // Two grabs on the early grid, then timeline frame 0: frame 8's is held up by two and a half
    // frames, either before it is made (a late wake-up) or while it is made (the eleventh grab
    // returns late). Its picture is then newer than frame 8, so it must stand for frame 10, the
    // newest whose middle had passed, and never for a frame before its time.
    struct Case {
        const char* what;
        bool slow_grab;
    } cases[] = {{"a late wake-up", false}, {"a slow grab", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        const Ticks start = kT0 + 50 * kMs;
        // This is 83.3 ms. Frame 8's middle is 283.3 ms after the start, so the held-up grab ends
        // at 366.7 ms: past frame 10's middle (350 ms) but short of frame 11's (383.3 ms).
        const Ticks late = 5 * kTicksPerSecond / 60;
        h.desk.start_at(start);
        h.desk.stop_at(start + 2 * kTicksPerSecond);
        if (c.slow_grab) {
            // Early grabs at +0 and +33.3 ms are calls 1 and 2, so timeline frame k is call k + 3
            // and frame 8 is call 11. Moving the start would change this number.
            h.grabber->slow_at = 11;
            h.grabber->slow_by = late;
        } else {
            h.late_wake_for = start + slot_middle(8);
            h.late_by = late;
        }
        auto run = started(h.start());
        ASSERT_TRUE(run);
        ASSERT_TRUE(Harness::ends(*run));
        RecordingClock clock;
        {
            std::lock_guard g(h.control->clock_mu);
            clock = h.control->clock;
        }
        std::vector<std::int64_t> slots;
        std::vector<int> pictures;
        for (const auto& f : h.desk.frames()) {
            if (f.timestamp < start) continue;
            // -2 marks a stamp outside the recorded time, as distinct from slot_of's -1 for one
            // that misses every middle.
            slots.push_back(slot_of(clock, f.timestamp).value_or(-2));
            pictures.push_back(f.pixels.empty() ? 0 : f.pixels.front());
        }
        // Guards the iterator range and the pictures[8] below, which would read past the end of a
        // shorter run.
        ASSERT_GE(slots.size(), 11u);
        EXPECT_EQ(std::vector<std::int64_t>(slots.begin(), slots.begin() + 11),
                  (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12}))
            << "frames 8 and 9 passed before the held-up grab's picture existed";
        EXPECT_EQ(pictures[8], 11) << "frame 10 holds the held-up grab itself";
    }
}

TEST(ScreenCaptureTest, AFailedFirstGrabIsTheStartsError) {
    Harness h;
    h.grabber->fail_at = 1;
    auto result = h.start();
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    // The grabber's text must arrive unchanged, non-ASCII characters included, behind the prefix
    // that the start adds.
    EXPECT_EQ(std::get<std::string>(result),
              "Graphics capture error: 采集失败：BadMatch (invalid parameter attributes)");
    EXPECT_TRUE(h.desk.frames().empty());
}

TEST(ScreenCaptureTest, ALaterFailedGrabEndsTheThreadByItself) {
    Harness h;
    h.grabber->fail_at = 4;
    auto run = started(h.start());
    ASSERT_TRUE(run);
    ASSERT_TRUE(Harness::ends(*run)) << "finished() once the grab failed";
    // The thread ends without a stop request and without leaving a fatal error, so finished() is
    // the only one of these signals that tells the failure.
    EXPECT_FALSE(h.control->stop_requested.load());
    EXPECT_EQ(h.control->take_fatal_error(), std::nullopt) << "the engine words this one itself";
    EXPECT_EQ(h.desk.frames().size(), 3u);
    run->stop();
}

TEST(ScreenCaptureTest, TheMonitorMustStillHoldTheRegionOnceASecond) {
    auto moved = Desk::monitor("LEFT", 1920, 0);
    auto shrunk = Desk::monitor("LEFT", 0, 0);
    // The region reaches x 108, so a monitor 105 wide still contains its left edge but not all of
    // it.
    shrunk.width = 105;
    struct Case {
        const char* what;
        // Unset means that reading the list fails, which must not end a recording.
        std::optional<std::vector<platform::RawMonitor>> after;
        // Here the monitor is gone and a stop is pending at the same look. The stop wins: the
        // thread ends early but reports no disconnection.
        bool stop_first;
        bool disconnected;
    } cases[] = {
        {"unplugged", std::vector<platform::RawMonitor>{Desk::monitor("RIGHT", 1920, 0)}, false, true},
        {"moved away from the region", std::vector<platform::RawMonitor>{moved}, false, true},
        {"too small for the region now", std::vector<platform::RawMonitor>{shrunk}, false, true},
        {"another monitor in its place", std::vector<platform::RawMonitor>{Desk::monitor("HDMI-1", 0, 0)}, false,
         true},
        {"unplugged as a stop comes in", std::vector<platform::RawMonitor>{}, true, false},
        {"still there", std::vector<platform::RawMonitor>{Desk::monitor("LEFT", 0, 0)}, false, false},
        {"the list cannot be read", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        // Looks come a second apart, counted from the first grab, so a change at 2.5 s falls
        // between two of them and is noticed at about 3 s.
        const Ticks change = kT0 + 2'500 * kMs;
        h.desk.start_at(kT0 + 100 * kMs);
        h.desk.set_monitors_at(change, c.after, c.stop_first);
        // A run that should go on ends here.
        h.desk.stop_at(change + 3 * kTicksPerSecond);
        auto run = started(h.start());
        ASSERT_TRUE(run);
        ASSERT_TRUE(Harness::ends(*run));
        const auto frames = h.desk.frames();
        ASSERT_FALSE(frames.empty());
        const std::optional<std::string> fatal = h.control->take_fatal_error();
        if (c.disconnected || c.stop_first) {
            EXPECT_EQ(fatal, c.disconnected ? std::optional<std::string>("录制屏幕已断开") : std::nullopt);
            // A lost monitor ends the thread through the fatal error alone; the stop flag stays
            // clear unless the script set it.
            EXPECT_EQ(h.control->stop_requested.load(), c.stop_first);
            EXPECT_LT(frames.back().timestamp, change + kTicksPerSecond) << "ended at the next look, within a second";
            EXPECT_GT(frames.back().timestamp, change - kTicksPerSecond / 10) << "the grabs went on until then";
        } else {
            EXPECT_EQ(fatal, std::nullopt);
            EXPECT_GT(frames.back().timestamp, change + 2 * kTicksPerSecond) << "the grabs went on";
        }
        run->stop();
    }
}

TEST(ScreenCaptureTest, NoGrabIsPlannedWhilePausedAndTheNextComesAtTheResumedFramesMiddle) {
    RecordingClock clock{true, 1'000'000, {{1'000'000 + 500 * kMs, std::nullopt}}};
    // Frame 14 is the last one grabbed. Its middle, 483.3 ms, lies before the pause at 500 ms.
    GrabHistory history{0, 1'000'000 + slot_middle(14), 0, 14};
    const Ticks now = 1'000'000 + 900 * kMs;
    GrabPlan plan = plan_next_grab(clock, history, now);
    EXPECT_EQ(plan.kind, GrabPlan::Kind::Wait);
    // An open pause has no known end, so the plan can only look again after kPausePoll.
    EXPECT_EQ(plan.at, now + kPausePoll);
    // Resumed 1 s after the pause began: frame 15's middle (0.5167 s recorded) lies after it.
    clock.pauses.back().end = 1'000'000 + 1'500 * kMs;
    // Asks at 1500 ms, the very instant of the resume, which already counts as running.
    plan = plan_next_grab(clock, history, now + 600 * kMs);
    EXPECT_EQ(plan.kind, GrabPlan::Kind::Wait);
    EXPECT_TRUE(plan.timeline);
    EXPECT_EQ(plan.index, 15);
    // The one-second pause is added to the recorded position: 516.7 ms recorded becomes 1516.7 ms
    // on the clock, 16.7 ms after the resume.
    EXPECT_EQ(plan.at, 1'000'000 + kTicksPerSecond + slot_middle(15));
}

TEST(ScreenCaptureOnDesktopTest, GrabsTheRegionOnTheRealClockUntilStopped) {
    auto control = new_recording_control();
    CaptureConfig config;
    config.region = {1800, 20, 64, 48};
    config.monitor = {"LEFT", 0, 0, 1920, 1080, 1800, 20};
    config.cursor = true;
    auto run = started(start_screen_capture(control, config));
    ASSERT_TRUE(run) << "needs the headless desktop: scripts/services run -- ...";
    std::vector<CapturedFrame> frames;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Past the first look for the monitor, a second after the first grab.
    while (frames.size() < 40 && std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard g(control->frame_mu);
            // The queue holds ten frames, a third of a second at 30 Hz, so it is drained every few
            // milliseconds. Forty frames take about 1.3 s.
            for (auto& f : control->frame_queue) frames.push_back(std::move(f));
            control->frame_queue.clear();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run->stop();
    ASSERT_GE(frames.size(), 40u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].pixels.size(), 64u * 48u * 4u);
        // Stamped on the 30 Hz grid from the first grab, however late the thread woke.
        const Ticks since = frames[i].timestamp - frames.front().timestamp;
        // Rounds up, because grid instants are cut to whole ticks. For k = 1 the offset is
        // 333'333; times 30 that is 9'999'990, which plain division would turn into 0 and rounding
        // up turns into 1. The next line then demands the exact instant.
        const Ticks k = (since * 30 + kTicksPerSecond - 1) / kTicksPerSecond;
        EXPECT_EQ(k * kTicksPerSecond / 30, since) << "frame " << i;
        if (i > 0) {
            EXPECT_GT(frames[i].timestamp, frames[i - 1].timestamp);
        }
    }
    EXPECT_TRUE(run->finished());
    EXPECT_EQ(control->take_fatal_error(), std::nullopt) << "its monitor is still there";
}

// ---------------------------------------------------------------- the pointer

TEST(CursorBlendTest, OnlyThePartInsideTheFrameIsDrawn) {
    // A 3 × 2 frame at (100, 50), every pixel B 10, G 20, R 200.
    platform::BgrxFrame frame{3, 2, {}};
    for (int i = 0; i < 6; ++i) frame.pixels.insert(frame.pixels.end(), {10, 20, 200, 255});
    const auto before = frame.pixels;
    // A 3 × 3 pointer at (99, 49): its first row and column lie outside the frame.
    platform::CursorPicture cursor{99, 49, 3, 3, {}};
    const std::uint32_t outside = 0xFFFFFFFFu;  // white: would show if drawn
    const std::uint32_t opaque = 0xFF000080u;   // blue 0x80
    // Half the cover leaves 127/255 of what lies under it. Blue: 0 + 10 × 127 / 255 = 4.98, so 5.
    // Green adds 9.96, so 10, and red adds 99.6, so 100. As the colour is premultiplied, 0x40 is
    // added as it is and not scaled by alpha again.
    const std::uint32_t half = 0x80404000u;     // half-covering, premultiplied R 0x40 G 0x40
    const std::uint32_t clear = 0x00000000u;
    cursor.argb = {outside, outside, outside,  //
                   outside, opaque, half,      //
                   outside, clear, opaque};
    platform::blend_cursor(frame, 100, 50, cursor);

    const auto px = [&](int x, int y) {
        const auto* p = &frame.pixels[static_cast<std::size_t>(y * 3 + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // The pointer's pixel (1, 1) lands here, since 99 + 1 = 100 and 49 + 1 = 50.
    EXPECT_EQ(px(0, 0), (std::vector<int>{0x80, 0, 0, 255}));
    // 0x40 + under × 127 / 255, rounded.
    EXPECT_EQ(px(1, 0), (std::vector<int>{5, 0x40 + 10, 0x40 + 100, 255}));
    EXPECT_EQ(px(0, 1), (std::vector<int>{10, 20, 200, 255})) << "a clear pixel leaves the frame as it was";
    EXPECT_EQ(px(1, 1), (std::vector<int>{0x80, 0, 0, 255}));
    // The pointer covers x 99 to 101, while this column is x 102.
    EXPECT_EQ(px(2, 0), (std::vector<int>{10, 20, 200, 255})) << "the pointer ends before the last column";
    EXPECT_EQ(px(2, 1), (std::vector<int>{10, 20, 200, 255}));

    // Wholly outside, near either end of the coordinates: nothing drawn, nothing wraps.
    for (const auto& [x, y] : {std::pair{97, 50}, std::pair{103, 50}, std::pair{100, 52},
                              std::pair{std::numeric_limits<std::int32_t>::min(), 50},
                              std::pair{std::numeric_limits<std::int32_t>::max(), 50}}) {
        // The first three positions only just miss: x 97 ends at 99, x 103 starts after 102, and y
        // 52 starts below row 51. With the two extreme ones, adding the width or subtracting the
        // frame's origin would overflow 32 bits.
        platform::BgrxFrame plain{3, 2, before};
        platform::blend_cursor(plain, 100, 50, {x, y, 3, 3, std::vector<std::uint32_t>(9, opaque)});
        EXPECT_EQ(plain.pixels, before) << "pointer at " << x << "," << y;
    }
}

// ---------------------------------------------------------------- the outline, on the desktop

std::optional<Window> find_by_name(Display* dpy, const std::string& title) {
    // Searches only the root's direct children. That is enough for an override-redirect window,
    // which a window manager does not reparent. If several share the title, the topmost is
    // returned, as the list runs from bottom to top.
    Window root_ret = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &children, &n)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < n; ++i) {
        char* name = nullptr;
        if (XFetchName(dpy, children[i], &name) && name) {
            if (title == name) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

// Which pixels of the window a shape covers.
std::set<std::pair<int, int>> covered(Display* dpy, Window w, int kind) {
    // Expands the rectangles into single pixels, relative to the window, so two shapes compare
    // equal however the server splits them. No rectangles give an empty set.
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(dpy, w, kind, &count, &ordering);
    std::set<std::pair<int, int>> out;
    for (int i = 0; i < count; ++i)
        for (int y = rects[i].y; y < rects[i].y + rects[i].height; ++y)
            for (int x = rects[i].x; x < rects[i].x + rects[i].width; ++x) out.insert({x, y});
    if (rects) XFree(rects);
    return out;
}

TEST(RegionOutlineTest, ARingOutsideTheRegionThatClicksPassThroughGoneWithItsObject) {
    Display* dpy = platform::x11::open_owned_display();
    ASSERT_NE(dpy, nullptr) << "needs the headless desktop: scripts/services run -- ...";
    const Region region{1990, 300, 10, 6};
    auto outline = show_region_outline(region);
    ASSERT_TRUE(outline);
    const auto window = find_by_name(dpy, "Glimmora recording region");
    ASSERT_TRUE(window);

    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(dpy, *window, &a));
    EXPECT_TRUE(a.override_redirect);
    EXPECT_EQ(a.map_state, IsViewable);
    // Two pixels are added on each side: 1990 - 2 = 1988, 300 - 2 = 298, 10 + 4 = 14 and 6 + 4 =
    // 10.
    EXPECT_EQ((std::vector<int>{a.x, a.y, a.width, a.height}), (std::vector<int>{1988, 298, 14, 10}));

    std::set<std::pair<int, int>> ring;
    // The hole spans x 2 to 11 and y 2 to 7, exactly the 10 × 6 region, so the outline never
    // covers what is being recorded. The ring keeps 140 - 60 = 80 pixels.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 14; ++x)
            if (x < 2 || x >= 12 || y < 2 || y >= 8) ring.insert({x, y});
    EXPECT_EQ(covered(dpy, *window, ShapeBounding), ring);
    EXPECT_TRUE(covered(dpy, *window, ShapeInput).empty());
    // Starts at -1 so that a 0 can only have been written by the call. The empty set above could
    // also come from a query that returned nothing.
    int count = -1, ordering = 0;
    XRectangle* input = XShapeGetRectangles(dpy, *window, ShapeInput, &count, &ordering);
    if (input) XFree(input);
    EXPECT_EQ(count, 0) << "no input region at all";

    // A window shown later covers it until it is raised again.
    std::vector<Window> made;
    // Spans x 1980 to 2019 and y 290 to 319, which hides the outline entirely.
    const Window cover = fakes::make_override_window(dpy, DefaultRootWindow(dpy), 1980, 290, 40, 30, 0, true, made);
    const auto above = [&] {
        Window root_ret = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &children, &n);
        // Bottom to top.
        std::vector<Window> order(children, children + n);
        if (children) XFree(children);
        // A later place in the list means higher in the stack.
        return std::find(order.begin(), order.end(), *window) > std::find(order.begin(), order.end(), cover);
    };
    EXPECT_FALSE(above());
    // The outline was not given `dpy`, so raise() must have taken effect on the server by the time
    // it returns: the next query goes out on the test's own connection at once.
    outline->raise();
    EXPECT_TRUE(above());
    XDestroyWindow(dpy, cover);

    // Destroying the object has to remove the window before reset() returns, for the same reason.
    outline.reset();
    EXPECT_FALSE(find_by_name(dpy, "Glimmora recording region"));
    platform::x11::close_owned_display(dpy);
}

}  // namespace
}  // namespace glimmora::recording
