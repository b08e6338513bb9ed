// The MP4 writer: H.264 video from libx264 and AAC sound from FFmpeg's own encoder, muxed by
// libavformat into a file descriptor of ours. libavformat never sees a path: a name handed to
// it would be opened as a URL (protocols, links followed), so the file is created here and the
// muxer writes and seeks through callbacks on that descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "recording/convert.h"
#include "recording/engine.h"
#include "util/files.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace glimmora::recording {
namespace {

constexpr int kFrameRate = 30;
constexpr int kGopSize = 60;
constexpr std::int64_t kFragmentMicroseconds = 1'000'000;
constexpr int kSampleRate = 48'000;
constexpr int kChannels = 2;
constexpr std::int64_t kAudioBitrate = 160'000;
constexpr int kIoBufferSize = 256 * 1024;

std::string av_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(err, buf, sizeof buf) < 0) return "Error number " + std::to_string(err);
    return buf;
}

std::string errno_text(int err) { return av_text(AVERROR(err)); }

// The encoders' per-frame chatter (x264's statistics at close) would fill the program's log on
// every recording; only real trouble is worth a line.
void quiet_library_log() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (av_log_get_level() > AV_LOG_WARNING) av_log_set_level(AV_LOG_WARNING);
    });
}

struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct IoFree {
    void operator()(AVIOContext* io) const {
        // The context may have swapped its buffer for a bigger one: free the one it holds.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct FormatFree {
    // Custom I/O: the context does not own `pb`, which is freed on its own.
    void operator()(AVFormatContext* f) const { avformat_free_context(f); }
};

using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoFree>;
using IoPtr = std::unique_ptr<AVIOContext, IoFree>;
using FormatPtr = std::unique_ptr<AVFormatContext, FormatFree>;

int write_to_fd(void* opaque, std::uint8_t* buf, int size) {
    const int fd = *static_cast<int*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, buf + done, static_cast<std::size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return AVERROR(errno);
        }
        done += static_cast<int>(n);
    }
    return size;
}

std::int64_t seek_fd(void* opaque, std::int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return AVERROR(errno);
        return st.st_size;
    }
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence);
    return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

