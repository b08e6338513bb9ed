#include "recording/engine.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <thread>

namespace glimmora::recording {

namespace {

using std::chrono::milliseconds;

constexpr std::uint64_t kFrameRate = 30;
// Frame n is written only once the clock is this far past its start, so that a frame grabbed
// late for its slot still lands in it.
constexpr Ticks kTrailing = 1'200'000;
constexpr Ticks kMaxLag = 200'000'000;
constexpr milliseconds kIdleSleep{4};
constexpr milliseconds kPoll{10};
constexpr Ticks kFirstFrameWait = 5 * kTicksPerSecond;
constexpr Ticks kCountdownStep = kTicksPerSecond;
// Kept beside the saved file: the recording went on without the sound that came too late.
const char* const kLateSoundText = "部分声音到达过晚，未能录入";

Ticks frame_start(std::uint64_t n) { return static_cast<Ticks>(n * kTicksPerSecond / kFrameRate); }

// One run's engine-side state; the end sequence runs on every path once the writer is open.
class Engine {
public:
    Engine(std::shared_ptr<RecordingControl> control, const EngineRequest& request, const EngineServices& services,
           std::unique_ptr<Mp4Writer> writer)
        : control_(std::move(control)), request_(request), services_(services), writer_(std::move(writer)) {}

    EngineOutcome run() {
        std::optional<std::string> warning;
        try {
            warning = set_up_and_record();
        } catch (const std::exception& e) {
            // Whatever was recorded is still finalized below.
            warning = e.what();
        }
        return finish(std::move(warning));
    }

private:
    void sleep(milliseconds d) {
        if (services_.sleep)
            services_.sleep(d);
        else
            std::this_thread::sleep_for(d);
    }

    void set_phase(const char* phase, std::uint8_t countdown) {
        if (services_.set_phase) services_.set_phase(phase, countdown);
    }

    Res<std::vector<platform::RawMonitor>> monitors() {
        return services_.monitors ? services_.monitors() : platform::current().monitors();
    }

    bool stop_requested() const { return control_->stop_requested.load(); }
    bool cancel_requested() const { return control_->cancel_requested.load(); }

    std::optional<std::string> set_up_and_record() {
        auto located = locate_region_monitor(request_.region, monitors());
        if (auto* text = std::get_if<std::string>(&located)) return *text;

        CaptureConfig capture_config{request_.region, std::get<RegionMonitor>(located), request_.capture_cursor};
        auto capture = services_.start_capture(control_, capture_config);
        if (auto* text = std::get_if<std::string>(&capture)) return *text;
        capture_ = std::move(std::get<std::unique_ptr<CaptureRun>>(capture));

        if (services_.show_outline) outline_ = services_.show_outline(request_.region);

        const struct {
            bool chosen;
            bool loopback;
            int source;
        } sources[] = {{request_.system_audio, true, 0}, {request_.microphone, false, 1}};
        for (const auto& s : sources) {
            if (!s.chosen) continue;
            auto started = services_.start_audio(control_, s.loopback, s.source);
            if (auto* text = std::get_if<std::string>(&started)) return *text;
            audio_.push_back(std::move(std::get<std::unique_ptr<AudioThread>>(started)));
        }

        const Ticks first_frame_deadline = control_->now() + kFirstFrameWait;
        for (;;) {
            {
                std::lock_guard g(control_->frame_mu);
                if (!control_->frame_queue.empty()) break;
            }
            if (stop_requested()) return std::nullopt;
            if (control_->now() >= first_frame_deadline) return std::string("未收到录屏画面，请重新选择区域后再试");
            sleep(kPoll);
        }

        for (std::uint8_t c = 3; c >= 1; --c) {
            set_phase("countdown", c);
            const Ticks step_end = control_->now() + kCountdownStep;
            for (;;) {
                if (stop_requested()) return std::nullopt;
                if (auto fatal = control_->take_fatal_error()) return fatal;
                if (control_->now() >= step_end) break;
                sleep(kPoll);
            }
        }

        {
            std::lock_guard g(control_->clock_mu);
            control_->clock.started = true;
            control_->clock.start = control_->now();
            control_->clock.pauses.clear();
        }
        set_phase("recording", 0);
        if (cancel_requested()) return std::nullopt;
        return timeline();
    }

    // Picks the frame for slot t from the queue; called under the clock's lock.
    void choose_frame(Ticks t) {
        std::lock_guard q(control_->frame_mu);
        auto& queue = control_->frame_queue;
        while (!queue.empty()) {
            CapturedFrame& f = queue.front();
            const std::optional<Ticks> p = clock_position(control_->clock, f.timestamp);
            if (!p) {
                // Frames from before the start open the video only until a recorded one exists;
                // among those, the newest is nearest to the first slot.
                const bool pre_start = f.timestamp < control_->clock.start;
                if (!latest_ || (latest_pre_start_ && pre_start)) {
                    latest_ = std::move(f);
                    latest_pre_start_ = pre_start;
                }
                queue.pop_front();
                continue;
            }
            if (*p > t) break;
            latest_ = std::move(f);
            latest_pre_start_ = false;
            queue.pop_front();
        }
        // Only when the queue held nothing at or before this slot from the start: a slightly
        // later picture beats a hole at the head of the video.
        if (!latest_ && !queue.empty()) {
            latest_ = std::move(queue.front());
            latest_pre_start_ = false;
            queue.pop_front();
        }
    }

