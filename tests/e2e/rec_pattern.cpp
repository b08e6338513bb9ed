// Test fixture for the recording's end-to-end check of picture and sound timing.
//
//   rec_pattern [--at X Y]
//     shows a 400 × 300 override-redirect window at (X, Y) (default 300, 200) redrawn at 30 Hz on
//     an absolute CLOCK_MONOTONIC schedule. Frame n carries its number in blocks, a fixed
//     checkerboard strip (so that a shifted or scaled picture shows), and a flash field that is
//     white on every 30th frame and black otherwise. At each flash's instant a 60 ms 2 kHz tone
//     starts in the PulseAudio sink "spk": samples are placed by the playback latency, so the tone
//     is heard when the flash is shown. Standard output, flushed line by line: "ready <window id>"
//     once mapped and drawn, then "flash <n> <monotonic ns>" after each flash frame is drawn.
//   rec_pattern check FRAMES.gray PTS.txt AUDIO.s16le AUDIO_START PAUSE_MIN PAUSE_MAX
//     judges a recording of that window: FRAMES holds its decoded frames as 8-bit grey 400 × 300,
//     PTS their presentation times in seconds one a line, AUDIO its sound as mono 16-bit 48 kHz
//     starting at AUDIO_START seconds. Every frame must show the strip unshifted and a readable
//     number; numbers never go back; the one large jump (the pause) must match a pause of
//     PAUSE_MIN..PAUSE_MAX seconds within 3 frames; every tone must start within 3 frames
//     (100 ms) of its flash; the test microphone's 440 Hz sine must be heard throughout. Prints
//     what it measured; exits 0 when all holds, 1 otherwise.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kW = 400, kH = 300;
constexpr std::int64_t kSecondNs = 1'000'000'000;
constexpr int kFps = 30;
constexpr int kFlashEvery = 30;
constexpr int kRate = 48000;
constexpr double kToneHz = 2000.0;
constexpr double kToneSeconds = 0.060;
// The test sound server's microphone plays this sine without end.
constexpr double kMicHz = 440.0;
constexpr double kMicThreshold = 1000;

// The strip: rows [0, 32) of 16 × 16 squares, black where (column + row) is even. Its edges lie
// on the encoder's block grid, so they come back sharp; a picture moved by one pixel puts the
// wrong colour right beside every edge.
constexpr int kSquare = 16, kStripRows = 2;
// The number: 16 bits of n in the row of blocks at y [48, 88), their complements below at
// [96, 136), each block 20 wide from x = 40; a frame torn between two numbers fails the
// complement.
constexpr int kBits = 16, kBitW = 20, kBitX = 40, kRowY = 48, kInvY = 96, kBitH = 40;
// The flash field.
constexpr int kFieldX = 40, kFieldY = 160, kFieldW = 320, kFieldH = 120;

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

std::int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * kSecondNs + ts.tv_nsec;
}

std::int64_t frame_time(std::int64_t t0, std::int64_t n) { return t0 + n * kSecondNs / kFps; }

bool strip_black(int x, int y) { return ((x / kSquare) + (y / kSquare)) % 2 == 0; }

// Grey level of pixel (x, y) of frame n.
unsigned char level(std::int64_t n, int x, int y) {
    if (y < kSquare * kStripRows) return strip_black(x, y) ? 0 : 255;
    const auto bits = static_cast<std::uint32_t>(n) & 0xffffu;
    if (x >= kBitX && x < kBitX + kBits * kBitW) {
        const int bit = kBits - 1 - (x - kBitX) / kBitW;
        const bool one = (bits >> bit) & 1u;
        if (y >= kRowY && y < kRowY + kBitH) return one ? 255 : 0;
        if (y >= kInvY && y < kInvY + kBitH) return one ? 0 : 255;
    }
    if (x >= kFieldX && x < kFieldX + kFieldW && y >= kFieldY && y < kFieldY + kFieldH)
        return n % kFlashEvery == 0 ? 255 : 0;
    return 96;
}

