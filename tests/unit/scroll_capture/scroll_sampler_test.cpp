/*
 * Tests the loop that grabs a screen region on a timer and stitches the frames, together with the
 * single grab it rests on. A scripted grabber answers each grab with rows of a noise image, so the
 * stitched result can be compared byte for byte with a known row range. A test installs its
 * script, starts the sampler, waits on the number of grabs, then finishes or stops it and checks
 * image and flags. The installed grabber, the overlay window list and the popup count are
 * process-wide, so the fixture puts them back after each test.
 */
#include "scroll_capture/scroll_sampler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/noise_rows.h"

#include "platform/screen_grab.h"
#include "scroll_capture/scroll_flags.h"

namespace glimmora {
namespace {

using namespace std::chrono_literals;

// Deadline for conditions that hold within milliseconds when the code is right.
constexpr auto kPatience = 20s;

using Noise = fakes::NoiseRows;

// One scripted grab: where the content stands, or a failure; the last one repeats.
struct Shot {
    // Source row shown in the first line of the grabbed frame; a frame of height h covers rows top
    // to top + h - 1.
    std::uint64_t top = 0;
    bool fail = false;
    bool bump = false;   // popup_sequence changes while this grab runs
    bool block = false;  // the grab waits for release()
};
constexpr const char* kFakeGrabError = "采集失败：BadMatch (invalid parameter attributes)";

// Calls arrive on the sampler's thread while the test thread inspects the counters, so everything
// that changes after construction is guarded by mu_. The noise source is borrowed and must outlive
// the grabs.
class FakeGrabber final : public platform::ScreenGrabber {
public:
    FakeGrabber(const Noise* source, std::vector<Shot> script) : source_(source), script_(std::move(script)) {}

    Res<RgbaImage> grab(std::int32_t, std::int32_t, std::uint32_t, std::uint32_t) override {
        return AppError::msg("the scrolling capture must grab through grab_bgrx");
    }

    Res<platform::BgrxFrame> grab_bgrx(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) override {
        Shot shot;
        {
            std::unique_lock lock(mu_);
            // Needs a script of at least one shot, since size() - 1 wraps for an empty one. With
            // four shots, the calls 0 to 3 take them in order and call 4 onwards gets shot 3
            // again.
            shot = script_[std::min(calls_, script_.size() - 1)];
            ++calls_;
            regions_.push_back({x, y, w, h});
            // The call is counted and announced when it begins, before any blocking. A test that
            // must know frame n has been dealt with therefore waits for n + 1 calls.
            changed_.notify_all();
            if (shot.block) {
                blocked_ = true;
                changed_.notify_all();
                // Waiting gives up mu_, which lets the test read the counters and call release()
                // meanwhile. released_ is not reset, so a later blocking shot passes straight
                // through.
                changed_.wait(lock, [&] { return released_; });
            }
        }
        // Adding 2 keeps the count even, as if a menu had opened and closed within the grab.
        // Looking only at odd or even would miss it; the value before and after has to be
        // compared.
        if (shot.bump) popup_sequence += 2;
        if (shot.fail) return AppError::msg(kFakeGrabError);
        // The rows come straight from the source at its full width, so another width would give a
        // pixel buffer that contradicts the frame's own size.
        if (static_cast<std::uint64_t>(w) != source_->width) return AppError::msg("fake: region of another width");
        platform::BgrxFrame f;
        f.width = static_cast<std::uint32_t>(w);
        f.height = static_cast<std::uint32_t>(h);
        f.pixels = source_->rows(shot.top, shot.top + static_cast<std::uint64_t>(h));
        return f;
    }

    std::optional<platform::WindowBox> viewable_window_box(unsigned long window) override {
        std::lock_guard lock(mu_);
        const auto it = viewable_.find(window);
        if (it == viewable_.end()) return std::nullopt;
        return it->second;
    }

