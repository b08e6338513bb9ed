// The block a recording's parts share: the pause-aware clock, the frame queue, the two sound
// queues, the message that stops the engine, and the stop and cancel flags. One per run, held by
// the session, the recording thread, the engine, the capture thread and every sound thread.
//
// Lock order: the clock's lock, then the stop instant's lock, then the frame queue's lock; the
// clock's lock before the sound queues' lock. The fatal message's lock is taken alone, and nobody
// holds one of these while taking the session's lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace glimmora::recording {

// 100 ns units of CLOCK_MONOTONIC: one base for the clock, frame stamps and sound stamps.
using Ticks = std::int64_t;
constexpr Ticks kTicksPerSecond = 10'000'000;
Ticks clock_now();

struct PauseSpan {
    Ticks start = 0;
    std::optional<Ticks> end;  // none while the pause lasts
};

struct RecordingClock {
    bool started = false;
    Ticks start = 0;
    std::vector<PauseSpan> pauses;
};

// Recorded time at `at`, pauses left out; 0 before the start.
Ticks clock_elapsed(const RecordingClock& clock, Ticks at);
// Recorded time of an instant, or none when it lies before the start or inside a pause.
std::optional<Ticks> clock_position(const RecordingClock& clock, Ticks instant);

// One grab of the region: B,G,R,A rows top-down, tightly packed, width × height × 4 bytes.
struct CapturedFrame {
    std::vector<std::uint8_t> pixels;
    Ticks timestamp = 0;
};

// One packet of sound: interleaved stereo floats at 48 kHz; `start` is recording time.
struct AudioChunk {
    std::vector<float> samples;
    Ticks start = 0;
};

constexpr std::size_t kFrameQueueLimit = 10;

struct RecordingControl {
    // The time source; tests put a fake clock here before the run starts.
    std::function<Ticks()> now = clock_now;

    std::mutex fatal_mu;
    std::optional<std::string> fatal_error;

    std::mutex clock_mu;
    RecordingClock clock;

    std::mutex stop_mu;
    std::optional<Ticks> stop_instant;

    std::mutex frame_mu;
    std::deque<CapturedFrame> frame_queue;

    std::mutex audio_mu;
    std::array<std::deque<AudioChunk>, 2> audio_buffers;  // 0 system sound, 1 microphone
    // With the queues: the mixer's position (sound before this 48 kHz frame of recorded time is
    // written), how far each source has handed over its sound (none before its first packet), and
    // whether sound came after its place was written and had to be left out.
    std::int64_t audio_mixed = 0;
    std::array<std::optional<std::int64_t>, 2> audio_reached;
    bool audio_late = false;

    std::atomic<bool> stop_requested{false};
    std::atomic<bool> cancel_requested{false};

    // Replaces any earlier message.
    void set_fatal_error(std::string text);
    std::optional<std::string> take_fatal_error();
    // Freezes the clock at the first call's instant and sets the stop flag.
    void request_stop();
    // Queues a frame, dropping the oldest beyond the limit.
    void push_frame(CapturedFrame frame);
    // Recorded time now, or at the frozen stop instant once there is one (clock, then stop lock).
    Ticks elapsed();
};

std::shared_ptr<RecordingControl> new_recording_control();

}  // namespace glimmora::recording
