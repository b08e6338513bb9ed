/*
 * Checks how a recording clock turns instants into recorded time, and how the control built around
 * it freezes on a stop, bounds its frame queue and hands out its fatal text. The clock cases use
 * hand-built clocks with fixed pauses; the stop case swaps in its own now, so time moves only when
 * the test assigns it.
 */
#include <gtest/gtest.h>

#include "recording/control.h"

namespace glimmora::recording {
namespace {

RecordingClock clock_with(Ticks start, std::vector<PauseSpan> pauses) { return {true, start, std::move(pauses)}; }

TEST(RecordingClockTest, ElapsedLeavesPausesOut) {
    // A pause without an end is still open, so from instant 400 on the elapsed time holds at 400 -
    // 100 - 100 = 200.
    const RecordingClock c = clock_with(100, {{200, 300}, {400, std::nullopt}});
    struct Case {
        Ticks at, elapsed;
    } cases[] = {
        {50, 0},    // before the start
        {150, 50},  // before any pause
        {250, 100}, // inside the closed pause
        {350, 150}, // after it
        {450, 200}, // inside the open pause: held
        {900, 200},
    };
    for (const auto& k : cases) EXPECT_EQ(clock_elapsed(c, k.at), k.elapsed) << "at " << k.at;
    EXPECT_EQ(clock_elapsed(RecordingClock{}, 900), 0) << "not started";
}

TEST(RecordingClockTest, PositionIsNoneBeforeTheStartAndInsidePauses) {
    const RecordingClock c = clock_with(100, {{200, 300}, {400, std::nullopt}});
    EXPECT_EQ(clock_position(c, 99), std::nullopt);
    EXPECT_EQ(clock_position(c, 100), 0);
    EXPECT_EQ(clock_position(c, 200), std::nullopt) << "a pause's first instant";
    EXPECT_EQ(clock_position(c, 299), std::nullopt);
    EXPECT_EQ(clock_position(c, 300), 100) << "its end belongs to the recording again";
    EXPECT_EQ(clock_position(c, 500), std::nullopt) << "inside the open pause";
    EXPECT_EQ(clock_position(RecordingClock{}, 500), std::nullopt);
}

TEST(RecordingControlTest, StopFreezesTheClockAtTheFirstRequest) {
    auto control = new_recording_control();
    Ticks now = 1000;
    control->now = [&] { return now; };
    control->clock = clock_with(0, {});
    now = 5000;
    // The second request, at 9000, must not move the instant frozen here.
    control->request_stop();
    now = 9000;
    control->request_stop();
    EXPECT_TRUE(control->stop_requested.load());
    EXPECT_EQ(control->elapsed(), 5000);
}

TEST(RecordingControlTest, QueueKeepsTheNewestTenFramesAndFatalTextIsTakenOnce) {
    auto control = new_recording_control();
    for (Ticks t = 0; t < 13; ++t) control->push_frame({{}, t});
    ASSERT_EQ(control->frame_queue.size(), kFrameQueueLimit);
    // Thirteen pushes into ten places drop stamps 0, 1 and 2.
    EXPECT_EQ(control->frame_queue.front().timestamp, 3);
    control->set_fatal_error("a");
    control->set_fatal_error("b");
    // The later text replaces the earlier one, and taking it leaves none.
    EXPECT_EQ(control->take_fatal_error(), "b");
    EXPECT_EQ(control->take_fatal_error(), std::nullopt);
}

}  // namespace
}  // namespace glimmora::recording
