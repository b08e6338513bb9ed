// The scroll UI thread against fake services and a fake grabber, with its real X windows on the
// test display: the frame and toolbar come up, presses on the toolbar hand the stitched image
// over, a kept image shows in the result window, and every ending leaves the flags free.
#include "scroll_capture/scroll_ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/desktop_input_lock.h"
#include "fakes/noise_rows.h"
#include "platform/screen_grab.h"
#include "scroll_capture/scroll_flags.h"

// Last: Xlib's macros (None, Status) would rewrite names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace glimmora {
namespace {

using namespace std::chrono_literals;

using Source = fakes::NoiseRows;

class FakeGrabber final : public platform::ScreenGrabber {
public:
    explicit FakeGrabber(const Source& src) : src_(src) {}
    Res<RgbaImage> grab(std::int32_t, std::int32_t, std::uint32_t, std::uint32_t) override {
        return AppError::msg("not used");
    }
    Res<platform::BgrxFrame> grab_bgrx(std::int32_t, std::int32_t, std::int32_t w, std::int32_t h) override {
        platform::BgrxFrame f;
        f.width = static_cast<std::uint32_t>(w);
        f.height = static_cast<std::uint32_t>(h);
        // The region shows rows [offset, offset + h) of the content.
        const auto top = static_cast<std::uint64_t>(offset.load());
        f.pixels = src_.rows(top, top + static_cast<std::uint64_t>(h));
        grabs.fetch_add(1);
        return f;
    }
    std::optional<platform::WindowBox> viewable_window_box(unsigned long) override { return std::nullopt; }

    std::atomic<std::int32_t> offset{0};
    std::atomic<int> grabs{0};

private:
    const Source& src_;
};

class FakeServices final : public ScrollServices {
public:
    void show_message(const std::string& text, std::function<void()> closed) override {
        {
            std::lock_guard<std::mutex> g(mu);
            messages.push_back(text);
        }
        closed();
    }
    bool offers(std::string_view action) const override {
        return action == "copy" || action == "save" || action == "edit";
    }
    Res<ScrollActionOutcome> run_action(std::string_view action, RgbaImage image, const ScrollRect& selection) override {
        std::lock_guard<std::mutex> g(mu);
        actions.emplace_back(action);
        images.push_back(std::move(image));
        selections.push_back(selection);
        if (auto it = outcomes.find(std::string(action)); it != outcomes.end()) return it->second;
        return ScrollActionOutcome::Close;
    }
    std::string style_name(std::uint8_t) override {
        if (throw_on_start) throw std::runtime_error("style lookup failed");
        return "极简";
    }
    void capture_ended() override { ended.fetch_add(1); }

    std::size_t action_count() {
        std::lock_guard<std::mutex> g(mu);
        return actions.size();
    }
    std::size_t message_count() {
        std::lock_guard<std::mutex> g(mu);
        return messages.size();
    }

    std::mutex mu;
    std::vector<std::string> actions, messages;
    std::vector<RgbaImage> images;
    std::vector<ScrollRect> selections;
    std::map<std::string, Res<ScrollActionOutcome>> outcomes;
    bool throw_on_start = false;
    std::atomic<int> ended{0};
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

std::string window_name(Display* dpy, Window w) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 1024, False, AnyPropertyType, &type,
                           &format, &n, &after, &data) == Success &&
        data) {
        out.assign(reinterpret_cast<char*>(data), n);
    }
    if (data) XFree(data);
    return out;
}

// Mapped windows with that name, top-level or one level down (inside a window manager's frame).
std::vector<Window> windows_named(Display* dpy, const std::string& name) {
    std::vector<Window> out;
    std::function<void(Window, int)> walk = [&](Window parent, int depth) {
        Window root_ret, parent_ret, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy, parent, &root_ret, &parent_ret, &kids, &n)) return;
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes wa{};
            if (!XGetWindowAttributes(dpy, kids[i], &wa) || wa.map_state != IsViewable) continue;
            if (window_name(dpy, kids[i]) == name) out.push_back(kids[i]);
            if (depth < 2) walk(kids[i], depth + 1);
        }
        if (kids) XFree(kids);
    };
    walk(DefaultRootWindow(dpy), 0);
    return out;
}

class ScrollUi : public ::testing::Test {
protected:
    static constexpr ScrollRect kRegion{200, 150, 400, 300};

    void SetUp() override {
        // The thread destroys its windows while the test walks the tree: a window gone between
        // two requests is normal here, not a reason to end the test process.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr) << "these tests need the X display";
        platform::install_screen_grabber(grabber_);
        scroll_cancel_requested.store(false);
        popup_sequence.store(0);
    }
    void TearDown() override {
        if (ui_.joinable()) {
            scroll_cancel_requested.store(true);
            ui_.join();
        }
        scroll_cancel_requested.store(false);
        platform::install_screen_grabber(platform::make_linux_screen_grabber());
        if (dpy_) XCloseDisplay(dpy_);
    }

