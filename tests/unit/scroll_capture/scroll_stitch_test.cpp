/*
 * Tests the joining of overlapping frames into one tall image, with no screen or thread involved.
 * Frames are cut from noise images at known rows, so the right output is a known row range. Most
 * tests make a stitcher from a first frame, pass later ones to stitch_frame and check the outcome,
 * the status flags, the row count and the bytes. Some frames are built so that a match score lands
 * exactly on its threshold. To test a refused allocation, the program's global operator new is
 * replaced by one with a limit that each thread sets for itself.
 */
#include "scroll_capture/scroll_stitch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "fakes/noise_rows.h"

// Allocations above this size fail on the thread that sets it; the output's growth is the only
// allocation a stitch makes, so this reaches exactly that path.
namespace {
// The maximum means that nothing is refused. Being per thread, a lowered limit leaves allocations
// on other threads alone.
thread_local std::size_t g_fail_above = std::numeric_limits<std::size_t>::max();
}  // namespace

// Replaces the global operator for the whole test program, so std::vector goes through it too. The
// comparison is strict: a request of exactly the limit is still granted.
void* operator new(std::size_t n) {
    if (n > g_fail_above) throw std::bad_alloc();
    // malloc(0) may return null, which would be taken for lack of memory, so an empty request asks
    // for one byte.
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
// Kept out of line: inlined, the compiler would see new's result handed to free.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
// The sized form must be replaced as well, so that memory from malloc goes back through free
// whichever form the compiler calls.
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace glimmora {
namespace {

using Source = fakes::NoiseRows;

// Overwrites row y, which starts at byte y * width * 4. The caller must pass a row of the same
// width and a y inside the frame, since nothing is checked here.
void copy_row(ScrollFrame& to, std::uint64_t y, const std::uint8_t* from) {
    std::memcpy(to.pixels.data() + y * to.width * 4, from, to.width * 4);
}

// On a refused frame the failure is recorded and an empty stitcher returned, so the other cases
// still run.
Stitcher started(const ScrollFrame& first) {
    auto s = make_stitcher(first);
    if (!s) ADD_FAILURE() << s.error().display();
    return s ? std::move(s).value() : Stitcher{};
}

// Lets a failed comparison print a word instead of a bare enum value. With no default label,
// compilers can warn when an outcome is added but not named here.
const char* name_of(StitchOutcome o) {
    switch (o) {
        case StitchOutcome::Joined: return "joined";
        case StitchOutcome::NoMotion: return "no motion";
        case StitchOutcome::Mismatch: return "mismatch";
        case StitchOutcome::Limit: return "limit";
    }
    return "?";
}

// A frame: where the content stands, what the stitcher must say, and the warning afterwards.
struct Step {
    std::uint64_t top;
    StitchOutcome outcome;
    bool mismatch_after;
};

// Only content that moved up can join, and at least h / 5 = 120 rows must overlap: a shift of 480
// leaves exactly 120, one of 481 leaves 119. Shifts count from the last joined frame, so the chain
// appends 1 + 40 + 480 = 521 rows. A mismatch leaves that reference alone, which is why + 300
// still connects after + 481 and + 700. A join or a frame without motion clears the warning.
TEST(StitchFrame, FramesOfScrolledContent) {
    constexpr std::uint64_t h = 600;
    constexpr std::uint64_t start = 100;  // room to scroll back above the first frame
    const struct {
        const char* name;
        std::uint64_t width;
        std::vector<Step> steps;
        std::uint64_t last_bottom;  // the output must be source rows [start, last_bottom)
    } cases[] = {
        {"identical frame after a mismatch",
         256, {{start - 40, StitchOutcome::Mismatch, true}, {start, StitchOutcome::NoMotion, false}}, start + h},
        {"shifted up by 1", 256, {{start + 1, StitchOutcome::Joined, false}}, start + h + 1},
        {"shifted up by 40", 256, {{start + 40, StitchOutcome::Joined, false}}, start + h + 40},
        {"shifted up by 200", 256, {{start + 200, StitchOutcome::Joined, false}}, start + h + 200},
        {"shifted up by 480, the least overlap", 256, {{start + 480, StitchOutcome::Joined, false}}, start + h + 480},
        {"wide region (column step 2) shifted up by 40",
         1100, {{start + 40, StitchOutcome::Joined, false}}, start + h + 40},
        {"a chain of joins",
         256,
         {{start + 1, StitchOutcome::Joined, false},
          {start + 41, StitchOutcome::Joined, false},
          {start + 41, StitchOutcome::NoMotion, false},
          {start + 521, StitchOutcome::Joined, false}},
         start + 521 + h},
        {"shifted down, then back and on",
         256,
         {{start - 40, StitchOutcome::Mismatch, true},
          {start, StitchOutcome::NoMotion, false},
          {start + 40, StitchOutcome::Joined, false}},
         start + h + 40},
        {"overlap one row under h / 5, then reconnects",
         256,
         {{start + 481, StitchOutcome::Mismatch, true},
          {start + 700, StitchOutcome::Mismatch, true},
          {start + 300, StitchOutcome::Joined, false}},
         start + h + 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The 800 spare rows leave room for the farthest frame, which starts at start + 700.
        const Source source(c.width, start + h + 800, 7);
        Stitcher s = started(source.frame(start, h));
        ScrollStatus status;
        for (const Step& step : c.steps) {
            SCOPED_TRACE("frame at " + std::to_string(step.top));
            EXPECT_STREQ(name_of(stitch_frame(s, source.frame(step.top, h), status)), name_of(step.outcome));
            EXPECT_EQ(status.read().mismatch, step.mismatch_after);
        }
        EXPECT_FALSE(status.read().limit_reached);
        EXPECT_EQ(s.rows, c.last_bottom - start);
        EXPECT_TRUE(s.output == source.rows(start, c.last_bottom)) << "output differs from the source";
    }
}

TEST(StitchFrame, SmallChangesInPlaceAreNoMotion) {
    const struct {
        const char* name;
        std::uint64_t caret_width;
        StitchOutcome outcome;
    } cases[] = {
        {"two-pixel caret", 2, StitchOutcome::NoMotion},
        {"12 columns: too narrow for a band", 12, StitchOutcome::NoMotion},
        {"13 columns: a band, and it does not connect", 13, StitchOutcome::Mismatch},
    };
    const Source source(256, 600, 11);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stitcher s = started(source.frame(0, 600));
        ScrollStatus status;
        ScrollFrame blink = source.frame(0, 600);
        // Inverting the three colour bytes guarantees that each one differs from before; the
        // fourth byte of the pixel stays as it was.
        for (std::uint64_t y = 200; y < 220; ++y)
            for (std::uint64_t x = 100; x < 100 + c.caret_width; ++x)
                for (int b = 0; b < 3; ++b) blink.pixels[(y * 256 + x) * 4 + b] ^= 0xff;
        EXPECT_STREQ(name_of(stitch_frame(s, blink, status)), name_of(c.outcome));
        EXPECT_EQ(s.rows, 600u);
        // The reference must stay the first frame for both outcomes, so the caret does not become
        // part of what later frames are compared with.
        EXPECT_TRUE(s.reference_frame.pixels == source.rows(0, 600));
    }
}

// Frames built row by row so that the scores land exactly on the thresholds. Width 256, so the
// one band covers the columns 1 to 254; every replaced row is fresh noise that matches nothing.
struct Crafted {
    ScrollFrame reference;
    ScrollFrame fresh;
};

// The content moved up by `shift` but `broken` of the sampled rows no longer match.
Crafted shifted_with_broken_rows(std::uint64_t shift, std::uint64_t broken) {
    // The source is exactly `shift` rows taller than a frame, so the second frame ends on its last
    // row.
    const Source source(256, 600 + shift, 21);
    const Source junk(256, 600, 22);
    Crafted c{source.frame(0, 600), source.frame(shift, 600)};
    // Rows 72, 74, 76 and so on are the ones sampled, starting at the margin. For shift 48 that is
    // (600 - 48 - 72) / 2 = 240 rows, and 24 broken ones leave 216 / 240 = 0.9.
    for (std::uint64_t i = 0; i < broken; ++i) copy_row(c.fresh, 72 + 2 * i, junk.row(i));
    return c;
}

// h = 454: margin 54, 200 rows sampled for no motion; `changed` of them (multiples of the row
// step 3, so that every column counts as changed) differ.
Crafted standing_with_changed_rows(std::uint64_t changed) {
    const Source source(256, 454, 23);
    const Source junk(256, 454, 24);
    Crafted c{source.frame(0, 454), source.frame(0, 454)};
    // Rows 60, 66, 72 and so on are multiples of 3 and also an even distance from the margin 54,
    // so each one is among the 200 sampled. Three of them leave 197 / 200 = 0.985.
    for (std::uint64_t i = 0; i < changed; ++i) copy_row(c.fresh, 60 + 6 * i, junk.row(i));
    return c;
}

// h = 600, margin 72. The reference repeats its rows 200..399 as rows 400..599, so content moved
// up by 128 also lines up at 328. Shift 128 samples 200 rows, shift 328 samples 100 (those below
// row 272, which line up at both). `both` of those 100 keep matching; of the 100 further rows
// that only shift 128 samples, `far` keep matching.
Crafted two_candidate_shifts(std::uint64_t both, std::uint64_t far) {
    const Source a(256, 400, 25);
    const Source junk(256, 600, 26);
    ScrollFrame reference = a.frame(0, 400);
    // The height is set by hand to match the 200 rows appended below. They are copied from `a`,
    // not from the reference itself, whose buffer may move as it grows.
    reference.height = 600;
    reference.pixels.insert(reference.pixels.end(), a.row(200), a.row(400));
    Crafted c{reference, reference};
    // Fresh row y shows reference row y + 128; the last 128 rows have no counterpart and become
    // noise. Row 72 thus shows row 200, which equals row 400 = 72 + 328, so the larger shift fits
    // as well.
    for (std::uint64_t y = 0; y < 600; ++y)
        copy_row(c.fresh, y, y + 128 < 600 ? reference.pixels.data() + (y + 128) * 1024 : junk.row(y));
    // These rows, 72 to 270, count for both shifts, while rows 272 to 470 in the next loop count
    // for shift 128 alone. The scores are (both + far) / 200 for 128 and both / 100 for 328: with
    // 91 and 89 that is 0.90 against 0.91.
    for (std::uint64_t i = both; i < 100; ++i) copy_row(c.fresh, 72 + 2 * i, junk.row(i));
    for (std::uint64_t i = far; i < 100; ++i) copy_row(c.fresh, 272 + 2 * i, junk.row(100 + i));
    return c;
}

// Each pair of cases sits on a threshold and one sampled row beyond it, so changing a comparison
// from "at least" to "more than" makes a case fail. For repeating content, a larger shift has to
// score more than 0.01 better than the smaller one to replace it.
TEST(StitchFrame, ScoresAtTheirThresholds) {
    const struct {
        const char* name;
        std::function<Crafted()> build;
        StitchOutcome outcome;
        std::uint64_t appended;
    } cases[] = {
        {"216 of 240 rows match: exactly 0.9 joins", [] { return shifted_with_broken_rows(48, 24); },
         StitchOutcome::Joined, 48},
        {"215 of 240 rows match: under 0.9", [] { return shifted_with_broken_rows(48, 25); },
         StitchOutcome::Mismatch, 0},
        {"197 of 200 rows unchanged: exactly 0.985 is no motion", [] { return standing_with_changed_rows(3); },
         StitchOutcome::NoMotion, 0},
        {"196 of 200 rows unchanged: moved, and does not connect", [] { return standing_with_changed_rows(4); },
         StitchOutcome::Mismatch, 0},
        {"0.91 against 0.90: exactly 0.01 better keeps the smaller shift",
         [] { return two_candidate_shifts(91, 89); }, StitchOutcome::Joined, 128},
        {"0.92 against 0.90: the larger shift wins", [] { return two_candidate_shifts(92, 88); },
         StitchOutcome::Joined, 328},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Crafted frames = c.build();
        const std::uint64_t h = frames.reference.height;
        Stitcher s = started(frames.reference);
        ScrollStatus status;
        EXPECT_STREQ(name_of(stitch_frame(s, frames.fresh, status)), name_of(c.outcome));
        EXPECT_EQ(s.rows, h + c.appended);
        // A wrong row count has been reported by now, and comparing the bytes would add nothing.
        if (s.rows != h + c.appended) continue;
        std::vector<std::uint8_t> expected = frames.reference.pixels;
        // What gets appended is the tail of the new frame: 128 rows of 256 pixels are 128 * 1024 =
        // 131,072 bytes.
        expected.insert(expected.end(), frames.fresh.pixels.end() - static_cast<std::ptrdiff_t>(c.appended * 1024),
                        frames.fresh.pixels.end());
        EXPECT_TRUE(s.output == expected) << "wrong rows appended";
        // Only a join replaces the reference. A frame without motion leaves it as it was, even
        // where a few rows differ.
        EXPECT_TRUE(s.reference_frame.pixels == (c.appended ? frames.fresh : frames.reference).pixels);
    }
}

// Forty rows is the smallest frame make_stitcher accepts. The least overlap of h / 5 = 8 rows is
// not what stops the join, since a shift of 1 leaves 39 rows in common.
TEST(StitchFrame, FortyRowFramesNeverJoin) {
    const Source source(256, 200, 31);
    Stitcher s = started(source.frame(0, 40));
    ScrollStatus status;
    for (std::uint64_t shift : {1, 5, 20}) {
        SCOPED_TRACE(shift);
        EXPECT_EQ(stitch_frame(s, source.frame(shift, 40), status), StitchOutcome::Mismatch);
    }
    EXPECT_EQ(s.rows, 40u);
}

// Apart from the narrower one, these frames show content that moved by 40 and would join at full
// size. They have to be turned away by their dimensions or pixel length before rows are compared.
TEST(StitchFrame, FramesOfAnotherSizeDoNotConnect) {
    const Source source(256, 700, 41);
    const struct {
        const char* name;
        std::function<ScrollFrame()> frame;
    } cases[] = {
        {"narrower", [&] { return Source(255, 600, 42).frame(0, 600); }},
        {"shorter", [&] { return source.frame(40, 599); }},
        {"taller", [&] { return source.frame(40, 601); }},
        {"pixels short of width x height x 4",
         [&] {
             ScrollFrame f = source.frame(40, 600);
             f.pixels.erase(f.pixels.end() - 4, f.pixels.end());
             return f;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stitcher s = started(source.frame(0, 600));
        ScrollStatus status;
        EXPECT_EQ(stitch_frame(s, c.frame(), status), StitchOutcome::Mismatch);
        EXPECT_TRUE(status.read().mismatch);
        EXPECT_EQ(s.rows, 600u);
        EXPECT_TRUE(s.output == source.rows(0, 600));
        // The reference is unchanged, so the content can still connect.
        EXPECT_EQ(stitch_frame(s, source.frame(40, 600), status), StitchOutcome::Joined);
        EXPECT_FALSE(status.read().mismatch);
    }
}

// Two caps apply, 40,000 rows and 256 MiB = 268,435,456 bytes, and the lower one wins. At width
// 1677 the 40,000 rows take 268,320,000 bytes and fit. At 1678 they would take 268,480,000, so the
// cap is 268,435,456 / 6712, rounded down to 39,993.
TEST(StitchFrame, OutputCap) {
    const struct {
        std::uint64_t width;
        std::uint64_t max_rows;
    } caps[] = {{1920, 34'952}, {1677, 40'000}, {1678, 39'993}, {1, 40'000}};
    for (const auto& c : caps) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(started(Source(c.width, 40, 51).frame(0, 40)).max_rows, c.max_rows);
    }
}

// The first frame gives 600 rows and the one at 140 would add 40. A cap of 639 refuses it whole
// instead of taking 39 rows, and the earlier warning stays. A cap of 640 lets it join, after which
// the very same frame answers Limit and not NoMotion, so the cap is tested before motion.
TEST(StitchFrame, FramesThatWouldPassTheCap) {
    const struct {
        const char* name;
        std::uint64_t max_rows;
        std::vector<Step> steps;
        std::uint64_t rows;
    } cases[] = {
        {"crossing the cap: not appended, the warning kept",
         639,
         {{60, StitchOutcome::Mismatch, true}, {140, StitchOutcome::Limit, true}},
         600},
        {"reaching the cap exactly joins, then nothing more is taken",
         640,
         {{140, StitchOutcome::Joined, false}, {140, StitchOutcome::Limit, false}},
         640},
    };
    const Source source(256, 800, 61);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stitcher s = started(source.frame(100, 600));
        s.max_rows = c.max_rows;
        ScrollStatus status;
        for (const Step& step : c.steps) {
            SCOPED_TRACE("frame at " + std::to_string(step.top));
            EXPECT_STREQ(name_of(stitch_frame(s, source.frame(step.top, 600), status)), name_of(step.outcome));
            EXPECT_EQ(status.read().mismatch, step.mismatch_after);
        }
        EXPECT_TRUE(status.read().limit_reached);
        EXPECT_EQ(s.rows, c.rows);
        EXPECT_TRUE(s.output == source.rows(100, 100 + c.rows));
    }
}

// The sizes are 614,400 bytes for one frame and 655,360 after 40 more rows. Doubling the buffer
// would ask for 1,228,800, which both limits refuse; only the second grants the exact size.
// Running out of memory is answered like reaching the cap, with the stitched rows intact.
TEST(StitchFrame, NoMemoryToGrowTheOutput) {
    constexpr std::uint64_t frame_bytes = 256 * 600 * 4;
    constexpr std::uint64_t joined_bytes = 256 * 640 * 4;
    const struct {
        const char* name;
        std::size_t fail_above;
        StitchOutcome outcome;
        std::uint64_t rows;
    } cases[] = {
        {"not even the exact size: the limit, output kept", frame_bytes, StitchOutcome::Limit, 600},
        {"room to double refused, the exact size granted", joined_bytes, StitchOutcome::Joined, 640},
    };
    const Source source(256, 700, 71);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made where room for the whole output is refused, so that joining has to grow it.
        g_fail_above = frame_bytes;
        Stitcher s = started(source.frame(0, 600));
        // Lifted for building the next frame, then lowered again so that the second limit covers
        // the stitch call alone.
        g_fail_above = std::numeric_limits<std::size_t>::max();
        ScrollStatus status;
        ScrollFrame next = source.frame(40, 600);
        g_fail_above = c.fail_above;
        // Moved in, because copying the frame would be another allocation under the limit.
        const StitchOutcome got = stitch_frame(s, std::move(next), status);
        g_fail_above = std::numeric_limits<std::size_t>::max();
        EXPECT_STREQ(name_of(got), name_of(c.outcome));
        EXPECT_EQ(status.read().limit_reached, c.outcome == StitchOutcome::Limit);
        EXPECT_EQ(s.rows, c.rows);
        EXPECT_TRUE(s.output == source.rows(0, c.rows));
    }
}

// Height 8193 at width 8192 is one row over 256 MiB. In the wrapping case 2^62 * 64 * 4 = 2^70,
// which is 0 in 64 bits and so equals the length of the empty pixel vector; only a check that
// allows for overflow can refuse it.
TEST(MakeStitcher, RefusesFirstFramesItCannotUse) {
    const Source source(64, 40, 81);
    const struct {
        const char* name;
        ScrollFrame frame;
    } cases[] = {
        {"no columns", {0, 40, {}}},
        {"39 rows", source.frame(0, 39)},
        {"pixels short of width x height x 4", {64, 40, std::vector<std::uint8_t>(64 * 40 * 4 - 1)}},
        {"more than 256 MiB", {8192, 8193, {}}},
        {"a size that wraps to 0 bytes in 64 bits", {std::uint64_t{1} << 62, 64, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = make_stitcher(c.frame);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().display(), "截图尺寸超出限制");
    }
    // The smallest accepted frame, one row more than the refused 39. Its rows are in the output
    // from the start.
    auto s = make_stitcher(source.frame(0, 40));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.value().rows, 40u);
    EXPECT_TRUE(s.value().output == source.pixels);
}

TEST(StitchedImage, TakesTheOutputOverWithoutACopy) {
    const Source source(256, 700, 91);
    Stitcher s = started(source.frame(0, 600));
    ScrollStatus status;
    ASSERT_EQ(stitch_frame(s, source.frame(100, 600), status), StitchOutcome::Joined);
    // Taken after the join, since growing the output may move its buffer. Finding the same address
    // in the image proves that the buffer was handed over and not copied.
    const std::uint8_t* pixels = s.output.data();
    auto image = into_stitched_image(std::move(s));
    EXPECT_EQ(image->pixels.data(), pixels);
    EXPECT_EQ(image->width, 256u);
    EXPECT_EQ(image->height, 700u);
    EXPECT_TRUE(image->pixels == source.pixels);
}

}  // namespace
}  // namespace glimmora
