// The engine's timeline against a scripted world: a fake clock that only the engine's own sleeps
// (and a slow fake writer) move forward, a capture that queues a frame every 1/30 s of that
// clock, and a writer that records every call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>

#include "recording/audio_capture.h"
#include "recording/engine.h"

namespace glimmora::recording {
namespace {

// Ticks of 100 ns: 10,000 of them make a millisecond.
constexpr Ticks kMs = 10'000;
constexpr Ticks kSecond = kTicksPerSecond;
// Fake time starts far from zero, so an absolute instant cannot pass for a recorded position,
// which counts from 0.
constexpr Ticks kBase = 1'000 * kSecond;
// A thirtieth of a second rounded down, so grabs creep ahead of the slots by a third of a tick per
// frame.
constexpr Ticks kGrabPeriod = 333'333;
// A frame is 4 × 2 × 4 = 32 bytes, which must have room for the Ticks value that grab() copies
// into its pixels.
constexpr std::uint32_t kW = 4, kH = 2;

// Multiplies before dividing so that rounding does not add up: slot(1) is 333,333 ticks, yet
// slot(30) is exactly one second.
Ticks slot(std::uint64_t n) { return static_cast<Ticks>(n) * kSecond / 30; }

struct Written {
    std::uint64_t n;
    Ticks stamp;  // the capture instant of the frame written in slot n
};

// The state behind one engine run. The fakes hold a reference to it and leave their traces here,
// so what they saw can still be checked after the engine has destroyed them. It has to outlive the
// run, and a test arranges its events and failures before calling run().
struct World {
    std::shared_ptr<RecordingControl> control = new_recording_control();
    Ticks now = kBase;
    // Keyed by absolute fake time. Entries with equal keys keep their insertion order, so
    // callbacks set for the same instant run in the order they were added.
    std::multimap<Ticks, std::function<void()>> events;
    // Offsets wait here because the instant they count from is unknown until the engine announces
    // its recording phase.
    std::vector<std::pair<Ticks, std::function<void()>>> after_recording_start;
    std::optional<Ticks> recording_start;
    // One sequence shared by the writer, capture, outline, sound and phase fakes, which lets a
    // test check the order of calls across them.
    std::vector<std::string> log;
    std::vector<std::pair<std::string, int>> phases;

    // Capture
    std::optional<std::string> capture_start_error;
    bool grabbing = true;  // queue frames from the capture's start on
    Ticks next_grab = 0;
    bool capture_running = false;
    // What FakeCapture::finished() reports. It is separate from capture_running, so a test can
    // make the capture seem to end by itself without stop() having been called.
    bool capture_finished = false;
    // The instants of the frames really queued, countdown included; expect_newest_frames()
    // measures the written slots against them.
    std::vector<Ticks> pushed;
    // Recorded-time span in which the capture delivers nothing.
    std::optional<std::pair<Ticks, Ticks>> capture_gap;

    // Monitors, outline, sound
    bool monitors_fail = false;
    int outline_raises = 0;
    std::array<std::optional<std::string>, 2> audio_start_error;
    std::vector<int> audio_started;

    // Sound sources that run for real on the fake clock: a pass every 5 ms from the engine's
    // start, through their stamping and hand-off; joining one runs its passes until it is done.
    struct Source {
        int index;
        std::unique_ptr<AudioDevice> device;
        // Carried from one pass to the next, and read again by FakeAudio::join() to tell whether
        // the source is done.
        AudioStamping stamping;
        bool failed = false;
    };
    // Empty unless a test adds sources; then no passes run and joining a sound thread only writes
    // to the log.
    std::vector<Source> sources;
    Ticks next_pass = kBase;

    // Writer
    std::optional<std::string> open_error;
    std::optional<WriterConfig> writer_config;
    std::vector<Written> video;
    std::vector<std::pair<std::int64_t, std::vector<std::int16_t>>> audio;
    // Both are slot numbers; the writer turns the sound one into a sample position.
    std::optional<std::uint64_t> fail_video_at, fail_audio_at;
    std::optional<std::string> finalize_error;
    std::function<void(std::uint64_t)> on_video;  // time spent encoding frame n

    // The lambda keeps this pointer, so a World must not be copied or moved once built.
    World() { control->now = [this] { return now; }; }

    // Only the last span can be open. The lock is released on return, which lets grab() take
    // clock_mu again afterwards.
    bool paused() {
        std::lock_guard g(control->clock_mu);
        return !control->clock.pauses.empty() && !control->clock.pauses.back().end;
    }
    void pause() {
        std::lock_guard g(control->clock_mu);
        control->clock.pauses.push_back({now, std::nullopt});
    }
    void resume() {
        std::lock_guard g(control->clock_mu);
        // Needs an earlier pause(): back() on an empty list is undefined.
        control->clock.pauses.back().end = now;
    }
    void cancel() {
        // Set before the stop is requested, so whoever notices the stop can already see that it is
        // a cancel.
        control->cancel_requested = true;
        control->request_stop();
    }
    // Relative to the engine's start, or to the moment the clock starts.
    void at(Ticks offset, std::function<void()> fn) { events.emplace(kBase + offset, std::move(fn)); }
    // The offset runs on the fake clock, pauses included. With a pause at 1 s and a resume at 3 s,
    // a callback at 4 s runs at recorded 2 s.
    void at_recorded(Ticks offset, std::function<void()> fn) {
        after_recording_start.emplace_back(offset, std::move(fn));
    }

