/*
 * Checks how captured sound is stamped, trimmed, limited and ended, first one pass at a time, then
 * on the source's own thread, and last against a PulseAudio server. In the pass tests a scripted
 * device supplies an age and packets, run_audio_pass places them on the recording clock, and the
 * chunks are read from the control's queue for that source. The stamping object carries the
 * stream's origin and frame count between passes, so the calls within a test depend on their
 * order. The thread tests put the same device behind an opener and watch how stop, timeout and
 * failure reach the starter and the stored fatal error. The server tests are skipped when
 * PULSE_SERVER is unset or empty.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <stdexcept>
#include <deque>
#include <thread>

#include "recording/audio_capture.h"

namespace glimmora::recording {
namespace {

using namespace std::chrono_literals;

using Packet = std::variant<std::vector<float>, std::string>;

// Samples are interleaved stereo, so 480 frames make 960 floats. The constant value lets a test
// tell which packet a chunk came from.
std::vector<float> packet(std::size_t frames, float value = 0.25f) { return std::vector<float>(frames * 2, value); }

// A device whose passes the test lays out: what the next pass is told and the packets waiting.
class FakeDevice final : public AudioDevice {
public:
    // Holds one of three answers: an age in ticks, no value while the age is unknown, or an error
    // text. It is not used up by a pass, so it stays in force until the test assigns another.
    std::variant<std::optional<Ticks>, std::string> begin = std::optional<Ticks>{0};
    // A string in the queue makes the device fail between packets, after begin_pass has already
    // succeeded.
    std::deque<Packet> waiting;
    // When set, every pass finds one more packet of this many frames.
    std::size_t refill = 0;
    // -1 switches this off. With 3, three passes succeed and the fourth fails; the count then
    // stays at 0, so later passes fail too.
    int passes_left_before_failure = -1;
    // When set, the pass after this many throws something that is no std::exception.
    int passes_left_before_throw = -1;
    // Shared with the test, so the flag can still be read after the device itself is gone.
    std::shared_ptr<std::atomic<bool>> destroyed;

    ~FakeDevice() override {
        if (destroyed) destroyed->store(true);
    }
    // The failure and the throw are checked before the refill, so the pass that ends the source
    // adds no packet. That is why three good passes leave exactly three packets for the tests to
    // count.
    std::variant<std::optional<Ticks>, std::string> begin_pass() override {
        if (passes_left_before_failure == 0) return std::string("设备已断开");
        if (passes_left_before_failure > 0) --passes_left_before_failure;
        // An int slips past a handler that catches only std::exception.
        if (passes_left_before_throw == 0) throw 42;
        if (passes_left_before_throw > 0) --passes_left_before_throw;
        if (refill) waiting.push_back(packet(refill));
        return begin;
    }
    Packet next_packet() override {
        // An empty packet says that nothing more waits; without it a pass over a finite queue
        // would have no end.
        if (waiting.empty()) return std::vector<float>{};
        Packet p = std::move(waiting.front());
        waiting.pop_front();
        return p;
    }
};

std::vector<Ticks> starts(const std::deque<AudioChunk>& queue) {
    std::vector<Ticks> out;
    for (const AudioChunk& c : queue) out.push_back(c.start);
    return out;
}

// Tests the condition before the deadline, so one that already holds returns at once, and one that
// comes true during the last sleep still counts.
template <class Pred>
bool wait_until(Pred pred, std::chrono::seconds deadline = 10s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Takes the lock because the source's thread may be pushing at the same moment. The pass tests run
// everything on one thread and read the queues directly.
std::size_t queued(RecordingControl& control, int source) {
    std::lock_guard g(control.audio_mu);
    return control.audio_buffers[static_cast<std::size_t>(source)].size();
}

// 480 frames at 48 kHz are 100,000 ticks.
TEST(AudioPassTest, SoundBeforeTheStartAndInsidePausesIsDroppedAndResumeLeavesNoGap) {
    auto control = new_recording_control();
    Ticks now = 1'000'000;
    // Captures the variable by reference, so assigning to it moves the clock for the passes that
    // follow.
    control->now = [&] { return now; };
    FakeDevice device;
    AudioStamping stamping;

    // Counting down: the first packet waited 200,000 ticks, so it lies at 800,000.
    device.begin = std::optional<Ticks>{200'000};
    device.waiting = {packet(480), packet(480)};
    // The clock has not started, so both packets are dropped, yet this pass fixes the stream's
    // origin: 1,000,000 - 200,000 = 800,000. Two packets of 100,000 ticks bring the stream to
    // 1,000,000, exactly where the recording starts next.
    ASSERT_EQ(run_audio_pass(*control, 1, device, stamping), std::nullopt);
    EXPECT_TRUE(control->audio_buffers[1].empty());
    EXPECT_EQ(stamping.first, 800'000);

    control->clock = {true, 1'000'000, {}};
    now = 1'150'000;
    device.begin = std::optional<Ticks>{777};  // later ages do not move the packets
    device.waiting = {packet(480, 0.5f), packet(480, 0.5f)};
    ASSERT_EQ(run_audio_pass(*control, 1, device, stamping), std::nullopt);

    // A pause without an end is still open: everything from 1,200,000 on is dropped until the end
    // is filled in.
    control->clock.pauses.push_back({1'200'000, std::nullopt});
    device.waiting = {packet(480), packet(480)};  // 1,200,000 and 1,300,000: paused
    ASSERT_EQ(run_audio_pass(*control, 1, device, stamping), std::nullopt);

    // Six packets have passed since 800,000, so the next one lies at 1,400,000, right where the
    // pause ends. Less the start and the 200,000 ticks of pause, its recorded position is 200,000,
    // directly after the chunk at 100,000.
    control->clock.pauses.back().end = 1'400'000;
    device.waiting = {packet(480, -0.5f)};
    ASSERT_EQ(run_audio_pass(*control, 1, device, stamping), std::nullopt);

    const auto& queue = control->audio_buffers[1];
    EXPECT_EQ(starts(queue), (std::vector<Ticks>{0, 100'000, 200'000}));
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue[0].samples, packet(480, 0.5f));
    EXPECT_EQ(queue[2].samples, packet(480, -0.5f)) << "the first packet after resume";
    EXPECT_TRUE(control->audio_buffers[0].empty()) << "a source fills its own queue only";
}

// Frame i of the packet holds the value base + i on both channels.
std::vector<float> numbered(std::size_t frames, float base) {
    // The rising values show which frames survived a cut: numbered(240, 240) equals the second
    // half of numbered(480, 0).
    std::vector<float> out;
    for (std::size_t i = 0; i < frames; ++i) out.insert(out.end(), 2, base + static_cast<float>(i));
    return out;
}

// Large packets (a 2 s-block source delivers about 170 ms at a time) straddle the start, a pause
// and its end: only their recorded frames are kept, each stretch placed where it was captured, so
// the track has neither a hole after the start or the resume nor sound from the pause.
TEST(AudioPassTest, PacketsStraddlingTheStartAPauseAndItsEndKeepExactlyTheirRecordedFrames) {
    auto control = new_recording_control();
    const Ticks now = 1'200'000;
    control->now = [&] { return now; };
    // Recording from 850,000, paused from 950,000 to 1,050,000; 240 frames are 50,000 ticks.
    control->clock = {true, 850'000, {{950'000, 1'050'000}}};
    FakeDevice device;
    AudioStamping stamping;
    device.begin = std::optional<Ticks>{400'000};  // the packets lie at 800,000, 900,000, 1,000,000
    device.waiting = {numbered(480, 0), numbered(480, 1000), numbered(480, 2000)};
    ASSERT_EQ(run_audio_pass(*control, 1, device, stamping), std::nullopt);

    const auto& queue = control->audio_buffers[1];
    // The first packet keeps 850,000 to 900,000 and lands at 0; the second keeps 900,000 to
    // 950,000 and lands at 50,000. The third is kept from 1,050,000, which is 200,000 after the
    // start less 100,000 of pause, so it lands at 100,000.
    EXPECT_EQ(starts(queue), (std::vector<Ticks>{0, 50'000, 100'000}));
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue[0].samples, numbered(240, 240)) << "the first packet from the start on";
    EXPECT_EQ(queue[1].samples, numbered(240, 1000)) << "the second packet up to the pause";
    EXPECT_EQ(queue[2].samples, numbered(240, 2240)) << "the third packet from the resume on";
    EXPECT_FALSE(control->audio_late);
}

// A packet cannot be placed before the device has told an age, so the pass must leave it in the
// device and not guess or drop it.
TEST(AudioPassTest, FirstPacketWaitsForItsAgeAndLaterOnesKeepTheDeviceSpacing) {
    auto control = new_recording_control();
    Ticks now = 2'000'000;
    control->now = [&] { return now; };
    control->clock = {true, 0, {}};
    FakeDevice device;
    AudioStamping stamping;

    // No value means the age is unknown, which differs from an age of 0, where the packet was
    // captured right now.
    device.begin = std::optional<Ticks>{};
    device.waiting = {packet(100), packet(100), packet(100)};
    ASSERT_EQ(run_audio_pass(*control, 0, device, stamping), std::nullopt);
    EXPECT_EQ(device.waiting.size(), 3u) << "left waiting while the age is unknown";
    EXPECT_TRUE(control->audio_buffers[0].empty());

    // A negative age: the server's estimate runs ahead of the pass.
    device.begin = std::optional<Ticks>{-50'000};
    // The packets left by the previous pass are taken now, with the origin at 2,000,000 + 50,000 =
    // 2,050,000.
    ASSERT_EQ(run_audio_pass(*control, 0, device, stamping), std::nullopt);
    // 100 frames are 20,833.3 ticks; positions come from the frame count, not summed steps.
    EXPECT_EQ(starts(control->audio_buffers[0]), (std::vector<Ticks>{2'050'000, 2'070'833, 2'091'666}));

    now = 9'000'000;  // a late pass changes nothing: the frame count places the packet
    // Once the origin is known, an unknown age no longer holds packets back.
    device.begin = std::optional<Ticks>{};
    device.waiting = {packet(100)};
    ASSERT_EQ(run_audio_pass(*control, 0, device, stamping), std::nullopt);
    // Three packets are 300 frames, exactly 62,500 ticks after 2,050,000. Adding up truncated
    // steps of 20,833 would give 2,112,499, so this value tells the two ways of counting apart.
    EXPECT_EQ(control->audio_buffers[0].back().start, 2'112'500);
}

// Recorded time of 48 kHz frame f, placed as the mixer reads it back.
Ticks at_frame(std::int64_t f) { return (f * kTicksPerSecond + 47'999) / 48'000; }

// The limits count sound, whatever the packets' size: 1 ms packets are what a source hands out
// beside a low-latency player. The clock has run 10 s; the mixer waits for no source before 7 s.
TEST(AudioPassTest, LimitsAndDeviceFailuresEndTheSourceWithTheirTexts) {
    const std::string too_much = "音频编码处理过慢，录制已停止以保留现有内容 (0x80004005)";
    const std::string backlog = "音频处理积压，录制已停止";
    // The limits are exact: 300 packets of 480 frames are 3 s and pass, one more fails. For the
    // backlog only sound between the mixer's position and 7 s counts, the clock being at 10 s:
    // from 5,000 ms that is 2.00 s and passes, from 4,990 ms it is 2.01 s and fails. Sound queued
    // from 0 with the mixer at 6 s counts as 1 s.
    struct Case {
        const char* name;
        std::int64_t packet;             // frames a packet
        std::int64_t packets;            // waiting for this pass
        std::int64_t queued_from_ms;     // sound already queued from here to 9 s, in packets; -1 none
        std::int64_t mixed_ms;           // the mixer's position
        std::optional<std::string> failure;
    } cases[] = {
        {"3 s of 10 ms packets in a pass", 480, 300, -1, 0, std::nullopt},
        {"more than 3 s of 10 ms packets", 480, 301, -1, 0, too_much},
        {"3 s of 1 ms packets in a pass", 48, 3000, -1, 0, std::nullopt},
        {"more than 3 s of 1 ms packets", 48, 3001, -1, 0, too_much},
        {"a 2 s block in 168 ms packets", 8064, 12, -1, 0, std::nullopt},
        {"2 s of 1 ms chunks the mixer could have taken", 48, 1, 5000, 5000, std::nullopt},
        {"more than 2 s of 1 ms chunks it could have taken", 48, 1, 4990, 4990, backlog},
        {"more than 2 s of 10 ms chunks", 480, 1, 4000, 4990, backlog},
        {"sound the mixer waits for is no backlog", 48, 1, 7000, 7000, std::nullopt},
        {"nor is sound behind its position", 480, 1, 0, 6000, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto control = new_recording_control();
        control->now = [] { return 10 * kTicksPerSecond; };
        control->clock = {true, 0, {}};
        // The mixer's position is kept in frames, 48 to a millisecond.
        control->audio_mixed = k.mixed_ms * 48;
        std::size_t queued = 0;
        // Only packets that fit whole before 9 s are queued, each at its frame's recorded time, so
        // the case's own packet, which ends at 10 s, comes after them.
        if (k.queued_from_ms >= 0)
            for (std::int64_t f = k.queued_from_ms * 48; f + k.packet <= 9 * 48'000; f += k.packet, ++queued)
                control->audio_buffers[0].push_back({packet(static_cast<std::size_t>(k.packet)), at_frame(f)});
        FakeDevice device;
        // What waits was captured up to now.
        device.begin = std::optional<Ticks>{k.packets * k.packet * kTicksPerSecond / 48'000};
        // The age equals the length of all that waits, so the last packet ends at the current
        // time. 300 packets of 10 ms start at 7 s and end at 10 s.
        for (std::int64_t i = 0; i < k.packets; ++i) device.waiting.push_back(packet(static_cast<std::size_t>(k.packet)));
        AudioStamping stamping;
        EXPECT_EQ(run_audio_pass(*control, 0, device, stamping), k.failure);
        // A pass with too much sound hands nothing over, while one that meets a backlog has
        // already queued its packets when it reports it. An empty failure also differs from the
        // text, so successful passes count as handed over.
        const bool handed_over = k.failure != too_much;
        EXPECT_EQ(control->audio_buffers[0].size(), queued + (handed_over ? k.packets : 0));
    }

    auto control = new_recording_control();
    control->clock = {true, 0, {}};
    AudioStamping stamping;
    FakeDevice failing_pass;
    failing_pass.begin = std::string("Connection terminated (0x0000000B)");
    EXPECT_EQ(run_audio_pass(*control, 0, failing_pass, stamping), "Connection terminated (0x0000000B)");
    FakeDevice failing_packet;
    // The error sits behind a good packet that has already been read when it comes; that packet
    // must be dropped along with the failed pass.
    failing_packet.waiting = {packet(480), std::string("Bad state (0x0000000F)"), packet(480)};
    EXPECT_EQ(run_audio_pass(*control, 0, failing_packet, stamping), "Bad state (0x0000000F)");
    EXPECT_TRUE(control->audio_buffers[0].empty()) << "a failed pass hands nothing over";
}

TEST(AudioPassTest, APassTellsHowFarItsSourceReachedAndFlagsSoundWhosePlaceIsWritten) {
    auto control = new_recording_control();
    Ticks now = 900'000;
    control->now = [&] { return now; };
    FakeDevice device;
    AudioStamping stamping;
    device.begin = std::optional<Ticks>{0};
    device.waiting = {packet(480)};
    // The packet runs from 900,000 to 1,000,000, so the stream stands exactly at the coming start
    // when this pass ends.
    ASSERT_EQ(run_audio_pass(*control, 1, device, stamping), std::nullopt);
    EXPECT_EQ(control->audio_reached[1], std::nullopt) << "nothing is recorded before the start";

    control->clock = {true, 1'000'000, {}};
    now = 2'000'000;
    device.waiting = {packet(480), packet(480)};  // device time 1,000,000 to 1,200,000
    ASSERT_EQ(run_audio_pass(*control, 1, device, stamping), std::nullopt);
    // The reach is counted in recorded frames: 200,000 ticks at 48 kHz are 960.
    EXPECT_EQ(control->audio_reached[1], 960) << "recorded 200,000 ticks";
    EXPECT_EQ(control->audio_reached[0], std::nullopt);
    EXPECT_FALSE(control->audio_late);

    // The next packet begins at recorded frame 960, which lies behind a mixer at 961, so the place
    // of its first frame is already written.
    control->audio_mixed = 961;  // the mixer went on without this source
    device.waiting = {packet(480)};
    ASSERT_EQ(run_audio_pass(*control, 1, device, stamping), std::nullopt);
    EXPECT_EQ(control->audio_reached[1], 1440);
    EXPECT_TRUE(control->audio_late);
    EXPECT_EQ(control->audio_buffers[1].size(), 3u) << "what is left of it still counts";
}

TEST(AudioSourceTest, AfterAStopASourceGoesOnUntilItsSoundReachesTheStopOrTheMixerStopsWaiting) {
    // Ticks are 100 ns, so the recording runs from 1 s to 5 s, and the longest wait after the
    // stop, 3 s, is 30,000,000 ticks.
    constexpr Ticks kStart = 10'000'000, kStop = 50'000'000;
    // A stopped source is done at once if it was cancelled or never started. Otherwise it goes on
    // until its sound reaches the stop, or the pause open at the stop, and at the latest until 3 s
    // after the stop. The cases at kStop - 1 show that one missing tick is enough to keep it
    // waiting.
    struct Case {
        const char* name;
        bool started, stopped, cancelled, paused_at_stop;
        Ticks sound_until;  // device time the source's sound reaches; 0 for none yet
        Ticks now;
        bool done;
    } cases[] = {
        {"running", true, false, false, false, 0, kStop + 40'000'000, false},
        {"stopped before the start", false, true, false, false, 0, kStop, true},
        {"cancelled", true, true, true, false, 0, kStop, true},
        {"its sound reaches the stop", true, true, false, false, kStop, kStop + 1, true},
        {"its sound falls short, 2.9 s after the stop", true, true, false, false, kStop - 1, kStop + 29'000'000, false},
        {"nothing came, 2.9 s after the stop", true, true, false, false, 0, kStop + 29'000'000, false},
        {"its sound falls short, 3 s after the stop", true, true, false, false, kStop - 1, kStop + 30'000'000, true},
        {"stopped in a pause, its sound reaches the pause", true, true, false, true, kStop - 5'000'000, kStop + 1, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto control = new_recording_control();
        control->now = [&] { return k.now; };
        if (k.started) control->clock = {true, kStart, {}};
        // The pause opens half a second before the stop and never ends. Nothing after its
        // beginning is recorded, so sound that reaches the pause is enough.
        if (k.paused_at_stop) control->clock.pauses.push_back({kStop - 5'000'000, std::nullopt});
        // The cancel flag is applied only together with a stop; a case that sets cancelled alone
        // would behave as a running one.
        if (k.stopped) {
            control->cancel_requested = k.cancelled;
            control->stop_instant = kStop;
            control->stop_requested = true;
        }
        AudioStamping stamping;
        // Puts the origin one second before the wanted reach and counts 48,000 frames from it: for
        // kStop the origin is 40,000,000 and the sound ends at 50,000,000. With 0 the stamping
        // stays as constructed, as for a source that has delivered nothing.
        if (k.sound_until) stamping = {true, k.sound_until - 48'000 * kTicksPerSecond / 48'000, 48'000};
        EXPECT_EQ(audio_source_done(*control, stamping), k.done);
    }
}

TEST(AudioErrorTextTest, MessageThenCodeInUpperCaseHex) {
    // 6 shows the padding to eight digits, and 11 below shows the upper-case letter.
    EXPECT_EQ(audio_error_text(6), "Connection refused (0x00000006)");
    EXPECT_EQ(audio_error_text(11), "Connection terminated (0x0000000B)");
}

// ---------------------------------------------------------------- the source's thread

TEST(AudioThreadTest, RunsOnItsNamedThreadUntilStopIsRequested) {
    auto control = new_recording_control();
    {
        std::lock_guard g(control->clock_mu);
        control->clock = {true, control->now(), {}};
    }
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    std::string thread_name;
    // The opener runs on the source's thread but writes to the test's locals. Reading the name
    // afterwards is sound because the start returns only once the opener has answered.
    AudioOpener open = [&](bool loopback, const std::function<bool()>&) -> AudioOpenResult {
        // Linux limits a thread's name to 16 bytes with its terminating zero, so this buffer holds
        // any of them.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread_name = name;
        EXPECT_FALSE(loopback);
        auto device = std::make_unique<FakeDevice>();
        device->refill = 480;
        device->destroyed = destroyed;
        return std::unique_ptr<AudioDevice>(std::move(device));
    };
    // The 8 s are how long the starter waits for the opener's answer, not how long the source
    // records.
    AudioStart started = start_audio_capture_with(control, false, 1, 8s, open);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<AudioThread>>(started));
    EXPECT_EQ(thread_name, "rec-audio-1");
    EXPECT_TRUE(wait_until([&] { return queued(*control, 1) >= 3; }));

    control->request_stop();
    std::get<std::unique_ptr<AudioThread>>(started)->join();
    EXPECT_TRUE(destroyed->load()) << "the device is closed when the thread ends";
    EXPECT_EQ(control->take_fatal_error(), std::nullopt) << "a stop is no failure";
    EXPECT_EQ(queued(*control, 0), 0u);
}

TEST(AudioThreadTest, FailuresAreAnsweredOrStoredForTheEngine) {
    {
        auto control = new_recording_control();
        const std::string text = std::string(kMicrophoneFailure) + "：No such entity (0x00000005)";
        // A string as the opener's result means that opening failed. The text must come through
        // unchanged both to the starter and to the stored error.
        AudioOpener open = [&](bool, const std::function<bool()>&) -> AudioOpenResult { return text; };
        AudioStart started = start_audio_capture_with(control, false, 1, 8s, open);
        ASSERT_TRUE(std::holds_alternative<std::string>(started));
        EXPECT_EQ(std::get<std::string>(started), text);
        EXPECT_EQ(control->take_fatal_error(), text);
    }
    {
        auto control = new_recording_control();
        // Starting the clock at 0 puts the packets after the start, so none is dropped and the
        // queue counts the good passes.
        control->clock = {true, 0, {}};
        AudioOpener open = [](bool, const std::function<bool()>&) -> AudioOpenResult {
            auto device = std::make_unique<FakeDevice>();
            device->refill = 480;
            device->passes_left_before_failure = 3;
            return std::unique_ptr<AudioDevice>(std::move(device));
        };
        AudioStart started = start_audio_capture_with(control, true, 0, 8s, open);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<AudioThread>>(started));
        // The thread ends by itself; the engine finds the text and stops the recording.
        std::get<std::unique_ptr<AudioThread>>(started)->join();
        // No stop was requested here: the join returned because the failing pass ended the thread,
        // and the text is left for whoever asks for the fatal error.
        EXPECT_EQ(control->take_fatal_error(), "设备已断开");
        EXPECT_EQ(queued(*control, 0), 3u) << "what came before the failure stays";
    }
}

// Whatever is thrown on a source's thread, before its start was answered or after, ends the
// source as the server's internal error would, and the process goes on.
TEST(AudioThreadTest, AThrowOnTheSourcesThreadIsTheServersInternalError) {
    const std::string internal = "Internal error (0x0000000A)";
    // Before the start is answered a throw must reach the starter as a text; afterwards the
    // starter already holds a thread, and only the stored error can tell of it.
    struct Case {
        const char* what;
        AudioOpener open;
        bool started;  // the start was answered before the throw
    };
    const Case cases[] = {
        {"a std::exception while opening",
         [](bool, const std::function<bool()>&) -> AudioOpenResult { throw std::runtime_error("sin servidor"); },
         false},
        {"anything else while opening",
         [](bool, const std::function<bool()>&) -> AudioOpenResult { throw 42; }, false},
        {"anything else while recording",
         [](bool, const std::function<bool()>&) -> AudioOpenResult {
             auto device = std::make_unique<FakeDevice>();
             device->refill = 480;
             // Three passes queue one packet each, and the fourth throws before it adds another.
             device->passes_left_before_throw = 3;
             return std::unique_ptr<AudioDevice>(std::move(device));
         },
         true},
    };
    for (const Case& k : cases) {
        auto control = new_recording_control();
        control->clock = {true, 0, {}};
        AudioStart started = start_audio_capture_with(control, true, 0, 8s, k.open);
        if (k.started) {
            ASSERT_TRUE(std::holds_alternative<std::unique_ptr<AudioThread>>(started)) << k.what;
            std::get<std::unique_ptr<AudioThread>>(started)->join();
            EXPECT_EQ(queued(*control, 0), 3u) << k.what << ": what came before the throw stays";
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(started)) << k.what;
            EXPECT_EQ(std::get<std::string>(started), internal) << k.what;
        }
        // Holds for both kinds of case: the error is stored whether or not the starter was told as
        // well.
        EXPECT_EQ(control->take_fatal_error(), internal) << k.what;
    }
}

TEST(AudioThreadTest, SlowStartTimesOutAndTheLateThreadEndsOnceTheRecordingIsOver) {
    auto control = new_recording_control();
    std::atomic<bool> opener_returned{false};
    // Stays in the opener well past the 20 ms limit, since it returns only when told to give up.
    // That takes both a starter who no longer waits and a recording that is over: the timeout
    // alone does not do it, and the next test shows that a stop alone does not either.
    AudioOpener open = [&](bool, const std::function<bool()>& give_up) -> AudioOpenResult {
        while (!give_up()) std::this_thread::sleep_for(1ms);
        opener_returned = true;
        return std::unique_ptr<AudioDevice>{};
    };
    AudioStart started = start_audio_capture_with(control, true, 0, 20ms, open);
    ASSERT_TRUE(std::holds_alternative<std::string>(started));
    EXPECT_EQ(std::get<std::string>(started), "音频设备初始化超时");
    EXPECT_FALSE(opener_returned.load()) << "nobody asked it to give up yet";

    control->request_stop();
    // The starter got a text and no thread to join, so the flag is the only sign that the late
    // thread moved on. Waiting for it also keeps the locals the opener refers to alive while it
    // uses them.
    EXPECT_TRUE(wait_until([&] { return opener_returned.load(); }));
    // The timeout text goes to the starter only; unlike a failed opening, it is not stored as a
    // fatal error.
    EXPECT_EQ(control->take_fatal_error(), std::nullopt);
}

TEST(AudioThreadTest, StopDuringOpeningStillAnswersTheWaitingStarter) {
    auto control = new_recording_control();
    // The stop comes before the source is even started, and the clock never runs. The starter must
    // still get its thread, which then ends by itself without queuing anything.
    control->request_stop();
    AudioOpener open = [&](bool, const std::function<bool()>& give_up) -> AudioOpenResult {
        EXPECT_FALSE(give_up()) << "the starter still waits";
        auto device = std::make_unique<FakeDevice>();
        device->refill = 480;
        return std::unique_ptr<AudioDevice>(std::move(device));
    };
    AudioStart started = start_audio_capture_with(control, true, 0, 8s, open);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<AudioThread>>(started));
    std::get<std::unique_ptr<AudioThread>>(started)->join();
    EXPECT_EQ(queued(*control, 0), 0u);
    EXPECT_EQ(control->take_fatal_error(), std::nullopt);
}

// ---------------------------------------------------------------- on the test sound server

class PulseAudioTest : public ::testing::Test {
protected:
    // Skipping here leaves server_ empty and keeps the test's body from running.
    void SetUp() override {
        const char* server = std::getenv("PULSE_SERVER");
        if (!server || !*server) GTEST_SKIP() << "no test sound server (PULSE_SERVER unset)";
        server_ = server;
    }
    // Runs after skipped and failed tests too, hence the check for an empty name. It puts the
    // server back for the tests that follow one that pointed the variable elsewhere.
    void TearDown() override {
        if (!server_.empty()) setenv("PULSE_SERVER", server_.c_str(), 1);
    }
    std::string server_;
};

TEST_F(PulseAudioTest, BothSourcesDeliverOnceTheClockRuns) {
    auto control = new_recording_control();
    AudioStart system = start_audio_capture(control, true, 0);
    AudioStart microphone = start_audio_capture(control, false, 1);
    // The text after the assertion is evaluated only when it fails, so std::get never asks for a
    // string that is not there.
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<AudioThread>>(system))
        << std::get<std::string>(system);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<AudioThread>>(microphone))
        << std::get<std::string>(microphone);
    {
        // Both sources are already running and read the clock from their own threads, so it may
        // only be set under its lock.
        std::lock_guard g(control->clock_mu);
        control->clock = {true, control->now(), {}};
    }
    // Drained as the engine drains them, so neither queue backs up.
    std::array<std::deque<AudioChunk>, 2> got;
    const bool delivered = wait_until([&] {
        std::lock_guard g(control->audio_mu);
        for (std::size_t i = 0; i < 2; ++i) {
            // The chunks are moved out, which leaves empty ones behind; the queue must be cleared
            // before the lock is released or they would be collected again.
            for (auto& c : control->audio_buffers[i]) got[i].push_back(std::move(c));
            control->audio_buffers[i].clear();
        }
        return got[0].size() >= 10 && got[1].size() >= 10;
    });
    control->request_stop();
    std::get<std::unique_ptr<AudioThread>>(system)->join();
    std::get<std::unique_ptr<AudioThread>>(microphone)->join();
    ASSERT_TRUE(delivered) << got[0].size() << " and " << got[1].size() << " chunks";
    EXPECT_EQ(control->take_fatal_error(), std::nullopt);

    for (std::size_t source : {0u, 1u}) {
        const auto& queue = got[source];
        EXPECT_GE(queue.front().start, 0);
        // Written as i + 1 < size so that the last chunk is not compared with one past the end.
        // The tolerance of one tick covers positions rounded to whole ticks.
        for (std::size_t i = 0; i + 1 < queue.size(); ++i) {
            ASSERT_EQ(queue[i].samples.size() % 2, 0u);
            // Consecutive packets follow each other by their length in frames.
            const double frames = static_cast<double>(queue[i].samples.size() / 2);
            const double step = static_cast<double>(queue[i + 1].start - queue[i].start);
            EXPECT_NEAR(step, frames * kTicksPerSecond / kAudioRate, 1.0) << "source " << source << " chunk " << i;
        }
    }
    float peak = 0;
    // The checks above would hold for silence as well; this one shows that real sound arrives from
    // the microphone.
    for (const AudioChunk& c : got[1])
        for (float s : c.samples) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.1f) << "the test microphone plays a sine";
}

// A 2 kHz burst played into the output must land where it was heard: a recording's sound and
// picture are matched by these stamps.
TEST_F(PulseAudioTest, SystemSoundIsStampedWhenItPlays) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, 48'000, 2};
    // Asks for 30 ms of buffered sound, 1,440 frames or 5,760 bytes, and leaves the other values
    // to the server. With so short a buffer the blocking writes keep pace with what is being
    // played.
    pa_buffer_attr attr{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(pa_usec_to_bytes(30'000, &spec)),
                        static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1)};
    int error = 0;
    pa_simple* player = pa_simple_new(nullptr, "test", PA_STREAM_PLAYBACK, nullptr, "burst", &spec, nullptr, &attr, &error);
    ASSERT_NE(player, nullptr) << pa_strerror(error);
    auto control = new_recording_control();
    control->clock = {true, 0, {}};  // positions are device times

    // The output plays without a break from before the recording starts: silence, a burst of
    // 2 kHz once the source has run for a second and a half, silence.
    std::atomic<Ticks> heard{0};
    std::atomic<bool> recording{false};
    std::atomic<int> written{0};
    std::thread playing([&] {
        std::vector<std::int16_t> block(480 * 2);
        // The count advances only once the recording runs, so the silence before it may last as
        // long as needed. After that 200 blocks of 10 ms make 2 s, with the tone in blocks 150 to
        // 159, from 1.5 s to 1.6 s.
        for (int played = 0; played < 200;) {
            const bool tone = played >= 150 && played < 160;
            if (played == 150 && heard.load() == 0) {
                int e = 0;
                // A sample written now is heard after the sound already buffered. The latency
                // comes in microseconds, so times 10 gives ticks: 30,000 µs are 300,000.
                heard = control->now() + static_cast<Ticks>(pa_simple_get_latency(player, &e)) * 10;
            }
            // A block holds exactly 20 periods of 2 kHz, so the tone runs on without a jump
            // between blocks. Its peak of 16,000 is about 0.49 of full scale, well above the 0.1
            // the search looks for.
            for (std::size_t k = 0; k < 480; ++k)
                block[2 * k] = block[2 * k + 1] =
                    tone ? static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * 2000 * k / 48000.0)) : 0;
            int e = 0;
            // The size is in bytes, two for each 16-bit sample. The write blocks while the buffer
            // is full, which paces the loop.
            if (pa_simple_write(player, block.data(), block.size() * 2, &e) != 0) break;
            ++written;
            if (recording.load()) ++played;
        }
        int e = 0;
        pa_simple_drain(player, &e);
    });
    // The recording starts once the output has played for a second.
    EXPECT_TRUE(wait_until([&] { return written.load() >= 100; }));
    AudioStart system = start_audio_capture(control, true, 0);
    // Set even if the start failed: the player counts its blocks only while this is true, and
    // would otherwise never finish, leaving the join below waiting.
    recording = true;
    std::deque<AudioChunk> recorded;
    std::optional<Ticks> burst;
    // A failed start is not asserted here: leaving the test while the playing thread is joinable
    // would end the process. The assertions wait until after the join.
    if (std::holds_alternative<std::unique_ptr<AudioThread>>(system)) {
        wait_until([&] {
            std::lock_guard g(control->audio_mu);
            // The first frame whose left sample exceeds 0.1 marks the burst; its time is the
            // chunk's start plus its offset, so frame 240 adds 50,000 ticks. Later frames are not
            // searched.
            for (auto& c : control->audio_buffers[0]) {
                for (std::size_t k = 0; k < c.samples.size() / 2 && !burst; ++k)
                    if (std::fabs(c.samples[2 * k]) > 0.1f)
                        burst = c.start + static_cast<Ticks>(k) * kTicksPerSecond / kAudioRate;
            }
            // Emptied on every look, so that the silence before the burst does not pile up into a
            // backlog that ends the source.
            control->audio_buffers[0].clear();
            return burst.has_value();
        });
        control->request_stop();
        std::get<std::unique_ptr<AudioThread>>(system)->join();
    }
    playing.join();
    // The player is freed only after the join, since the playing thread writes to it and drains it
    // to the end.
    pa_simple_free(player);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<AudioThread>>(system)) << std::get<std::string>(system);
    ASSERT_TRUE(burst.has_value()) << "the burst was not recorded";
    // Three video frames, the most a sound may stray from its picture.
    EXPECT_NEAR(static_cast<double>(*burst - heard.load()) / 10'000.0, 0.0, 100.0) << "ms from when it was heard";
}

TEST_F(PulseAudioTest, NoServerGivesTheSourcesTextAndTheServersError) {
    // Nothing listens at this path, so the connection is refused. The variable is process-wide,
    // and TearDown restores it.
    setenv("PULSE_SERVER", "unix:/nonexistent/glimmora-test/pulse-native", 1);
    struct Case {
        bool loopback;
        int source;
        std::string text;
    } cases[] = {
        {true, 0, "无法采集系统声音，请检查音频输出设备，或关闭系统声音后重试：Connection refused (0x00000006)"},
        {false, 1, "未能打开麦克风，请检查设备及系统麦克风权限，或关闭麦克风后重试：Connection refused (0x00000006)"},
    };
    // Each source has its own advice in front of the same server error, and the whole text must
    // reach both the starter and the stored error.
    for (const Case& k : cases) {
        auto control = new_recording_control();
        AudioStart started = start_audio_capture(control, k.loopback, k.source);
        ASSERT_TRUE(std::holds_alternative<std::string>(started)) << k.source;
        EXPECT_EQ(std::get<std::string>(started), k.text);
        EXPECT_EQ(control->take_fatal_error(), k.text);
    }
}

}  // namespace
}  // namespace glimmora::recording