    void set_viewable(std::map<unsigned long, platform::WindowBox> table) {
        std::lock_guard lock(mu_);
        viewable_ = std::move(table);
    }
    std::size_t calls() {
        std::lock_guard lock(mu_);
        return calls_;
    }
    std::vector<ScrollRect> regions() {
        std::lock_guard lock(mu_);
        return regions_;
    }
    // Returns true as soon as n grabs have begun, which says nothing about whether the n-th has
    // returned; false means the deadline passed.
    bool wait_for_calls(std::size_t n) {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, kPatience, [&] { return calls_ >= n; });
    }
    bool wait_until_blocked() {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, kPatience, [&] { return blocked_; });
    }
    void release() {
        std::lock_guard lock(mu_);
        released_ = true;
        changed_.notify_all();
    }

private:
    const Noise* source_;
    std::vector<Shot> script_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::size_t calls_ = 0;
    std::vector<ScrollRect> regions_;
    std::map<unsigned long, platform::WindowBox> viewable_;
    bool blocked_ = false;
    bool released_ = false;
};

constexpr std::uint64_t kH = 600;
constexpr std::uint64_t kStart = 100;  // room to scroll back above the first frame
// The width equals that of the fixture's noise source; the fake refuses a region of any other
// width.
constexpr ScrollRect kRegion{300, 200, 256, static_cast<std::int32_t>(kH)};

// For conditions that nothing signals, such as a thread's name. The condition is tested before the
// clock, so one that already holds returns true without sleeping.
bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class ScrollSamplerTest : public ::testing::Test {
protected:
    // 100 + 600 + 800 = 1500 rows. The lowest frame in these tests starts at kStart + 700 and ends
    // at row 1400, so each scripted frame lies inside the source.
    ScrollSamplerTest() : source_(256, kStart + kH + 800, 11) {}

    void SetUp() override {
        previous_ = &platform::screen_grabber();
        popup_before_ = popup_sequence.load();
    }

    // Runs after a failed assertion too, so a grabber, overlay list or popup count left behind by
    // one test cannot change the next. The shared_ptr gets an empty deleter because previous_ is
    // only borrowed.
    void TearDown() override {
        // The replaced grabber is kept alive by the install point, so it can be put back as is.
        platform::install_screen_grabber(std::shared_ptr<platform::ScreenGrabber>(previous_, [](auto*) {}));
        {
            auto& list = scroll_overlay_windows();
            std::unique_lock lock(list.mu);
            list.windows.clear();
        }
        popup_sequence.store(popup_before_);
    }

    // Call before start(), or the sampler grabs through whatever was installed earlier. The
    // install point shares ownership of the fake; fake_ and the returned reference do not own it.
    // Each call gives a new fake whose call count starts at 0.
    FakeGrabber& install(std::vector<Shot> script) {
        auto fake = std::make_shared<FakeGrabber>(&source_, std::move(script));
        platform::install_screen_grabber(fake);
        fake_ = fake.get();
        return *fake;
    }

    // A sampler as start_sampler makes one, but with the period the test needs, a cap of its
    // choice, and, with `one_tick`, an unpark already pending so that the first grab comes at
    // once and the next only after the period.
    std::unique_ptr<ScrollSampler> start(std::chrono::milliseconds period, std::uint64_t max_rows = 0,
                                         bool one_tick = false) {
        auto made = make_stitcher(source_.frame(kStart, kH));
        EXPECT_TRUE(made);
        Stitcher stitcher = std::move(made).value();
        // Zero stands for "keep the cap make_stitcher worked out from the width". The cap has to
        // be changed here, before the stitcher moves into the thread.
        if (max_rows != 0) stitcher.max_rows = max_rows;
        auto s = std::make_unique<ScrollSampler>();
        s->control = std::make_shared<SamplerControl>();
        s->status = std::make_shared<ScrollStatus>();
        s->region = kRegion;
        s->result = std::make_shared<std::optional<Stitcher>>();
        // Set before the thread exists, so the loop finds the wake-up pending at its first wait
        // and there is no race over who comes first.
        s->control->woken = one_tick;
        // The closure owns the stitcher and holds its own shared pointers to control, status and
        // result, so these stay alive for the thread whatever happens to the sampler object. The
        // result is written once the loop returns, so it may be read only after the thread has
        // been joined.
        s->thread = std::thread([st = std::move(stitcher), c = s->control, status = s->status,
                                 r = s->result, period]() mutable {
            *r = run_sampler(std::move(st), *c, *status, kRegion, period);
        });
        return s;
    }

    // Joins the thread if it ends without being asked to within the deadline; otherwise
    // stops it and answers false.
    static bool ends_on_its_own(ScrollSampler& s) {
        // std::thread has no join with a timeout, so another thread does the joining and the
        // future supplies the deadline.
        auto joined = std::async(std::launch::async, [&] { s.thread.join(); });
        if (joined.wait_for(kPatience) == std::future_status::ready) return true;
        // Without the stop request the join could go on for ever, and so would the wait below.
        // Both ways out leave the thread joined.
        s.control->request_stop();
        joined.wait();
        return false;
    }

    // Compares the image with source rows kStart up to, but not including, last_bottom: for kStart
    // + 300 + kH = 1000 that is 900 rows. The ASSERT leaves only this helper; the calling test
    // goes on.
    void expect_image(const std::shared_ptr<const StitchedImage>& image, std::uint64_t last_bottom) {
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, source_.width);
        EXPECT_EQ(image->height, last_bottom - kStart);
        EXPECT_TRUE(image->pixels == source_.rows(kStart, last_bottom)) << "stitched rows differ from the content";
    }

    Noise source_;
    FakeGrabber* fake_ = nullptr;
    platform::ScreenGrabber* previous_ = nullptr;
    std::uint64_t popup_before_ = 0;
};

