// Sound capture: one thread per chosen source reads a PulseAudio record stream in short polling
// passes, stamps each packet with recording time and queues it for the engine's mixer.
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "recording/audio_capture.h"
#include "util/thread.h"

namespace glimmora::recording {

const char* const kSystemSoundFailure = "无法采集系统声音，请检查音频输出设备，或关闭系统声音后重试";
const char* const kMicrophoneFailure = "未能打开麦克风，请检查设备及系统麦克风权限，或关闭麦克风后重试";
const char* const kAudioStartTimeout = "音频设备初始化超时";
const char* const kAudioPacketLimitText = "音频编码处理过慢，录制已停止以保留现有内容 (0x80004005)";
const char* const kAudioBacklogText = "音频处理积压，录制已停止";

namespace {

constexpr std::chrono::milliseconds kPassSleep{5};
constexpr std::uint32_t kFragmentMicros = 20'000;
// Dispatches per pass: enough to drain what a 5 ms sleep lets pile up, bounded so a chatty
// server cannot hold the pass.
constexpr int kIterationsPerPass = 64;
constexpr std::chrono::milliseconds kTimingWait{500};

Ticks frames_to_ticks(std::int64_t frames) { return frames * kTicksPerSecond / kAudioRate; }

// The first of a packet's frames captured at or after `at`; `frames` when none is.
std::int64_t first_frame_from(Ticks start, std::int64_t frames, Ticks at) {
    if (at <= start) return 0;
    std::int64_t i = std::min(frames, (at - start) * kAudioRate / kTicksPerSecond);
    while (i < frames && start + frames_to_ticks(i) < at) ++i;
    return i;
}

// The stretches of a packet's frames that lie in recorded time, each as a chunk placed where its
// first frame was captured. A source that hands out large packets (one of 2 s blocks delivers
// them about 170 ms long) has packets straddling the start, a pause or a resume: kept or left out
// whole, such a packet would put sound of a pause into the track or leave a hole after a resume.
std::vector<AudioChunk> recorded_parts(const RecordingClock& clock, AudioChunk chunk) {
    std::vector<AudioChunk> parts;
    if (!clock.started) return parts;
    const auto frames = static_cast<std::int64_t>(chunk.samples.size() / 2);
    // Recorded time runs from the start to the first pause, and from each pause's end on.
    std::vector<std::pair<Ticks, std::optional<Ticks>>> spans;
    Ticks from = clock.start;
    for (const PauseSpan& p : clock.pauses) {
        if (p.start > from) spans.emplace_back(from, p.start);
        if (!p.end) {
            from = -1;
            break;
        }
        from = std::max(from, *p.end);
    }
    if (from >= 0) spans.emplace_back(from, std::nullopt);
    for (const auto& [begin, end] : spans) {
        const std::int64_t a = first_frame_from(chunk.start, frames, begin);
        const std::int64_t b = end ? first_frame_from(chunk.start, frames, *end) : frames;
        if (a >= b) continue;
        const std::optional<Ticks> position = clock_position(clock, chunk.start + frames_to_ticks(a));
        if (!position) continue;
        if (a == 0 && b == frames) {
            chunk.start = *position;
            parts.push_back(std::move(chunk));
            break;
        }
        parts.push_back({std::vector<float>(chunk.samples.begin() + 2 * a, chunk.samples.begin() + 2 * b), *position});
    }
    return parts;
}

}  // namespace

std::string audio_error_text(int code) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    const char* message = pa_strerror(code);
    if (message == nullptr || *message == '\0') return hex;
    return std::string(message) + " (" + hex + ")";
}

