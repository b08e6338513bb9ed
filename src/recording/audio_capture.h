// The inside of a sound source's thread: the device it reads, the pass that stamps the device's
// packets with recording time and hands them to the engine, and the thread's start with a device
// of the caller's choosing, so the bookkeeping is tested without a sound server.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "recording/control.h"
#include "recording/engine.h"

namespace glimmora::recording {

constexpr std::int64_t kAudioRate = 48'000;
// Beyond these a thread gives up: more packets gathered in one pass, more chunks waiting in its
// queue after a hand-off.
constexpr std::size_t kAudioPacketLimit = 200;
constexpr std::size_t kAudioBacklogLimit = 200;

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
