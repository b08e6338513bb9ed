// Grabs of a real X screen (the headless desktop: two 1920x1080 monitors side by side) on
// which the test has painted windows of known pixels.
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/x11_owned.h"
#include "fakes/x_test_windows.h"
#include "platform/screen_grab.h"

namespace glimmora {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

// Every pixel of this window differs from its neighbours, so a shifted row or column, a
// wrong stride or swapped channels all show.
constexpr int kPatternX = 1880, kPatternY = 300, kPatternW = 80, kPatternH = 60;  // across the seam
// Coordinates count from the window's own corner. Inside 80x60 nothing wraps: red reaches 79*3 =
// 237, green 59*4 = 236, and blue falls to 255-79-59 = 117. Desktop pixel (1881, 301) is (1, 1)
// here and gives {3, 4, 253}.
Rgb pattern_at(int x, int y) {
    return {static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 4),
            static_cast<std::uint8_t>(255 - x - y)};
}

// A rectangle in desktop pixels filled with one colour. The painting in SetUpTestSuite and the
// lookup in expected_at read the same constants, so the two cannot drift apart.
struct Solid {
    int x, y, w, h;
    Rgb colour;
};
constexpr Solid kLeft{10, 10, 50, 40, {0x12, 0x34, 0x56}};         // on LEFT
// 3800+40 = 3840 and 1000+80 = 1080, so its last pixel (3839, 1079) is also the last pixel of the
// desktop.
constexpr Solid kCorner{3800, 1000, 40, 80, {0xab, 0xcd, 0xef}};  // RIGHT's bottom-right corner

// Takes desktop coordinates and treats rectangles as half-open, so x = 1960 is already outside the
// pattern. It reads constants alone, which lets the worker threads of the concurrency test call it
// without a lock.
std::optional<Rgb> expected_at(int x, int y) {
    if (x >= kPatternX && x < kPatternX + kPatternW && y >= kPatternY && y < kPatternY + kPatternH)
        return pattern_at(x - kPatternX, y - kPatternY);
    for (const Solid& s : {kLeft, kCorner})
        if (x >= s.x && x < s.x + s.w && y >= s.y && y < s.y + s.h) return s.colour;
    return std::nullopt;  // the root's own background: not ours to predict
}

