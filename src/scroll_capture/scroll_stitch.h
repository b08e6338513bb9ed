// Joining the frames of a scrolling capture into one tall image. Pure code: frames come in
// as grabbed, the sampler thread owns the Stitcher while it runs and hands it back when it ends.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "util/app_error.h"

namespace glimmora {

// One grab of the region: rows top-down and back to back, 4 bytes a pixel in the order blue,
// green, red, X (X is 255 after the grab).
struct ScrollFrame {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// The output never passes this many bytes, nor kMaxStitchRows rows.
inline constexpr std::uint64_t kMaxStitchBytes = 268'435'456;
inline constexpr std::uint64_t kMaxStitchRows = 40'000;

struct ScrollFlags {
    bool limit_reached = false;  // no more frames will be taken (cap reached or a grab failed)
    bool failed = false;         // a grab failed
    bool mismatch = false;       // the last processed frame did not connect
};

enum class StitchOutcome { Joined, NoMotion, Mismatch, Limit };

// Shared by the sampler and the UI thread; each side holds the lock only to copy or write
// the flags, never while grabbing or stitching.
class ScrollStatus {
public:
    ScrollFlags read() const {
        std::lock_guard lock(mutex_);
        return flags_;
    }
    // Joined and no motion clear the warning, a mismatch sets it, the limit stops the sampler.
    void publish(StitchOutcome outcome);
    // A grab failed: `failed` is set, and `limit_reached` too when the sampler ends with it.
    void publish_grab_failed(bool sampler_ends) {
        std::lock_guard lock(mutex_);
        flags_.failed = true;
        if (sampler_ends) flags_.limit_reached = true;
    }

private:
    mutable std::mutex mutex_;
    ScrollFlags flags_;
};

// Columns [start, end] of the region whose rows are compared.
struct StitchBand {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// The stitched image so far and the frame the next one is compared with.
struct Stitcher {
    std::vector<std::uint8_t> output;  // same layout as a frame, `width` wide, `rows` high
    ScrollFrame reference_frame;       // the last joined frame
    std::uint64_t width = 0;
    std::uint64_t height = 0;  // every frame must have this width and height
    std::uint64_t rows = 0;
    std::uint64_t max_rows = 0;

    // Per-frame working memory, sized once so that stitching allocates only to grow the output.
    std::vector<std::uint64_t> changed_scratch;
    std::vector<StitchBand> band_scratch;
    std::vector<std::uint64_t> reference_hashes;
    std::vector<std::uint64_t> new_hashes;
};

// min(kMaxStitchBytes / (4 × width), kMaxStitchRows); width must not be 0.
std::uint64_t stitch_max_rows(std::uint64_t width);

// Starts from the first frame: refused with "截图尺寸超出限制" when it is 0 wide, under 40 rows,
// its length is not width × height × 4 or it passes kMaxStitchBytes; "无法分配采集图像" when
// there is no memory for the copy.
Res<Stitcher> make_stitcher(ScrollFrame first);

// Compares the frame with the reference, appends the newly revealed rows when the content
// moved up, and publishes the outcome to `status`. A frame that is not joined is dropped. An
// output that cannot grow for want of memory counts as the limit; what was stitched stays.
StitchOutcome stitch_frame(Stitcher& stitcher, ScrollFrame frame, ScrollStatus& status);

// The finished capture: shared and immutable.
struct StitchedImage {
    std::vector<std::uint8_t> pixels;  // blue, green, red, X
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// Takes the output over without copying it; the reference frame is released.
std::shared_ptr<const StitchedImage> into_stitched_image(Stitcher&& stitcher);

}  // namespace glimmora