    void grab() {
        // Moves on before the early returns below: a skipped grab that stayed due would keep
        // advance_to() looping at the same instant.
        next_grab += kGrabPeriod;
        if (!grabbing || paused()) return;
        // The gap is given in recorded time, so the instant is first translated through the clock,
        // and only once recording has started. The span is half open: a frame at its end is
        // delivered again.
        if (capture_gap && recording_start) {
            std::optional<Ticks> p;
            {
                std::lock_guard g(control->clock_mu);
                p = clock_position(control->clock, now);
            }
            if (p && *p >= capture_gap->first && *p < capture_gap->second) return;
        }
        CapturedFrame f;
        f.pixels.assign(kW * kH * 4, 0);
        // The capture instant travels inside the pixels. FakeWriter reads it back, which tells the
        // tests exactly which captured frame ended up in which slot.
        std::memcpy(f.pixels.data(), &now, sizeof now);
        f.timestamp = now;
        pushed.push_back(now);
        control->push_frame(std::move(f));
    }

    // Runs one pass for each source that has not failed. A failure text becomes the control's
    // fatal error, as the engine would see it from a sound thread, and that source is left out
    // from then on.
    void run_passes() {
        for (Source& src : sources) {
            if (src.failed) continue;
            if (auto failure = run_audio_pass(*control, src.index, *src.device, src.stamping)) {
                src.failed = true;
                control->set_fatal_error(*failure);
            }
        }
    }

    // Moves fake time to the target by replaying what falls due on the way, earliest first, with
    // the clock set to the instant of each item. What is due is worked out afresh on each turn,
    // because a callback may add events, stop the capture or move time itself.
    void advance_to(Ticks target) {
        for (;;) {
            const bool event_due = !events.empty() && events.begin()->first <= target;
            const bool grab_due = capture_running && next_grab <= target;
            const bool pass_due = !sources.empty() && next_pass <= target;
            if (!event_due && !grab_due && !pass_due) break;
            // Something not due gets target + 1, which is later than anything due and so never
            // wins the comparisons below.
            const Ticks event_at = event_due ? events.begin()->first : target + 1;
            const Ticks grab_at = grab_due ? next_grab : target + 1;
            const Ticks pass_at = pass_due ? next_pass : target + 1;
            // At equal instants an event goes before a grab and a grab before a sound pass. A
            // pause set for the instant of a grab therefore already keeps that frame out.
            if (event_at <= grab_at && event_at <= pass_at) {
                // Taken out and erased before it is called, so a callback that moves time again
                // does not find itself still waiting.
                auto fn = std::move(events.begin()->second);
                now = events.begin()->first;
                events.erase(events.begin());
                fn();
            } else if (grab_at <= pass_at) {
                now = next_grab;
                grab();
            } else {
                now = next_pass;
                // Scheduled before the passes run, for the same reason as in grab(): the pass must
                // no longer be due at this instant.
                next_pass += 5 * kMs;
                run_passes();
            }
        }
        now = target;
        // A run that never ends is a fault of the engine; the engine turns this exception into
        // a warning and finalizes, so the test fails instead of hanging.
        if (now > kBase + 600 * kSecond) {
            ADD_FAILURE() << "the engine did not end within ten minutes of fake time";
            throw std::runtime_error("runaway engine");
        }
    }

    // Records each announcement, and on "recording" fixes the origin of the at_recorded() offsets
    // and turns them into ordinary events. An offset of one second then lands at now + kSecond.
    void set_phase(const std::string& phase, std::uint8_t countdown) {
        phases.emplace_back(phase, countdown);
        log.push_back("phase " + phase);
        if (phase == "recording") {
            recording_start = now;
            for (auto& [offset, fn] : after_recording_start) events.emplace(now + offset, std::move(fn));
            // Otherwise a second announcement of the phase would schedule the same callbacks
            // again.
            after_recording_start.clear();
        }
    }