// Plays silence and, from each flash instant on, the tone. The next sample written is heard
// after the stream's latency, which places each sample on the monotonic clock.
void play_tones(std::int64_t t0, std::atomic<bool>& failed) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
    pa_buffer_attr attr{};
    constexpr std::uint32_t kChunk = 240;  // 5 ms
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = kChunk * 2 * 4;
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = kChunk * 2;
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int err = 0;
    pa_simple* s = pa_simple_new(nullptr, "rec_pattern", PA_STREAM_PLAYBACK, "spk", "tones", &spec, nullptr, &attr,
                                 &err);
    if (!s) {
        std::fprintf(stderr, "cannot play into spk: %s\n", pa_strerror(err));
        failed = true;
        return;
    }
    std::vector<std::int16_t> chunk(kChunk);
    const std::int64_t period = kSecondNs * kFlashEvery / kFps;
    while (!g_stop) {
        const pa_usec_t latency = pa_simple_get_latency(s, &err);
        const std::int64_t first = now_ns() + (latency == static_cast<pa_usec_t>(-1) ? 0 : latency * 1000);
        for (std::uint32_t i = 0; i < kChunk; ++i) {
            const std::int64_t t = first + static_cast<std::int64_t>(i) * kSecondNs / kRate;
            double v = 0;
            if (t >= t0) {
                const double since = static_cast<double>((t - t0) % period) / kSecondNs;
                if (since < kToneSeconds) v = 0.4 * std::sin(2 * M_PI * kToneHz * since);
            }
            chunk[i] = static_cast<std::int16_t>(std::lround(v * 32767));
        }
        if (pa_simple_write(s, chunk.data(), chunk.size() * sizeof(std::int16_t), &err) < 0) {
            std::fprintf(stderr, "cannot play into spk: %s\n", pa_strerror(err));
            failed = true;
            break;
        }
    }
    pa_simple_free(s);
}

int show(int x, int y) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const int screen = DefaultScreen(d);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = BlackPixel(d, screen);
    const Window w = XCreateWindow(d, RootWindow(d, screen), x, y, kW, kH, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XSelectInput(d, w, StructureNotifyMask);
    XMapRaised(d, w);
    for (XEvent e;;) {
        XNextEvent(d, &e);
        if (e.type == MapNotify) break;
    }
    const GC gc = XCreateGC(d, w, 0, nullptr);
    // Xlib splits a PutImage this large into several requests, and a grab served between them
    // would see the top of one frame over the bottom of another. Each frame is therefore put into
    // a pixmap first and copied onto the window in one request, which the server runs whole.
    const Pixmap back = XCreatePixmap(d, w, kW, kH, static_cast<unsigned>(DefaultDepth(d, screen)));
    XImage* img = XCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap, 0,
                               nullptr, kW, kH, 32, 0);
    if (!img || img->bits_per_pixel != 32) {
        std::fprintf(stderr, "the display is not 32 bits a pixel\n");
        return 1;
    }
    std::vector<char> pixels(static_cast<std::size_t>(img->bytes_per_line) * kH);
    img->data = pixels.data();

    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    const std::int64_t t0 = now_ns() + kSecondNs / 10;
    std::atomic<bool> sound_failed{false};
    std::thread tones(play_tones, t0, std::ref(sound_failed));

    for (std::int64_t n = 0; !g_stop && !sound_failed; ++n) {
        const std::int64_t at = frame_time(t0, n);
        const timespec ts{static_cast<time_t>(at / kSecondNs), static_cast<long>(at % kSecondNs)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR && !g_stop) {
        }
        // Woken a frame late or more, the window shows the frame due now, so that the number on
        // screen always tells the time.
        const std::int64_t due = (now_ns() - t0) * kFps / kSecondNs, scheduled = n;
        if (due > n) {
            std::printf("late %lld %lld\n", static_cast<long long>(n), static_cast<long long>(due - n));
            n = due;
        }
        // Drawn whole off screen: a grab sees one frame or the next, never a mix.
        for (int row = 0; row < kH; ++row) {
            auto* p = reinterpret_cast<std::uint32_t*>(pixels.data() + static_cast<std::size_t>(row) * img->bytes_per_line);
            for (int col = 0; col < kW; ++col) {
                const std::uint32_t g = level(n, col, row);
                p[col] = (g << 16) | (g << 8) | g;
            }
        }
        XPutImage(d, back, gc, img, 0, 0, 0, 0, kW, kH);
        XCopyArea(d, back, w, gc, 0, 0, kW, kH, 0, 0);
        XSync(d, False);
        if (n == 0) std::printf("ready 0x%lx\n", w);
        // A flash skipped over is still logged: its tone was played.
        for (std::int64_t f = (scheduled + kFlashEvery - 1) / kFlashEvery * kFlashEvery; f <= n; f += kFlashEvery)
            std::printf("flash %lld %lld\n", static_cast<long long>(f), static_cast<long long>(frame_time(t0, f)));
        std::fflush(stdout);
    }
    g_stop = 1;
    tones.join();
    img->data = nullptr;
    XDestroyImage(img);
    XFreePixmap(d, back);
    XFreeGC(d, gc);
    XCloseDisplay(d);
    return sound_failed ? 1 : 0;
}

