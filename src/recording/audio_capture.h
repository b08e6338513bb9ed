// The inside of a sound source's thread: the device it reads, the pass that stamps the device's
// packets with recording time and hands them to the engine, and the thread's start with a device
// of the caller's choosing, so the bookkeeping is tested without a sound server.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "recording/control.h"
#include "recording/engine.h"

namespace glimmora::recording {

// Beyond these a thread gives up: more sound gathered in one pass, and more sound waiting in its
// queue after a hand-off than the mixer could already have taken. Both count time, not packets:
// the server's packets shrink with the output's latency (2.5 ms beside a 10 ms-latency player).
// A pass may gather as much as the mixer waits for: a source that hands out its sound in 2 s
// blocks gives a little over 2 s at once. Sound the mixer still waits to mix, because another
// source is late with its own, is no backlog.
constexpr Ticks kAudioPassLimit = kAudioLateLimit;
constexpr Ticks kAudioBacklogLimit = 2 * kTicksPerSecond;

extern const char* const kSystemSoundFailure;
extern const char* const kMicrophoneFailure;
extern const char* const kAudioStartTimeout;
extern const char* const kAudioPacketLimitText;
extern const char* const kAudioBacklogText;

// A sound server's error code as shown to the user: its message, a blank and the code in
// parentheses as 0x and eight upper-case hexadecimal digits.
std::string audio_error_text(int code);

// A running source as one polling pass sees it.
class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // Moves the device on and tells how long its oldest waiting frame has waited (negative when
    // the server's estimate runs ahead), none while that is not known, or a failure text.
    virtual std::variant<std::optional<Ticks>, std::string> begin_pass() = 0;
    // The next waiting packet as interleaved stereo floats (zeros where the server had none), an
    // empty vector when nothing waits, or a failure text.
    virtual std::variant<std::vector<float>, std::string> next_packet() = 0;
};

// Where a source's frames lie in device time: its first packet is placed when the first pass
// runs, every later frame by its count from there, so the device's own spacing is kept.
struct AudioStamping {
    bool placed = false;
    Ticks first = 0;
    std::int64_t frames = 0;
};

// One polling pass of source `source`: gathers the waiting packets, stamps them, and hands those
// that fall inside recorded time to the source's queue (clock lock, then the queues' lock).
// Answers the failure that ends the source, if any.
std::optional<std::string> run_audio_pass(RecordingControl& control, int source, AudioDevice& device,
                                          AudioStamping& stamping);

// The frames of `queue` from the mixer's position `mixed` up to frame `due`, before which the
// mixer waits for no source any more.
std::int64_t audio_backlog(const std::deque<AudioChunk>& queue, std::int64_t mixed, std::int64_t due);

// After a stop a source goes on until its sound reaches the stop instant, so that a source late
// with its sound still gives the recording's end; it waits no longer than the mixer would.
bool audio_source_done(RecordingControl& control, const AudioStamping& stamping);

// Opens a source on the calling thread. `give_up` turns true once nobody waits for the source any
// more and the recording is over; an opener that sees it answers a null device.
using AudioOpenResult = std::variant<std::unique_ptr<AudioDevice>, std::string>;
using AudioOpener = std::function<AudioOpenResult(bool loopback, const std::function<bool()>& give_up)>;

// The PulseAudio source: the default output's monitor for system sound, the default input for the
// microphone.
AudioOpenResult open_pulse_audio_device(bool loopback, const std::function<bool()>& give_up);

// start_audio_capture with the device's opener given.
AudioStart start_audio_capture_with(std::shared_ptr<RecordingControl> control, bool loopback, int source,
                                    std::chrono::milliseconds wait, AudioOpener open);

}  // namespace glimmora::recording
