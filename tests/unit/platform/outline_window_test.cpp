// The ring drawn around a recorded region, read back from the headless desktop's pixels: the
// server paints the ring in its colour and leaves what lies inside it as it was.
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "fakes/x_test_windows.h"
#include "platform/linux/x11_owned.h"
#include "platform/outline_window.h"
#include "platform/screen_grab.h"

namespace glimmora {
namespace {

TEST(OutlineWindowTest, TheServerPaintsTheRingAndLeavesTheInsideAlone) {
    Display* dpy = platform::x11::open_owned_display();
    ASSERT_NE(dpy, nullptr) << "needs the headless desktop: scripts/services run -- ...";
    // A grey backdrop across the monitor seam, so every pixel outside the ring is known.
    constexpr int kBx = 1880, kBy = 400, kBw = 80, kBh = 50;
    std::vector<Window> made;
    const Window backdrop = fakes::make_override_window(dpy, DefaultRootWindow(dpy), kBx, kBy, kBw, kBh, 0, true, made);
    Visual* visual = DefaultVisual(dpy, DefaultScreen(dpy));
    const unsigned long grey = (0x40ul << std::countr_zero(visual->red_mask)) |
                               (0x40ul << std::countr_zero(visual->green_mask)) |
                               (0x40ul << std::countr_zero(visual->blue_mask));
    // Repainted by the server whenever it is uncovered.
    XSetWindowBackground(dpy, backdrop, grey);
    XClearWindow(dpy, backdrop);
    ASSERT_EQ(platform::x11::sync_and_take_error(dpy), 0);

    // Region (1900, 410) 40 × 30: the ring covers (1898, 408) to (1941, 441).
    auto outline = platform::show_outline_window(1900, 410, 40, 30, 2, 0x2563EB, "ring under test");
    ASSERT_TRUE(outline) << outline.error().display();
    auto grabber = platform::make_linux_screen_grabber();
    auto frame = grabber->grab_bgrx(kBx, kBy, kBw, kBh);
    ASSERT_TRUE(frame) << frame.error().display();

    int wrong = 0;
    for (int y = 0; y < kBh; ++y)
        for (int x = 0; x < kBw; ++x) {
            const int dx = kBx + x, dy = kBy + y;
            const bool outer = dx >= 1898 && dx < 1942 && dy >= 408 && dy < 442;
            const bool inner = dx >= 1900 && dx < 1940 && dy >= 410 && dy < 440;
            const std::vector<std::uint8_t> want =
                outer && !inner ? std::vector<std::uint8_t>{0xEB, 0x63, 0x25, 255} : std::vector<std::uint8_t>{0x40, 0x40, 0x40, 255};
            const auto* p = &frame.value().pixels[static_cast<std::size_t>(y * kBw + x) * 4];
            if (!std::equal(want.begin(), want.end(), p) && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << dx << "," << dy << " is " << int(p[0]) << "," << int(p[1]) << ","
                              << int(p[2]);
        }
    EXPECT_EQ(wrong, 0);

    outline.value().reset();
    platform::x11::sync_and_take_error(dpy);
    auto after = grabber->grab_bgrx(kBx, kBy, kBw, kBh);
    ASSERT_TRUE(after) << after.error().display();
    std::vector<std::uint8_t> all_grey;
    for (int i = 0; i < kBw * kBh; ++i) all_grey.insert(all_grey.end(), {0x40, 0x40, 0x40, 255});
    EXPECT_TRUE(after.value().pixels == all_grey) << "the ring is gone with its object";
    XDestroyWindow(dpy, backdrop);
    platform::x11::close_owned_display(dpy);
}

}  // namespace
}  // namespace glimmora