// ---- Judging a recording ----

struct Frame {
    double t = 0;
    std::int64_t n = 0;
    bool flash = false;
};

bool dark(unsigned char v) { return v < 80; }
bool light(unsigned char v) { return v > 175; }

// Reads frame k: the strip checked beside every edge, then the number and the field. Says what
// is wrong and returns false when the frame is not the fixture's picture in its place.
bool read_frame(const unsigned char* f, int k, Frame& out) {
    auto at = [f](int x, int y) { return f[static_cast<std::size_t>(y) * kW + x]; };
    auto expect = [&](int x, int y, bool black) {
        const unsigned char v = at(x, y);
        if (black ? dark(v) : light(v)) return true;
        std::fprintf(stderr, "frame %d: strip pixel (%d,%d) is %d, expected %s: the picture is shifted or damaged\n", k,
                     x, y, v, black ? "black" : "white");
        return false;
    };
    for (int y = 0; y < kSquare * kStripRows; y += kSquare)
        for (int x = 0; x < kW; x += kSquare) {
            // The pixels either side of each square's left and top edge, mid-way along it.
            const int mx = x + kSquare / 2, my = y + kSquare / 2;
            if (!expect(x, my, strip_black(x, my)) || !expect(mx, y, strip_black(mx, y))) return false;
            if (x > 0 && !expect(x - 1, my, strip_black(x - 1, my))) return false;
            if (y > 0 && !expect(mx, y - 1, strip_black(mx, y - 1))) return false;
        }
    // The strip's lower edge meets the grey background.
    for (int x = kSquare / 2; x < kW; x += kSquare) {
        const unsigned char below = at(x, kSquare * kStripRows);
        if (below < 60 || below > 135) {
            std::fprintf(stderr, "frame %d: pixel (%d,%d) below the strip is %d, expected grey 96\n", k, x,
                         kSquare * kStripRows, below);
            return false;
        }
    }
    std::uint32_t bits = 0;
    for (int b = 0; b < kBits; ++b) {
        const int x = kBitX + b * kBitW + kBitW / 2;
        const unsigned char v = at(x, kRowY + kBitH / 2), inv = at(x, kInvY + kBitH / 2);
        if (!(light(v) && dark(inv)) && !(dark(v) && light(inv))) {
            std::fprintf(stderr, "frame %d: number block %d reads %d over %d, not a bit and its complement\n", k, b, v,
                         inv);
            return false;
        }
        bits = (bits << 1) | (light(v) ? 1u : 0u);
    }
    const unsigned char field = at(kFieldX + kFieldW / 2, kFieldY + kFieldH / 2);
    if (!light(field) && !dark(field)) {
        std::fprintf(stderr, "frame %d: the flash field is %d, neither black nor white\n", k, field);
        return false;
    }
    out.n = bits;
    out.flash = light(field);
    if (out.flash != (out.n % kFlashEvery == 0)) {
        std::fprintf(stderr, "frame %d: number %lld with the flash field %s\n", k, static_cast<long long>(out.n),
                     out.flash ? "white" : "black");
        return false;
    }
    return true;
}

