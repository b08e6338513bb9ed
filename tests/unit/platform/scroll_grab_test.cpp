// The scrolling capture's grabs of a real X screen (the headless desktop: two 1920x1080
// monitors side by side) on which the test has painted a window of known pixels, and where
// the grabber says windows are.
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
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

// Across the monitor seam; every pixel differs from its neighbours, so a shifted row or
// column, a wrong stride or swapped channels all show.
constexpr int kPatternX = 1870, kPatternY = 500, kPatternW = 100, kPatternH = 60;
// These three take coordinates inside the window and share one signature so they can be called
// alike. Red does wrap here: column 86 gives 258, stored as 2. Neighbouring columns still differ,
// by 3 modulo 256.
std::uint8_t red_at(int x, int) { return static_cast<std::uint8_t>(x * 3); }
std::uint8_t green_at(int, int y) { return static_cast<std::uint8_t>(y * 4); }
std::uint8_t blue_at(int x, int y) { return static_cast<std::uint8_t>(255 - x - y); }

// The bytes a grab of (x, y, w, h), inside the pattern window, must answer.
std::vector<std::uint8_t> expected_bgrx(int x, int y, int w, int h) {
    // Rows run top to bottom without padding, each pixel as blue, green, red and a fourth byte of
    // 255. The window's first pixel, (1870, 500), gives 255, 0, 0, 255.
    std::vector<std::uint8_t> out;
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col) {
            // The colours are defined from the window's corner while the arguments are desktop
            // pixels. A region reaching outside the window would get colours that nobody painted.
            const int px = col - kPatternX, py = row - kPatternY;
            out.insert(out.end(), {blue_at(px, py), green_at(px, py), red_at(px, py), 255});
        }
    return out;
}

// The pattern is painted once and shared by the suite. Tests may add windows of their own through
// make_window, as long as they keep clear of the pattern, because teardown destroys what is in
// windows_ at the end.
class ScrollGrabTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dpy_ = platform::x11::open_owned_display();
        // painted_ stays false on this path, which SetUp turns into a failure of each test.
        if (!dpy_) return;
        const int screen = DefaultScreen(dpy_);
        Visual* visual = DefaultVisual(dpy_, screen);
        Window pattern = make_window(RootWindow(dpy_, screen), kPatternX, kPatternY, kPatternW, kPatternH, 0, true);
        // Composes the pixel from the visual's own masks, so the colours land right whatever
        // channel order the server uses. A blue mask of 0xff shifts by 0, a green mask of 0xff00
        // by 8.
        fakes::put_pixels(dpy_, pattern, kPatternW, kPatternH, [visual](int x, int y) {
            return (static_cast<unsigned long>(red_at(x, y)) << std::countr_zero(visual->red_mask)) |
                   (static_cast<unsigned long>(green_at(x, y)) << std::countr_zero(visual->green_mask)) |
                   (static_cast<unsigned long>(blue_at(x, y)) << std::countr_zero(visual->blue_mask));
        });
        // Waits for the server to work through the requests above; any X error among them leaves
        // the suite unpainted.
        painted_ = platform::x11::sync_and_take_error(dpy_) == 0;
    }

    static void TearDownTestSuite() {
        if (!dpy_) return;
        // Newest first, so a child goes before its parent. Destroying the parent first would take
        // the child with it, and the child's own XDestroyWindow would then be a BadWindow error.
        for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) XDestroyWindow(dpy_, *it);
        windows_.clear();
        platform::x11::close_owned_display(dpy_);
        dpy_ = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(painted_) << "needs the headless desktop: scripts/services run -- ..."; }

    // Parent, border and mapping are open to the caller because the window box test needs
    // children, borders and windows that never appear.
    static Window make_window(Window parent, int x, int y, int w, int h, int border, bool map) {
        return fakes::make_override_window(dpy_, parent, x, y, w, h, border, map, windows_);
    }

    static inline Display* dpy_ = nullptr;
    static inline std::vector<Window> windows_;
    static inline bool painted_ = false;
};

struct Region {
    const char* what;
    int x, y, w, h;
};
// The two-column region covers desktop columns 1919 and 1920, the last of one monitor and the
// first of the other. The one-pixel region is the window's last pixel, column 99 and row 59: blue
// 97, green 236, and red 297 stored as 41.
const Region kRegions[] = {
    {"the whole window, across the seam", kPatternX, kPatternY, kPatternW, kPatternH},
    {"odd place and size inside it", kPatternX + 7, kPatternY + 3, 61, 37},
    {"one column either side of the seam", 1919, kPatternY, 2, kPatternH},
    {"one pixel", kPatternX + kPatternW - 1, kPatternY + kPatternH - 1, 1, 1},
};

