// The curtains on the headless desktop: what the server shows for one, read back from the
// screen; the primary button's press and release caught on it; a curtain no longer wanted that
// never goes up; and a button still held when it goes down that is free for other windows.
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/curtain.h"
#include "platform/linux/x11_owned.h"
#include "platform/screen_grab.h"

namespace glimmora {
namespace {


constexpr std::int32_t kX = 1800, kY = 300;  // across the seam of the two monitors
constexpr std::uint32_t kW = 240, kH = 120;

// A picture that tells every pixel apart, written as the curtain wants it.
void paint_pattern(std::uint8_t* rows, std::size_t stride) {
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x) {
            std::uint8_t* p = rows + y * stride + x * 4;
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(x ^ y);
            p[3] = 0;
        }
}

class CurtainTest : public ::testing::Test {
protected:
    void SetUp() override {
        dpy_ = platform::x11::open_owned_display();
        ASSERT_NE(dpy_, nullptr) << "needs the headless desktop: scripts/services run -- ...";
    }
    void TearDown() override {
        curtains_->take_down_all();
        if (dpy_) platform::x11::close_owned_display(dpy_);
    }
    void put_up(std::uint32_t id = 5) {
        auto shown = curtains_->put_up(id, kX, kY, kW, kH, paint_pattern, [] { return true; });
        ASSERT_TRUE(shown) << shown.error().display();
    }
    void button(int x, int y, bool down) {
        XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(dpy_, 1, down ? True : False, CurrentTime);
        XSync(dpy_, False);
    }
    // Whether another client may take the pointer: nobody holds it.
    bool pointer_free() {
        const Window w = DefaultRootWindow(dpy_);
        const int r = XGrabPointer(dpy_, w, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
        if (r == GrabSuccess) XUngrabPointer(dpy_, CurrentTime);
        XSync(dpy_, False);
        return r == GrabSuccess;
    }

    Display* dpy_ = nullptr;
    // The process's curtains, as the program uses them: their reader thread waits on their
    // connection for good, so they are never destroyed (a set dropped at the end of a case would
    // leave that thread on freed memory, and what they hold unreachable).
    platform::Curtains* const curtains_ = &platform::curtains();
};

TEST_F(CurtainTest, TheServerShowsThePictureAboveEverything) {
    put_up();
    auto frame = platform::make_linux_screen_grabber()->grab_bgrx(kX, kY, kW, kH);
    ASSERT_TRUE(frame) << frame.error().display();
    int wrong = 0;
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x) {
            const auto* p = &frame.value().pixels[(static_cast<std::size_t>(y) * kW + x) * 4];
            if ((p[0] != static_cast<std::uint8_t>(x) || p[1] != static_cast<std::uint8_t>(y) ||
                 p[2] != static_cast<std::uint8_t>(x ^ y)) &&
                ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(curtains_->take_down(5), std::nullopt);
    // Gone from the screen: the same place no longer shows the pattern.
    auto after = platform::make_linux_screen_grabber()->grab_bgrx(kX, kY, kW, kH);
    ASSERT_TRUE(after);
    EXPECT_NE(after.value().pixels, frame.value().pixels);
}

TEST_F(CurtainTest, ACurtainNoLongerWantedNeverGoesUp) {
    auto shown = curtains_->put_up(6, kX, kY, kW, kH, paint_pattern, [] { return false; });
    ASSERT_TRUE(shown);
    const auto screen = platform::make_linux_screen_grabber()->grab_bgrx(kX + 5, kY + 7, 1, 1);
    ASSERT_TRUE(screen);
    const auto* p = screen.value().pixels.data();
    EXPECT_FALSE(p[0] == 5 && p[1] == 7 && p[2] == (5 ^ 7)) << "the picture is on the screen";
    // Nothing there to catch a click either.
    button(kX + 10, kY + 10, true);
    button(kX + 10, kY + 10, false);
    EXPECT_EQ(curtains_->take_down(6), std::nullopt);
}

TEST_F(CurtainTest, APressAndItsReleaseAreKeptForThePage) {
    put_up();
    EXPECT_TRUE(curtains_->presses().empty());
    button(kX + 10, kY + 20, true);
    button(kX + 100, kY + 90, false);
    // Seen at once, with the curtain left up and the press still kept for its page.
    const auto seen = curtains_->presses();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.begin()->first, 5u);
    EXPECT_EQ(seen.begin()->second.x, kX + 10);
    const auto press = curtains_->take_down(5);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->press, seen.begin()->second);
    EXPECT_EQ(press->press.x, kX + 10);
    EXPECT_EQ(press->press.y, kY + 20);
    ASSERT_TRUE(press->release);
    EXPECT_EQ(press->release->x, kX + 100);
    EXPECT_EQ(press->release->y, kY + 90);
    // The server's own times, which order them among keys typed meanwhile.
    EXPECT_NE(press->press.time, 0u);
    EXPECT_GE(static_cast<std::int32_t>(press->release->time - press->press.time), 0);
    // Taken once.
    put_up();
    EXPECT_EQ(curtains_->take_down(5), std::nullopt);
}

TEST_F(CurtainTest, AButtonStillDownIsLetGoWithTheCurtain) {
    put_up();
    button(kX + 30, kY + 40, true);
    const auto press = curtains_->take_down(5);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->press.x, kX + 30);
    EXPECT_EQ(press->press.y, kY + 40);
    EXPECT_EQ(press->release, std::nullopt);
    // The press's hold of the pointer ended with the curtain, so the window under the pointer
    // now gets its events.
    EXPECT_TRUE(pointer_free());
    button(kX + 30, kY + 40, false);
}

