// The recorder under load: the real engine, writer, screen capture and sound threads record a
// 1920 × 1080 monitor while a picture moves over all of it, once per preset and core count.
// Prints, per run, the time per frame spent grabbing, converting and encoding, the CPU of the
// program (by thread) and of the X server, dropped frames, the drift between sound and picture,
// and breaks in the microphone's sine. Nothing is asserted.
//
//   bench/record.sh build/bench/bench_record [--seconds N] [--preset P]... [--cores all|2]...
//
// The moving picture is drawn by a child process (so its work is not the program's): an
// override-redirect window over the left monitor scrolls a tiled texture and shows, as two rows
// of 16 squares (the bits, then their complement), the number of 1/60 s since it started.
// Every second on the second it plays a 50 ms 2 kHz burst into the "spk" sink on one continuous
// stream, so each burst leaves the sink a fixed time after its second began.
//
// What the writer is handed is what the file holds: the wrappers around the writer read the
// painted number off every frame and keep the mixed sound, and the timing seams are a grabber
// and a writer that forward to the real ones. The colour conversion inside the writer is timed
// apart, after each run, on a frame kept from it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pthread.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/screen_grab.h"
#include "recording/capture.h"
#include "recording/control.h"
#include "recording/convert.h"
#include "recording/engine.h"

extern "C" {
}

namespace rec = glimmora::recording;
namespace platform = glimmora::platform;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kPaintRate = 60;
constexpr int kBits = 16;
constexpr int kSquare = 24;
constexpr int kScrollStep = 8;
constexpr int kTexturePeriod = 512;
constexpr int kSampleRate = 48'000;
constexpr int kBurstFrames = kSampleRate / 20;
constexpr double kBurstHz = 2000.0;
constexpr double kBurstLevel = 0.4;
constexpr double kSineHz = 440.0;

std::int64_t mono_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// ------------------------------------------------------------------ the moving picture

// Filled in by the painter child, read by the recorder.
struct PainterShared {
    std::atomic<int> ready{0};
    std::atomic<std::uint64_t> paints{0};
    std::atomic<std::uint64_t> missed{0};  // 1/60 s steps that passed without a paint of their own
    std::atomic<std::uint64_t> audio_errors{0};
    // When each number was on screen: the painter's XSync had returned, so the server had drawn
    // it. Indexed by number modulo kShown, with the number kept beside it to tell a stale slot.
    static constexpr std::size_t kShown = std::size_t{1} << 16;
    std::atomic<std::int64_t> shown_number[kShown];
    std::atomic<std::int64_t> shown_at[kShown];
    PainterShared() {
        for (std::size_t i = 0; i < kShown; ++i) shown_number[i].store(-1);
    }
    // The earliest moment a number above `n` was on screen, if any was.
    std::optional<std::int64_t> newer_than_shown_at(std::int64_t n) const {
        for (std::int64_t k = n + 1; k <= n + 4; ++k) {
            const std::size_t i = static_cast<std::size_t>(k) % kShown;
            if (shown_number[i].load() == k) return shown_at[i].load();
        }
        return std::nullopt;
    }
};

std::atomic<bool> g_child_stop{false};
void on_child_term(int) { g_child_stop.store(true); }

void sleep_until_ns(std::int64_t at) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(at / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(at % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR && !g_child_stop.load()) {
    }
}

// Sample 0 of the stream is written at the instant stored in `anchor`; the burst k ≥ 1 starts at
// sample 48,000 × k, so it leaves the sink a fixed latency after the painter's second k.
void play_bursts(PainterShared& shared, std::atomic<std::int64_t>& anchor) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, kSampleRate, 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // A deep buffer: a starved painter must not let the stream run dry, which would move every
    // later burst. Its latency is constant, so it drops out of the drift.
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(300'000, &spec));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int err = 0;
    pa_simple* s = pa_simple_new(nullptr, "bench-record-painter", PA_STREAM_PLAYBACK, "spk", "bursts", &spec,
                                 nullptr, &attr, &err);
    if (!s) {
        std::fprintf(stderr, "painter: cannot play into spk: %s\n", pa_strerror(err));
        shared.audio_errors.fetch_add(1);
        anchor.store(mono_ns());
        return;
    }
    constexpr int kBlock = 480;
    std::vector<std::int16_t> block(kBlock * 2);
    std::int64_t sample = 0;
    while (!g_child_stop.load()) {
        for (int i = 0; i < kBlock; ++i, ++sample) {
            const std::int64_t in_second = sample % kSampleRate;
            double v = 0.0;
            if (sample >= kSampleRate && in_second < kBurstFrames)
                v = kBurstLevel * std::sin(2.0 * M_PI * kBurstHz * static_cast<double>(in_second) / kSampleRate);
            const auto q = static_cast<std::int16_t>(std::lround(v * 32767.0));
            block[2 * static_cast<std::size_t>(i)] = q;
            block[2 * static_cast<std::size_t>(i) + 1] = q;
        }
        if (pa_simple_write(s, block.data(), block.size() * sizeof(std::int16_t), &err) < 0) {
            shared.audio_errors.fetch_add(1);
            break;
        }
        if (sample == kBlock) anchor.store(mono_ns());
    }
    pa_simple_free(s);
}