// The amplitude of one frequency in a Hann-weighted window of the sound.
class Probe {
public:
    Probe(int window, double hz) : hz_(hz), hann_(static_cast<std::size_t>(window)) {
        for (int i = 0; i < window; ++i) sum_ += hann_[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / (window - 1));
    }
    std::size_t window() const { return hann_.size(); }
    double amplitude(const std::vector<std::int16_t>& pcm, std::size_t off) const {
        double re = 0, im = 0;
        for (std::size_t i = 0; i < hann_.size(); ++i) {
            const double ph = 2 * M_PI * hz_ * static_cast<double>(i) / kRate;
            re += hann_[i] * pcm[off + i] * std::cos(ph);
            im += hann_[i] * pcm[off + i] * std::sin(ph);
        }
        return 2 * std::hypot(re, im) / sum_;
    }

private:
    double hz_;
    std::vector<double> hann_;
    double sum_ = 0;
};

// Starts of the 2 kHz tone in the sound, in seconds of the file: 5 ms windows whose 2 kHz
// amplitude passes the threshold after at least 100 ms below it.
std::vector<double> tone_starts(const std::vector<std::int16_t>& pcm, double start, double& loudest) {
    const Probe probe(240, kToneHz);
    const std::size_t kWin = probe.window();
    constexpr double kThreshold = 2000;  // the tone is played at about 13,000
    std::vector<double> starts;
    double quiet_since = -1;
    loudest = 0;
    for (std::size_t off = 0; off + kWin <= pcm.size(); off += kWin) {
        const double amp = probe.amplitude(pcm, off);
        loudest = std::max(loudest, amp);
        const double t = start + static_cast<double>(off) / kRate;
        if (amp < kThreshold) {
            if (quiet_since < 0) quiet_since = t;
        } else {
            if (quiet_since >= 0 && t - quiet_since >= 0.1) starts.push_back(t);
            quiet_since = -1;
        }
    }
    return starts;
}

template <typename T>
bool read_all(const char* path, std::vector<T>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return false;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out.resize(bytes.size() / sizeof(T));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return true;
}