TEST_F(ScrollGrabTest, RegionsComeBackAsExactBgrxBytes) {
    for (bool shared_memory : {true, false}) {
        auto grabber = platform::make_linux_screen_grabber(shared_memory);
        for (const Region& r : kRegions) {
            SCOPED_TRACE(std::string(r.what) + (shared_memory ? " (shared memory)" : " (socket)"));
            auto frame = grabber->grab_bgrx(r.x, r.y, r.w, r.h);
            ASSERT_TRUE(frame) << frame.error().display();
            EXPECT_EQ(frame.value().width, static_cast<std::uint32_t>(r.w));
            EXPECT_EQ(frame.value().height, static_cast<std::uint32_t>(r.h));
            // Compared as a plain bool so that a failure does not make gtest print both byte
            // vectors, 24000 bytes each for the whole window.
            EXPECT_TRUE(frame.value().pixels == expected_bgrx(r.x, r.y, r.w, r.h)) << "bytes differ";
        }
    }
}

TEST_F(ScrollGrabTest, RegionsReachingOutsideTheScreenAreFailedRequests) {
    // 3800+41 = 3841 and 1075+6 = 1081 each pass the screen by one pixel; the other two start
    // before its origin.
    const Region outside[] = {
        {"one column past the right edge", 3800, 0, 41, 10},
        {"one row past the bottom", 0, 1075, 10, 6},
        {"left of the desktop", -1, 0, 10, 10},
        {"above the desktop", 0, -5, 10, 10},
    };
    for (bool shared_memory : {true, false}) {
        auto grabber = platform::make_linux_screen_grabber(shared_memory);
        for (const Region& r : outside) {
            SCOPED_TRACE(std::string(r.what) + (shared_memory ? " (shared memory)" : " (socket)"));
            auto frame = grabber->grab_bgrx(r.x, r.y, r.w, r.h);
            ASSERT_FALSE(frame);
            // The text carries the X error name, BadMatch, which X gives for an image request
            // reaching outside the screen. This differs from grab(), which has a message of its
            // own for such rectangles.
            EXPECT_EQ(frame.error().display(), "采集失败：BadMatch (invalid parameter attributes)");
        }
        // The same thread's connection is still good after the server refused.
        auto frame = grabber->grab_bgrx(kPatternX, kPatternY, kPatternW, kPatternH);
        ASSERT_TRUE(frame) << frame.error().display();
        EXPECT_TRUE(frame.value().pixels == expected_bgrx(kPatternX, kPatternY, kPatternW, kPatternH));
    }
}

TEST_F(ScrollGrabTest, EachThreadGrabsOverItsOwnConnection) {
    auto grabber = platform::make_linux_screen_grabber();
    // The 61x37 region at (1877, 503): odd numbers on every side, and across the seam.
    const Region& r = kRegions[1];
    const auto want = expected_bgrx(r.x, r.y, r.w, r.h);
    // Each thread opens a connection and closes it as it ends; the next grab on this thread
    // must not be disturbed by either.
    std::vector<int> right(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                auto frame = grabber->grab_bgrx(r.x, r.y, r.w, r.h);
                // Each thread counts in its own element of a vector that is not resized while they
                // run, so no lock is needed. Failures are counted here and judged on the main
                // thread after the join.
                if (frame && frame.value().pixels == want) ++right[static_cast<std::size_t>(t)];
            }
        });
    for (auto& th : threads) th.join();
    // Four threads with five correct grabs each; the vector shows which thread fell short.
    EXPECT_EQ(right, std::vector<int>(4, 5));
    auto frame = grabber->grab_bgrx(r.x, r.y, r.w, r.h);
    ASSERT_TRUE(frame) << frame.error().display();
    EXPECT_TRUE(frame.value().pixels == want);
}

// The pointer as the server reports it, in desktop pixels.
platform::CursorPicture pointer_picture(Display* dpy) {
    // Stays empty, with zero width and height, when the server gives no cursor image; the caller
    // checks for that.
    platform::CursorPicture picture;
    if (XFixesCursorImage* image = XFixesGetCursorImage(dpy)) {
        // XFixes reports where the hot spot is, while the picture needs its top-left corner. With
        // the pointer at (1890, 520) and a hot spot of (4, 4), the picture starts at (1886, 516).
        picture = {image->x - image->xhot, image->y - image->yhot, image->width, image->height, {}};
        // XFixes stores each 32-bit ARGB pixel in an unsigned long, which is 8 bytes on 64-bit
        // Linux. The pixels must be converted one by one; a raw memory copy would interleave
        // padding.
        picture.argb.assign(image->pixels, image->pixels + static_cast<std::size_t>(image->width) * image->height);
        // The pixels belong to the same allocation, so they must be copied before this.
        XFree(image);
    }
    return picture;
}