// A texture of 32 × 32 tiles in seeded colours over a gradient, one period wider than the screen
// so that scrolling is a copy from an offset.
std::vector<std::uint32_t> make_texture(int w, int h) {
    std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h);
    std::uint32_t s = 0x2545F491u;
    auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    const int tiles_x = kTexturePeriod / 32, tiles_y = (h + 31) / 32;
    std::vector<std::uint32_t> tiles(static_cast<std::size_t>(tiles_x) * tiles_y);
    for (auto& t : tiles) t = next();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t t = tiles[static_cast<std::size_t>(y / 32) * tiles_x + (x % kTexturePeriod) / 32];
            const std::uint32_t base = ((x * 255 / w) << 16) | ((y * 255 / h) << 8) | 0x60;
            const bool tile_on = (t & 3) == 0;  // a quarter of the tiles carry a colour of their own
            px[static_cast<std::size_t>(y) * w + x] = tile_on ? ((t >> 8) & 0xffffff) : base;
        }
    return px;
}

[[noreturn]] void painter_main(PainterShared& shared) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    signal(SIGTERM, on_child_term);
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "painter: no display\n");
        _exit(2);
    }
    const int screen = DefaultScreen(d);
    Visual* visual = DefaultVisual(d, screen);
    const int depth = DefaultDepth(d, screen);
    XSetWindowAttributes wa{};
    wa.override_redirect = True;
    wa.background_pixel = BlackPixel(d, screen);
    const Window win = XCreateWindow(d, RootWindow(d, screen), 0, 0, kWidth, kHeight, 0, depth, InputOutput,
                                     visual, CWOverrideRedirect | CWBackPixel, &wa);
    XStoreName(d, win, "bench-record-picture");
    XMapRaised(d, win);
    // The pointer stays off the squares that carry the number.
    XWarpPointer(d, None, RootWindow(d, screen), 0, 0, 0, 0, 1700, 900);
    const GC gc = XCreateGC(d, win, 0, nullptr);

    const int tex_w = kWidth + kTexturePeriod;
    std::vector<std::uint32_t> texture = make_texture(tex_w, kHeight);
    XImage* tex_img = XCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                                   reinterpret_cast<char*>(texture.data()), tex_w, kHeight, 32, 0);
    const Pixmap pixmap = XCreatePixmap(d, win, tex_w, kHeight, static_cast<unsigned>(depth));
    XPutImage(d, pixmap, gc, tex_img, 0, 0, 0, 0, tex_w, kHeight);
    tex_img->data = nullptr;
    XDestroyImage(tex_img);

    std::vector<std::uint32_t> bits_px(static_cast<std::size_t>(kBits) * kSquare * 2 * kSquare);
    XImage* bits_img = XCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                                    reinterpret_cast<char*>(bits_px.data()), kBits * kSquare, 2 * kSquare, 32, 0);
    XSync(d, False);

    std::atomic<std::int64_t> anchor{0};
    std::thread audio([&] { play_bursts(shared, anchor); });
    while (anchor.load() == 0 && !g_child_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::int64_t t0 = anchor.load();

    std::int64_t last = -1;
    for (std::int64_t i = 0; !g_child_stop.load(); ++i) {
        sleep_until_ns(t0 + i * 1'000'000'000 / kPaintRate);
        const std::int64_t number = (mono_ns() - t0) * kPaintRate / 1'000'000'000;
        if (number <= last) continue;
        if (last >= 0 && number > last + 1) shared.missed.fetch_add(static_cast<std::uint64_t>(number - last - 1));
        last = number;
        i = number;
        for (int row = 0; row < 2 * kSquare; ++row)
            for (int b = 0; b < kBits; ++b) {
                const bool bit = ((number >> b) & 1) != 0;
                const bool white = row < kSquare ? bit : !bit;
                std::fill_n(&bits_px[static_cast<std::size_t>(row) * kBits * kSquare + static_cast<std::size_t>(b) * kSquare],
                            kSquare, white ? 0xffffffu : 0u);
            }
        XCopyArea(d, pixmap, win, gc, static_cast<int>((number * kScrollStep) % kTexturePeriod), 0, kWidth, kHeight, 0,
                  0);
        XPutImage(d, win, gc, bits_img, 0, 0, 0, 0, kBits * kSquare, 2 * kSquare);
        XSync(d, False);
        const std::size_t slot = static_cast<std::size_t>(number) % PainterShared::kShown;
        shared.shown_at[slot].store(mono_ns());
        shared.shown_number[slot].store(number);
        shared.paints.fetch_add(1);
        if (shared.paints.load() == 10) shared.ready.store(1);
    }
    audio.join();
    _exit(0);
}

// The number painted on a frame, or none when its two rows disagree.
std::optional<std::int64_t> read_number(std::span<const std::uint8_t> bgra) {
    std::int64_t n = 0;
    for (int b = 0; b < kBits; ++b) {
        const auto at = [&](int y) {
            const std::size_t i = (static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(b * kSquare + kSquare / 2)) * 4;
            return bgra[i + 1] > 128;
        };
        const bool bit = at(kSquare / 2), inverse = at(kSquare + kSquare / 2);
        if (bit == inverse) return std::nullopt;
        if (bit) n |= std::int64_t{1} << b;
    }
    return n;
}

// ------------------------------------------------------------------ timing seams

struct Samples {
    std::vector<double> ms;
    void add(std::int64_t ns) { ms.push_back(static_cast<double>(ns) / 1e6); }
    double mean() const { return ms.empty() ? 0 : std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size()); }
    double pct(double p) const {
        if (ms.empty()) return 0;
        std::vector<double> s = ms;
        const auto k = static_cast<std::size_t>(p * static_cast<double>(s.size() - 1));
        std::nth_element(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(k), s.end());
        return s[k];
    }
    double max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    double sum() const { return std::accumulate(ms.begin(), ms.end(), 0.0); }
};