// Removes whatever stands at the name in the session folder (a link is removed, never followed)
// and makes the file afresh, only ours to read.
std::variant<int, std::string> create_scratch_file(int dir, const std::string& path) {
    if (::unlinkat(dir, path.c_str(), 0) != 0 && errno != ENOENT) return errno_text(errno);
    const int fd = ::openat(dir, path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return errno_text(errno);
    return fd;
}

class FfmpegMp4Writer final : public Mp4Writer {
public:
    explicit FfmpegMp4Writer(const WriterConfig& config)
        : width_(config.width), height_(config.height), audio_(config.audio) {}

    ~FfmpegMp4Writer() override {
        // The muxer and its I/O go before the descriptor they write to.
        format_.reset();
        io_.reset();
    }

    std::optional<std::string> open(const WriterConfig& config) {
        // 4:2:0 pictures need even sides; refused before any file is made.
        if (width_ == 0 || height_ == 0 || width_ % 2 != 0 || height_ % 2 != 0) return av_text(AVERROR(EINVAL));
        auto created = create_scratch_file(config.dir, config.path);
        if (auto* text = std::get_if<std::string>(&created)) return *text;
        fd_ = std::make_unique<UniqueFd>(std::get<int>(created));
        fd_number_ = fd_->get();

        AVFormatContext* fmt = nullptr;
        if (int err = avformat_alloc_output_context2(&fmt, nullptr, "mp4", nullptr); err < 0) return av_text(err);
        format_.reset(fmt);

        auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
        if (!buffer) return av_text(AVERROR(ENOMEM));
        AVIOContext* io = avio_alloc_context(buffer, kIoBufferSize, 1, &fd_number_, nullptr, write_to_fd, seek_fd);
        if (!io) {
            av_free(buffer);
            return av_text(AVERROR(ENOMEM));
        }
        io_.reset(io);
        format_->pb = io;
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        // A fragment left in our I/O buffer dies with the process: every write reaches the file.
        format_->flush_packets = 1;

        if (auto err = open_video(config.preset)) return err;
        if (audio_) {
            if (auto err = open_audio()) return err;
        }
        // The file is written as fragments, so a program killed mid-recording leaves a playable
        // file of everything up to the last fragment instead of media data without an index. A
        // fragment ends at each key frame and after a second at most: the encoder holds back a
        // few frames of its own, and fragments of two seconds would lose more than that. The
        // header names no fragment's position, and each fragment's offsets count from itself.
        AVDictionary* options = nullptr;
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+delay_moov+default_base_moof", 0);
        av_dict_set_int(&options, "frag_duration", kFragmentMicroseconds, 0);
        const int header = avformat_write_header(format_.get(), &options);
        av_dict_free(&options);
        if (header < 0) return av_text(header);
        packet_.reset(av_packet_alloc());
        if (!packet_) return av_text(AVERROR(ENOMEM));
        return std::nullopt;
    }

    bool has_audio() const override { return audio_; }

    std::optional<std::string> write_video_frame(std::span<const std::uint8_t> bgra, std::uint64_t n) override {
        if (finished_) return av_text(AVERROR(EINVAL));
        const std::uint64_t expected = std::uint64_t{width_} * height_ * 4;
        if (bgra.size() != expected) return av_text(AVERROR(EINVAL));
        if (int err = av_frame_make_writable(picture_.get()); err < 0) return av_text(err);
        AVFrame* p = picture_.get();
        bgrx_to_i420_bt709(bgra.data(), static_cast<std::ptrdiff_t>(width_) * 4, static_cast<int>(width_),
                           static_cast<int>(height_), {p->data[0], p->linesize[0]}, {p->data[1], p->linesize[1]},
                           {p->data[2], p->linesize[2]});
        picture_->pts = static_cast<std::int64_t>(n);
        return encode(video_.get(), video_stream_, picture_.get());
    }

    std::optional<std::string> write_audio_block(std::span<const std::int16_t> values,
                                                 std::int64_t position) override {
        if (!audio_) return std::nullopt;
        if (finished_) return av_text(AVERROR(EINVAL));
        if (values.size() % kChannels != 0) return av_text(AVERROR(EINVAL));
        // The frames' times follow from the count of samples queued, so blocks must join up.
        if (!audio_next_) audio_next_ = audio_pts_ = position;
        if (position != *audio_next_) return av_text(AVERROR(EINVAL));
        const int frames = static_cast<int>(values.size() / kChannels);
        if (frames == 0) return std::nullopt;

        left_.resize(static_cast<std::size_t>(frames));
        right_.resize(static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i) {
            left_[static_cast<std::size_t>(i)] = static_cast<float>(values[2 * static_cast<std::size_t>(i)]) / 32768.0f;
            right_[static_cast<std::size_t>(i)] =
                static_cast<float>(values[2 * static_cast<std::size_t>(i) + 1]) / 32768.0f;
        }
        void* planes[kChannels] = {left_.data(), right_.data()};
        if (int wrote = av_audio_fifo_write(fifo_.get(), planes, frames); wrote < frames)
            return av_text(wrote < 0 ? wrote : AVERROR(ENOMEM));
        *audio_next_ += frames;

        while (av_audio_fifo_size(fifo_.get()) >= sound_->frame_size) {
            if (auto err = send_queued_sound(sound_->frame_size)) return err;
        }
        return std::nullopt;
    }

    std::optional<std::string> finalize() override {
        if (finished_) return av_text(AVERROR(EINVAL));
        finished_ = true;
        if (auto err = encode(video_.get(), video_stream_, nullptr)) return err;
        video_ended_ = true;
        if (auto err = release_sound()) return err;
        if (audio_) {
            if (int rest = av_audio_fifo_size(fifo_.get()); rest > 0) {
                if (auto err = send_queued_sound(rest)) return err;
            }
            if (auto err = encode(sound_.get(), audio_stream_, nullptr)) return err;
        }
        if (int err = av_write_trailer(format_.get()); err < 0) return av_text(err);
        format_.reset();
        io_.reset();
        // The file is the user's recording from here on: on the disk before it is called done.
        if (::fsync(fd_number_) != 0) return errno_text(errno);
        if (::close(fd_->release()) != 0) return errno_text(errno);
        return std::nullopt;
    }

private:
    std::optional<std::string> open_video(const std::string& preset) {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) return av_text(AVERROR_ENCODER_NOT_FOUND);
        video_stream_ = avformat_new_stream(format_.get(), nullptr);
        if (!video_stream_) return av_text(AVERROR(ENOMEM));
        video_.reset(avcodec_alloc_context3(codec));
        if (!video_) return av_text(AVERROR(ENOMEM));

        AVCodecContext* c = video_.get();
        c->width = static_cast<int>(width_);
        c->height = static_cast<int>(height_);
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = AVRational{1, kFrameRate};
        c->framerate = AVRational{kFrameRate, 1};
        c->sample_aspect_ratio = AVRational{1, 1};
        c->gop_size = kGopSize;
        c->bit_rate = video_bitrate(width_, height_);
        // Screen pixels are full-range RGB; bgrx_to_i420_bt709 makes BT.709 studio range, as tagged.
        c->color_range = AVCOL_RANGE_MPEG;
        c->colorspace = AVCOL_SPC_BT709;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        c->thread_count = 0;  // as many as the machine has
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (int err = av_opt_set(c->priv_data, "preset", preset.c_str(), 0); err < 0) return av_text(err);
        if (int err = avcodec_open2(c, codec, nullptr); err < 0) return av_text(err);
        if (int err = avcodec_parameters_from_context(video_stream_->codecpar, c); err < 0) return av_text(err);
        video_stream_->time_base = c->time_base;
        video_stream_->avg_frame_rate = c->framerate;
        video_stream_->sample_aspect_ratio = c->sample_aspect_ratio;

        picture_.reset(av_frame_alloc());
        if (!picture_) return av_text(AVERROR(ENOMEM));
        picture_->format = c->pix_fmt;
        picture_->width = c->width;
        picture_->height = c->height;
        picture_->color_range = c->color_range;
        picture_->colorspace = c->colorspace;
        picture_->color_primaries = c->color_primaries;
        picture_->color_trc = c->color_trc;
        if (int err = av_frame_get_buffer(picture_.get(), 0); err < 0) return av_text(err);
        return std::nullopt;
    }

    std::optional<std::string> open_audio() {
        const AVCodec* codec = avcodec_find_encoder_by_name("aac");
        if (!codec) return av_text(AVERROR_ENCODER_NOT_FOUND);
        audio_stream_ = avformat_new_stream(format_.get(), nullptr);
        if (!audio_stream_) return av_text(AVERROR(ENOMEM));
        sound_.reset(avcodec_alloc_context3(codec));
        if (!sound_) return av_text(AVERROR(ENOMEM));

        AVCodecContext* c = sound_.get();
        c->sample_fmt = AV_SAMPLE_FMT_FLTP;
        c->sample_rate = kSampleRate;
        av_channel_layout_default(&c->ch_layout, kChannels);
        c->bit_rate = kAudioBitrate;
        c->time_base = AVRational{1, kSampleRate};
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (int err = avcodec_open2(c, codec, nullptr); err < 0) return av_text(err);
        if (int err = avcodec_parameters_from_context(audio_stream_->codecpar, c); err < 0) return av_text(err);
        audio_stream_->time_base = c->time_base;

        fifo_.reset(av_audio_fifo_alloc(c->sample_fmt, kChannels, c->frame_size));
        if (!fifo_) return av_text(AVERROR(ENOMEM));
        sound_frame_.reset(av_frame_alloc());
        if (!sound_frame_) return av_text(AVERROR(ENOMEM));
        return std::nullopt;
    }

    // Sends the oldest `count` queued samples as one frame.
    std::optional<std::string> send_queued_sound(int count) {
        AVFrame* f = sound_frame_.get();
        av_frame_unref(f);
        f->format = sound_->sample_fmt;
        f->sample_rate = kSampleRate;
        f->nb_samples = count;
        if (int err = av_channel_layout_copy(&f->ch_layout, &sound_->ch_layout); err < 0) return av_text(err);
        if (int err = av_frame_get_buffer(f, 0); err < 0) return av_text(err);
        if (int got = av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(f->data), count); got < count)
            return av_text(got < 0 ? got : AVERROR_BUG);
        f->pts = audio_pts_;
        audio_pts_ += count;
        return encode(sound_.get(), audio_stream_, f);
    }

    // Sends a frame (none: drains the encoder) and writes every packet it gives back.
    std::optional<std::string> encode(AVCodecContext* codec, AVStream* stream, const AVFrame* frame) {
        if (int err = avcodec_send_frame(codec, frame); err < 0) return av_text(err);
        for (;;) {
            const int got = avcodec_receive_packet(codec, packet_.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return std::nullopt;
            if (got < 0) return av_text(got);
            // Without a duration the last picture would not count towards the video's length.
            if (codec == video_.get()) packet_->duration = 1;
            av_packet_rescale_ts(packet_.get(), codec->time_base, stream->time_base);
            packet_->stream_index = stream->index;
            if (auto err = mux(packet_.get(), codec == video_.get())) return err;
        }
    }

    // Packets are handed to the muxer in an order of our own rather than through its
    // interleaving, which holds each picture until the sound of its time has come: sound may come
    // up to kAudioLateLimit after its picture, and seconds of pictures held for it would be only
    // in memory, lost with the process. So a picture goes at once, and sound waits for the
    // picture of its time instead, which the encoder holds back only a few frames: a file cut
    // short never has sound past its last picture. A fragment keeps each stream's samples in a run
    // of its own, so sound that comes late lands in a later fragment and plays in its place.
    std::optional<std::string> mux(AVPacket* p, bool video) {
        if (video) {
            video_end_ = p->dts + p->duration;
            if (auto err = write_packet(p)) return err;
            return release_sound();
        }
        PacketPtr held(av_packet_alloc());
        if (!held) return av_text(AVERROR(ENOMEM));
        av_packet_move_ref(held.get(), p);
        held_sound_.push_back(std::move(held));
        return release_sound();
    }

    // Writes the held sound that starts within the pictures written, and all of it once the
    // pictures have ended.
    std::optional<std::string> release_sound() {
        while (!held_sound_.empty()) {
            const AVPacket* first = held_sound_.front().get();
            if (!video_ended_ && (!video_end_ || av_compare_ts(first->dts, audio_stream_->time_base, *video_end_,
                                                               video_stream_->time_base) >= 0))
                break;
            PacketPtr p = std::move(held_sound_.front());
            held_sound_.pop_front();
            if (auto err = write_packet(p.get())) return err;
        }
        return std::nullopt;
    }

    std::optional<std::string> write_packet(AVPacket* p) {
        const int err = av_write_frame(format_.get(), p);
        av_packet_unref(p);
        if (err < 0) return av_text(err);
        return std::nullopt;
    }

    std::uint32_t width_, height_;
    bool audio_;
    bool finished_ = false;

    std::unique_ptr<UniqueFd> fd_;
    int fd_number_ = -1;  // what the I/O callbacks write to; lives as long as the writer
    FormatPtr format_;
    IoPtr io_;
    PacketPtr packet_;

    AVStream* video_stream_ = nullptr;
    CodecPtr video_;
    FramePtr picture_;

    AVStream* audio_stream_ = nullptr;
    CodecPtr sound_;
    FifoPtr fifo_;
    FramePtr sound_frame_;
    std::int64_t audio_pts_ = 0;
    std::optional<std::int64_t> audio_next_;
    std::vector<float> left_, right_;

    // Where the pictures written so far end, in the video stream's time base.
    std::optional<std::int64_t> video_end_;
    bool video_ended_ = false;  // the encoder has given its last picture
    std::deque<PacketPtr> held_sound_;
};

}  // namespace

WriterOpen open_mp4_writer(const WriterConfig& config) {
    quiet_library_log();
    auto writer = std::make_unique<FfmpegMp4Writer>(config);
    if (auto err = writer->open(config)) return *err;
    return std::unique_ptr<Mp4Writer>(std::move(writer));
}

}  // namespace glimmora::recording