std::optional<std::string> run_audio_pass(RecordingControl& control, int source, AudioDevice& device,
                                          AudioStamping& stamping) {
    auto begun = device.begin_pass();
    if (auto* failure = std::get_if<std::string>(&begun)) return *failure;
    const std::optional<Ticks> waiting = std::get<std::optional<Ticks>>(begun);
    const Ticks pass_start = control.now();
    // Until the first packet is placed its age must be known; leave the data waiting meanwhile.
    if (!stamping.placed && !waiting) return std::nullopt;

    std::vector<AudioChunk> gathered;
    std::int64_t gathered_frames = 0;
    for (;;) {
        auto next = device.next_packet();
        if (auto* failure = std::get_if<std::string>(&next)) return *failure;
        auto& samples = std::get<std::vector<float>>(next);
        if (samples.empty()) break;
        if (!stamping.placed) {
            // The oldest waiting frame was captured that long before the pass began.
            stamping.placed = true;
            stamping.first = pass_start - *waiting;
            stamping.frames = 0;
        }
        const Ticks device_time = stamping.first + frames_to_ticks(stamping.frames);
        const auto frames = static_cast<std::int64_t>(samples.size() / 2);
        stamping.frames += frames;
        gathered_frames += frames;
        gathered.push_back({std::move(samples), device_time});
        if (gathered_frames > audio_frame_at(kAudioPassLimit)) return std::string(kAudioPacketLimitText);
    }
    if (gathered.empty()) return std::nullopt;
    const Ticks device_end = stamping.first + frames_to_ticks(stamping.frames);

    std::lock_guard clock_lock(control.clock_mu);
    std::optional<Ticks> stop_at;
    {
        std::lock_guard stop_lock(control.stop_mu);
        stop_at = control.stop_instant;
    }
    const Ticks elapsed = clock_elapsed(control.clock, stop_at.value_or(control.now()));
    std::lock_guard audio_lock(control.audio_mu);
    auto& queue = control.audio_buffers[static_cast<std::size_t>(source)];
    for (AudioChunk& chunk : gathered) {
        // Before the start and inside pauses there is no recorded time: such sound is left out,
        // so a pause leaves no gap in the track.
        for (AudioChunk& part : recorded_parts(control.clock, std::move(chunk))) {
            // Its place, or part of it, is written already: the mixer stopped waiting for it.
            if (audio_frame_at(part.start) < control.audio_mixed) control.audio_late = true;
            queue.push_back(std::move(part));
        }
    }
    if (control.clock.started)
        control.audio_reached[static_cast<std::size_t>(source)] =
            audio_frame_at(clock_elapsed(control.clock, device_end));
    const std::int64_t due = audio_frame_at(elapsed - kAudioLateLimit);
    if (audio_backlog(queue, control.audio_mixed, due) > audio_frame_at(kAudioBacklogLimit))
        return std::string(kAudioBacklogText);
    return std::nullopt;
}

std::int64_t audio_backlog(const std::deque<AudioChunk>& queue, std::int64_t mixed, std::int64_t due) {
    std::int64_t frames = 0;
    for (const AudioChunk& chunk : queue) {
        const std::int64_t start = audio_frame_at(chunk.start);
        if (start >= due) break;
        const std::int64_t end = start + static_cast<std::int64_t>(chunk.samples.size() / 2);
        frames += std::max<std::int64_t>(0, std::min(end, due) - std::max(start, mixed));
    }
    return frames;
}

bool audio_source_done(RecordingControl& control, const AudioStamping& stamping) {
    if (!control.stop_requested.load()) return false;
    if (control.cancel_requested.load()) return true;
    std::lock_guard clock_lock(control.clock_mu);
    std::optional<Ticks> stop_at;
    {
        std::lock_guard stop_lock(control.stop_mu);
        stop_at = control.stop_instant;
    }
    // Nothing was recorded, or nothing will be mixed any more.
    if (!control.clock.started || !stop_at) return true;
    if (stamping.placed &&
        clock_elapsed(control.clock, stamping.first + frames_to_ticks(stamping.frames)) >=
            clock_elapsed(control.clock, *stop_at))
        return true;
    return control.now() - *stop_at >= kAudioLateLimit;
}

// ---------------------------------------------------------------- PulseAudio

namespace {

class PulseDevice final : public AudioDevice {
public:
    PulseDevice() = default;
    PulseDevice(const PulseDevice&) = delete;
    PulseDevice& operator=(const PulseDevice&) = delete;
    ~PulseDevice() override {
        if (stream_) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_mainloop_free(loop_);
    }

    // Every failure text of opening but the main loop's carries the source's wording.
    std::optional<std::string> open(bool loopback, const std::function<bool()>& give_up, bool& gave_up) {
        const std::string prefix = std::string(loopback ? kSystemSoundFailure : kMicrophoneFailure) + "：";
        loop_ = pa_mainloop_new();
        if (!loop_) return audio_error_text(PA_ERR_INTERNAL);
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "Glimmora");
        if (!context_) return prefix + audio_error_text(PA_ERR_INTERNAL);
        // A recorder never starts a sound server of its own.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return prefix + audio_error_text(context_code());
        for (;;) {
            if (auto failure = iterate()) return prefix + *failure;
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) return prefix + audio_error_text(context_code());
            if (give_up()) {
                gave_up = true;
                return std::nullopt;
            }
            std::this_thread::sleep_for(kPassSleep);
        }

