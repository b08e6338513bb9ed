/*
 * Sums queued stereo float chunks from two sources into 16-bit windows and tells when a window is
 * due. Until the final flush, the engine checks audio_due before mixing, under one lock. Windows
 * must advance, since mixing discards chunks behind the current one.
 */
#include <algorithm>
#include <cmath>

#include "recording/engine.h"

namespace glimmora::recording {

namespace {

std::int64_t chunk_start_frame(const AudioChunk& chunk) { return audio_frame_at(chunk.start); }

std::int64_t chunk_end_frame(const AudioChunk& chunk) {
    return chunk_start_frame(chunk) + static_cast<std::int64_t>(chunk.samples.size() / 2);
}

std::int16_t to_pcm16(float x) {
    // NaN would pass through the clamp, and casting it to an integer is undefined.
    if (!std::isfinite(x)) return 0;
    const double scaled = std::round(static_cast<double>(std::clamp(x, -1.0f, 1.0f)) * 32767.0);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

}  // namespace

std::vector<std::int16_t> mix_audio_window(std::array<std::deque<AudioChunk>, 2>& buffers, std::int64_t w) {
    const std::int64_t window_end = w + kAudioWindowFrames;
    std::vector<float> sum(static_cast<std::size_t>(kAudioWindowFrames) * 2, 0.0f);
    for (std::deque<AudioChunk>& fifo : buffers) {
        while (!fifo.empty() && chunk_end_frame(fifo.front()) <= w) fifo.pop_front();
        for (const AudioChunk& chunk : fifo) {
            const std::int64_t start = chunk_start_frame(chunk);
            // Relies on chunks being queued in start order.
            if (start >= window_end) break;
            const std::int64_t from = std::max(start, w);
            // With w = 0, a 1000-frame chunk starting at 1000 fills frames 1000 to 1599, stays
            // queued, and gives its last 400 to the next window.
            const std::int64_t to = std::min(chunk_end_frame(chunk), window_end);
            for (std::int64_t f = from; f < to; ++f) {
                const auto src = static_cast<std::size_t>(f - start) * 2;
                const auto dst = static_cast<std::size_t>(f - w) * 2;
                sum[dst] += chunk.samples[src];
                sum[dst + 1] += chunk.samples[src + 1];
            }
        }
    }
    std::vector<std::int16_t> out(sum.size());
    std::transform(sum.begin(), sum.end(), out.begin(), to_pcm16);
    return out;
}

bool audio_due(const std::array<std::optional<std::int64_t>, 2>& reached, const std::array<bool, 2>& chosen,
               std::int64_t end, Ticks elapsed) {
    // The limit is 144,000 frames, so a window ending at 1600 stops waiting at frame 145,600.
    if (audio_frame_at(elapsed) - end >= audio_frame_at(kAudioLateLimit)) return true;
    for (std::size_t s = 0; s < 2; ++s)
        if (chosen[s] && (!reached[s] || *reached[s] < end)) return false;
    return true;
}

}  // namespace glimmora::recording