// The windows are painted once for the suite over the test's own connection and stay up until
// teardown; the tests just read the screen. A new test that moves or covers them would break the
// ones after it.
class ScreenGrabTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dpy_ = platform::x11::open_owned_display();
        // Leaves painted_ false, so SetUp fails each test with its message and no test body runs
        // without a display.
        if (!dpy_) return;
        const int screen = DefaultScreen(dpy_);
        Visual* visual = DefaultVisual(dpy_, screen);
        // Places each 8-bit channel where the visual's mask begins. With a red mask of 0xff0000
        // the shift is 16, so 0x12 becomes 0x120000; no channel order is assumed.
        auto pixel = [visual](Rgb c) {
            return (static_cast<unsigned long>(c[0]) << std::countr_zero(visual->red_mask)) |
                   (static_cast<unsigned long>(c[1]) << std::countr_zero(visual->green_mask)) |
                   (static_cast<unsigned long>(c[2]) << std::countr_zero(visual->blue_mask));
        };

        Window pattern = map_window(kPatternX, kPatternY, kPatternW, kPatternH);
        fakes::put_pixels(dpy_, pattern, kPatternW, kPatternH, [&](int x, int y) { return pixel(pattern_at(x, y)); });
        // One GC serves both solid windows, although it is made on the pattern window: X accepts a
        // GC on any drawable of the same root and depth.
        GC gc = XCreateGC(dpy_, pattern, 0, nullptr);
        for (const Solid& s : {kLeft, kCorner}) {
            Window w = map_window(s.x, s.y, s.w, s.h);
            XSetForeground(dpy_, gc, pixel(s.colour));
            XFillRectangle(dpy_, w, gc, 0, 0, static_cast<unsigned>(s.w), static_cast<unsigned>(s.h));
        }
        XFreeGC(dpy_, gc);
        // Xlib queues requests and reports errors later, so nothing counts as painted until the
        // server has caught up with an error code of 0.
        painted_ = platform::x11::sync_and_take_error(dpy_) == 0;
    }

    // The windows must go while the connection is still open. Resetting dpy_ and the list matters
    // because they are static and outlive the fixture objects.
    static void TearDownTestSuite() {
        if (!dpy_) return;
        for (Window w : windows_) XDestroyWindow(dpy_, w);
        windows_.clear();
        platform::x11::close_owned_display(dpy_);
        dpy_ = nullptr;
    }

    // A fatal failure in SetUp makes gtest skip the test body, so no grab is compared with a
    // screen that was never painted.
    void SetUp() override { ASSERT_TRUE(painted_) << "needs the headless desktop: scripts/services run -- ..."; }

    static Window map_window(int x, int y, int w, int h) {
        return fakes::make_override_window(dpy_, DefaultRootWindow(dpy_), x, y, w, h, 0, true, windows_);
    }

    // Compares every pixel whose colour the test knows; answers how many it compared.
    static int check_pixels(const RgbaImage& img, int left, int top) {
        int compared = 0;
        for (std::uint32_t y = 0; y < img.height; ++y) {
            for (std::uint32_t x = 0; x < img.width; ++x) {
                const std::uint8_t* p = img.at(x, y);
                // Alpha is checked before the colour lookup, so it also covers background pixels
                // whose colour is unknown. The first bad pixel ends the scan, which keeps a wholly
                // wrong image from logging thousands of failures.
                if (p[3] != 255) {
                    ADD_FAILURE() << "alpha " << int(p[3]) << " at " << x << "," << y;
                    return compared;
                }
                // Image pixel (0, 0) is desktop pixel (left, top), so a grab from 1870, 290 finds
                // the pattern's first pixel at image position (10, 10).
                const auto want = expected_at(left + static_cast<int>(x), top + static_cast<int>(y));
                if (!want) continue;
                ++compared;
                if (p[0] != (*want)[0] || p[1] != (*want)[1] || p[2] != (*want)[2]) {
                    ADD_FAILURE() << "desktop pixel " << left + static_cast<int>(x) << ","
                                  << top + static_cast<int>(y) << " is " << int(p[0]) << "," << int(p[1]) << ","
                                  << int(p[2]) << ", expected " << int((*want)[0]) << "," << int((*want)[1])
                                  << "," << int((*want)[2]);
                    return compared;
                }
            }
        }
        return compared;
    }

    static inline Display* dpy_ = nullptr;
    static inline std::vector<Window> windows_;
    static inline bool painted_ = false;
};

// The expected count stops a case from passing because nothing was compared. The seam case grabs
// 100x80 = 8000 pixels, of which 4800 are known; the other 3200 have just their alpha checked.
struct GrabCase {
    const char* what;
    int x, y;
    unsigned w, h;
    int known_pixels;  // how many of its pixels the test painted
};

const GrabCase kGrabCases[] = {
    {"pattern across the monitor seam", 1870, 290, 100, 80, kPatternW * kPatternH},
    {"exactly one window on the left monitor", 10, 10, 50, 40, 50 * 40},
    {"up to the screen's bottom-right corner", 3800, 1000, 40, 80, 40 * 80},
    {"one pixel", 1881, 301, 1, 1, 1},
    {"the whole desktop", 0, 0, 3840, 1080, kPatternW * kPatternH + 50 * 40 + 40 * 80},
};

// One grabber serves all cases of a pass, so the requested size goes up and down on the same
// object, from a single pixel to 3840x1080.
TEST_F(ScreenGrabTest, GrabsExactPixelsThroughSharedMemoryAndSocket) {
    for (bool shared_memory : {true, false}) {
        auto grabber = platform::make_linux_screen_grabber(shared_memory);
        for (const auto& c : kGrabCases) {
            SCOPED_TRACE(std::string(c.what) + (shared_memory ? " (shared memory)" : " (socket)"));
            auto img = grabber->grab(c.x, c.y, c.w, c.h);
            ASSERT_TRUE(img) << img.error().display();
            // These checks are fatal because check_pixels walks the image by its own width and
            // height and would read past a short pixel buffer.
            ASSERT_EQ(img.value().width, c.w);
            ASSERT_EQ(img.value().height, c.h);
            // Rows are packed without padding, four bytes to a pixel: 100x80 must give 32000
            // bytes. The width is widened first so the product is computed in size_t.
            ASSERT_EQ(img.value().pixels.size(), std::size_t{c.w} * c.h * 4);
            EXPECT_EQ(check_pixels(img.value(), c.x, c.y), c.known_pixels);
        }
    }
}