    // Claims the flag as the command does and starts the thread; the first report.
    std::optional<std::string> start() {
        bool expected = false;
        EXPECT_TRUE(scroll_active.compare_exchange_strong(expected, true));
        auto report = std::make_shared<ScrollStartReport>();
        ScrollStart st;
        st.services = services_;
        st.report = report;
        st.region = kRegion;
        st.screen_width = 1920;
        st.screen_height = 1080;
        auto t = start_scroll_ui(st);
        EXPECT_TRUE(std::holds_alternative<std::thread>(t));
        if (auto* th = std::get_if<std::thread>(&t)) ui_ = std::move(*th);
        auto first = report->wait(10s);
        EXPECT_TRUE(first.has_value()) << "no start report";
        return first ? *first : std::optional<std::string>("no report");
    }

    void end_and_join() {
        ASSERT_TRUE(ui_.joinable());
        ui_.join();
        EXPECT_FALSE(scroll_active.load());
        EXPECT_EQ(services_->ended.load(), 1);
        EXPECT_TRUE(windows_named(dpy_, "选区边框").empty());
    }

    void click_at(int x, int y) {
        XTestFakeMotionEvent(dpy_, -1, x, y, 0);
        XTestFakeButtonEvent(dpy_, 1, True, 0);
        XTestFakeButtonEvent(dpy_, 1, False, 0);
        XSync(dpy_, False);
    }

    // The centre of a toolbar item of window `w`, laid out over its width, in root coordinates.
    std::pair<int, int> item_centre(Window w, std::uint8_t item) {
        XWindowAttributes wa{};
        XGetWindowAttributes(dpy_, w, &wa);
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &rx, &ry, &child);
        const auto items = toolbar_layout(ScrollUiConfig{}, wa.width);
        return {rx + (items[item].left + items[item].right) / 2, ry + (items[item].top + items[item].bottom) / 2};
    }

    Window toolbar() {
        Window w = 0;
        wait_until([&] {
            for (const char* name : {"准备滚动", "Glimmora"}) {
                auto found = windows_named(dpy_, name);
                for (Window f : found) {
                    XWindowAttributes wa{};
                    if (XGetWindowAttributes(dpy_, f, &wa) && wa.override_redirect) w = f;
                }
            }
            return w != 0;
        });
        return w;
    }

    // Scrolls the fake content by `rows` and waits until the sampler has grabbed it twice.
    void scroll_by(int rows) {
        grabber_->offset.fetch_add(rows);
        const int seen = grabber_->grabs.load();
        ASSERT_TRUE(wait_until([&] { return grabber_->grabs.load() >= seen + 2; }));
    }

    Source source_{400, 1200, 5};
    std::shared_ptr<FakeGrabber> grabber_ = std::make_shared<FakeGrabber>(source_);
    std::shared_ptr<FakeServices> services_ = std::make_shared<FakeServices>();
    Display* dpy_ = nullptr;
    std::thread ui_;
    fakes::DesktopInputLock input_lock_;
};

TEST_F(ScrollUi, FrameAndToolbarComeUpAndCancelEndsTheCapture) {
    ASSERT_EQ(start(), std::nullopt);
    EXPECT_EQ(windows_named(dpy_, "选区边框").size(), 4u);
    EXPECT_EQ(windows_named(dpy_, "选区标记").size(), 8u);
    ASSERT_NE(toolbar(), 0u);
    const bool composited =
        XGetSelectionOwner(dpy_, XInternAtom(dpy_, "_NET_WM_CM_S0", False)) != None;
    EXPECT_EQ(windows_named(dpy_, "选区外阴影").size(), composited ? 4u : 0u);
    // The toolbar sits right-aligned below the region, 8 px away.
    XWindowAttributes wa{};
    XGetWindowAttributes(dpy_, toolbar(), &wa);
    EXPECT_EQ(wa.width, 476);
    EXPECT_EQ(wa.height, 48);
    EXPECT_EQ(wa.x, kRegion.x + kRegion.width - 476);
    EXPECT_EQ(wa.y, kRegion.y + kRegion.height + 8);

    scroll_cancel_requested.store(true);
    end_and_join();
    EXPECT_TRUE(services_->actions.empty());
}

TEST_F(ScrollUi, EscapeTakenByAnotherProgramFailsTheStart) {
    const KeyCode esc = XKeysymToKeycode(dpy_, XK_Escape);
    XGrabKey(dpy_, esc, 0, DefaultRootWindow(dpy_), True, GrabModeAsync, GrabModeAsync);
    XSync(dpy_, False);
    EXPECT_EQ(start(), std::optional<std::string>("hot key already taken by another program"));
    XUngrabKey(dpy_, esc, 0, DefaultRootWindow(dpy_));
    XSync(dpy_, False);
    end_and_join();
}

TEST_F(ScrollUi, EscapeEndsTheCapture) {
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_NE(toolbar(), 0u);
    XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, XK_Escape), True, 0);
    XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, XK_Escape), False, 0);
    XSync(dpy_, False);
    end_and_join();
    EXPECT_TRUE(services_->actions.empty());
}

