// The recording engine and the parts it drives: the MP4 writer, the screen capture, the region's
// outline and the sound threads. Each part is reached through a service so that the engine's
// timeline can be run against fakes.
#pragma once

#include <fcntl.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/platform.h"
#include "recording/control.h"

namespace glimmora::recording {

// A region of the desktop in physical pixels, its size already even.
struct Region {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
};

// The monitor holding a region (found by its name again later) and the region's offset in it.
struct RegionMonitor {
    std::string name;
    std::int32_t left = 0, top = 0;
    std::uint32_t width = 0, height = 0;
    std::int32_t offset_x = 0, offset_y = 0;
};

// The monitor with the largest share of the region, which must lie wholly on it. Texts:
// "选区超出范围", "未找到录屏区域所在屏幕", "无法读取录屏屏幕信息", "录屏选区需要位于同一块屏幕内".
std::variant<RegionMonitor, std::string> locate_region_monitor(
    const Region& region, const Res<std::vector<platform::RawMonitor>>& monitors);

// ---------------------------------------------------------------- writer

struct WriterConfig {
    // The scratch file, relative to `dir`; created here, never followed through a link.
    std::string path;
    std::uint32_t width = 0, height = 0;
    bool audio = false;
    std::string preset = "ultrafast";
    // The session folder's descriptor (AT_FDCWD: `path` as it stands).
    int dir = AT_FDCWD;
};

// Width × height × 4 bits per second, within 1.5 and 24 Mbit/s.
std::uint32_t video_bitrate(std::uint32_t width, std::uint32_t height);

// Errors are the library's own description; the engine adds its wording.
class Mp4Writer {
public:
    virtual ~Mp4Writer() = default;
    virtual bool has_audio() const = 0;
    // Frame n of the 30 fps timeline, B,G,R,A rows top-down, width × height × 4 bytes.
    virtual std::optional<std::string> write_video_frame(std::span<const std::uint8_t> bgra, std::uint64_t n) = 0;
    // Interleaved stereo 16-bit values starting at 48 kHz sample `position`.
    virtual std::optional<std::string> write_audio_block(std::span<const std::int16_t> values,
                                                         std::int64_t position) = 0;
    virtual std::optional<std::string> finalize() = 0;
};
using WriterOpen = std::variant<std::unique_ptr<Mp4Writer>, std::string>;
WriterOpen open_mp4_writer(const WriterConfig& config);

// ---------------------------------------------------------------- capture and outline

struct CaptureConfig {
    Region region;
    RegionMonitor monitor;
    bool cursor = false;
};

// A running capture thread that queues frames into the control block.
class CaptureRun {
public:
    virtual ~CaptureRun() = default;
    // The thread ended by itself (a failed grab).
    virtual bool finished() const = 0;
    // Halts the thread and waits for it.
    virtual void stop() = 0;
};
using CaptureStart = std::variant<std::unique_ptr<CaptureRun>, std::string>;
// Returns once the first grab was made: the running capture, or "Graphics capture error: " and
// the grab's text.
CaptureStart start_screen_capture(std::shared_ptr<RecordingControl> control, const CaptureConfig& config);

// A thin frame around the recorded region that lets clicks through; destroyed with the object.
class RegionOutline {
public:
    virtual ~RegionOutline() = default;
    virtual void raise() = 0;
};
// None when it cannot be shown; recording goes on without it.
std::unique_ptr<RegionOutline> show_region_outline(const Region& region);

// ---------------------------------------------------------------- sound

class AudioThread {
public:
    virtual ~AudioThread() = default;
    virtual void join() = 0;
};
using AudioStart = std::variant<std::unique_ptr<AudioThread>, std::string>;
// Starts one source (0 system sound from the default output's monitor, 1 the default
// microphone) and waits up to `wait` for it to run.
AudioStart start_audio_capture(std::shared_ptr<RecordingControl> control, bool loopback, int source,
                               std::chrono::milliseconds wait = std::chrono::seconds(8));

constexpr std::int64_t kAudioRate = 48'000;
constexpr std::int64_t kAudioWindowFrames = 1600;  // 48,000 / 30
// The 48 kHz frame of recorded time `t` falls in, as the mixer places sound.
constexpr std::int64_t audio_frame_at(Ticks t) { return t * kAudioRate / kTicksPerSecond; }
// How long the mixer waits for a source that is late with its sound: some inputs (network,
// Bluetooth, some USB ones) hand out seconds of sound at once. Sound that comes later than this
// after its capture finds its place written and is left out.
constexpr Ticks kAudioLateLimit = 3 * kTicksPerSecond;

// The mixed sound of frames [w, w + 1600) as 3,200 interleaved 16-bit values; drops the chunks
// that end at or before w. Called under the sound queues' lock.
std::vector<std::int16_t> mix_audio_window(std::array<std::deque<AudioChunk>, 2>& buffers, std::int64_t w);
// Whether the sound up to frame `end` may be mixed at recorded time `elapsed`: every chosen
// source has handed over sound reaching it, or the recording is kAudioLateLimit past it.
bool audio_due(const std::array<std::optional<std::int64_t>, 2>& reached, const std::array<bool, 2>& chosen,
               std::int64_t end, Ticks elapsed);

// ---------------------------------------------------------------- engine

struct EngineOutcome {
    std::optional<std::string> failure;  // the writer could not be set up
    std::optional<std::string> warning;
    std::uint64_t frames = 0;
    bool finalized = false;
};

struct EngineRequest {
    Region region;
    std::string scratch_path;
    bool system_audio = false;
    bool microphone = false;
    bool capture_cursor = false;
    // The scratch file's folder, open (or AT_FDCWD): the file is made as its entry of
    // scratch_path's last name, so a link put at the folder's name leads the writer nowhere.
    int scratch_dir = AT_FDCWD;
};

struct EngineServices {
    std::function<WriterOpen(const WriterConfig&)> open_writer = open_mp4_writer;
    std::function<Res<std::vector<platform::RawMonitor>>()> monitors;
    std::function<CaptureStart(std::shared_ptr<RecordingControl>, const CaptureConfig&)> start_capture =
        start_screen_capture;
    std::function<std::unique_ptr<RegionOutline>(const Region&)> show_outline = show_region_outline;
    std::function<AudioStart(std::shared_ptr<RecordingControl>, bool, int)> start_audio =
        [](std::shared_ptr<RecordingControl> c, bool loopback, int source) {
            return start_audio_capture(std::move(c), loopback, source);
        };
    // ("countdown", 3..1), ("recording", 0), ("tick", 0) every 30 frames, ("finalizing", 0).
    std::function<void(const std::string& phase, std::uint8_t countdown)> set_phase;
    std::function<void(std::chrono::milliseconds)> sleep;
};

EngineOutcome run_recording_engine(std::shared_ptr<RecordingControl> control, const EngineRequest& request,
                                   const EngineServices& services);

}  // namespace glimmora::recording