    std::optional<std::string> timeline() {
        for (;;) {
            if (auto fatal = control_->take_fatal_error()) return fatal;
            if (capture_->finished() && !stop_requested()) return std::string("画面采集意外停止，已保留录制内容");

            const bool stopping = stop_requested();
            const Ticks t = frame_start(frames_);
            bool write = false;
            {
                std::lock_guard c(control_->clock_mu);
                std::optional<Ticks> stop_at;
                {
                    std::lock_guard s(control_->stop_mu);
                    stop_at = control_->stop_instant;
                }
                const Ticks elapsed = clock_elapsed(control_->clock, stop_at ? *stop_at : control_->now());
                if (elapsed - t > kMaxLag)
                    return std::string("编码速度不足，已停止并保留录制内容，请缩小录制区域后重试");
                if (stopping && elapsed <= t) return std::nullopt;
                if (stopping || t < elapsed - kTrailing) {
                    choose_frame(t);
                    write = latest_.has_value();
                }
            }

            if (!write) {
                sleep(kIdleSleep);
            } else {
                if (auto e = writer_->write_video_frame(latest_->pixels, frames_)) return "视频写入失败：" + *e;
                ++frames_;
                if (auto e = write_sound(false)) return e;
                if (frames_ % kFrameRate == 0) {
                    set_phase("tick", 0);
                    // Windows raised later (the bar, a menu) would otherwise cover the frame.
                    if (outline_) outline_->raise();
                }
            }
            if (cancel_requested()) return std::nullopt;
        }
    }

    // Writes the sound of the frames written so far, window by window, as far as it is due: a
    // window waits until every chosen source has handed over its sound, for at most
    // kAudioLateLimit. `all` writes the rest once the sources have ended.
    std::optional<std::string> write_sound(bool all) {
        if (!writer_->has_audio() || sound_broken_) return std::nullopt;
        Ticks elapsed = 0;
        if (!all) elapsed = control_->elapsed();
        const std::array<bool, 2> chosen{request_.system_audio, request_.microphone};
        while (sound_windows_ < frames_) {
            const std::int64_t position = static_cast<std::int64_t>(sound_windows_) * kAudioWindowFrames;
            std::vector<std::int16_t> samples;
            {
                std::lock_guard a(control_->audio_mu);
                if (!all && !audio_due(control_->audio_reached, chosen, position + kAudioWindowFrames, elapsed))
                    break;
                samples = mix_audio_window(control_->audio_buffers, position);
                control_->audio_mixed = position + kAudioWindowFrames;
            }
            if (auto e = writer_->write_audio_block(samples, position)) {
                sound_broken_ = true;
                return "音频写入失败：" + *e;
            }
            ++sound_windows_;
        }
        return std::nullopt;
    }

    EngineOutcome finish(std::optional<std::string> warning) {
        control_->request_stop();
        // The sources end once their sound reaches the stop instant; then the rest is written.
        for (auto& a : audio_) a->join();
        audio_.clear();
        if (writer_) {
            if (auto e = write_sound(true); e && !warning) warning = std::move(e);
            std::lock_guard a(control_->audio_mu);
            if (control_->audio_late && !warning) warning = kLateSoundText;
        }
        if (capture_) capture_->stop();
        capture_.reset();
        outline_.reset();
        set_phase("finalizing", 0);

        EngineOutcome outcome;
        const std::optional<std::string> finalize_error = writer_->finalize();
        outcome.finalized = !finalize_error;
        if (finalize_error && !warning) warning = "MP4 封装未完成：" + *finalize_error;
        writer_.reset();
        outcome.warning = std::move(warning);
        outcome.frames = frames_;
        return outcome;
    }

    std::shared_ptr<RecordingControl> control_;
    const EngineRequest& request_;
    const EngineServices& services_;
    std::unique_ptr<Mp4Writer> writer_;
    std::unique_ptr<CaptureRun> capture_;
    std::unique_ptr<RegionOutline> outline_;
    std::vector<std::unique_ptr<AudioThread>> audio_;
    std::optional<CapturedFrame> latest_;
    bool latest_pre_start_ = false;
    std::uint64_t frames_ = 0;
    std::uint64_t sound_windows_ = 0;  // sound written for frames [0, sound_windows_)
    bool sound_broken_ = false;
};

}  // namespace

std::uint32_t video_bitrate(std::uint32_t width, std::uint32_t height) {
    const std::uint64_t bits = std::uint64_t{width} * height * 4;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(bits, 1'500'000, 24'000'000));
}

EngineOutcome run_recording_engine(std::shared_ptr<RecordingControl> control, const EngineRequest& request,
                                   const EngineServices& services) {
    WriterConfig config;
    config.dir = request.scratch_dir;
    config.path = request.scratch_dir == AT_FDCWD ? request.scratch_path
                                                  : std::filesystem::path(request.scratch_path).filename().string();
    config.width = request.region.width;
    config.height = request.region.height;
    config.audio = request.system_audio || request.microphone;
    WriterOpen opened = services.open_writer(config);
    if (auto* text = std::get_if<std::string>(&opened)) {
        EngineOutcome outcome;
        outcome.failure = "无法创建 MP4 编码器：" + *text;
        return outcome;
    }
    Engine engine(std::move(control), request, services, std::move(std::get<std::unique_ptr<Mp4Writer>>(opened)));
    return engine.run();
}

}  // namespace glimmora::recording