TEST_F(ScrollGrabTest, GrabsIntoTheCallersBufferWithThePointerWhenAsked) {
    // The pointer over the pattern, away from the seam.
    XWarpPointer(dpy_, None, DefaultRootWindow(dpy_), 0, 0, 0, 0, kPatternX + 20, kPatternY + 20);
    // The warp is merely queued until now. The sync makes the server handle it, so the cursor
    // image below and the later grabs find the pointer in its new place.
    XSync(dpy_, False);
    const platform::CursorPicture pointer = pointer_picture(dpy_);
    ASSERT_GT(pointer.width * pointer.height, 0u) << "the server shows no pointer";
    // The region starts at (1875, 505) and the pointer's hot spot is at (1890, 520), so the
    // pointer falls at (15, 15) inside it.
    const int x = kPatternX + 5, y = kPatternY + 5, w = 60, h = 50;
    platform::BgrxFrame plain{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                              expected_bgrx(x, y, w, h)};
    // The expected picture is built from the known pattern and the pointer read above, not from a
    // grab. The grabber's frame must then equal blend_cursor's result byte for byte.
    platform::BgrxFrame with_pointer = plain;
    platform::blend_cursor(with_pointer, x, y, pointer);
    // Without a visible difference, the comparison with the pointer further down would pass for a
    // grabber that never draws it.
    ASSERT_NE(with_pointer.pixels, plain.pixels) << "the pointer must show inside the region";

    for (bool shared_memory : {true, false}) {
        SCOPED_TRACE(shared_memory ? "shared memory" : "socket");
        auto grabber = platform::make_linux_screen_grabber(shared_memory);
        platform::BgrxFrame frame;
        // Starts from an empty frame, so this call has to set the size and allocate the bytes. It
        // also comes before the pointer grab to show that the plain picture is the pattern alone.
        ASSERT_TRUE(grabber->grab_bgrx_into(frame, x, y, w, h, false));
        EXPECT_EQ(frame.width, static_cast<std::uint32_t>(w));
        EXPECT_EQ(frame.height, static_cast<std::uint32_t>(h));
        EXPECT_TRUE(frame.pixels == plain.pixels) << "no pointer unless asked";
        // Remembered so the next call, of equal size, can be shown to fill the same memory without
        // reallocating.
        const std::uint8_t* buffer = frame.pixels.data();
        ASSERT_TRUE(grabber->grab_bgrx_into(frame, x, y, w, h, true));
        EXPECT_EQ(frame.pixels.data(), buffer) << "the same buffer is filled again";
        EXPECT_TRUE(frame.pixels == with_pointer.pixels) << "the pointer at its hot spot, blended";

        // Asking for the pointer must not hide a failed grab: the region ends at column 3841, one
        // past the screen, and the error is the same as without the pointer.
        auto refused = grabber->grab_bgrx_into(frame, 3800, 0, 41, 10, true);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().display(), "采集失败：BadMatch (invalid parameter attributes)");
    }
}

TEST_F(ScrollGrabTest, ViewableWindowBoxesInDesktopPixels) {
    const Window root = DefaultRootWindow(dpy_);
    const Window parent = make_window(root, 900, 300, 200, 150, 0, true);
    // Never mapped itself. A child mapped inside it has map state IsUnviewable, so it must have no
    // box although its own map request succeeded.
    const Window hidden_parent = make_window(root, 1200, 300, 200, 150, 0, false);
    const Window gone = make_window(root, 1500, 300, 20, 20, 0, true);
    XDestroyWindow(dpy_, gone);
    // Makes sure the server has destroyed the window before a grabber asks about its id.
    XSync(dpy_, False);
    // The windows are created while this table is filled, in the order written. Boxes are in
    // desktop pixels and include the border: 50x40 with a border of 3 gives 56x46, its outer
    // corner still at (800, 300). The child at (10, 20) in the parent at (900, 300) lands at (910,
    // 320).
    const struct {
        const char* what;
        Window window;
        std::optional<platform::WindowBox> box;
    } cases[] = {
        {"mapped on the left monitor", make_window(root, 700, 300, 50, 40, 0, true), platform::WindowBox{700, 300, 50, 40}},
        {"mapped on the right monitor", make_window(root, 2500, 10, 30, 20, 0, true), platform::WindowBox{2500, 10, 30, 20}},
        {"its border counts", make_window(root, 800, 300, 50, 40, 3, true), platform::WindowBox{800, 300, 56, 46}},
        {"a child, placed on the desktop", make_window(parent, 10, 20, 30, 40, 0, true), platform::WindowBox{910, 320, 30, 40}},
        {"never mapped", make_window(root, 600, 300, 50, 40, 0, false), std::nullopt},
        {"mapped inside an unmapped parent", make_window(hidden_parent, 10, 20, 30, 40, 0, true), std::nullopt},
        {"destroyed", gone, std::nullopt},
    };
    for (bool shared_memory : {true, false}) {
        auto grabber = platform::make_linux_screen_grabber(shared_memory);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (shared_memory ? " (shared memory)" : " (socket)"));
            const auto box = grabber->viewable_window_box(c.window);
            // Once both agree on having a value, testing box alone is enough to read c.box as
            // well.
            ASSERT_EQ(box.has_value(), c.box.has_value());
            if (!box) continue;
            EXPECT_EQ(box->x, c.box->x);
            EXPECT_EQ(box->y, c.box->y);
            EXPECT_EQ(box->width, c.box->width);
            EXPECT_EQ(box->height, c.box->height);
        }
    }
    // The destroyed window is forgotten so that teardown does not destroy it twice.
    std::erase(windows_, gone);
}