struct RunRecord {
    Samples grab_wall, grab_cpu;
    Samples write_wall, write_cpu, convert;
    std::vector<std::uint8_t> sample_frame;  // one full frame, for timing the conversion after the run
    std::vector<std::optional<std::int64_t>> numbers;  // painted number per written frame
    struct Grab {
        std::int64_t began;
        std::optional<std::int64_t> number;
    };
    std::vector<Grab> grabs;  // written by the capture thread only, read after the run
    std::vector<std::int16_t> sound;                    // the mixed sound as written, from position 0
    std::int64_t sound_start = -1;
    std::uint64_t gaps_in_frame_numbers = 0;
    std::uint64_t next_frame = 0;
    std::atomic<pid_t> engine_tid{0};
};

class TimedGrabber final : public platform::ScreenGrabber {
public:
    TimedGrabber(std::shared_ptr<platform::ScreenGrabber> inner, RunRecord& record)
        : inner_(std::move(inner)), record_(record) {}
    glimmora::Res<glimmora::RgbaImage> grab(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) override {
        return inner_->grab(x, y, w, h);
    }
    glimmora::Res<platform::BgrxFrame> grab_bgrx(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) override {
        return inner_->grab_bgrx(x, y, w, h);
    }
    glimmora::VoidRes grab_bgrx_into(platform::BgrxFrame& frame, std::int32_t x, std::int32_t y, std::int32_t w,
                                     std::int32_t h, bool cursor) override {
        const std::int64_t c0 = thread_cpu_ns(), t0 = mono_ns();
        auto r = inner_->grab_bgrx_into(frame, x, y, w, h, cursor);
        const std::int64_t t1 = mono_ns(), c1 = thread_cpu_ns();
        record_.grab_wall.add(t1 - t0);
        record_.grab_cpu.add(c1 - c0);
        std::optional<std::int64_t> number;
        if (r && frame.width == static_cast<std::uint32_t>(kWidth) && frame.pixels.size() >= std::size_t{kWidth} * kHeight * 4)
            number = read_number(frame.pixels);
        record_.grabs.push_back({t0, number});
        return r;
    }
    std::optional<platform::WindowBox> viewable_window_box(unsigned long window) override {
        return inner_->viewable_window_box(window);
    }

private:
    std::shared_ptr<platform::ScreenGrabber> inner_;
    RunRecord& record_;
};

