#include "capture/shutter.h"

#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <string_view>

#include "util/log.h"
#include "util/thread.h"

namespace glimmora {
namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::size_t kSamples = 5954;
constexpr double kPeak = 26958.0;
constexpr std::size_t kSoftwareField = 14;  // the encoder name, zero padded

// Two short bursts, the blades opening and closing: a band of noise over a damped ring and a
// low thump, each decaying within a few milliseconds.
std::vector<std::int16_t> make_click() {
    std::vector<double> wave(kSamples, 0.0);
    std::uint32_t seed = 0x2545F491u;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
    };
    struct Burst {
        double start_s, gain, ring_hz;
    };
    constexpr Burst bursts[] = {{0.000, 1.0, 2300.0}, {0.058, 0.7, 1900.0}};
    for (const auto& b : bursts) {
        const auto first = static_cast<std::size_t>(b.start_s * kRate);
        double smoothed = 0.0;
        for (std::size_t i = first; i < kSamples; ++i) {
            const double t = static_cast<double>(i - first) / kRate;
            smoothed += 0.45 * (noise() - smoothed);  // tames the hiss of white noise
            const double hiss = smoothed * std::exp(-t / 0.004);
            const double ring = std::sin(2.0 * std::numbers::pi * b.ring_hz * t) * std::exp(-t / 0.009);
            const double thump = std::sin(2.0 * std::numbers::pi * 170.0 * t) * std::exp(-t / 0.018);
            wave[i] += b.gain * (0.55 * hiss + 0.3 * ring + 0.35 * thump);
        }
    }
    // The last 5 ms fade to silence so the end does not pop.
    const std::size_t fade = kRate / 200;
    for (std::size_t i = 0; i < fade; ++i) wave[kSamples - 1 - i] *= static_cast<double>(i) / fade;

    double top = 0.0;
    for (double v : wave) top = std::max(top, std::abs(v));
    std::vector<std::int16_t> out(kSamples);
    for (std::size_t i = 0; i < kSamples; ++i) {
        out[i] = static_cast<std::int16_t>(std::lround(std::clamp(wave[i] / top * kPeak, -kPeak, kPeak)));
    }
    return out;
}

// Writes little-endian fields into a buffer sized up front.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
    void tag(const char (&t)[5]) { bytes(t, 4); }
    void u16(std::uint16_t v) {
        out_[at_++] = static_cast<std::uint8_t>(v);
        out_[at_++] = static_cast<std::uint8_t>(v >> 8);
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out_[at_++] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void bytes(const char* p, std::size_t n) {
        std::memcpy(out_.data() + at_, p, n);
        at_ += n;
    }

private:
    std::vector<std::uint8_t>& out_;
    std::size_t at_ = 0;
};

// Never destroyed: a click still playing on its detached thread may outlive static
// destruction at exit.
const std::vector<std::int16_t>& click_samples() {
    static const auto* samples = new std::vector<std::int16_t>(make_click());
    return *samples;
}

std::vector<std::uint8_t> make_wav() {
    const auto& samples = click_samples();
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    const std::uint32_t list_bytes = 4 + 8 + kSoftwareField;
    const std::uint32_t riff_bytes = 4 + (8 + 16) + (8 + list_bytes) + (8 + data_bytes);

    std::vector<std::uint8_t> out(8 + riff_bytes);
    Writer w(out);
    w.tag("RIFF");
    w.u32(riff_bytes);
    w.tag("WAVE");

    w.tag("fmt ");
    w.u32(16);
    w.u16(1);  // PCM
    w.u16(1);  // mono
    w.u32(kRate);
    w.u32(kRate * 2);
    w.u16(2);
    w.u16(16);

    w.tag("LIST");
    w.u32(list_bytes);
    w.tag("INFO");
    w.tag("ISFT");
    w.u32(kSoftwareField);
    char software[kSoftwareField] = {};
    std::memcpy(software, "glimmora", 8);
    w.bytes(software, kSoftwareField);

    w.tag("data");
    w.u32(data_bytes);
    for (std::int16_t s : samples) w.u16(static_cast<std::uint16_t>(s));
    return out;
}

void play_blocking() {
    const auto& samples = click_samples();
    pa_sample_spec format{};
    format.format = PA_SAMPLE_S16LE;
    format.rate = kRate;
    format.channels = 1;
    int error = 0;
    pa_simple* s = pa_simple_new(nullptr, "Glimmora", PA_STREAM_PLAYBACK, nullptr, "shutter", &format, nullptr,
                                 nullptr, &error);
    if (!s) return;
    if (pa_simple_write(s, samples.data(), samples.size() * sizeof(std::int16_t), &error) == 0) {
        pa_simple_drain(s, &error);
    }
    pa_simple_free(s);
}

}  // namespace

const std::vector<std::uint8_t>& shutter_wav() {
    static const std::vector<std::uint8_t> wav = make_wav();
    return wav;
}

void play_shutter_sound() {
    // No thread, no sound: the capture goes on.
    (void)start_detached_thread("shutter", play_blocking, [](std::string_view what) {
        log_line("no se ha podido reproducir el sonido del obturador: " + std::string(what));
    });
}

}  // namespace glimmora