TEST_F(ScrollUi, AThrownStartStillFreesTheFlags) {
    services_->throw_on_start = true;
    EXPECT_EQ(start(), std::optional<std::string>("style lookup failed"));
    end_and_join();
}

TEST_F(ScrollUi, FinishAndCopyHandsTheStitchedRowsOver) {
    ASSERT_EQ(start(), std::nullopt);
    Window bar = toolbar();
    ASSERT_NE(bar, 0u);
    scroll_by(40);
    scroll_by(80);
    // Hovering names the item in the toolbar's title.
    auto [x, y] = item_centre(bar, kItemCopy);
    XTestFakeMotionEvent(dpy_, -1, x, y, 0);
    XSync(dpy_, False);
    EXPECT_TRUE(wait_until([&] { return window_name(dpy_, bar) == "完成并复制"; }));
    click_at(x, y);
    end_and_join();
    ASSERT_EQ(services_->actions, std::vector<std::string>{"copy"});
    const RgbaImage& img = services_->images.at(0);
    ASSERT_EQ(img.width, 400u);
    ASSERT_EQ(img.height, 300u + 120u);
    for (std::size_t i = 0; i < static_cast<std::size_t>(img.width) * img.height; ++i) {
        const std::uint8_t* s = &source_.pixels[i * 4];
        const std::uint8_t* d = &img.pixels[i * 4];
        ASSERT_TRUE(d[0] == s[2] && d[1] == s[1] && d[2] == s[0] && d[3] == 255) << "pixel " << i;
    }
    EXPECT_EQ(services_->selections.at(0), (ScrollRect{kRegion.x, kRegion.y, 400, 420}));
}

TEST_F(ScrollUi, ACancelledSaveKeepsTheImageInTheResultWindow) {
    services_->outcomes.emplace("save", ScrollActionOutcome::Keep);
    ASSERT_EQ(start(), std::nullopt);
    Window bar = toolbar();
    ASSERT_NE(bar, 0u);
    auto [x, y] = item_centre(bar, kItemSave);
    click_at(x, y);
    const std::string title = "Glimmora · 长图 400 × 300";
    ASSERT_TRUE(wait_until([&] { return windows_named(dpy_, title).size() == 1; }));
    EXPECT_TRUE(windows_named(dpy_, "选区边框").empty());
    EXPECT_EQ(services_->message_count(), 0u);
    EXPECT_TRUE(scroll_active.load());
    // Its own toolbar works on the kept image: save again, then cancel ends the capture.
    Window result = windows_named(dpy_, title).at(0);
    auto [sx, sy] = item_centre(result, kItemSave);
    click_at(sx, sy);
    ASSERT_TRUE(wait_until([&] { return services_->action_count() == 2; }));
    ASSERT_TRUE(wait_until([&] { return windows_named(dpy_, title).size() == 1; }));
    result = windows_named(dpy_, title).at(0);
    auto [cx, cy] = item_centre(result, kItemCancel);
    click_at(cx, cy);
    end_and_join();
    EXPECT_EQ(services_->actions, (std::vector<std::string>{"save", "save"}));
}

TEST_F(ScrollUi, AFailedHandOffShowsItsTextOverTheResultWindow) {
    services_->outcomes.emplace("copy", AppError::msg("portapapeles ocupado: x"));
    ASSERT_EQ(start(), std::nullopt);
    Window bar = toolbar();
    ASSERT_NE(bar, 0u);
    auto [x, y] = item_centre(bar, kItemCopy);
    click_at(x, y);
    const std::string title = "Glimmora · 长图 400 × 300";
    ASSERT_TRUE(wait_until([&] { return windows_named(dpy_, title).size() == 1; }));
    ASSERT_TRUE(wait_until([&] { return services_->message_count() == 1; }));
    EXPECT_EQ(services_->messages.at(0), "portapapeles ocupado: x");
    // Closing the result window from the title bar ends the capture.
    Window result = windows_named(dpy_, title).at(0);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = result;
    ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, result, False, NoEventMask, &ev);
    XSync(dpy_, False);
    end_and_join();
}

TEST_F(ScrollUi, ItemsWithoutAServiceDoNothing) {
    ASSERT_EQ(start(), std::nullopt);
    Window bar = toolbar();
    ASSERT_NE(bar, 0u);
    for (std::uint8_t item : {kItemAi, kItemMulti, kItemStyle}) {
        auto [x, y] = item_centre(bar, item);
        click_at(x, y);
    }
    // Still sampling: the frame stays and a later cancel is the first ending.
    scroll_by(0);
    EXPECT_EQ(windows_named(dpy_, "选区边框").size(), 4u);
    EXPECT_EQ(services_->ended.load(), 0);
    scroll_cancel_requested.store(true);
    end_and_join();
    EXPECT_TRUE(services_->actions.empty());
}

}  // namespace
}  // namespace glimmora
