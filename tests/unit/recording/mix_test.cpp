/*
 * Checks how float chunks queued for two sources become one window of 1600 interleaved 16-bit
 * stereo frames at 48 kHz. Each test queues chunks at exact frame positions, mixes a window by its
 * first frame, and compares ranges of the result with constant left and right values. Mixing also
 * drops spent chunks from the queues it is given, so the queue sizes are checked too, and a test
 * that mixes several windows takes them in rising order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "recording/engine.h"

namespace glimmora::recording {
namespace {

using Buffers = std::array<std::deque<AudioChunk>, 2>;

// A chunk whose first frame is exactly `start_frame` at 48 kHz, every frame (left, right).
AudioChunk chunk(std::int64_t start_frame, std::int64_t frames, float left, float right) {
    AudioChunk c;
    // Adding 47'999 makes the integer division round up for a start of zero or more. Rounded down,
    // the tick could fall just before the frame and count as the previous one.
    c.start = (start_frame * kTicksPerSecond + 47'999) / 48'000;
    for (std::int64_t i = 0; i < frames; ++i) {
        c.samples.push_back(left);
        c.samples.push_back(right);
    }
    return c;
}

// The frames of a window whose left or right value differ from the one given.
std::vector<std::int64_t> frames_not(const std::vector<std::int16_t>& window, std::int64_t from, std::int64_t to,
                                     std::int16_t left, std::int16_t right) {
    std::vector<std::int64_t> off;
    // Indices count from the window's start, not the recording's, and `to` is excluded. A failed
    // comparison with an empty list therefore prints exactly which frames are wrong.
    for (std::int64_t f = from; f < to; ++f)
        if (window[f * 2] != left || window[f * 2 + 1] != right) off.push_back(f);
    return off;
}

TEST(MixAudioWindowTest, AWindowNothingTouchesIsSilence) {
    Buffers b;
    b[0].push_back(chunk(5000, 480, 0.5f, 0.5f));
    const auto window = mix_audio_window(b, 0);
    // 1600 frames of two samples each, full length even without sound.
    ASSERT_EQ(window.size(), 3200u);
    EXPECT_EQ(frames_not(window, 0, 1600, 0, 0), std::vector<std::int64_t>{});
    EXPECT_EQ(b[0].size(), 1u) << "a chunk ahead of the window stays";
}

TEST(MixAudioWindowTest, AChunkAcrossTwoWindowsFeedsBothAndGoesAfterTheThird) {
    Buffers b;
    b[1].push_back(chunk(800, 1600, 0.25f, -0.25f));  // the microphone alone
    const auto first = mix_audio_window(b, 0);
    EXPECT_EQ(frames_not(first, 0, 800, 0, 0), std::vector<std::int64_t>{});
    // 0.25 * 32767 is 8191.75, which rounds to 8192.
    EXPECT_EQ(frames_not(first, 800, 1600, 8192, -8192), std::vector<std::int64_t>{});
    EXPECT_EQ(b[1].size(), 1u);

    const auto second = mix_audio_window(b, 1600);
    // The chunk covers frames 800 to 2400, so its last 800 open the window that starts at 1600.
    EXPECT_EQ(frames_not(second, 0, 800, 8192, -8192), std::vector<std::int64_t>{});
    EXPECT_EQ(frames_not(second, 800, 1600, 0, 0), std::vector<std::int64_t>{});
    EXPECT_EQ(b[1].size(), 1u) << "removed only once a window starts at or past its end";

    const auto third = mix_audio_window(b, 3200);
    EXPECT_EQ(frames_not(third, 0, 1600, 0, 0), std::vector<std::int64_t>{});
    EXPECT_TRUE(b[1].empty());
}

TEST(MixAudioWindowTest, SourcesAndOverlapsAddBeforeTheClamp) {
    struct Case {
        const char* name;
        float a, b;  // one value from each source, or two overlapping chunks of one
        bool same_source;
        std::int16_t expected;
    } cases[] = {
        {"loud sum clips high", 0.75f, 0.75f, false, 32767},
        {"loud sum clips low, not to -32768", -0.75f, -0.75f, false, -32767},
        {"a half rounds away from zero", 0.5f, 0.0f, false, 16384},
        {"a negative half too", -0.5f, 0.0f, true, -16384},
        {"NaN is silence", std::numeric_limits<float>::quiet_NaN(), 0.0f, false, 0},
        {"infinity is silence", std::numeric_limits<float>::infinity(), 0.0f, false, 0},
        {"overlapping chunks of one source both count", 0.25f, 0.25f, true, 16384},
        {"opposites cancel", 0.3f, -0.3f, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Fresh buffers for each row: these chunks end at frame 4800, past the window's start, so
        // they stay queued and would add to the next row's sum.
        Buffers b;
        b[0].push_back(chunk(3200, 1600, k.a, k.a));
        b[k.same_source ? 0 : 1].push_back(chunk(3200, 1600, k.b, k.b));
        const auto window = mix_audio_window(b, 3200);
        EXPECT_EQ(frames_not(window, 0, 1600, k.expected, k.expected), std::vector<std::int64_t>{});
    }
}

TEST(MixAudioWindowTest, OnlyFramesInsideTheWindowCountAndSpentChunksGo) {
    Buffers b;
    b[0].push_back(chunk(0, 1600, 1.0f, 1.0f));      // ends exactly where the window starts: dropped
    b[0].push_back(chunk(1500, 200, 0.5f, 0.25f));   // its last 100 frames are inside
    b[0].push_back(chunk(3100, 400, -1.0f, -1.0f));  // its first 100 frames are inside
    b[1].push_back(chunk(2000, 10, 0.0f, 2.0f));     // over-range right channel saturates
    const auto window = mix_audio_window(b, 1600);
    EXPECT_EQ(b[0].size(), 2u);
    // Recording frames 1600 to 1700 land here; 0.25 on the right gives 8192, so the channels stay
    // apart.
    EXPECT_EQ(frames_not(window, 0, 100, 16384, 8192), std::vector<std::int64_t>{});
    EXPECT_EQ(frames_not(window, 100, 400, 0, 0), std::vector<std::int64_t>{});
    // Frame 2000 minus the window's start of 1600 is 400.
    EXPECT_EQ(frames_not(window, 400, 410, 0, 32767), std::vector<std::int64_t>{});
    EXPECT_EQ(frames_not(window, 410, 1500, 0, 0), std::vector<std::int64_t>{});
    EXPECT_EQ(frames_not(window, 1500, 1600, -32767, -32767), std::vector<std::int64_t>{});
}

}  // namespace
}  // namespace glimmora::recording