        // The server converts whatever the device delivers to float stereo at 48 kHz.
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(kAudioRate), 2};
        stream_ = pa_stream_new(context_, "Recording", &spec, nullptr);
        if (!stream_) return prefix + audio_error_text(context_code());
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);  // every field the server's choice...
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentMicros, &spec));  // ...but this
        // NULL, never "", names the default input.
        const char* device = loopback ? "@DEFAULT_MONITOR@" : nullptr;
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                          PA_STREAM_INTERPOLATE_TIMING);
        if (pa_stream_connect_record(stream_, device, &attr, flags) < 0)
            return prefix + audio_error_text(context_code());
        // Running once the first timing information is in: the first packet's age needs it.
        for (;;) {
            if (auto failure = iterate()) return prefix + *failure;
            if (auto failure = broken()) return prefix + *failure;
            if (pa_stream_get_state(stream_) == PA_STREAM_READY && pa_stream_get_timing_info(stream_) != nullptr)
                return std::nullopt;
            if (give_up()) {
                gave_up = true;
                return std::nullopt;
            }
            std::this_thread::sleep_for(kPassSleep);
        }
    }

    std::variant<std::optional<Ticks>, std::string> begin_pass() override {
        if (auto failure = iterate()) return *failure;
        if (auto failure = broken()) return *failure;
        // The age of the oldest waiting frame: what waits here, plus its way from the device.
        // The server's interpolated stream latency is not used for this: while its estimator
        // settles it was measured to place the first packet 0.3 to 0.7 s early, and the first
        // placement fixes every later one.
        size_t readable = pa_stream_readable_size(stream_);
        if (readable == static_cast<size_t>(-1)) return audio_error_text(context_code());
        // The automatic timing updates come up to 1.5 s apart, and a source that hands out blocks
        // has a latency that grows from nothing to the block's length between two of them: a
        // stale reading beside the data waiting now placed the first packet over a second early.
        // The first data is aged by a reading asked for once it is here.
        if (readable > 0 && !aged_data_) {
            if (auto failure = refresh_timing()) return *failure;
            readable = pa_stream_readable_size(stream_);
            if (readable == static_cast<size_t>(-1)) return audio_error_text(context_code());
            aged_data_ = true;
        }
        const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
        if (timing == nullptr) return std::optional<Ticks>{};  // briefly unknown after a reset
        const pa_usec_t usec = pa_bytes_to_usec(readable, pa_stream_get_sample_spec(stream_)) +
                               timing->source_usec + timing->transport_usec;
        return std::optional<Ticks>{static_cast<Ticks>(usec) * (kTicksPerSecond / 1'000'000)};
    }

    std::variant<std::vector<float>, std::string> next_packet() override {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0) return audio_error_text(context_code());
        if (bytes == 0) return std::vector<float>{};
        // Record data comes in whole frames; a hole (no data) is silence of its length.
        std::vector<float> samples(bytes / sizeof(float), 0.0f);
        if (data) std::memcpy(samples.data(), data, samples.size() * sizeof(float));
        if (pa_stream_drop(stream_) < 0) return audio_error_text(context_code());
        return samples;
    }

private:
    int context_code() const {
        const int code = context_ ? pa_context_errno(context_) : PA_ERR_INTERNAL;
        return code != PA_OK ? code : PA_ERR_CONNECTIONTERMINATED;
    }

    // Dispatches what is ready without waiting.
    std::optional<std::string> iterate() {
        for (int i = 0; i < kIterationsPerPass; ++i) {
            const int r = pa_mainloop_iterate(loop_, 0, nullptr);
            if (r < 0) return audio_error_text(context_code());
            if (r == 0) break;
        }
        return std::nullopt;
    }

    // Asks the server for its timing now and dispatches until the answer is in, or for at most
    // kTimingWait, after which the last reading stands.
    std::optional<std::string> refresh_timing() {
        bool answered = false;
        pa_operation* op = pa_stream_update_timing_info(
            stream_, [](pa_stream*, int, void* done) { *static_cast<bool*>(done) = true; }, &answered);
        if (op == nullptr) return audio_error_text(context_code());
        const auto end = std::chrono::steady_clock::now() + kTimingWait;
        std::optional<std::string> failure;
        while (!answered && std::chrono::steady_clock::now() < end) {
            const int r = pa_mainloop_iterate(loop_, 0, nullptr);
            if (r < 0) {
                failure = audio_error_text(context_code());
                break;
            }
            if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The callback points at this frame: it must never run once the wait is over.
        if (!answered) pa_operation_cancel(op);
        pa_operation_unref(op);
        return failure;
    }

    std::optional<std::string> broken() const {
        if (pa_context_get_state(context_) != PA_CONTEXT_READY) return audio_error_text(context_code());
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (!PA_STREAM_IS_GOOD(state)) return audio_error_text(context_code());
        return std::nullopt;
    }

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool aged_data_ = false;  // a fresh timing reading has aged the first data
};

}  // namespace