class TimedWriter final : public rec::Mp4Writer {
public:
    TimedWriter(std::unique_ptr<rec::Mp4Writer> inner, RunRecord& record) : inner_(std::move(inner)), record_(record) {}
    bool has_audio() const override { return inner_->has_audio(); }
    std::optional<std::string> write_video_frame(std::span<const std::uint8_t> bgra, std::uint64_t n) override {
        if (bgra.size() == std::size_t{kWidth} * kHeight * 4) record_.numbers.push_back(read_number(bgra));
        if (n != record_.next_frame) ++record_.gaps_in_frame_numbers;
        record_.next_frame = n + 1;
        const std::int64_t c0 = thread_cpu_ns(), t0 = mono_ns();
        auto r = inner_->write_video_frame(bgra, n);
        const std::int64_t t1 = mono_ns(), c1 = thread_cpu_ns();
        record_.write_wall.add(t1 - t0);
        record_.write_cpu.add(c1 - c0);
        if (record_.sample_frame.empty() && bgra.size() == std::size_t{kWidth} * kHeight * 4)
            record_.sample_frame.assign(bgra.begin(), bgra.end());
        return r;
    }
    std::optional<std::string> write_audio_block(std::span<const std::int16_t> values, std::int64_t position) override {
        if (record_.sound_start < 0) record_.sound_start = position;
        const auto at = static_cast<std::size_t>((position - record_.sound_start) * 2);
        if (record_.sound.size() < at + values.size()) record_.sound.resize(at + values.size());
        std::copy(values.begin(), values.end(), record_.sound.begin() + static_cast<std::ptrdiff_t>(at));
        return inner_->write_audio_block(values, position);
    }
    std::optional<std::string> finalize() override { return inner_->finalize(); }

private:
    std::unique_ptr<rec::Mp4Writer> inner_;
    RunRecord& record_;
};

// ------------------------------------------------------------------ CPU from /proc

double clock_ticks() { return static_cast<double>(sysconf(_SC_CLK_TCK)); }

// utime + stime in seconds, and the name in parentheses.
std::optional<std::pair<std::string, double>> read_stat(const std::string& path) {
    std::ifstream f(path);
    std::string line;
    if (!std::getline(f, line)) return std::nullopt;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    // Fields from the state on: utime and stime are the 12th and 13th.
    if (fields.size() < 13) return std::nullopt;
    const double cpu = (std::stod(fields[11]) + std::stod(fields[12])) / clock_ticks();
    return std::make_pair(line.substr(open + 1, close - open - 1), cpu);
}

struct ThreadCpu {
    std::string name;
    double seconds;
};
std::map<pid_t, ThreadCpu> read_threads() {
    std::map<pid_t, ThreadCpu> out;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        if (auto s = read_stat(std::string("/proc/self/task/") + e->d_name + "/stat"))
            out[static_cast<pid_t>(std::atoi(e->d_name))] = {s->first, s->second};
    }
    closedir(dir);
    return out;
}

double process_cpu(pid_t pid) {
    auto s = read_stat("/proc/" + std::to_string(pid) + "/stat");
    return s ? s->second : 0.0;
}

// The X server's process, from its display's lock file.
pid_t x_server_pid() {
    const char* display = std::getenv("DISPLAY");
    if (!display || display[0] != ':') return 0;
    const int n = std::atoi(display + 1);
    std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
    long pid = 0;
    lock >> pid;
    return static_cast<pid_t>(pid);
}

// ------------------------------------------------------------------ sound analysis

// Running sums of x[n]·e^(−iωn): the sum over any window is a difference, and its argument is
// the tone's phase at sample 0, steady as long as the tone runs unbroken.
std::vector<std::complex<double>> tone_sums(const std::vector<double>& x, double hz) {
    std::vector<std::complex<double>> p(x.size() + 1);
    const double w = 2.0 * M_PI * hz / kSampleRate;
    for (std::size_t n = 0; n < x.size(); ++n)
        p[n + 1] = p[n] + x[n] * std::polar(1.0, -w * static_cast<double>(n));
    return p;
}