    // Defined below the fakes, since creating them needs their complete types.
    EngineServices services();
};

// Accepts frames and sound blocks by noting them in World, or refuses them with a scripted text.
// Each refusal returns before anything is noted, so World holds only what was accepted.
class FakeWriter : public Mp4Writer {
public:
    FakeWriter(World& w, bool audio) : w_(w), audio_(audio) {}
    bool has_audio() const override { return audio_; }
    std::optional<std::string> write_video_frame(std::span<const std::uint8_t> bgra, std::uint64_t n) override {
        EXPECT_EQ(bgra.size(), std::size_t{kW} * kH * 4);
        // An empty optional equals no number, so without a scripted failure this never matches.
        if (w_.fail_video_at == n) return std::string("Broken pipe");
        Ticks stamp = 0;
        std::memcpy(&stamp, bgra.data(), sizeof stamp);
        w_.video.push_back({n, stamp});
        w_.log.push_back("video");
        // Runs once the frame is noted, so time spent here counts as encoding of a frame that is
        // already written.
        if (w_.on_video) w_.on_video(n);
        return std::nullopt;
    }
    std::optional<std::string> write_audio_block(std::span<const std::int16_t> values, std::int64_t position) override {
        // A slot has 48,000 / 30 = 1600 sample frames, so slot 5 is the block at position 8000.
        if (w_.fail_audio_at && static_cast<std::int64_t>(*w_.fail_audio_at) * 1600 == position)
            return std::string("Invalid argument");
        // The span is only a view of the caller's buffer, so the values are copied to last until
        // the checks.
        w_.audio.emplace_back(position, std::vector<std::int16_t>(values.begin(), values.end()));
        return std::nullopt;
    }
    std::optional<std::string> finalize() override {
        w_.log.push_back("finalize");
        return w_.finalize_error;
    }

private:
    World& w_;
    bool audio_;
};

class FakeCapture : public CaptureRun {
public:
    explicit FakeCapture(World& w) : w_(w) {}
    bool finished() const override { return w_.capture_finished; }
    void stop() override {
        // From here on advance_to() no longer finds a grab due.
        w_.capture_running = false;
        w_.log.push_back("capture stop");
    }

private:
    World& w_;
};

class FakeOutline : public RegionOutline {
public:
    explicit FakeOutline(World& w) : w_(w) {}
    // The interface is taken down by destroying it, so the destructor is where its end can be
    // logged.
    ~FakeOutline() override { w_.log.push_back("outline gone"); }
    void raise() override { ++w_.outline_raises; }

private:
    World& w_;
};

class FakeAudio : public AudioThread {
public:
    FakeAudio(World& w, int source) : w_(w), source_(source) {}
    // Stands in for waiting on a real thread: it moves fake time on in steps of one pass until the
    // source is done or has failed, and only then logs the join. Other events and grabs falling
    // due meanwhile run too. A source that never finishes runs into the ten-minute limit of
    // advance_to().
    void join() override {
        for (World::Source& src : w_.sources)
            if (src.index == source_)
                while (!src.failed && !audio_source_done(*w_.control, src.stamping)) w_.advance_to(w_.now + 5 * kMs);
        w_.log.push_back("audio join " + std::to_string(source_));
    }

private:
    World& w_;
    int source_;
};

// Two screens side by side: x from 0 to 1919 is on the first and from 1920 to 3839 on the second.
std::vector<platform::RawMonitor> two_monitors() {
    return {{"DP-1", 0, 0, 1920u, 1080u, 1.0f, true}, {"HDMI-1", 1920, 0, 1920u, 1080u, 1.0f, false}};
}

// Every service is given, so none of the real parts is reached.
EngineServices World::services() {
    // The lambdas point back to this World. The sleep service turns milliseconds into ticks and
    // hands them to advance_to(), so a 5 ms sleep moves time by 50,000 ticks and runs whatever
    // falls due within them.
    return EngineServices{
        .open_writer = [this](const WriterConfig& c) -> WriterOpen {
            // Kept before the failure check, so the requested path and size can be examined even
            // when opening fails.
            writer_config = c;
            if (open_error) return *open_error;
            return std::make_unique<FakeWriter>(*this, c.audio);
        },
        .monitors = [this]() -> Res<std::vector<platform::RawMonitor>> {
            if (monitors_fail) return AppError::msg("RandR");
            return two_monitors();
        },
        .start_capture = [this](std::shared_ptr<RecordingControl>, const CaptureConfig&) -> CaptureStart {
            if (capture_start_error) return *capture_start_error;
            capture_running = true;
            // The schedule has to start at the present instant. Left at 0, the next advance would
            // replay grabs from time zero and carry the clock back with them.
            next_grab = now;
            advance_to(now);  // the start report comes with the first grab
            return std::make_unique<FakeCapture>(*this);
        },
        .show_outline = [this](const Region&) -> std::unique_ptr<RegionOutline> {
            return std::make_unique<FakeOutline>(*this);
        },
        .start_audio = [this](std::shared_ptr<RecordingControl>, bool loopback, int source) -> AudioStart {
            // Source 0 is the system sound, captured as loopback; source 1 is the microphone.
            EXPECT_EQ(loopback, source == 0);
            if (audio_start_error[source]) return *audio_start_error[source];
            audio_started.push_back(source);
            return std::make_unique<FakeAudio>(*this, source);
        },
        .set_phase = [this](const std::string& p, std::uint8_t c) { set_phase(p, c); },
        .sleep = [this](std::chrono::milliseconds d) { advance_to(now + d.count() * kMs); },
    };
}

EngineRequest request(bool audio = false) {
    EngineRequest r;
    // Lies on the first screen of two_monitors() and has the size of the fake frames, which
    // FakeWriter checks against the bytes it gets.
    r.region = {100, 100, kW, kH};
    r.scratch_path = "/scratch/capture.mp4";
    r.system_audio = audio;
    return r;
}

EngineOutcome run(World& w, const EngineRequest& r = request()) {
    const EngineServices services = w.services();
    return run_recording_engine(w.control, r, services);
}

// Gives none for an instant before the start or inside a pause. It reads the clock without its
// lock, so call it only after the run has ended.
std::optional<Ticks> recorded(World& w, Ticks instant) { return clock_position(w.control->clock, instant); }

// Each slot shows the newest frame captured at or before it, in slots 0..frames-1 in order.
void expect_newest_frames(World& w, std::uint64_t frames) {
    // Checked first because the loop indexes w.video up to this count.
    ASSERT_EQ(w.video.size(), frames);
    for (std::uint64_t n = 0; n < frames; ++n) {
        const Written& v = w.video[n];
        ASSERT_EQ(v.n, n);
        const std::optional<Ticks> p = recorded(w, v.stamp);
        if (n == 0 && !p) continue;  // the opening frame may come from before the start
        ASSERT_TRUE(p) << "slot " << n << " shows a frame from inside a pause";
        EXPECT_LE(*p, slot(n)) << "slot " << n << " shows a frame from its future";
        // Among the frames actually queued, none may lie after the one shown and still at or
        // before the slot's start. Frames without a recorded position are left out of the
        // comparison.
        for (Ticks s : w.pushed) {
            const std::optional<Ticks> q = recorded(w, s);
            EXPECT_FALSE(q && *q > *p && *q <= slot(n)) << "slot " << n << " skipped a newer frame";
        }
    }
}

// A slot is written when it starts before the frozen instant. For a stop at 2.5 s, slot 74 starts
// at 2.467 s and is the last; slot 75 would start at 2.5 s exactly, which gives 75 frames.
TEST(RecordingEngineTest, StopWritesUpToTheFrozenClockWithATickPerSecond) {
    struct Case {
        Ticks stop_at;  // recorded time
        std::uint64_t frames;
    } cases[] = {
        {kSecond, 30},          // slot 30 starts exactly at the stop: not written
        {kSecond + 1, 31},      // one tick later it is
        {5 * kSecond / 2, 75},  // 2.5 s
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.stop_at);
        World w;
        w.at_recorded(k.stop_at, [&w] { w.control->request_stop(); });
        // Time keeps running after the stop; the frozen instant alone decides the end.
        w.on_video = [&w](std::uint64_t) {
            if (w.control->stop_requested) w.now += 100 * kMs;
        };
        const EngineOutcome out = run(w);
        EXPECT_EQ(out.failure, std::nullopt);
        EXPECT_EQ(out.warning, std::nullopt);
        EXPECT_TRUE(out.finalized);
        EXPECT_EQ(out.frames, k.frames);
        expect_newest_frames(w, k.frames);

        // A status tick after every 30th frame, and the outline raised with it.
        std::vector<std::size_t> ticks_after;
        // Counts the frames logged ahead of each tick, which shows where the tick fell: 75 frames
        // should give ticks after 30 and 60.
        std::size_t written = 0;
        for (const auto& e : w.log) {
            if (e == "video") ++written;
            if (e == "phase tick") ticks_after.push_back(written);
        }
        std::vector<std::size_t> expected;
        for (std::size_t f = 30; f <= k.frames; f += 30) expected.push_back(f);
        EXPECT_EQ(ticks_after, expected);
        EXPECT_EQ(w.outline_raises, static_cast<int>(expected.size()));
        // Three countdown steps, the recording phase and the finalizing phase are the least a full
        // run announces; the indexing below relies on them.
        ASSERT_GE(w.phases.size(), 5u);
        EXPECT_EQ(w.phases[0], (std::pair<std::string, int>{"countdown", 3}));
        EXPECT_EQ(w.phases[1], (std::pair<std::string, int>{"countdown", 2}));
        EXPECT_EQ(w.phases[2], (std::pair<std::string, int>{"countdown", 1}));
        EXPECT_EQ(w.phases[3], (std::pair<std::string, int>{"recording", 0}));
        EXPECT_EQ(w.phases.back(), (std::pair<std::string, int>{"finalizing", 0}));
        EXPECT_EQ(*w.recording_start - kBase, 3 * kSecond) << "three countdown seconds";
    }
}

TEST(RecordingEngineTest, PauseLeavesNoGapInPictureOrSound) {
    World w;
    w.at_recorded(kSecond, [&w] { w.pause(); });
    w.at_recorded(3 * kSecond, [&w] { w.resume(); });
    w.at_recorded(4 * kSecond, [&w] { w.control->request_stop(); });
    // Half a second of sound at recorded 1.0 s, that is in slot 30's window.
    {
        std::lock_guard g(w.control->audio_mu);
        // 1600 stereo frames fill exactly one slot's window at 48 kHz, so only window 30 may be
        // loud. The block is queued before the run with its place in recorded time, not an instant
        // of the fake clock.
        w.control->audio_buffers[0].push_back({std::vector<float>(1600 * 2, 0.5f), kSecond});
    }
    const EngineOutcome out = run(w, request(true));
    EXPECT_EQ(out.warning, std::nullopt);
    ASSERT_EQ(out.frames, 60u) << "two recorded seconds";
    expect_newest_frames(w, 60);
    const Ticks resumed_at = *w.recording_start + 3 * kSecond;
    // Slot 31 starts one grab period after recorded 1.0 s, where the recording resumed, so by then
    // a new frame must have come. Slot 30 starts at the resume itself and is left open.
    for (std::uint64_t n = 31; n < 60; ++n)
        EXPECT_GE(w.video[n].stamp, resumed_at) << "slot " << n << " shows a picture from before the pause";

    ASSERT_TRUE(w.writer_config && w.writer_config->audio);
    // One block goes with each frame, silent windows included, so the sound track has no holes.
    ASSERT_EQ(w.audio.size(), 60u);
    for (std::size_t n = 0; n < w.audio.size(); ++n) {
        ASSERT_EQ(w.audio[n].first, static_cast<std::int64_t>(n) * 1600);
        ASSERT_EQ(w.audio[n].second.size(), 3200u);
        // A level of 0.5 becomes 16384 in 16 bits.
        const std::int16_t expected = n == 30 ? 16384 : 0;
        EXPECT_EQ(w.audio[n].second.front(), expected) << "window " << n;
        EXPECT_EQ(w.audio[n].second.back(), expected) << "window " << n;
    }
    EXPECT_EQ(w.audio_started, std::vector<int>{0});
}

// A source that captures from its first pass on and hands its sound out `delay` after each
// block of `block` ticks is complete, in packets of `packet` frames, on one channel. Every
// sample tells when it was captured: 0.1 plus its 10 ms step (modulo 500) in thousandths.
class ScriptedDevice final : public AudioDevice {
public:
    // The block length is turned into sample frames: 2 s gives 96,000 and 2.5 ms gives 120.
    ScriptedDevice(World& w, int channel, Ticks block, Ticks delay, std::int64_t packet)
        : w_(w), channel_(channel), block_(block * 48'000 / kSecond), delay_(delay), packet_(packet) {}

    // Stays between 0.1 and 0.599, so captured sound can never be mistaken for the zeros of
    // silence. The pattern repeats every 5 s.
    static float value(Ticks captured) { return 0.1f + static_cast<float>((captured / (10 * kMs)) % 500) / 1000.0f; }

    // The first pass fixes the instant at which capture began. Each pass then reports how long ago
    // the next sample to be handed out was captured, which grows while a block is filling or
    // delayed.
    std::variant<std::optional<Ticks>, std::string> begin_pass() override {
        if (!origin_) origin_ = w_.now;
        return std::optional<Ticks>{w_.now - captured(handed_)};
    }
    std::variant<std::vector<float>, std::string> next_packet() override {
        const Ticks heard = w_.now - delay_ - *origin_;
        // Only whole blocks are released. With 96,000-frame blocks, 3 s of captured sound is
        // 144,000 frames, of which 96,000 may go out.
        const std::int64_t complete = heard < 0 ? 0 : heard * 48'000 / kSecond / block_ * block_;
        // Cuts a released block into packets: 96,000 frames leave as eleven packets of 8064 and a
        // last one of 7296.
        const std::int64_t n = std::min(packet_, complete - handed_);
        // Nothing is ready yet, which an empty packet expresses.
        if (n <= 0) return std::vector<float>{};
        // The other channel stays at zero, so each output channel can be traced to a single
        // source.
        std::vector<float> samples(static_cast<std::size_t>(n) * 2, 0.0f);
        for (std::int64_t i = 0; i < n; ++i)
            samples[static_cast<std::size_t>(i) * 2 + channel_] = value(captured(handed_ + i));
        handed_ += n;
        return samples;
    }

private:
    // Derived from the frame count and not from the time of the pass, so late delivery does not
    // change when a sample counts as captured.
    Ticks captured(std::int64_t frame) const { return *origin_ + frame * kSecond / 48'000; }

    World& w_;
    int channel_;
    std::int64_t block_;
    Ticks delay_;
    std::int64_t packet_;
    std::optional<Ticks> origin_;
    std::int64_t handed_ = 0;
};

// How far (in 10 ms steps) the sound in a written sample was captured from where it is placed;
// none when the sample is silent.
std::optional<int> misplaced(std::int16_t sample, Ticks placed_at) {
    if (sample == 0) return std::nullopt;
    // Undoes value(): a sample of 3932 is 0.12 of full scale, which is step 20.
    const int step = static_cast<int>(std::lround((sample / 32767.0 - 0.1) * 1000));
    int off = (step - static_cast<int>((placed_at / (10 * kMs)) % 500)) % 500;
    // The steps repeat after 500, so the shorter way round is taken: step 2 heard where 498
    // belongs gives -496, which becomes 4 steps.
    if (off > 250) off -= 500;
    if (off < -250) off += 500;
    return off;
}

// The oldest sample of a 2 s block is 2 s old when handed out, and 2.9 s with the 0.9 s delay
// added; it must still be placed. At 3.5 s the microphone is left out while recording goes on, and
// the warning says so.
TEST(RecordingEngineTest, SoundThatComesLateIsWaitedForAndPlacedWhereItWasCaptured) {
    struct Case {
        const char* name;
        Ticks block, delay;
        std::int64_t packet;
        bool microphone_heard;
    } cases[] = {
        {"2 s blocks", 2 * kSecond, 0, 8064, true},
        {"10 ms packets 2 s late", 10 * kMs, 2 * kSecond, 480, true},
        {"2 s blocks that come 0.9 s after", 2 * kSecond, 9 * kSecond / 10, 8064, true},
        {"10 ms packets 3.5 s late", 10 * kMs, 7 * kSecond / 2, 480, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        World w;
        // System sound on time in 2.5 ms packets on the left, the microphone late on the right.
        w.sources.push_back({0, std::make_unique<ScriptedDevice>(w, 0, 25 * kMs / 10, 0, 120), {}});
        // The index matches the source number the engine joins, and the channel matches the one
        // examined for the microphone below.
        w.sources.push_back({1, std::make_unique<ScriptedDevice>(w, 1, k.block, k.delay, k.packet), {}});
        w.at_recorded(8 * kSecond, [&w] { w.control->request_stop(); });
        EngineRequest r = request(true);
        r.microphone = true;
        const EngineOutcome out = run(w, r);
        ASSERT_EQ(out.frames, 240u);
        EXPECT_TRUE(out.finalized);
        EXPECT_EQ(out.warning, k.microphone_heard ? std::nullopt : std::optional<std::string>("部分声音到达过晚，未能录入"));
        ASSERT_EQ(w.audio.size(), 240u);

        // The first packets straddle the start and are left out; from 0.2 s on every window
        // holds both sources, each within 100 ms of where it was captured.
        const Ticks start = w.control->clock.start;
        // Microphone windows only: silent counts those without sound, heard those with sound
        // before window 150, which starts at 5 s, three seconds short of the stop. The third
        // counter covers both sources.
        int heard = 0, silent = 0, off = 0;
        for (std::size_t n = 6; n < w.audio.size(); ++n) {
            ASSERT_EQ(w.audio[n].first, static_cast<std::int64_t>(n) * 1600);
            // The middle of the window, the same sample that is read below. For window 6 that is
            // (9600 + 800) / 48,000 = 0.217 s after the start. There are no pauses, so recorded
            // time can be added to the start directly.
            const Ticks placed = start + (static_cast<Ticks>(n) * 1600 + 800) * kSecond / 48'000;
            for (int ch : {0, 1}) {
                const std::optional<int> d = misplaced(w.audio[n].second[800 * 2 + ch], placed);
                if (!d) {
                    // The system sound is punctual in all cases, so its absence is an error at
                    // once; the microphone's is judged per case after the loop.
                    if (ch == 1) ++silent;
                    else ADD_FAILURE() << "system sound missing from window " << n;
                    continue;
                }
                // Once stopped, the mixer waits for the sources again, so late sound still makes
                // the last 3 s.
                if (ch == 1 && n < 150) ++heard;
                // Ten steps of 10 ms are the 100 ms allowed.
                if (std::abs(*d) > 10) ++off;
            }
        }
        EXPECT_EQ(off, 0) << "windows whose sound lies more than 100 ms from its capture";
        if (k.microphone_heard)
            EXPECT_EQ(silent, 0) << "windows without the microphone";
        else
            EXPECT_EQ(heard, 0) << "sound later than the mixer waits for is left out";
    }
}

TEST(RecordingEngineTest, AMissingFrameIsRepeated) {
    World w;
    // Slot 27 starts at 0.9 s, just as the gap ends, and a grab may land a few ticks before that,
    // so it is not checked. Slot 28 starts a whole grab period later and must show something new.
    w.capture_gap = {{4 * kSecond / 10, 9 * kSecond / 10}};
    w.at_recorded(kSecond, [&w] { w.control->request_stop(); });
    const EngineOutcome out = run(w);
    ASSERT_EQ(out.frames, 30u);
    expect_newest_frames(w, 30);
    // Slots 13 (0.433 s) to 26 (0.867 s) fall in the gap and all show the last frame before it.
    for (std::uint64_t n = 13; n <= 26; ++n) EXPECT_EQ(w.video[n].stamp, w.video[12].stamp) << "slot " << n;
    EXPECT_NE(w.video[28].stamp, w.video[12].stamp) << "the first frame after the gap";
}

TEST(RecordingEngineTest, TheNewestFrameFromBeforeTheStartOpensTheVideo) {
    World w;
    w.at_recorded(kSecond / 2, [&w] { w.control->request_stop(); });
    run(w);
    ASSERT_FALSE(w.video.empty());
    const Ticks start = *w.recording_start;
    Ticks newest_before = 0;
    std::size_t before = 0;
    // Finds the expected opening frame from what was queued, without relying on the engine's own
    // choice.
    for (Ticks s : w.pushed)
        if (s < start) newest_before = std::max(newest_before, s), ++before;
    // With more frames than the queue holds, the oldest have been dropped and several remain, so
    // taking the front of the queue would show a stale picture.
    ASSERT_GT(before, kFrameQueueLimit) << "the queue held several frames from the countdown";
    EXPECT_EQ(w.video[0].stamp, newest_before);
}

TEST(RecordingEngineTest, CancelEndsAtOnceWithoutAWarning) {
    World w;
    w.at_recorded(kSecond, [&w] { w.cancel(); });
    const EngineOutcome out = run(w);
    EXPECT_EQ(out.warning, std::nullopt);
    EXPECT_GT(out.frames, 0u);
    EXPECT_LT(out.frames, 30u) << "a stop would have written up to the frozen clock; a cancel does not";
    EXPECT_TRUE(out.finalized);
}

TEST(RecordingEngineTest, AWriterThatCannotOpenIsAFailureAndNothingStarts) {
    World w;
    w.open_error = "Permission denied";
    const EngineOutcome out = run(w, request(true));
    EXPECT_EQ(out.failure, "无法创建 MP4 编码器：Permission denied");
    EXPECT_EQ(out.frames, 0u);
    EXPECT_FALSE(w.capture_running);
    EXPECT_TRUE(w.audio_started.empty());
    // Not even the finalizing phase is announced: without a writer there is nothing to close.
    EXPECT_TRUE(w.log.empty());
    EXPECT_EQ(w.writer_config->path, "/scratch/capture.mp4");
    EXPECT_EQ(w.writer_config->width, kW);
    EXPECT_EQ(w.writer_config->height, kH);
}

TEST(RecordingEngineTest, EveryEndStopsThePartsInOrderBeforeFinalizing) {
    World w;
    w.at_recorded(kSecond / 3, [&w] { w.control->request_stop(); });
    EngineRequest r = request(true);
    r.microphone = true;
    run(w, r);
    // The six closing steps. Sound is joined while the capture is still running, and the writer is
    // finalized only when nothing can feed it any more.
    std::vector<std::string> tail(w.log.end() - 6, w.log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"audio join 0", "audio join 1", "capture stop", "outline gone",
                                              "phase finalizing", "finalize"}));
}

// Each constant serves as both the scripted start error and the expected warning, so the engine
// has to pass it on word for word.
const char* const kSystemSoundText = "无法采集系统声音，请检查音频输出设备，或关闭系统声音后重试：Connection refused (0x00000006)";
const char* const kMicText = "未能打开麦克风，请检查设备及系统麦克风权限，或关闭麦克风后重试：No such entity (0x00000005)";

TEST(RecordingEngineTest, EachWayOfEndingEarlyGivesItsTextAndKeepsTheFrames) {
    constexpr std::int64_t kSome = -1;  // at least one frame
    struct Case {
        const char* name;
        // Runs before the engine does. The callbacks it leaves behind refer to the World of that
        // case, which lives until its checks are over.
        std::function<void(World&, EngineRequest&)> arrange;
        std::optional<std::string> warning;
        std::int64_t frames;
        bool finalized = true;
        std::size_t unfinished_slots = 0;  // video written in a slot whose sound then failed
    } cases[] = {
        {"stop while waiting for the first frame",
         [](World& w, EngineRequest&) {
             // The capture starts normally but queues nothing. The stop is timed with at(),
             // because an at_recorded() callback would wait for a recording phase that never
             // comes.
             w.grabbing = false;
             w.at(kSecond, [&w] { w.control->request_stop(); });
         },
         std::nullopt, 0},
        {"no first frame within five seconds", [](World& w, EngineRequest&) { w.grabbing = false; },
         "未收到录屏画面，请重新选择区域后再试", 0},
        {"stop during the countdown",
         [](World& w, EngineRequest&) { w.at(3 * kSecond / 2, [&w] { w.control->request_stop(); }); }, std::nullopt,
         0},
        {"fatal message during the countdown",
         [](World& w, EngineRequest&) { w.at(3 * kSecond / 2, [&w] { w.control->set_fatal_error("录制屏幕已断开"); }); },
         "录制屏幕已断开", 0},
        {"fatal message while recording",
         [](World& w, EngineRequest&) {
             w.at_recorded(kSecond / 2, [&w] { w.control->set_fatal_error("音频处理积压，录制已停止"); });
         },
         "音频处理积压，录制已停止", kSome},
        {"capture ended by itself",
         [](World& w, EngineRequest&) { w.at_recorded(kSecond / 2, [&w] { w.capture_finished = true; }); },
         "画面采集意外停止，已保留录制内容", kSome},
        {"capture ended after the stop",
         [](World& w, EngineRequest&) {
             // Both happen within one event, so the engine finds them together: the requested stop
             // wins, and no warning about the capture is given. Frozen at 0.5 s, the clock yields
             // 15 frames.
             w.at_recorded(kSecond / 2, [&w] {
                 w.control->request_stop();
                 w.capture_finished = true;
             });
         },
         std::nullopt, 15},
        {"video write fails", [](World& w, EngineRequest&) { w.fail_video_at = 5; }, "视频写入失败：Broken pipe", 5},
        {"sound write fails",
         [](World& w, EngineRequest& r) {
             // The microphone alone is enough for sound blocks to be written.
             r.microphone = true;
             w.fail_audio_at = 5;
         },
         "音频写入失败：Invalid argument", kSome},
        {"encoding falls more than 20 s behind",
         [](World& w, EngineRequest&) {
             w.on_video = [&w](std::uint64_t n) {
                 // The 21 s pass inside the write of frame 10, which has itself been accepted, so
                 // frames 0 to 10 make 11.
                 if (n == 10) w.advance_to(w.now + 21 * kSecond);
             };
         },
         "编码速度不足，已停止并保留录制内容，请缩小录制区域后重试", 11},
        {"region on no monitor", [](World&, EngineRequest& r) { r.region.x = 5000; }, "未找到录屏区域所在屏幕", 0},
        {"monitors unreadable", [](World& w, EngineRequest&) { w.monitors_fail = true; }, "无法读取录屏屏幕信息",
         0},
        {"capture cannot start",
         [](World& w, EngineRequest&) { w.capture_start_error = "Graphics capture error: BadMatch"; },
         "Graphics capture error: BadMatch", 0},
        {"system sound cannot start",
         [](World& w, EngineRequest& r) {
             r.system_audio = r.microphone = true;
             w.audio_start_error[0] = kSystemSoundText;
         },
         kSystemSoundText, 0},
        {"microphone cannot start",
         [](World& w, EngineRequest& r) {
             r.system_audio = r.microphone = true;
             // The system sound has already started when the microphone fails, and the loop over
             // audio_started below checks that it is still joined.
             w.audio_start_error[1] = kMicText;
         },
         kMicText, 0},
        {"finalizing fails",
         [](World& w, EngineRequest&) {
             w.finalize_error = "No space left on device";
             w.at_recorded(kSecond / 2, [&w] { w.control->request_stop(); });
         },
         "MP4 封装未完成：No space left on device", 15, false},
        {"finalizing fails after another warning",
         [](World& w, EngineRequest&) {
             // The first warning is kept, so the failed finalizing shows only in the finalized
             // flag.
             w.finalize_error = "No space left on device";
             w.at_recorded(kSecond / 2, [&w] { w.control->set_fatal_error("录制屏幕已断开"); });
         },
         "录制屏幕已断开", kSome, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        World w;
        EngineRequest r = request();
        k.arrange(w, r);
        const EngineOutcome out = run(w, r);
        EXPECT_EQ(out.failure, std::nullopt);
        EXPECT_EQ(out.warning, k.warning);
        EXPECT_EQ(out.finalized, k.finalized);
        if (k.frames == kSome)
            EXPECT_GT(out.frames, 0u);
        else
            EXPECT_EQ(out.frames, static_cast<std::uint64_t>(k.frames));
        EXPECT_EQ(w.video.size(), out.frames + k.unfinished_slots);
        const bool timeline_ran = std::find(w.log.begin(), w.log.end(), "phase recording") != w.log.end();
        // The first slot is written as soon as recording begins, so in these cases frames exist
        // exactly when the recording phase was announced.
        EXPECT_EQ(timeline_ran, out.frames > 0);

        // The end sequence ran whatever the path: stop set, every part halted, file finalized.
        EXPECT_TRUE(w.control->stop_requested);
        EXPECT_FALSE(w.capture_running);
        for (int source : w.audio_started)
            EXPECT_NE(std::find(w.log.begin(), w.log.end(), "audio join " + std::to_string(source)), w.log.end());
        // The two lines below index from the end of the log.
        ASSERT_GE(w.log.size(), 2u);
        EXPECT_EQ(w.log[w.log.size() - 2], "phase finalizing");
        EXPECT_EQ(w.log.back(), "finalize");
    }
}

// ---------------------------------------------------------------- monitor of a region

TEST(LocateRegionMonitorTest, FindsTheMonitorHoldingTheWholeRegion) {
    using Found = std::variant<RegionMonitor, std::string>;
    struct Case {
        const char* name;
        Region region;
        // Holds the expected screen name on success and the expected text on refusal; the offsets
        // count from that screen's corner, as in 2000 - 1920 = 80.
        std::string monitor_or_text;
        std::int32_t offset_x = 0, offset_y = 0;
    } cases[] = {
        {"inside the first", {100, 50, 640, 480}, "DP-1", 100, 50},
        {"touching the first's far corner", {1904, 1064, 16, 16}, "DP-1", 1904, 1064},
        {"inside the second", {2000, 100, 16, 16}, "HDMI-1", 80, 100},
        {"starting at the second's left edge", {1920, 0, 16, 16}, "HDMI-1", 0, 0},
        {"across both", {1900, 100, 100, 100}, "录屏选区需要位于同一块屏幕内"},
        {"hanging below the first", {100, 1070, 16, 16}, "录屏选区需要位于同一块屏幕内"},
        {"left of every monitor", {-100, 100, 16, 16}, "未找到录屏区域所在屏幕"},
        {"far off", {5000, 5000, 16, 16}, "未找到录屏区域所在屏幕"},
        {"right edge past 32 bits", {2147483647 - 10, 0, 16, 16}, "选区超出范围"},
        {"bottom edge past 32 bits", {0, 2147483647 - 15, 16, 16}, "选区超出范围"},
    };
    // Ends are exclusive: 1904 + 16 = 1920 still fits the first screen. For the bottom edge,
    // 2147483632 + 16 is one more than a signed 32-bit number can hold.
    const Res<std::vector<platform::RawMonitor>> monitors = two_monitors();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Found found = locate_region_monitor(k.region, monitors);
        if (const auto* m = std::get_if<RegionMonitor>(&found)) {
            EXPECT_EQ(m->name, k.monitor_or_text);
            EXPECT_EQ(m->offset_x, k.offset_x);
            EXPECT_EQ(m->offset_y, k.offset_y);
            EXPECT_EQ(m->width, 1920u);
            EXPECT_EQ(m->left, m->name == "DP-1" ? 0 : 1920);
        } else {
            EXPECT_EQ(std::get<std::string>(found), k.monitor_or_text);
        }
    }
}

TEST(LocateRegionMonitorTest, TheLargestShareDecidesAndUnreadableMonitorsAreRefused) {
    // A region mostly on the second of two overlapping monitors belongs to it.
    const Res<std::vector<platform::RawMonitor>> overlapping =
        std::vector<platform::RawMonitor>{{"A", 0, 0, 1000u, 1000u, 1.0f, true}, {"B", 900, 0, 1000u, 1000u, 1.0f, false}};
    // The region spans x 980 to 1020. The first screen ends at 1000 and covers half of it, while
    // the second covers it all, and 980 - 900 gives the offset 80.
    const auto found = locate_region_monitor({980, 10, 40, 40}, overlapping);
    ASSERT_TRUE(std::holds_alternative<RegionMonitor>(found));
    EXPECT_EQ(std::get<RegionMonitor>(found).name, "B");
    EXPECT_EQ(std::get<RegionMonitor>(found).offset_x, 80);
    const auto split = locate_region_monitor({950, 10, 40, 40}, overlapping);
    ASSERT_TRUE(std::holds_alternative<RegionMonitor>(split));
    EXPECT_EQ(std::get<RegionMonitor>(split).name, "A") << "wholly on both: a tie keeps the enumeration's first";

    const Region region{100, 100, 16, 16};
    EXPECT_EQ(std::get<std::string>(locate_region_monitor(region, AppError::msg("no RandR"))), "无法读取录屏屏幕信息");
    auto missing_size = two_monitors();
    // The region lies on the first screen, yet a missing width on the second is enough to refuse
    // the whole list.
    missing_size[1].width.reset();
    EXPECT_EQ(std::get<std::string>(locate_region_monitor(region, missing_size)), "无法读取录屏屏幕信息");
    auto missing_name = two_monitors();
    missing_name[0].name.reset();
    EXPECT_EQ(std::get<std::string>(locate_region_monitor(region, missing_name)), "无法读取录屏屏幕信息");
    EXPECT_EQ(std::get<std::string>(locate_region_monitor({2147483647, 0, 16, 16}, AppError::msg("x"))), "选区超出范围")
        << "the region is judged before the monitors are read";
}

// 1920 × 1080 × 4 = 8,294,400 lies within the limits. 16 × 16 gives only 1024 and is raised to the
// minimum, and 3840 × 2160 gives 33,177,600 and is cut to the maximum. In 32 bits 65536 × 65536
// would wrap to 0 and end at the minimum instead.
TEST(VideoBitrateTest, FourBitsPerPixelWithinLimits) {
    struct Case {
        std::uint32_t w, h, bits;
    } cases[] = {
        {16, 16, 1'500'000},
        {1920, 1080, 8'294'400},
        {3840, 2160, 24'000'000},
        {65536, 65536, 24'000'000},  // the product of the sides overflows 32 bits
    };
    for (const auto& k : cases) EXPECT_EQ(video_bitrate(k.w, k.h), k.bits) << k.w << "x" << k.h;
}

}  // namespace
}  // namespace glimmora::recording