// The server handles a press or a release on the curtain while the curtain is on its way down:
// it is still the curtain's, or the page would never see the drag begin, or would keep it open for
// good. This connection holds the server while the curtains' connection waits on it, so the
// button goes after the curtain last read its events and before the server takes it down.
TEST_F(CurtainTest, AButtonMadeAsTheCurtainGoesDownIsKept) {
    struct Case {
        const char* what;
        bool down_before;  // the press was made, and read, before
    };
    for (const Case c : {Case{"the press", false}, Case{"the release", true}}) {
        SCOPED_TRACE(c.what);
        put_up();
        if (c.down_before) {
            button(kX + 10, kY + 20, true);
            ASSERT_EQ(curtains_->presses().size(), 1u);
        }
        XGrabServer(dpy_);
        XSync(dpy_, False);
        std::atomic<pid_t> thread_id{0};
        auto down = std::async(std::launch::async, [&] {
            thread_id = gettid();
            return curtains_->take_down(5);
        });
        // Asleep: waiting on the held server for the curtain to go down.
        const auto asleep = [&] {
            if (thread_id == 0) return false;
            std::ifstream stat("/proc/self/task/" + std::to_string(thread_id.load()) + "/stat");
            std::string line;
            std::getline(stat, line);
            const auto end = line.rfind(')');
            return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!asleep() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool waited = asleep();
        if (c.down_before)
            button(kX + 100, kY + 90, false);
        else
            button(kX + 30, kY + 40, true);
        XUngrabServer(dpy_);
        XSync(dpy_, False);
        ASSERT_TRUE(waited) << "the curtain never waited on the server";
        const auto press = down.get();
        EXPECT_TRUE(press) << "the press made as the curtain went down was lost";
        if (c.down_before) {
            ASSERT_TRUE(press && press->release) << "the release made as the curtain went down was lost";
            EXPECT_EQ(press->release->x, kX + 100);
            EXPECT_EQ(press->release->y, kY + 90);
        } else {
            EXPECT_TRUE(press && press->press.x == kX + 30 && !press->release);
            // The button still down is free for the window beneath, as with any press.
            EXPECT_TRUE(pointer_free());
            button(kX + 30, kY + 40, false);
        }
    }
}

}  // namespace
}  // namespace glimmora