TEST_F(ScreenGrabTest, RectanglesNotWhollyOnTheScreenAreErrors) {
    struct Bad {
        const char* what;
        std::int32_t x, y;
        std::uint32_t w, h;
        const char* error;
    };
    // Each rectangle misses by little or tempts the arithmetic to overflow. 3801+40 = 3841 and
    // 1075+6 = 1081 are one too many. 0xffffff00 read as a signed int is -256, so 100 plus it
    // would look like a small right edge. 2147483600+100 passes the largest signed 32-bit value.
    const Bad cases[] = {
        {"one column past the right edge", 3801, 1000, 40, 80, "el rectángulo de captura queda fuera de la pantalla"},
        {"one row past the bottom", 0, 1075, 10, 6, "el rectángulo de captura queda fuera de la pantalla"},
        {"left of the desktop", -1, 0, 10, 10, "el rectángulo de captura queda fuera de la pantalla"},
        {"above the desktop", 0, -5, 10, 10, "el rectángulo de captura queda fuera de la pantalla"},
        {"size that wraps 32 bits", 100, 100, 0xffffff00u, 10, "el rectángulo de captura queda fuera de la pantalla"},
        {"far right origin", 2147483600, 0, 100, 10, "el rectángulo de captura queda fuera de la pantalla"},
        {"no width", 10, 10, 0, 10, "el rectángulo de captura está vacío"},
        {"no height", 10, 10, 10, 0, "el rectángulo de captura está vacío"},
    };
    for (bool shared_memory : {true, false}) {
        auto grabber = platform::make_linux_screen_grabber(shared_memory);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            auto img = grabber->grab(c.x, c.y, c.w, c.h);
            ASSERT_FALSE(img);
            EXPECT_EQ(img.error().display(), c.error);
        }
        // The connection that refused is still good for the next grab.
        auto ok = grabber->grab(kLeft.x, kLeft.y, static_cast<std::uint32_t>(kLeft.w), static_cast<std::uint32_t>(kLeft.h));
        ASSERT_TRUE(ok);
        EXPECT_EQ(check_pixels(ok.value(), kLeft.x, kLeft.y), kLeft.w * kLeft.h);
    }
}

// Each of the six threads makes twelve grabs. Starting at index t makes neighbouring threads ask
// for different rectangles at the same step, so a buffer shared between them would show as a wrong
// size or colour.
TEST_F(ScreenGrabTest, ConcurrentGrabsEachGetTheirOwnPixels) {
    struct Rect {
        int x, y;
        unsigned w, h;
        int known;
    };
    const Rect rects[] = {{kPatternX, kPatternY, kPatternW, kPatternH, kPatternW * kPatternH},
                          {kLeft.x, kLeft.y, 50, 40, 50 * 40},
                          {kCorner.x, kCorner.y, 40, 80, 40 * 80},
                          {1800, 250, 300, 200, kPatternW * kPatternH}};
    // Counts mismatches, not failed grabs: one bad image can add thousands. Zero is the sole value
    // with a meaning.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 12; ++i) {
                const Rect& r = rects[(t + i) % 4];
                auto img = platform::grab_screen_rect(r.x, r.y, r.w, r.h);
                // A failed or wrongly sized image is skipped after being counted, since the loops
                // below index it by the requested size.
                if (!img || img.value().width != r.w || img.value().height != r.h) {
                    ++wrong;
                    continue;
                }
                // Counting only: gtest assertions are not for worker threads.
                int compared = 0;
                for (std::uint32_t y = 0; y < r.h; ++y)
                    for (std::uint32_t x = 0; x < r.w; ++x) {
                        const auto want = expected_at(r.x + int(x), r.y + int(y));
                        const std::uint8_t* p = img.value().at(x, y);
                        if (p[3] != 255) ++wrong;
                        if (!want) continue;
                        ++compared;
                        if (p[0] != (*want)[0] || p[1] != (*want)[1] || p[2] != (*want)[2]) ++wrong;
                    }
                if (compared != r.known) ++wrong;
            }
        });
    }
    // The threads use rects and wrong by reference, so they must all end before those go out of
    // scope and before the total is read.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace glimmora
