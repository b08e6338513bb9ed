#include "scroll_capture/scroll_stitch.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/screen_grab.h"
#include "util/memory.h"

namespace glimmora {

namespace {

constexpr std::uint64_t kMinFrameRows = 40;
constexpr std::uint64_t kMaxBands = 8;
// Motion is judged on samples: at least this many rows must have been compared.
constexpr std::uint64_t kMinSampledRows = 20;
constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

constexpr const char* kFrameRefused = "截图尺寸超出限制";

std::uint64_t column_step(std::uint64_t w) { return std::max<std::uint64_t>(1, w / 512); }
std::uint64_t margin_rows(std::uint64_t h) { return 3 * h / 25; }
std::uint64_t min_overlap(std::uint64_t h) { return std::max<std::uint64_t>(40, h / 5); }

// The sampled rows y = m, m + 2, … below `limit`.
std::uint64_t sampled_rows_below(std::uint64_t limit, std::uint64_t m) {
    return limit > m ? (limit - m + 1) / 2 : 0;
}

bool same_colour(const std::uint8_t* a, const std::uint8_t* b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// Sampled columns in which at least 2 sampled pixels changed, in increasing order.
std::size_t changed_columns(const Stitcher& s, const std::uint8_t* reference, const std::uint8_t* fresh,
                            std::vector<std::uint64_t>& out) {
    const std::uint64_t w = s.width;
    const std::uint64_t h = s.height;
    const std::uint64_t g = column_step(w);
    const std::uint64_t r = std::max<std::uint64_t>(1, h / 128);
    const std::uint64_t stride = w * 4;
    std::size_t n = 0;
    for (std::uint64_t x = 0; x < w; x += g) {
        int differing = 0;
        for (std::uint64_t y = 0; y < h; y += r) {
            const std::uint64_t at = y * stride + x * 4;
            if (!same_colour(reference + at, fresh + at) && ++differing == 2) {
                out[n++] = x;
                break;
            }
        }
    }
    return n;
}

// Groups the changed columns into bands, trims their edges and keeps the widest.
std::size_t find_bands(Stitcher& s, std::size_t changed) {
    const std::uint64_t g = column_step(s.width);
    const auto& cols = s.changed_scratch;
    auto& bands = s.band_scratch;
    std::size_t n = 0;
    auto close_band = [&](std::uint64_t a, std::uint64_t b) {
        if (b >= g && b - g >= a + g + 12) bands[n++] = {a + g, b - g};
    };
    std::uint64_t first = cols[0];
    std::uint64_t last = cols[0];
    for (std::size_t i = 1; i < changed; ++i) {
        if (cols[i] - last <= g + 8) {
            last = cols[i];
        } else {
            close_band(first, last);
            first = last = cols[i];
        }
    }
    close_band(first, last);

    if (n == 0) {
        // Content that changed all over in short runs (no band survives the trim) still moves.
        if (changed >= 4 && cols[changed - 1] >= cols[0] + 12) bands[n++] = {cols[0], cols[changed - 1]};
        return n;
    }
    // Widest first, column order among equals; insertion sort is stable and allocates nothing.
    for (std::size_t i = 1; i < n; ++i) {
        const StitchBand b = bands[i];
        std::size_t j = i;
        while (j > 0 && bands[j - 1].end - bands[j - 1].start < b.end - b.start) {
            bands[j] = bands[j - 1];
            --j;
        }
        bands[j] = b;
    }
    return std::min<std::size_t>(n, kMaxBands);
}

// FNV-1a over blue, green, red of every k-th pixel of the band.
std::uint64_t hash_band_row(const std::uint8_t* row, const StitchBand& band) {
    const std::uint64_t k = std::max<std::uint64_t>(1, (band.end - band.start + 1) / 128);
    std::uint64_t hash = kFnvOffsetBasis;
    for (std::uint64_t x = band.start; x <= band.end; x += k) {
        const std::uint8_t* p = row + x * 4;
        hash = (hash ^ p[0]) * kFnvPrime;
        hash = (hash ^ p[1]) * kFnvPrime;
        hash = (hash ^ p[2]) * kFnvPrime;
    }
    return hash;
}

struct RowMatcher {
    const std::uint64_t* reference;  // nb hashes per reference row, indexed by row
    const std::uint64_t* fresh;      // nb hashes per sampled row of the new frame
    const std::uint64_t* weights;
    std::size_t nb;
    std::uint64_t total_weight;

    // Reference row `ref_row` against the new frame's j-th sampled row: at least 60 % of the
    // band weight must agree.
    bool matches(std::uint64_t ref_row, std::uint64_t j) const {
        const std::uint64_t* a = reference + ref_row * nb;
        const std::uint64_t* b = fresh + j * nb;
        if (nb == 1) return a[0] == b[0];
        std::uint64_t agreeing = 0;
        for (std::size_t i = 0; i < nb; ++i)
            if (a[i] == b[i]) agreeing += weights[i];
        return 10 * agreeing >= 6 * total_weight;
    }

    std::uint64_t count(std::uint64_t m, std::uint64_t shift, std::uint64_t samples) const {
        std::uint64_t n = 0;
        for (std::uint64_t j = 0; j < samples; ++j) n += matches(m + 2 * j + shift, j) ? 1 : 0;
        return n;
    }
};

// Whether a/b > c/d + 1/100, in integers so that scores exactly 0.01 apart compare the same
// way every time.
bool beats_by_a_hundredth(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
    return 100 * a * d > 100 * c * b + b * d;
}

// Grows the output by `shift` rows taken from the bottom of the frame. Growth is geometric
// (capped at the largest output allowed) so that appends stay amortised; without memory for
// even the exact size nothing changes.
bool append_rows(Stitcher& s, const ScrollFrame& frame, std::uint64_t shift) {
    const std::uint64_t stride = s.width * 4;
    const std::uint64_t needed = (s.rows + shift) * stride;
    if (needed > s.output.capacity()) {
        const std::uint64_t cap = s.max_rows * stride;
        const std::uint64_t roomy = std::max(needed, std::min<std::uint64_t>(2 * s.output.capacity(), cap));
        try {
            s.output.reserve(roomy);
        } catch (const std::bad_alloc&) {
            try {
                s.output.reserve(needed);
            } catch (const std::bad_alloc&) {
                return false;
            }
        } catch (const std::length_error&) {
            return false;
        }
    }
    const std::uint8_t* from = frame.pixels.data() + (s.height - shift) * stride;
    s.output.insert(s.output.end(), from, from + shift * stride);
    s.rows += shift;
    return true;
}

// Room for the largest output at once, so that no append ever moves what was stitched. Only
// address space is taken: pages come as rows land in them, two megabytes at a time where the
// kernel allows, since a fault per 4 KiB page costs more than the stitching itself. Without
// the address space the output grows the ordinary way.
void reserve_output(std::vector<std::uint8_t>& output, std::uint64_t bytes) {
    try {
        output.reserve(bytes);
    } catch (const std::bad_alloc&) {
        return;
    } catch (const std::length_error&) {
        return;
    }
    prefer_huge_pages(output.data(), output.capacity());
}

StitchOutcome compare_and_join(Stitcher& s, ScrollFrame& frame) {
    const std::uint64_t w = s.width;
    const std::uint64_t h = s.height;
    const std::uint64_t stride = w * 4;
    const std::uint8_t* reference = s.reference_frame.pixels.data();
    const std::uint8_t* fresh = frame.pixels.data();

    const std::size_t changed = changed_columns(s, reference, fresh, s.changed_scratch);
    if (changed == 0) return StitchOutcome::NoMotion;
    const std::size_t nb = find_bands(s, changed);
    if (nb == 0) return StitchOutcome::NoMotion;

    std::uint64_t weights[kMaxBands];
    std::uint64_t total_weight = 0;
    for (std::size_t b = 0; b < nb; ++b) {
        weights[b] = s.band_scratch[b].end - s.band_scratch[b].start + 1;
        total_weight += weights[b];
    }

    // Only the rows the comparisons below read: every reference row from the margin down,
    // and every second row of the new frame.
    const std::uint64_t m = margin_rows(h);
    for (std::uint64_t y = m; y < h; ++y)
        for (std::size_t b = 0; b < nb; ++b)
            s.reference_hashes[y * nb + b] = hash_band_row(reference + y * stride, s.band_scratch[b]);
    const std::uint64_t sampled = sampled_rows_below(h, m);
    for (std::uint64_t j = 0; j < sampled; ++j)
        for (std::size_t b = 0; b < nb; ++b)
            s.new_hashes[j * nb + b] = hash_band_row(fresh + (m + 2 * j) * stride, s.band_scratch[b]);

    const RowMatcher matcher{s.reference_hashes.data(), s.new_hashes.data(), weights, nb, total_weight};

    // At least 98.5 % of the rows unchanged is content standing still.
    if (sampled >= kMinSampledRows && 1000 * matcher.count(m, 0, sampled) >= 985 * sampled)
        return StitchOutcome::NoMotion;

    const std::uint64_t o = min_overlap(h);
    bool have_best = false;
    std::uint64_t best_shift = 0;
    std::uint64_t best_matches = 0;
    std::uint64_t best_samples = 1;
    for (std::uint64_t shift = 1; h > o && shift <= h - o; ++shift) {
        const std::uint64_t samples = sampled_rows_below(h - shift, m);
        if (samples < kMinSampledRows) break;  // only fewer from here on
        const std::uint64_t hits = matcher.count(m, shift, samples);
        // With no best yet any real score beats the starting −1 by more than 0.01.
        if (!have_best || beats_by_a_hundredth(hits, samples, best_matches, best_samples)) {
            have_best = true;
            best_shift = shift;
            best_matches = hits;
            best_samples = samples;
        }
    }
    // A best score under 0.9 does not connect.
    if (!have_best || 10 * best_matches < 9 * best_samples) return StitchOutcome::Mismatch;
    if (s.rows + best_shift > s.max_rows) return StitchOutcome::Limit;
    if (!append_rows(s, frame, best_shift)) return StitchOutcome::Limit;
    s.reference_frame = std::move(frame);
    return StitchOutcome::Joined;
}

}  // namespace

void ScrollStatus::publish(StitchOutcome outcome) {
    std::lock_guard lock(mutex_);
    switch (outcome) {
        case StitchOutcome::Joined:
        case StitchOutcome::NoMotion:
            flags_.mismatch = false;
            break;
        case StitchOutcome::Mismatch:
            flags_.mismatch = true;
            break;
        case StitchOutcome::Limit:
            flags_.limit_reached = true;
            break;
    }
}

std::uint64_t stitch_max_rows(std::uint64_t width) {
    return std::min(kMaxStitchBytes / (4 * width), kMaxStitchRows);
}

Res<Stitcher> make_stitcher(ScrollFrame first) {
    const std::uint64_t w = first.width;
    const std::uint64_t h = first.height;
    // Checked before multiplying so that no size can wrap.
    if (w == 0 || h < kMinFrameRows || w > kMaxStitchBytes / 4 || h > kMaxStitchBytes / 4 / w ||
        first.pixels.size() != w * h * 4)
        return AppError::msg(kFrameRefused);
    try {
        Stitcher s;
        s.width = w;
        s.height = h;
        s.rows = h;
        s.max_rows = stitch_max_rows(w);
        reserve_output(s.output, s.max_rows * w * 4);
        s.output = first.pixels;
        s.changed_scratch.resize((w + column_step(w) - 1) / column_step(w));
        s.band_scratch.resize(s.changed_scratch.size());
        s.reference_hashes.resize(h * kMaxBands);
        s.new_hashes.resize(sampled_rows_below(h, margin_rows(h)) * kMaxBands);
        s.reference_frame = std::move(first);
        return s;
    } catch (const std::bad_alloc&) {
        return AppError::msg(platform::kGrabNoMemory);
    }
}

StitchOutcome stitch_frame(Stitcher& stitcher, ScrollFrame frame, ScrollStatus& status) {
    StitchOutcome outcome;
    if (stitcher.rows >= stitcher.max_rows) {
        outcome = StitchOutcome::Limit;
    } else if (frame.width != stitcher.width || frame.height != stitcher.height ||
               frame.pixels.size() != stitcher.width * stitcher.height * 4) {
        outcome = StitchOutcome::Mismatch;
    } else {
        outcome = compare_and_join(stitcher, frame);
    }
    status.publish(outcome);
    return outcome;
}

std::shared_ptr<const StitchedImage> into_stitched_image(Stitcher&& stitcher) {
    auto image = std::make_shared<StitchedImage>();
    image->pixels = std::move(stitcher.output);
    image->width = stitcher.width;
    image->height = stitcher.rows;
    stitcher.reference_frame = ScrollFrame{};
    return image;
}

}  // namespace glimmora