// Where each 2 kHz burst starts, in samples: the middle of the first 10 ms window holding half
// the loudest window's tone.
std::vector<double> burst_onsets(const std::vector<double>& mono) {
    constexpr std::size_t kWindow = 480, kHop = 24;
    std::vector<double> onsets;
    if (mono.size() < kWindow) return onsets;
    const auto p = tone_sums(mono, kBurstHz);
    const auto level = [&](std::size_t s) { return std::abs(p[s + kWindow] - p[s]); };
    double loudest = 0;
    for (std::size_t s = 0; s + kWindow <= mono.size(); s += kHop) loudest = std::max(loudest, level(s));
    if (loudest <= 0) return onsets;
    const double half = loudest / 2;
    for (std::size_t s = kHop; s + kWindow <= mono.size(); s += kHop) {
        const double before = level(s - kHop), now = level(s);
        if (before < half && now >= half) {
            const double frac = (half - before) / (now - before);
            onsets.push_back(static_cast<double>(s - kHop) + frac * kHop + kWindow / 2.0);
            s += kSampleRate / 2;  // one burst a second
        }
    }
    return onsets;
}

struct SineReport {
    std::size_t blocks = 0, breaks = 0, silent = 0;
};
// The microphone's 440 Hz in 25 ms blocks (11 whole periods, and 39 of the burst's difference
// tone, which so adds nothing): its phase must not move from block to block.
SineReport sine_breaks(const std::vector<double>& mono, std::size_t skip) {
    constexpr std::size_t kBlock = 1200;
    SineReport r;
    const auto p = tone_sums(mono, kSineHz);
    std::vector<std::complex<double>> blocks;
    for (std::size_t s = skip; s + kBlock <= mono.size(); s += kBlock) blocks.push_back(p[s + kBlock] - p[s]);
    if (blocks.empty()) return r;
    std::vector<double> mags;
    for (auto& b : blocks) mags.push_back(std::abs(b));
    // Quieter than 1 % of full scale counts as no sine at all (the source plays it at 50 %).
    const double quiet = 0.01 * kBlock / 2;
    r.blocks = blocks.size();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (mags[i] < quiet) {
            ++r.silent;
            continue;
        }
        if (i == 0 || mags[i - 1] < quiet) continue;
        const double turn = std::abs(std::arg(blocks[i] / blocks[i - 1]));
        if (turn > 0.3) ++r.breaks;
    }
    return r;
}

// ------------------------------------------------------------------ one run

struct RunConfig {
    std::string preset;
    int cores = 0;  // 0: all
};

cpu_set_t g_all_cpus;

void set_cores(int cores) {
    cpu_set_t set = g_all_cpus;
    if (cores > 0) {
        CPU_ZERO(&set);
        int taken = 0;
        for (int c = 0; c < CPU_SETSIZE && taken < cores; ++c)
            if (CPU_ISSET(c, &g_all_cpus)) {
                CPU_SET(c, &set);
                ++taken;
            }
    }
    if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
}