// A grabber that only knows grab(): what the default grab_bgrx makes of its answers.
class RgbaOnlyGrabber final : public platform::ScreenGrabber {
public:
    // Answers a made-up image in which pixel i holds i, i+100, i+200, so each channel is
    // recognisable after a swap. Pixel 5 is 5, 105, 205 with alpha 7 and must come back as 205,
    // 105, 5, 255.
    Res<RgbaImage> grab(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) override {
        // Recorded before the empty check, so a refused request overwrites it too. The tests
        // therefore look at asked before they make another call.
        asked = {x, y, static_cast<int>(w), static_cast<int>(h)};
        if (w == 0 || h == 0) return AppError::msg("el rectángulo de captura está vacío");
        RgbaImage img(w, h);
        for (std::uint32_t i = 0; i < w * h; ++i) {
            // Alpha 7: the default must force it to 255.
            const std::uint8_t px[4] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i + 100),
                                        static_cast<std::uint8_t>(i + 200), 7};
            std::copy(px, px + 4, img.pixels.begin() + i * 4);
        }
        return img;
    }
    std::vector<int> asked;
};

// The base class has no pointer to draw: asked for one, it must still give what grab_bgrx gives.
// The frame goes in as 1x1 with stale bytes and must come out as 3x2, so both size and contents
// are replaced.
TEST(ScrollGrabDefault, GrabIntoReadsThroughGrabBgrxWithoutThePointer) {
    RgbaOnlyGrabber grabber;
    platform::BgrxFrame frame{1, 1, {1, 2, 3, 4}};
    ASSERT_TRUE(grabber.grab_bgrx_into(frame, 5, 6, 3, 2, true));
    EXPECT_EQ(grabber.asked, (std::vector<int>{5, 6, 3, 2}));
    auto direct = grabber.grab_bgrx(5, 6, 3, 2);
    ASSERT_TRUE(direct);
    EXPECT_EQ(frame.width, 3u);
    EXPECT_EQ(frame.height, 2u);
    EXPECT_EQ(frame.pixels, direct.value().pixels);
    auto refused = grabber.grab_bgrx_into(frame, 5, 6, 0, 2, false);
    ASSERT_FALSE(refused);
    // The error of grab() is kept and gets the prefix of a failed capture in front.
    EXPECT_EQ(refused.error().display(), "采集失败：el rectángulo de captura está vacío");
}

TEST(ScrollGrabDefault, ReadsThroughGrabAndSwapsToBgrx) {
    RgbaOnlyGrabber grabber;
    auto frame = grabber.grab_bgrx(5, 6, 3, 2);
    ASSERT_TRUE(frame) << frame.error().display();
    EXPECT_EQ(grabber.asked, (std::vector<int>{5, 6, 3, 2}));
    EXPECT_EQ(frame.value().width, 3u);
    EXPECT_EQ(frame.value().height, 2u);
    std::vector<std::uint8_t> want;
    for (int i = 0; i < 6; ++i)
        want.insert(want.end(), {static_cast<std::uint8_t>(i + 200), static_cast<std::uint8_t>(i + 100),
                                 static_cast<std::uint8_t>(i), 255});
    EXPECT_EQ(frame.value().pixels, want);

    // A negative width must end as the empty-rectangle error. Cast straight to unsigned, -3 would
    // be 4294967293, which grab() above would not refuse as empty.
    auto refused = grabber.grab_bgrx(5, 6, -3, 2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "采集失败：el rectángulo de captura está vacío");
    // The base class knows no windows, so it answers without a box.
    EXPECT_FALSE(grabber.viewable_window_box(1234));
}

}  // namespace
}  // namespace glimmora