// ---------------------------------------------------------------- the grab

constexpr const char* kCovered = "原截图浮层仍覆盖选区，采集已暂停，避免产生重影";
// The same message is expected for empty and negative sizes, not just for large ones.
constexpr const char* kTooLarge = "采集区域过大";

// A window counts only if it is in the overlay list, is viewable and shares at least one pixel
// with the region. Edges are half open: a box at x 200 that is 101 wide reaches column 300 and is
// refused, while one 100 wide ends at column 299 and is not. In the "not viewable" case window 99
// is viewable but unlisted, and the listed windows 11 to 13 have no box.
TEST_F(ScrollSamplerTest, GrabIsRefusedWhileAViewableOverlayCoversTheRegion) {
    // kRegion spans x 300…555 and y 200…799.
    const struct {
        const char* name;
        std::map<unsigned long, platform::WindowBox> viewable;  // windows not listed are not viewable
        bool refused;
    } cases[] = {
        {"inside the region", {{11, {350, 250, 50, 50}}}, true},
        {"the whole desktop", {{11, {0, 0, 3840, 1080}}}, true},
        {"one pixel over the left edge", {{11, {200, 300, 101, 10}}}, true},
        {"one pixel over the bottom edge", {{11, {400, 799, 10, 10}}}, true},
        {"touching the left edge", {{11, {200, 300, 100, 10}}}, false},
        {"touching the right edge", {{11, {556, 300, 100, 10}}}, false},
        {"touching the top edge", {{11, {400, 100, 10, 100}}}, false},
        {"touching the bottom edge", {{11, {400, 800, 10, 10}}}, false},
        {"beside it on the other monitor", {{11, {1920, 0, 1920, 1080}}}, false},
        {"over it but not viewable", {{99, {0, 0, 3840, 1080}}}, false},
        {"second of two covers it", {{11, {0, 0, 100, 100}}, {12, {500, 700, 20, 20}}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGrabber& fake = install({{kStart}});
        fake.set_viewable(c.viewable);
        {
            auto& list = scroll_overlay_windows();
            // The list carries its own mutex, and changes to it are made under that lock even
            // though no sampler is running here.
            std::unique_lock lock(list.mu);
            list.windows = {11, 12, 13};
        }
        auto got = grab_screen_region(kRegion);
        if (c.refused) {
            ASSERT_TRUE(std::holds_alternative<std::string>(got));
            EXPECT_EQ(std::get<std::string>(got), kCovered);
            EXPECT_EQ(fake.calls(), 0u) << "the screen was read although an overlay covers the region";
        } else {
            // The streamed text is evaluated only when the assertion fails, so std::get does not
            // throw on a good grab.
            ASSERT_TRUE(std::holds_alternative<ScrollFrame>(got)) << std::get<std::string>(got);
            const auto& f = std::get<ScrollFrame>(got);
            EXPECT_EQ(f.width, source_.width);
            EXPECT_EQ(f.height, kH);
            EXPECT_TRUE(f.pixels == source_.rows(kStart, kStart + kH));
            ASSERT_EQ(fake.regions().size(), 1u);
            EXPECT_EQ(fake.regions()[0], kRegion);
        }
    }
}

// The limit is 8192 x 8192 = 67,108,864 pixels, and 5 x 13,421,773 is exactly one more. The case
// with full 32-bit sides needs a wide product: 2,147,483,647 squared, cut to 32 bits, is 1 and
// would look tiny.
TEST_F(ScrollSamplerTest, GrabRefusesEmptyAndOversizedRegionsBeforeReadingTheScreen) {
    const struct {
        const char* name;
        ScrollRect region;
        bool covered;  // a viewable overlay lies over it
        const char* error;
    } cases[] = {
        {"0 wide", {10, 10, 0, 600}, false, kTooLarge},
        {"0 high", {10, 10, 256, 0}, false, kTooLarge},
        {"negative width", {10, 10, -5, 600}, false, kTooLarge},
        {"67,108,865 pixels", {0, 0, 5, 13'421'773}, false, kTooLarge},
        {"full 32-bit sides", {0, 0, 2'147'483'647, 2'147'483'647}, false, kTooLarge},
        // Allowed by the size test: what the grabber itself answers comes back.
        {"exactly 67,108,864 pixels", {0, 0, 8192, 8192}, false, kFakeGrabError},
        {"the overlay test comes first", {400, 300, 0, 600}, true, kCovered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The shot fails on purpose. A region that passes the size test then shows itself by the
        // fake's own error, and no 256 MiB frame has to be built.
        FakeGrabber& fake = install({{0, true}});
        fake.set_viewable({{7, {0, 0, 3840, 1080}}});
        {
            auto& list = scroll_overlay_windows();
            std::unique_lock lock(list.mu);
            list.windows.clear();
            if (c.covered) list.windows.push_back(7);
        }
        auto got = grab_screen_region(c.region);
        ASSERT_TRUE(std::holds_alternative<std::string>(got));
        EXPECT_EQ(std::get<std::string>(got), c.error);
        // Compares pointers, not text, which works because the table holds the very constant. Only
        // the region let through may reach the grabber.
        EXPECT_EQ(fake.calls(), c.error == kFakeGrabError ? 1u : 0u);
    }
}

// ---------------------------------------------------------------- the sampler loop

TEST_F(ScrollSamplerTest, FramesTakenInTurnAreJoined) {
    install({{kStart + 40}, {kStart + 80}, {kStart + 80}, {kStart + 300}});
    auto s = start(1ms);
    // The fifth call can begin only after the fourth frame, at kStart + 300, was handled. The
    // repeated shot at + 80 must add nothing, and the last step of 220 rows still leaves 380 rows
    // of overlap.
    ASSERT_TRUE(fake_->wait_for_calls(5));
    expect_image(finish_sampler(std::move(s)), kStart + 300 + kH);
}

TEST_F(ScrollSamplerTest, NoGrabWhileThePopupCountIsOdd) {
    // Setting the lowest bit makes the count odd whatever it was before; adding 1 below makes it
    // even again.
    popup_sequence.store(popup_before_ | 1);
    install({{kStart + 40}});
    auto s = start(1ms);
    // Many ticks pass in this time; none may read the screen.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(fake_->calls(), 0u);
    popup_sequence += 1;
    ASSERT_TRUE(fake_->wait_for_calls(1)) << "the sampler did not grab once the count was even";
    expect_image(finish_sampler(std::move(s)), kStart + 40 + kH);
}

// A frame is dropped when the popup count after the grab is not the count from before it, and so
// is an error. If the frame at + 40 were kept in the first case, the image would end at kStart +
// 640 instead of kStart + 600.
TEST_F(ScrollSamplerTest, AGrabStraddlingAPopupChangeIsDiscarded) {
    const struct {
        const char* name;
        std::vector<Shot> script;
        bool menu_opens_during_first_grab;  // the test makes the count odd while grab 1 waits
        std::uint64_t last_bottom;
    } cases[] = {
        // Joined, the frame at +40 would make the frames back at the start a mismatch.
        {"a frame that would join", {{kStart + 40, false, true}, {kStart}}, false, kStart + kH},
        {"a failed grab is no failure", {{0, true, true}, {kStart + 40}}, false, kStart + 40 + kH},
        {"the menu opened while grabbing", {{kStart + 40, false, false, true}, {kStart}}, true, kStart + kH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case moved the count on, so it is set back before a new sampler starts.
        popup_sequence.store(popup_before_);
        install(c.script);
        auto s = start(1ms);
        if (c.menu_opens_during_first_grab) {
            ASSERT_TRUE(fake_->wait_until_blocked());
            // The order matters: the count changes while the grab is held, and only then is the
            // grab released. Whether the sampler reads the count before or after the second
            // increase, it differs from the value at the start of the grab.
            popup_sequence += 1;
            fake_->release();
            popup_sequence += 1;  // the menu closed again
        }
        // The first grab is thrown away, so a third call shows that the second shot has been dealt
        // with.
        ASSERT_TRUE(fake_->wait_for_calls(3));
        const ScrollFlags flags = s->status->read();
        EXPECT_FALSE(flags.failed);
        EXPECT_FALSE(flags.limit_reached);
        expect_image(finish_sampler(std::move(s)), c.last_bottom);
    }
}

// The third shot, at + 80, is bait: one grab too many would show in the call count and lengthen
// the image. A failed grab inside the loop sets limit_reached as well as failed.
TEST_F(ScrollSamplerTest, AFailedGrabEndsTheSamplerAndKeepsWhatWasStitched) {
    install({{kStart + 40}, {0, true}, {kStart + 80}});
    auto s = start(1ms);
    ASSERT_TRUE(ends_on_its_own(*s)) << "the sampler went on after a failed grab";
    EXPECT_EQ(fake_->calls(), 2u);
    const ScrollFlags flags = s->status->read();
    EXPECT_TRUE(flags.failed);
    EXPECT_TRUE(flags.limit_reached);
    // Reading the result here is allowed because ends_on_its_own has joined the thread.
    ASSERT_TRUE(s->result->has_value());
    EXPECT_EQ((*s->result)->rows, 40 + kH);
    // Finishing after the end takes no last frame.
    expect_image(finish_sampler(std::move(s)), kStart + 40 + kH);
    EXPECT_EQ(fake_->calls(), 2u);
}

TEST_F(ScrollSamplerTest, StopEndsTheWaitAtOnce) {
    install({{kStart}});
    auto s = start(std::chrono::hours(1), 0, true);
    ASSERT_TRUE(fake_->wait_for_calls(1));  // the sampler is back in its hour-long wait
    // Runs apart from the test thread so that a stop that waits out the hour shows as a missed
    // deadline. The future's destructor would still block until stop_sampler returned.
    auto stopped = std::async(std::launch::async, [s = std::move(s)]() mutable { stop_sampler(std::move(s)); });
    EXPECT_EQ(stopped.wait_for(kPatience), std::future_status::ready) << "stop_sampler waited out the period";
}

// The pending wake-up gives one grab at once and the hour-long period rules out a second, so a
// second grab can only come from finish_sampler. With a cap of 630 rows the frame at + 40 would
// need 640, which ends the sampler, and no last frame is taken. A failing last grab sets failed
// alone, without limit_reached.
TEST_F(ScrollSamplerTest, FinishingGrabsALastFrameUnlessTheSamplerHasEnded) {
    const struct {
        const char* name;
        std::vector<Shot> script;  // the first grab is the sampler's, the second the finish's
        std::uint64_t max_rows;    // 0: the width's own cap
        std::size_t grabs;
        ScrollFlags flags;  // limit_reached, failed, mismatch after finishing
        std::uint64_t last_bottom;
    } cases[] = {
        {"after a mismatch, the last frame joins", {{kStart - 40}, {kStart + 40}}, 0, 2, {false, false, false},
         kStart + 40 + kH},
        {"after a mismatch, the last frame does not connect either", {{kStart - 40}, {kStart + 700}}, 0, 2,
         {false, false, true}, kStart + kH},
        {"after the cap was reached", {{kStart + 40}, {kStart + 80}}, kH + 30, 1, {true, false, false}, kStart + kH},
        {"after a failed grab", {{0, true}, {kStart + 40}}, 0, 1, {true, true, false}, kStart + kH},
        {"the last grab fails", {{kStart + 40}, {0, true}}, 0, 2, {false, true, false}, kStart + 40 + kH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install(c.script);
        auto s = start(std::chrono::hours(1), c.max_rows, true);
        // This shows only that the first grab has begun. The expected counts hold only if
        // finish_sampler lets that frame be handled before it decides on a last one.
        ASSERT_TRUE(fake_->wait_for_calls(1));
        // finish_sampler takes the sampler over, so the status needs its own reference to be read
        // afterwards.
        auto status = s->status;
        auto image = finish_sampler(std::move(s));
        EXPECT_EQ(fake_->calls(), c.grabs);
        const ScrollFlags flags = status->read();
        EXPECT_EQ(flags.limit_reached, c.flags.limit_reached);
        EXPECT_EQ(flags.failed, c.flags.failed);
        EXPECT_EQ(flags.mismatch, c.flags.mismatch);
        expect_image(image, c.last_bottom);
    }
}

// ---------------------------------------------------------------- start_sampler

bool a_thread_is_named(const std::string& name) {
    // On Linux this directory has one entry per thread of the process, and the comm file in it
    // holds the thread's name, at most 15 characters; "scroll-sampler" has 14.
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return false;
    bool found = false;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        // A thread that ends between the listing and the open yields no line and simply counts as
        // no match.
        if (std::getline(comm, line) && line == name) found = true;
    }
    closedir(dir);
    return found;
}

TEST_F(ScrollSamplerTest, StartedSamplerRunsOnItsNamedThreadUntilFinished) {
    install({{kStart + 40}, {kStart + 80}});
    auto started = start_sampler(kRegion, source_.frame(kStart, kH));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ScrollSampler>>(started)) << std::get<std::string>(started);
    auto s = std::move(std::get<std::unique_ptr<ScrollSampler>>(started));
    // Polled, because the new thread may not carry its name yet when start_sampler returns.
    EXPECT_TRUE(wait_until([] { return a_thread_is_named("scroll-sampler"); }));
    // The second shot repeats, so even if its first frame is still in progress, the last frame
    // taken on finishing stands at + 80 too.
    ASSERT_TRUE(fake_->wait_for_calls(2));
    expect_image(finish_sampler(std::move(s)), kStart + 80 + kH);
    // Not polled: the thread has to be over by the time finish_sampler returns. The successful
    // check above proves that the lookup can find the name at all.
    EXPECT_FALSE(a_thread_is_named("scroll-sampler"));
}

// Each frame breaks one rule: fewer than 40 rows, no columns, or 599 rows of pixels under a stated
// height of 600. The refusal comes back as a message, and the call count shows that the screen was
// not read.
TEST_F(ScrollSamplerTest, StartRefusesFirstFramesTheStitcherCannotUse) {
    install({{kStart}});
    const struct {
        const char* name;
        ScrollFrame first;
    } cases[] = {
        {"39 rows", source_.frame(kStart, 39)},
        {"0 wide", {0, kH, {}}},
        {"length not width x height x 4", {256, kH, source_.rows(kStart, kStart + kH - 1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto started = start_sampler(kRegion, c.first);
        ASSERT_TRUE(std::holds_alternative<std::string>(started));
        EXPECT_EQ(std::get<std::string>(started), "截图尺寸超出限制");
    }
    EXPECT_EQ(fake_->calls(), 0u);
}

}  // namespace
}  // namespace glimmora