AudioOpenResult open_pulse_audio_device(bool loopback, const std::function<bool()>& give_up) {
    auto device = std::make_unique<PulseDevice>();
    bool gave_up = false;
    if (auto failure = device->open(loopback, give_up, gave_up)) return *failure;
    if (gave_up) return std::unique_ptr<AudioDevice>{};
    return std::unique_ptr<AudioDevice>(std::move(device));
}

// ---------------------------------------------------------------- the source's thread

namespace {

// The one report a source's thread gives its starter: none for running, else the failure.
struct StartReport {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::optional<std::string>> report;
    bool abandoned = false;  // the starter stopped waiting

    void send(std::optional<std::string> r) {
        {
            std::lock_guard g(mu);
            if (report || abandoned) return;
            report = std::move(r);
        }
        cv.notify_all();
    }
    bool is_abandoned() {
        std::lock_guard g(mu);
        return abandoned;
    }
};

void audio_capture_main(const std::shared_ptr<StartReport>& channel, const std::shared_ptr<RecordingControl>& control,
                        int source, bool loopback, const AudioOpener& open) {
    const auto fail = [&](std::string text) {
        channel->send(text);
        control->set_fatal_error(std::move(text));
    };
    try {
        // While the starter still waits, the source keeps opening, so it gets an answer; once it
        // went and the recording is over, nobody needs the source.
        const std::function<bool()> give_up = [&] {
            return control->stop_requested.load() && channel->is_abandoned();
        };
        AudioOpenResult opened = open(loopback, give_up);
        if (auto* failure = std::get_if<std::string>(&opened)) return fail(std::move(*failure));
        std::unique_ptr<AudioDevice> device = std::move(std::get<std::unique_ptr<AudioDevice>>(opened));
        if (!device) return;
        channel->send(std::nullopt);

        AudioStamping stamping;
        while (!audio_source_done(*control, stamping)) {
            if (auto failure = run_audio_pass(*control, source, *device, stamping)) return fail(std::move(*failure));
            std::this_thread::sleep_for(kPassSleep);
        }
    } catch (const std::exception&) {
        fail(audio_error_text(PA_ERR_INTERNAL));
    }
}

class SourceThread final : public AudioThread {
public:
    explicit SourceThread(std::thread thread) : thread_(std::move(thread)) {}
    // Left unjoined, the thread still ends at its next stop check; it holds what it uses.
    ~SourceThread() override {
        if (thread_.joinable()) thread_.detach();
    }
    void join() override {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

}  // namespace

AudioStart start_audio_capture_with(std::shared_ptr<RecordingControl> control, bool loopback, int source,
                                    std::chrono::milliseconds wait, AudioOpener open) {
    auto channel = std::make_shared<StartReport>();
    auto started = start_named_thread(
        "rec-audio-" + std::to_string(source),
        [channel, control, source, loopback, open = std::move(open)] {
            audio_capture_main(channel, control, source, loopback, open);
        },
        // What audio_capture_main lets by: the source has stopped all the same.
        [channel, control](std::string_view) {
            std::string text = audio_error_text(PA_ERR_INTERNAL);
            channel->send(text);
            control->set_fatal_error(std::move(text));
        });
    if (!started) return started.error().detail;
    std::thread thread = std::move(started).value();

    std::unique_lock lock(channel->mu);
    if (!channel->cv.wait_for(lock, wait, [&] { return channel->report.has_value(); })) {
        channel->abandoned = true;
        lock.unlock();
        thread.detach();
        return std::string(kAudioStartTimeout);
    }
    std::optional<std::string> failure = std::move(*channel->report);
    lock.unlock();
    if (failure) {
        thread.join();
        return std::move(*failure);
    }
    return std::unique_ptr<AudioThread>(std::make_unique<SourceThread>(std::move(thread)));
}

AudioStart start_audio_capture(std::shared_ptr<RecordingControl> control, bool loopback, int source,
                               std::chrono::milliseconds wait) {
    return start_audio_capture_with(std::move(control), loopback, source, wait, open_pulse_audio_device);
}

}  // namespace glimmora::recording