int check(const char* frames_path, const char* pts_path, const char* audio_path, double audio_start, double pause_min,
          double pause_max) {
    constexpr double kFrame = 1.0 / kFps;
    constexpr double kSlack = 3 * kFrame;
    std::vector<unsigned char> raw;
    std::vector<std::int16_t> pcm;
    if (!read_all(frames_path, raw) || !read_all(audio_path, pcm)) return 1;
    std::vector<double> pts;
    {
        // One time a line; ffprobe follows a frame that carries side data with a separator and
        // an empty line, which are skipped.
        std::ifstream in(pts_path);
        for (std::string line; std::getline(in, line);) {
            char* end = nullptr;
            const double t = std::strtod(line.c_str(), &end);
            if (end != line.c_str()) pts.push_back(t);
        }
    }
    const std::size_t count = raw.size() / (kW * kH);
    if (count < 2 * kFps || count != pts.size()) {
        std::fprintf(stderr, "%zu frames with %zu times: not a recording of seconds\n", count, pts.size());
        return 1;
    }
    std::vector<Frame> frames(count);
    for (std::size_t k = 0; k < count; ++k) {
        if (!read_frame(&raw[k * kW * kH], static_cast<int>(k), frames[k])) return 1;
        frames[k].t = pts[k];
    }

    // Numbers never go back; the largest step is the pause.
    std::size_t pause_at = 0;
    for (std::size_t k = 1; k < count; ++k) {
        const std::int64_t d = frames[k].n - frames[k - 1].n;
        if (d < 0) {
            std::fprintf(stderr, "frame %zu shows number %lld after %lld: the picture went back\n", k,
                         static_cast<long long>(frames[k].n), static_cast<long long>(frames[k - 1].n));
            return 1;
        }
        if (!pause_at || d > frames[pause_at].n - frames[pause_at - 1].n) pause_at = k;
    }
    if (frames[pause_at].n - frames[pause_at - 1].n < kFps / 2) {
        std::fprintf(stderr, "no jump of half a second or more in the numbers: the pause was recorded\n");
        return 1;
    }

    // Each stretch between start, pause and stop maps the window's time (number / 30) onto the
    // file's by one offset. A frame grabbed while the screen or the window lagged shows an older
    // number, never a newer one, so the offset is read from the upper quartile, and a frame more
    // than 2 frames ahead of it means time was lost from the file.
    struct Stretch {
        std::size_t first, last;
        double offset = 0;
    };
    Stretch stretches[] = {{0, pause_at - 1}, {pause_at, count - 1}};
    int lagging = 0;
    for (Stretch& s : stretches) {
        std::vector<double> offsets;
        for (std::size_t k = s.first; k <= s.last; ++k)
            offsets.push_back(static_cast<double>(frames[k].n) * kFrame - frames[k].t);
        std::vector<double> sorted = offsets;
        std::sort(sorted.begin(), sorted.end());
        s.offset = sorted[sorted.size() * 3 / 4];
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            if (offsets[i] > s.offset + 2 * kFrame) {
                std::fprintf(stderr,
                             "frame %zu shows number %lld %.0f ms ahead of the frames around it: the file lost time\n",
                             s.first + i, static_cast<long long>(frames[s.first + i].n),
                             (offsets[i] - s.offset) * 1000);
                // The frames around it tell a stall (a run of frames ahead, falling back) from a
                // stretch whose offset was misread (the frames around equally ahead).
                const std::size_t from = i > 8 ? i - 8 : 0, to = std::min(offsets.size(), i + 9);
                for (std::size_t j = from; j < to; ++j)
                    std::fprintf(stderr, "  frame %zu at %.3f s: number %lld, %+.0f ms\n", s.first + j,
                                 frames[s.first + j].t, static_cast<long long>(frames[s.first + j].n),
                                 (offsets[j] - s.offset) * 1000);
                return 1;
            }
            if (offsets[i] < s.offset - 2 * kFrame) ++lagging;
        }
    }
    const double paused = stretches[1].offset - stretches[0].offset;
    std::printf("frames %zu, numbers %lld..%lld, %d showing the window more than 2 frames late, pause after frame %zu: "
                "%.3f s (clicks allow %.3f..%.3f)\n",
                count, static_cast<long long>(frames.front().n), static_cast<long long>(frames.back().n), lagging,
                pause_at, paused, pause_min, pause_max);
    if (paused < pause_min - kSlack || paused > pause_max + kSlack) {
        std::fprintf(stderr, "the recording skips %.3f s of the window across the pause, the pause lasted %.3f..%.3f s\n",
                     paused, pause_min, pause_max);
        return 1;
    }

    // Where each flash belongs in the file, by its stretch's offset.
    std::vector<double> flashes;
    std::vector<double> edges;  // the file's times where the recorded picture starts or stops
    for (const Stretch& s : stretches) {
        const double from = frames[s.first].t, to = frames[s.last].t + kFrame;
        edges.push_back(from);
        edges.push_back(to);
        for (std::int64_t f = 0; f <= frames[s.last].n + kFps; f += kFlashEvery) {
            const double t = static_cast<double>(f) * kFrame - s.offset;
            if (t >= from && t < to) flashes.push_back(t);
        }
    }
    double loudest = 0;
    const std::vector<double> tones = tone_starts(pcm, audio_start, loudest);
    // A flash or tone this close to where recording starts or stops may have lost its partner.
    auto near_edge = [&edges](double t) {
        for (double e : edges)
            if (std::fabs(t - e) < 0.15) return true;
        return false;
    };
    std::printf("flashes at");
    for (double t : flashes) std::printf(" %.3f", t);
    std::printf(" s; tones at");
    for (double t : tones) std::printf(" %.3f", t);
    std::printf(" s (loudest 2 kHz amplitude %.0f)\n", loudest);

    int matched = 0;
    bool ok = true;
    for (double f : flashes) {
        double best = 1e9;
        for (double t : tones)
            if (std::fabs(t - f) < std::fabs(best)) best = t - f;
        if (std::fabs(best) <= kSlack) {
            ++matched;
            std::printf("flash at %.3f s: tone %+.0f ms\n", f, best * 1000);
        } else if (near_edge(f)) {
            std::printf("flash at %.3f s beside a start or stop: tone %s\n", f,
                        std::fabs(best) < 1e8 ? std::to_string(static_cast<int>(best * 1000)).append(" ms").c_str()
                                              : "none");
        } else {
            std::fprintf(stderr, "the flash at %.3f s has no tone within 100 ms (nearest %+.0f ms)\n", f, best * 1000);
            ok = false;
        }
    }
    for (double t : tones) {
        bool has = false;
        for (double f : flashes) has = has || std::fabs(t - f) <= kSlack;
        if (!has && !near_edge(t)) {
            std::fprintf(stderr, "a tone at %.3f s has no flash within 100 ms\n", t);
            ok = false;
        }
    }
    // The microphone: the test server's "mic" carries a steady 440 Hz sine, which must be heard
    // through the whole track but its first and last moments.
    {
        const Probe probe(960, kMicHz);
        std::vector<double> amps;
        const double track_end = audio_start + static_cast<double>(pcm.size()) / kRate;
        for (std::size_t off = 0; off + probe.window() <= pcm.size(); off += probe.window()) {
            const double t = audio_start + static_cast<double>(off) / kRate;
            if (t - audio_start >= 0.2 && track_end - t >= 0.2) amps.push_back(probe.amplitude(pcm, off));
        }
        std::vector<double> sorted = amps;
        std::sort(sorted.begin(), sorted.end());
        const auto quiet = std::count_if(amps.begin(), amps.end(), [](double a) { return a < kMicThreshold; });
        std::printf("microphone: 440 Hz in %zu windows of 20 ms, lowest %.0f, median %.0f, %ld below %.0f\n",
                    amps.size(), sorted.empty() ? 0.0 : sorted.front(), sorted.empty() ? 0.0 : sorted[sorted.size() / 2],
                    static_cast<long>(quiet), kMicThreshold);
        if (amps.empty() || quiet * 50 > static_cast<long>(amps.size())) {
            std::fprintf(stderr, "the microphone's sine is missing from %ld of %zu windows of the track\n",
                         static_cast<long>(quiet), amps.size());
            ok = false;
        }
    }
    if (matched < 3) {
        std::fprintf(stderr, "only %d flashes could be paired with a tone\n", matched);
        ok = false;
    }
    return ok ? 0 : 1;
}

bool parse_double(const char* s, double& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtod(s, &end);
    return errno == 0 && end != s && *end == '\0' && std::isfinite(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 8 && std::strcmp(argv[1], "check") == 0) {
        double audio_start = 0, pause_min = 0, pause_max = 0;
        if (parse_double(argv[5], audio_start) && parse_double(argv[6], pause_min) && parse_double(argv[7], pause_max))
            return check(argv[2], argv[3], argv[4], audio_start, pause_min, pause_max);
    } else if (argc == 1) {
        return show(300, 200);
    } else if (argc == 4 && std::strcmp(argv[1], "--at") == 0) {
        return show(std::atoi(argv[2]), std::atoi(argv[3]));
    }
    std::fprintf(stderr,
                 "usage: %s [--at X Y]\n"
                 "       %s check FRAMES.gray PTS.txt AUDIO.s16le AUDIO_START PAUSE_MIN PAUSE_MAX\n",
                 argv[0], argv[0]);
    return 2;
}