void run_once(const RunConfig& config, double seconds, PainterShared& painter, pid_t xvfb,
              const std::filesystem::path& scratch_dir) {
    RunRecord record;
    const double baseline_seconds = 3.0;
    const double x0 = process_cpu(xvfb);
    std::this_thread::sleep_for(std::chrono::duration<double>(baseline_seconds));
    const double x_baseline = (process_cpu(xvfb) - x0) / baseline_seconds;

    set_cores(config.cores);
    const int cpus = CPU_COUNT(&g_all_cpus);
    auto control = rec::new_recording_control();
    rec::EngineRequest request;
    request.region = {0, 0, static_cast<std::uint32_t>(kWidth), static_cast<std::uint32_t>(kHeight)};
    request.scratch_path = (scratch_dir / ("capture-" + config.preset + "-" + std::to_string(config.cores) + ".mp4")).string();
    request.system_audio = true;
    request.microphone = true;
    request.capture_cursor = true;

    std::mutex mu;
    std::condition_variable cv;
    bool recording = false;
    auto grabber = std::make_shared<TimedGrabber>(platform::make_linux_screen_grabber(true), record);

    rec::EngineServices services;
    services.open_writer = [&](const rec::WriterConfig& c) -> rec::WriterOpen {
        rec::WriterConfig with_preset = c;
        with_preset.preset = config.preset;
        auto opened = rec::open_mp4_writer(with_preset);
        if (auto* text = std::get_if<std::string>(&opened)) return *text;
        return std::unique_ptr<rec::Mp4Writer>(
            std::make_unique<TimedWriter>(std::move(std::get<std::unique_ptr<rec::Mp4Writer>>(opened)), record));
    };
    services.monitors = [] { return platform::current().monitors(); };
    services.start_capture = [&](std::shared_ptr<rec::RecordingControl> c, const rec::CaptureConfig& cc) {
        auto s = rec::default_capture_services();
        s.grabber = grabber;
        return rec::start_screen_capture_with(std::move(c), cc, std::move(s));
    };
    services.set_phase = [&](const std::string& phase, std::uint8_t) {
        if (phase != "recording") return;
        std::lock_guard g(mu);
        recording = true;
        cv.notify_all();
    };

    rec::EngineOutcome outcome;
    bool done = false;
    std::thread engine([&] {
        pthread_setname_np(pthread_self(), "glimmora-record");
        record.engine_tid.store(gettid());
        outcome = rec::run_recording_engine(control, request, services);
        std::lock_guard g(mu);
        done = true;
        cv.notify_all();
    });

    {
        std::unique_lock l(mu);
        cv.wait_for(l, std::chrono::seconds(30), [&] { return recording || done; });
    }
    const bool started = recording;
    const auto threads0 = read_threads();
    const double p0 = process_cpu(getpid()), xs0 = process_cpu(xvfb);
    const std::uint64_t paints0 = painter.paints.load(), missed0 = painter.missed.load();
    const std::int64_t w0 = mono_ns();
    if (started) {
        std::unique_lock l(mu);
        cv.wait_for(l, std::chrono::duration<double>(seconds), [&] { return done; });
    }
    bool ended_early;
    {
        std::lock_guard g(mu);
        ended_early = done;
    }
    const auto threads1 = read_threads();
    const double p1 = process_cpu(getpid()), xs1 = process_cpu(xvfb);
    const double wall = static_cast<double>(mono_ns() - w0) / 1e9;
    const std::uint64_t paints1 = painter.paints.load(), missed1 = painter.missed.load();
    control->request_stop();
    engine.join();
    set_cores(0);

    std::printf("\n== preset %s, %s cores (of %d), %.1f s recorded\n", config.preset.c_str(),
                config.cores ? std::to_string(config.cores).c_str() : "all", cpus, wall);
    if (!started) std::printf("   the recording did not start\n");
    if (outcome.failure) std::printf("   engine failure: %s\n", outcome.failure->c_str());
    if (outcome.warning) std::printf("   engine warning: %s\n", outcome.warning->c_str());
    std::printf("   frames written %llu (finalized: %s; frame numbers out of sequence: %llu)\n",
                static_cast<unsigned long long>(outcome.frames), outcome.finalized ? "yes" : "no",
                static_cast<unsigned long long>(record.gaps_in_frame_numbers));

    const auto line = [](const char* what, const Samples& s) {
        std::printf("   %-34s mean %6.2f  p50 %6.2f  p95 %6.2f  max %7.2f ms  (%zu calls)\n", what, s.mean(), s.pct(0.5),
                    s.pct(0.95), s.max(), s.ms.size());
    };
    line("grab (wall)", record.grab_wall);
    line("grab (capture thread CPU)", record.grab_cpu);
    if (!record.sample_frame.empty()) {
        // The writer's own conversion, on one recorded frame, with the machine otherwise as the
        // run left it.
        std::vector<std::uint8_t> y(std::size_t{kWidth} * kHeight), u(y.size() / 4), v(y.size() / 4);
        for (int i = 0; i < 60; ++i) {
            const std::int64_t t0 = mono_ns();
            rec::bgrx_to_i420_bt709(record.sample_frame.data(), kWidth * 4, kWidth, kHeight, {y.data(), kWidth},
                                    {u.data(), kWidth / 2}, {v.data(), kWidth / 2});
            record.convert.add(mono_ns() - t0);
        }
    }
    line("write_video_frame (wall)", record.write_wall);
    line("write_video_frame (engine CPU)", record.write_cpu);
    line("of which convert BGRX->YUV (apart)", record.convert);
    std::printf("   encode: write minus convert, mean %.2f ms\n", record.write_wall.mean() - record.convert.mean());

    // Thread groups: the capture thread, the engine thread (convert, hand-over to the encoder,
    // mixing), the sound threads, and the rest (the encoder's worker threads).
    std::map<std::string, double> groups;
    const pid_t engine_tid = record.engine_tid.load();
    for (const auto& [tid, t1] : threads1) {
        const auto it = threads0.find(tid);
        const double used = t1.seconds - (it != threads0.end() ? it->second.seconds : 0.0);
        std::string group = "encoder workers and other";
        if (tid == engine_tid)
            group = "engine thread";
        else if (t1.name == "rec-capture")
            group = "capture thread";
        else if (t1.name.rfind("rec-audio", 0) == 0)
            group = "sound threads";
        else if (tid == getpid())
            group = "main (idle)";
        groups[group] += used;
    }
    const double program = (p1 - p0) / wall * 100, x_run = (xs1 - xs0) / wall * 100;
    const double x_extra = x_run - x_baseline * 100;
    if (ended_early)
        std::printf("   (the engine ended before the time was up: its threads' shares are missing)\n");
    std::printf("   CPU (100 %% = one core): program %.1f %%", program);
    for (const auto& [name, used] : groups) std::printf(", %s %.1f %%", name.c_str(), used / wall * 100);
    std::printf("\n   CPU of Xvfb: %.1f %% while recording, %.1f %% with the picture alone -> %.1f %% for the grabs\n",
                x_run, x_baseline * 100, x_extra);
    const double grab_encode =
        program - groups["sound threads"] / wall * 100 - groups["main (idle)"] / wall * 100 + std::max(0.0, x_extra);
    std::printf("   grab + convert + encode: %.1f %% of a core (program without sound, plus Xvfb's share)\n",
                grab_encode);

    // Dropped frames: the painter advances 2 numbers per 30 Hz slot.
    std::uint64_t repeated = 0, skipped_slots = 0, backwards = 0, unreadable = 0;
    std::optional<std::int64_t> prev;
    std::string odd_frames;  // where the repeats and skips are, to set beside the grabs' times
    for (std::size_t i = 0; i < record.numbers.size(); ++i) {
        const auto& n = record.numbers[i];
        if (!n) {
            ++unreadable;
            continue;
        }
        if (prev) {
            const std::int64_t d = *n - *prev;
            if (d == 0)
                ++repeated;
            else if (d < 0)
                ++backwards;
            else if (d >= 4)
                skipped_slots += static_cast<std::uint64_t>((d + 1) / 2 - 1);
            if ((d == 0 || d < 0 || d >= 4) && odd_frames.size() < 200)
                odd_frames += " " + std::to_string(i) + (d == 0 ? "=" : d < 0 ? "<" : "+");
        }
        prev = n;
    }
    std::printf("   dropped frames: %llu repeated, %llu slots skipped, %llu going back, %llu unreadable "
                "(the picture missed %llu of its %llu 1/60 s steps)\n",
                static_cast<unsigned long long>(repeated), static_cast<unsigned long long>(skipped_slots),
                static_cast<unsigned long long>(backwards), static_cast<unsigned long long>(unreadable),
                static_cast<unsigned long long>(missed1 - missed0),
                static_cast<unsigned long long>(paints1 - paints0 + missed1 - missed0));
    if (!odd_frames.empty()) std::printf("   frames repeated (=), after a skip (+), going back (<):%s\n", odd_frames.c_str());
    // Whose a repeat is: a grab that read the number the grab before it read is the recorder's
    // only if a newer number was already on screen when it began; otherwise the picture was late.
    // Repeated written frames that no repeated grab accounts for are frames written twice.
    std::uint64_t grab_repeats = 0, grab_repeats_stale = 0;
    for (std::size_t i = 1; i < record.grabs.size(); ++i) {
        const auto& g = record.grabs[i];
        const auto& before = record.grabs[i - 1];
        if (!g.number || !before.number || *g.number != *before.number) continue;
        ++grab_repeats;
        const auto newer = painter.newer_than_shown_at(*g.number);
        if (newer && *newer < g.began) ++grab_repeats_stale;
    }
    std::printf("   grabs %zu; %llu read the previous grab's number: %llu of them began after a newer "
                "number was on screen (the recorder's), %llu before it (the picture was late)\n",
                record.grabs.size(), static_cast<unsigned long long>(grab_repeats),
                static_cast<unsigned long long>(grab_repeats_stale),
                static_cast<unsigned long long>(grab_repeats - grab_repeats_stale));

    // A/V drift: when each burst's second began on the picture's clock, in recording time (a line
    // fitted through the frames within a second of it), against where the burst starts in the
    // sound.
    std::vector<double> mono(record.sound.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = (record.sound[2 * i] + record.sound[2 * i + 1]) / 65536.0;
    const auto onsets = burst_onsets(mono);
    std::vector<double> offsets;
    for (double onset : onsets) {
        const double t_audio = (static_cast<double>(record.sound_start) + onset) / kSampleRate;
        // Frames near that time tell which painter second it is and when it began.
        std::vector<std::pair<double, double>> pts;  // (painter seconds, recording seconds)
        for (std::size_t n = 0; n < record.numbers.size(); ++n) {
            const double t = (static_cast<double>(n) + 0.5) / 30.0;
            if (record.numbers[n] && std::abs(t - t_audio) < 1.5)
                pts.emplace_back((static_cast<double>(*record.numbers[n]) + 0.5) / kPaintRate, t);
        }
        if (pts.size() < 10) continue;
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (auto [x, y] : pts) sx += x, sy += y, sxx += x * x, sxy += x * y;
        const double k = static_cast<double>(pts.size());
        const double slope = (k * sxy - sx * sy) / (k * sxx - sx * sx);
        const double icpt = (sy - slope * sx) / k;
        // The burst's second: the whole painter second nearest the sound's time.
        const double painter_at_audio = (t_audio - icpt) / slope;
        const double second = std::round(painter_at_audio);
        offsets.push_back(t_audio - (icpt + slope * second));
    }
    if (offsets.size() >= 2) {
        const auto [lo, hi] = std::minmax_element(offsets.begin(), offsets.end());
        std::printf("   A/V drift: %+.1f ms (last burst %+.1f ms, first %+.1f ms after its second began on the picture; %zu bursts, "
                    "spread %+.1f to %+.1f ms)\n",
                    (offsets.back() - offsets.front()) * 1e3, offsets.back() * 1e3, offsets.front() * 1e3,
                    offsets.size(), *lo * 1e3, *hi * 1e3);
        // The first seconds show how the sources' timing settles; the rest is the steady drift.
        std::printf("   burst offsets by second (ms):");
        for (double o : offsets) std::printf(" %.0f", o * 1e3);
        std::printf("\n");
        if (offsets.size() > 12)
            std::printf("   A/V drift from the 10th burst on: %+.1f ms\n", (offsets.back() - offsets[9]) * 1e3);
    } else {
        std::printf("   A/V drift: not measured (%zu bursts found in the sound)\n", onsets.size());
    }
    // The first half second may precede the sources' first packets.
    const SineReport sine = sine_breaks(mono, kSampleRate / 2);
    std::printf("   microphone sine: %zu phase breaks, %zu silent of %zu 25 ms blocks\n", sine.breaks, sine.silent,
                sine.blocks);
    if (painter.audio_errors.load()) std::printf("   (the picture's sound stream failed: the drift is not valid)\n");
    std::error_code ec;
    std::filesystem::remove(request.scratch_path, ec);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    std::vector<std::string> presets;
    std::vector<int> cores;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--preset" && i + 1 < argc)
            presets.emplace_back(argv[++i]);
        else if (a == "--cores" && i + 1 < argc) {
            const std::string c = argv[++i];
            cores.push_back(c == "all" ? 0 : std::atoi(c.c_str()));
        } else {
            std::fprintf(stderr, "usage: %s [--seconds N] [--preset P]... [--cores all|N]...\n", argv[0]);
            return 2;
        }
    }
    if (presets.empty()) presets = {"ultrafast", "veryfast"};
    if (cores.empty()) cores = {0, 2};

    // The painter starts before any thread of ours exists.
    void* mem = mmap(nullptr, sizeof(PainterShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return 1;
    auto* painter = new (mem) PainterShared();
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) painter_main(*painter);

    const auto stop_painter = [&] {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
    };
    const std::int64_t deadline = mono_ns() + 20'000'000'000;
    while (!painter->ready.load() && mono_ns() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!painter->ready.load()) {
        std::fprintf(stderr, "the moving picture did not start\n");
        stop_painter();
        return 1;
    }
    sched_getaffinity(0, sizeof g_all_cpus, &g_all_cpus);
    platform::install(platform::make_linux_platform());
    platform::prepare_on_main_thread();
    const pid_t xvfb = x_server_pid();
    char tmpl[] = "/tmp/bench-record.XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) {
        stop_painter();
        return 1;
    }
    std::printf("recording %d x %d for %.0f s per run; X server pid %d\n", kWidth, kHeight, seconds, static_cast<int>(xvfb));
    for (const auto& p : presets)
        for (int c : cores) run_once({p, c}, seconds, *painter, xvfb, dir);
    stop_painter();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
