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
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes/desktop_input_lock.h"
#include "fakes/noise_rows.h"
#include "platform/screen_grab.h"
#include "scroll_capture/scroll_flags.h"
#include "scroll_capture/scroll_paint.h"

// Last: Xlib's macros (None, Status) would rewrite names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace glimmora {
namespace {

using namespace std::chrono_literals;

using Source = fakes::NoiseRows;

// Serves the capture frames cut from a tall noise picture. The test thread moves `offset` to
// imitate scrolling while the capture reads it and raises `grabs`, so both are atomic. It keeps a
// reference to the source, which therefore has to outlive it.
class FakeGrabber final : public platform::ScreenGrabber {
public:
    explicit FakeGrabber(const Source& src) : src_(src) {}
    Res<RgbaImage> grab(std::int32_t, std::int32_t, std::uint32_t, std::uint32_t) override {
        // An error rather than an empty picture, so a capture that went through this call would
        // fail visibly.
        return AppError::msg("not used");
    }
    Res<platform::BgrxFrame> grab_bgrx(std::int32_t, std::int32_t, std::int32_t w, std::int32_t h) override {
        platform::BgrxFrame f;
        f.width = static_cast<std::uint32_t>(w);
        f.height = static_cast<std::uint32_t>(h);
        // The region shows rows [offset, offset + h) of the content.
        const auto top = static_cast<std::uint64_t>(offset.load());
        // x and y are ignored, and `w` goes into the header without cutting the rows. The frame is
        // consistent because the region's width, 400, equals the source's. With offset 40 and h
        // 300 this is rows 40 to 339.
        f.pixels = src_.rows(top, top + static_cast<std::uint64_t>(h));
        // Counted after the pixels are made, so a grab that shows up in the counter has already
        // read its offset; scroll_by relies on this.
        grabs.fetch_add(1);
        return f;
    }
    std::optional<platform::WindowBox> viewable_window_box(unsigned long) override { return std::nullopt; }

    // The content row at the top of the region. It must not go negative, as the cast to an
    // unsigned row would wrap, and offset + 300 should stay within the source's 1200 rows.
    std::atomic<std::int32_t> offset{0};
    std::atomic<int> grabs{0};

private:
    const Source& src_;
};

// Records what the capture asks for and answers from scripted data. `mu` guards the logs,
// `outcomes` and `current_style` while the UI thread runs; `offered` and `throw_on_start` are read
// without it, so tests set them before start().
class FakeServices final : public ScrollServices {
public:
    void show_message(const std::string& text, std::function<void()> closed) override {
        {
            std::lock_guard<std::mutex> g(mu);
            messages.push_back(text);
        }
        // Called once the lock is released: the callback may lead back into this object, and `mu`
        // is not recursive. Calling it straight away makes the message count as dismissed at once.
        closed();
    }
    bool offers(std::string_view action) const override { return offered.count(std::string(action)) > 0; }
    Res<ScrollActionOutcome> run_action(std::string_view action, RgbaImage image, const ScrollRect& selection) override {
        std::lock_guard<std::mutex> g(mu);
        actions.emplace_back(action);
        images.push_back(std::move(image));
        selections.push_back(selection);
        // The call is logged before its outcome is looked up, so refused attempts count as well.
        // The entry stays in the map, so repeated presses get the same answer until a test
        // replaces it; an action without an entry gets Close.
        if (auto it = outcomes.find(std::string(action)); it != outcomes.end()) return it->second;
        return ScrollActionOutcome::Close;
    }
    std::string style_name(std::uint8_t) override {
        // Thrown before the lock and the log entry, so a failed start leaves no trace in
        // `style_calls`.
        if (throw_on_start) throw std::runtime_error("style lookup failed");
        std::lock_guard<std::mutex> g(mu);
        style_calls.push_back("style_name");
        // Translates the current id to its display name, "minimal" to "极简" for instance. An id
        // missing from the catalog gives "?".
        for (const auto& st : catalog)
            if (st.id == current_style) return st.name;
        return "?";
    }
    ScrollStyles styles(std::uint8_t) override {
        std::lock_guard<std::mutex> g(mu);
        style_calls.push_back("styles");
        return {catalog, current_style};
    }
    void select_style(const std::string& id) override {
        std::lock_guard<std::mutex> g(mu);
        style_calls.push_back("select " + id);
        // Later style_name() and styles() calls answer with the new style, which is how a choice
        // in the menu reaches the text of the toolbar item.
        current_style = id;
    }
    // A counter rather than a flag, so that end_and_join can tell a capture ended twice from one
    // ended once.
    void capture_ended() override { ended.fetch_add(1); }

    // Takes the lock so that tests can poll it while the UI thread is still adding entries.
    std::size_t action_count() {
        std::lock_guard<std::mutex> g(mu);
        return actions.size();
    }
    std::size_t message_count() {
        std::lock_guard<std::mutex> g(mu);
        return messages.size();
    }
    std::vector<std::string> style_log() {
        std::lock_guard<std::mutex> g(mu);
        return style_calls;
    }

    std::mutex mu;
    std::vector<std::string> actions, messages;
    std::vector<RgbaImage> images;
    std::vector<ScrollRect> selections;
    std::map<std::string, Res<ScrollActionOutcome>> outcomes;
    std::set<std::string> offered{"copy", "save", "edit"};
    std::vector<ScrollStyle> catalog{{"minimal", "极简"}, {"clean", "清爽"}, {"vivid", "Vívido"}};
    std::string current_style = "minimal";
    std::vector<std::string> style_calls;
    bool throw_on_start = false;
    std::atomic<int> ended{0};
};

// Polls on the calling thread every 20 ms and returns false on timeout instead of failing the
// test, so callers have to check the result.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look, for a condition that came true during the final sleep.
    return done();
}

// Reads the UTF-8 title, so it can be compared byte for byte with the Chinese literals in the
// tests. A window that is gone or has no such property gives an empty string.
std::string window_name(Display* dpy, Window w) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string out;
    // The length limit counts 32-bit units, so 1024 allows titles of up to 4096 bytes. For 8-bit
    // data `n` is the number of bytes returned.
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 1024, False, AnyPropertyType, &type,
                           &format, &n, &after, &data) == Success &&
        data) {
        out.assign(reinterpret_cast<char*>(data), n);
    }
    // Outside the success branch because Xlib can allocate a buffer even for an empty value.
    if (data) XFree(data);
    return out;
}

// Mapped windows with that name, top-level or one level down (inside a window manager's frame).
std::vector<Window> windows_named(Display* dpy, const std::string& name) {
    std::vector<Window> out;
    std::function<void(Window, int)> walk = [&](Window parent, int depth) {
        Window root_ret, parent_ret, *kids = nullptr;
        unsigned n = 0;
        // Fails when `parent` was destroyed after it was listed; that branch is skipped and the
        // walk goes on with its siblings.
        if (!XQueryTree(dpy, parent, &root_ret, &parent_ret, &kids, &n)) return;
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes wa{};
            // IsViewable also requires mapped ancestors, so a window inside a hidden parent is not
            // reported.
            if (!XGetWindowAttributes(dpy, kids[i], &wa) || wa.map_state != IsViewable) continue;
            if (window_name(dpy, kids[i]) == name) out.push_back(kids[i]);
            // The root's children are looked at with depth 0, and the walk goes on into depths 1
            // and 2, so titles are compared on three levels below the root.
            if (depth < 2) walk(kids[i], depth + 1);
        }
        if (kids) XFree(kids);
    };
    walk(DefaultRootWindow(dpy), 0);
    return out;
}

// Runs one capture per test. start() launches the UI thread, the test drives it through its own X
// connection with XTest input, and end_and_join() checks what is left behind. The cancel, active
// and popup flags are globals shared with that thread, so SetUp and TearDown put them in order
// around each test.
class ScrollUi : public ::testing::Test {
protected:
    // 400 wide like `source_`. The height of 300 is what the picture measures before any
    // scrolling, hence the "400 × 300" in the result window's title.
    static constexpr ScrollRect kRegion{200, 150, 400, 300};

    void SetUp() override {
        // The thread destroys its windows while the test walks the tree: a window gone between
        // two requests is normal here, not a reason to end the test process.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr) << "these tests need the X display";
        // Installed before any thread starts, so the capture's first grab already gets the fake's
        // rows.
        platform::install_screen_grabber(grabber_);
        // The flags outlive a test within the same process; without the reset a leftover cancel
        // could end the next capture at once, and popup counts would not start from 0.
        scroll_cancel_requested.store(false);
        popup_sequence.store(0);
    }
    void TearDown() override {
        // Still joinable when a test stopped at a failed assertion before end_and_join. The cancel
        // makes the thread finish, and the join is required because destroying a joinable
        // std::thread terminates the process.
        if (ui_.joinable()) {
            scroll_cancel_requested.store(true);
            ui_.join();
        }
        // Cleared after the join; any earlier and the thread might miss the request and leave the
        // join waiting.
        scroll_cancel_requested.store(false);
        // The fake refers to `source_`, which is destroyed with the fixture, so it must not stay
        // installed.
        platform::install_screen_grabber(platform::make_linux_screen_grabber());
        if (dpy_) XCloseDisplay(dpy_);
    }

    // Claims the flag as the command does and starts the thread; the first report.
    std::optional<std::string> start() {
        bool expected = false;
        // The flag must be free beforehand; the thread gives it back when the capture ends, which
        // end_and_join checks.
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
        // Stored before waiting for the report, so TearDown can still stop and join a thread that
        // never reports.
        if (auto* th = std::get_if<std::thread>(&t)) ui_ = std::move(*th);
        auto first = report->wait(10s);
        EXPECT_TRUE(first.has_value()) << "no start report";
        // Two nested optionals: the outer one is empty when no report came in time, the inner one
        // is empty when the start succeeded.
        return first ? *first : std::optional<std::string>("no report");
    }

    // Waits for an ending but does not cause one: the test must already have cancelled, pressed
    // Esc or made a closing click, or the join blocks. Afterwards the active flag is free,
    // capture_ended has run exactly once and no frame window remains.
    void end_and_join() {
        ASSERT_TRUE(ui_.joinable());
        ui_.join();
        EXPECT_FALSE(scroll_active.load());
        EXPECT_EQ(services_->ended.load(), 1);
        EXPECT_TRUE(windows_named(dpy_, "选区边框").empty());
    }

    // Takes root coordinates. The motion comes first because XTest buttons act wherever the
    // pointer is.
    void click_at(int x, int y) {
        XTestFakeMotionEvent(dpy_, -1, x, y, 0);
        XTestFakeButtonEvent(dpy_, 1, True, 0);
        XTestFakeButtonEvent(dpy_, 1, False, 0);
        // Ensures that the server has processed the input, not that the UI thread has reacted to
        // it; callers wait for the visible effect.
        XSync(dpy_, False);
    }

    // The centre of a toolbar item of window `w`, laid out over its width, in root coordinates.
    std::pair<int, int> item_centre(Window w, std::uint8_t item) {
        XWindowAttributes wa{};
        XGetWindowAttributes(dpy_, w, &wa);
        int rx = 0, ry = 0;
        Window child;
        // The position in `wa` is relative to the parent, which may be a window manager's frame,
        // so the origin is translated to the root.
        XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &rx, &ry, &child);
        const auto items = toolbar_layout(ScrollUiConfig{}, wa.width);
        return {rx + (items[item].left + items[item].right) / 2, ry + (items[item].top + items[item].bottom) / 2};
    }

    // Waits for the toolbar under either of its two idle titles and returns 0 on timeout. Hovering
    // an item changes the title, so tests fetch the handle first and keep it.
    Window toolbar() {
        Window w = 0;
        wait_until([&] {
            for (const char* name : {"准备滚动", "Glimmora"}) {
                auto found = windows_named(dpy_, name);
                for (Window f : found) {
                    XWindowAttributes wa{};
                    // Title alone is not enough: override_redirect picks the window that bypasses
                    // the window manager from others with the same name.
                    if (XGetWindowAttributes(dpy_, f, &wa) && wa.override_redirect) w = f;
                }
            }
            return w != 0;
        });
        return w;
    }

    static constexpr const char* kMenuTitle = "Glimmora style menu";

    // Clicks item 3 of `w` and waits for the style menu and its hold on the pointer and keyboard
    // (keys and clicks sent before that would reach other windows); 0 when no menu showed.
    Window open_menu(Window w) {
        auto [x, y] = item_centre(w, kItemStyle);
        click_at(x, y);
        Window menu = 0;
        wait_until([&] {
            auto found = windows_named(dpy_, kMenuTitle);
            if (found.size() == 1) menu = found[0];
            return menu != 0;
        });
        if (!menu) return 0;
        const Window root = DefaultRootWindow(dpy_);
        // A probe that got the device gives it back at once; the menu tries again meanwhile.
        const bool held = wait_until([&] {
            // `dpy_` is a different client from the UI thread's connection, so AlreadyGrabbed
            // means someone else holds the device. GrabSuccess means the menu does not have it
            // yet.
            const int pointer = XGrabPointer(dpy_, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, 0, 0,
                                             CurrentTime);
            if (pointer == GrabSuccess) XUngrabPointer(dpy_, CurrentTime);
            const int keyboard = XGrabKeyboard(dpy_, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
            if (keyboard == GrabSuccess) XUngrabKeyboard(dpy_, CurrentTime);
            // Sends the ungrab requests before the polling sleep. Left in the output buffer, they
            // would keep the keyboard with the test and hold the menu off.
            XSync(dpy_, False);
            // Both must be held in the same probe, since the tests go on to send keys as well as
            // clicks.
            return pointer == AlreadyGrabbed && keyboard == AlreadyGrabbed;
        });
        return held ? menu : 0;
    }

    // Row `n`'s centre in root coordinates.
    std::pair<int, int> row_centre(Window menu, std::size_t n) {
        XWindowAttributes wa{};
        XGetWindowAttributes(dpy_, menu, &wa);
        const StyleMenuMetrics m = style_menu_metrics(ScrollUiConfig{});
        // Row 1, for example, lies at padding plus one and a half rows. wa.x and wa.y count from
        // the parent, so this needs the menu to be a direct child of the root, unlike item_centre.
        return {wa.x + wa.width / 2, wa.y + m.padding + static_cast<int>(n) * m.row + m.row / 2};
    }

    void press_key(KeySym key) {
        const KeyCode code = XKeysymToKeycode(dpy_, key);
        XTestFakeKeyEvent(dpy_, code, True, 0);
        XTestFakeKeyEvent(dpy_, code, False, 0);
        XSync(dpy_, False);
    }

    // Red, green and blue of every pixel in item 3's box of the toolbar or result window `w`, as
    // on screen, or (given `style`) as that window paints it with no item hovered.
    std::vector<std::uint8_t> style_item_pixels(Window w, bool result_window, const std::string* style) {
        XWindowAttributes wa{};
        if (!XGetWindowAttributes(dpy_, w, &wa)) return {};
        const ToolbarItem item = toolbar_layout(ScrollUiConfig{}, wa.width)[kItemStyle];
        const int iw = item.right - item.left, ih = item.bottom - item.top;
        std::vector<std::uint8_t> out;
        // The painters draw a whole window, so the reference is painted at the window's full size
        // and the item's box is cut out afterwards.
        if (style) {
            std::vector<std::uint8_t> painted;
            if (result_window) {
                cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, wa.width, wa.height);
                cairo_t* cr = cairo_create(surface);
                paint_result_window(cr, wa.width, wa.height, ScrollUiConfig{}, kNoToolbarItem, kNoToolbarItem, *style,
                                    nullptr, 0);
                cairo_destroy(cr);
                // cairo requires a flush before the pixel memory is read directly.
                cairo_surface_flush(surface);
                const int stride = cairo_image_surface_get_stride(surface);
                const std::uint8_t* data = cairo_image_surface_get_data(surface);
                // Copies width * 4 bytes per row and drops any stride padding, because the cut
                // below finds pixel (x, y) at (y * width + x) * 4.
                for (int y = 0; y < wa.height; ++y)
                    painted.insert(painted.end(), data + y * stride, data + y * stride + wa.width * 4);
                cairo_surface_destroy(surface);
            } else {
                painted = render_toolbar_picture(wa.width, wa.height, ScrollUiConfig{}, kNoToolbarItem, kNoToolbarItem,
                                                 false, *style)
                              .pixels;
            }
            for (int y = item.top; y < item.bottom; ++y)
                for (int x = item.left; x < item.right; ++x) {
                    const std::uint8_t* p = &painted[(static_cast<std::size_t>(y) * wa.width + x) * 4];
                    // The bytes are stored blue, green, red, so they are reversed to give the same
                    // order as the screen branch.
                    out.insert(out.end(), {p[2], p[1], p[0]});
                }
            return out;
        }
        // Fails if the window vanished after its attributes were read; the error handler from
        // SetUp swallows the X error and the result is empty.
        XImage* img = XGetImage(dpy_, w, item.left, item.top, static_cast<unsigned>(iw), static_cast<unsigned>(ih),
                                AllPlanes, ZPixmap);
        if (!img) return out;
        for (int y = 0; y < ih; ++y)
            for (int x = 0; x < iw; ++x) {
                const unsigned long v = XGetPixel(img, x, y);
                // Expects red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x112233
                // gives 0x11, 0x22, 0x33. The casts drop anything above.
                out.insert(out.end(), {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                                       static_cast<std::uint8_t>(v)});
            }
        XDestroyImage(img);
        return out;
    }
    // Whether item 3 of `w` shows `style`.
    bool shows_style(Window w, bool result_window, const std::string& style) {
        return style_item_pixels(w, result_window, nullptr) == style_item_pixels(w, result_window, &style);
    }

    // Scrolls the fake content by `rows` and waits until the sampler has grabbed it twice.
    void scroll_by(int rows) {
        grabber_->offset.fetch_add(rows);
        // Read after the offset moved. A grab already under way may still carry the old offset and
        // be the first one counted; the next starts later and sees the new one. With 7 seen, the
        // wait is for 9.
        const int seen = grabber_->grabs.load();
        ASSERT_TRUE(wait_until([&] { return grabber_->grabs.load() >= seen + 2; }));
    }

    // Declared before `grabber_`, which takes a reference to it during construction, and so also
    // destroyed after it.
    Source source_{400, 1200, 5};
    std::shared_ptr<FakeGrabber> grabber_ = std::make_shared<FakeGrabber>(source_);
    std::shared_ptr<FakeServices> services_ = std::make_shared<FakeServices>();
    Display* dpy_ = nullptr;
    std::thread ui_;
    // XTest input acts on the whole display, not on one window. As a member this lives from before
    // SetUp until after TearDown.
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
    // 200 + 400 - 476 puts the left edge at 124, and 150 + 300 + 8 puts the top at 458.
    EXPECT_EQ(wa.x, kRegion.x + kRegion.width - 476);
    EXPECT_EQ(wa.y, kRegion.y + kRegion.height + 8);

    scroll_cancel_requested.store(true);
    end_and_join();
    EXPECT_TRUE(services_->actions.empty());
}

TEST_F(ScrollUi, EscapeTakenByAnotherProgramFailsTheStart) {
    const KeyCode esc = XKeysymToKeycode(dpy_, XK_Escape);
    // X lets one client at a time grab a given key and modifier combination on a window, so the
    // capture's own grab of Esc is refused. The sync that follows puts this grab in place before
    // the thread starts.
    XGrabKey(dpy_, esc, 0, DefaultRootWindow(dpy_), True, GrabModeAsync, GrabModeAsync);
    XSync(dpy_, False);
    EXPECT_EQ(start(), std::optional<std::string>("hot key already taken by another program"));
    XUngrabKey(dpy_, esc, 0, DefaultRootWindow(dpy_));
    XSync(dpy_, False);
    // A start that failed must clean up like a finished capture: flag freed, capture_ended called
    // once, no frame left.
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

// The exception is raised on the UI thread by style_name; its text has to arrive as the start
// report instead of ending the process.
TEST_F(ScrollUi, AThrownStartStillFreesTheFlags) {
    services_->throw_on_start = true;
    EXPECT_EQ(start(), std::optional<std::string>("style lookup failed"));
    end_and_join();
}

// The image a hand-off received is the content's first `rows` rows, red and blue swapped back,
// opaque.
void expect_source_rows(const RgbaImage& img, const Source& source, std::uint32_t rows) {
    ASSERT_EQ(img.width, 400u);
    ASSERT_EQ(img.height, rows);
    for (std::size_t i = 0; i < static_cast<std::size_t>(img.width) * img.height; ++i) {
        const std::uint8_t* s = &source.pixels[i * 4];
        const std::uint8_t* d = &img.pixels[i * 4];
        ASSERT_TRUE(d[0] == s[2] && d[1] == s[1] && d[2] == s[0] && d[3] == 255) << "pixel " << i;
    }
}

TEST_F(ScrollUi, FinishAndCopyHandsTheStitchedRowsOver) {
    ASSERT_EQ(start(), std::nullopt);
    Window bar = toolbar();
    ASSERT_NE(bar, 0u);
    // Steps of 40 and 80 rows are well below the 300-row view, so successive views share 260 and
    // 220 rows for the stitching to match.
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
    // The last offset is 40 + 80 = 120, so the picture runs from row 0 to row 419.
    expect_source_rows(services_->images.at(0), source_, 300u + 120u);
    // The region selected on screen, not the stitched picture's size.
    EXPECT_EQ(services_->selections.at(0), kRegion);
}

TEST_F(ScrollUi, ACancelledSaveKeepsTheImageInTheResultWindow) {
    // Keep stands for a save that neither succeeded nor failed: the picture stays available and,
    // as checked below, no message is shown.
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
    // The count rises inside run_action, before the UI has acted on the answer, hence the separate
    // wait for the result window.
    ASSERT_TRUE(wait_until([&] { return services_->action_count() == 2; }));
    ASSERT_TRUE(wait_until([&] { return windows_named(dpy_, title).size() == 1; }));
    // Looked up again, so the test does not depend on the window surviving the second save with
    // the same id.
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
    // Waited for separately from the window, so the test does not fix which of the two comes
    // first.
    ASSERT_TRUE(wait_until([&] { return services_->message_count() == 1; }));
    EXPECT_EQ(services_->messages.at(0), "portapapeles ocupado: x");
    // Closing the result window from the title bar ends the capture.
    Window result = windows_named(dpy_, title).at(0);
    // The message a window manager sends when the user closes a window that supports
    // WM_DELETE_WINDOW.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = result;
    ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask X delivers the event to the client that created the window,
    // whatever events it has selected.
    XSendEvent(dpy_, result, False, NoEventMask, &ev);
    XSync(dpy_, False);
    end_and_join();
}

TEST_F(ScrollUi, ItemsWithoutAServiceDoNothing) {
    ASSERT_EQ(start(), std::nullopt);
    Window bar = toolbar();
    ASSERT_NE(bar, 0u);
    // Neither "ai" nor "multi" is in the default `offered` set, so the clicks must not reach
    // run_action.
    for (std::uint8_t item : {kItemAi, kItemMulti}) {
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

// The items whose service may refuse (the collection busy, the user signed out): the picture
// stays in the result window with the service's text, and a second press there tries again.
struct KeptHandOffCase {
    const char* name;
    std::uint8_t item;
    const char* action;
    const char* refusal;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const KeptHandOffCase& c, std::ostream* os) { *os << c.name; }

class ScrollKeptHandOff : public ScrollUi, public ::testing::WithParamInterface<KeptHandOffCase> {};

TEST_P(ScrollKeptHandOff, HandsTheImageOverKeepsItOnFailureAndEndsOnClose) {
    const KeptHandOffCase& c = GetParam();
    // Done before start() because offers() reads the set without the lock.
    services_->offered.insert(c.action);
    services_->outcomes.emplace(c.action, AppError::msg(c.refusal));
    ASSERT_EQ(start(), std::nullopt);
    Window bar = toolbar();
    ASSERT_NE(bar, 0u);
    scroll_by(40);
    auto [x, y] = item_centre(bar, c.item);
    click_at(x, y);
    // 300 rows in view plus the 40 scrolled.
    const std::string title = "Glimmora · 长图 400 × 340";
    ASSERT_TRUE(wait_until([&] { return windows_named(dpy_, title).size() == 1; }));
    ASSERT_TRUE(wait_until([&] { return services_->message_count() == 1; }));
    EXPECT_EQ(services_->messages.at(0), c.refusal);
    EXPECT_EQ(services_->ended.load(), 0);

    // Once the service takes it, the capture ends.
    {
        std::lock_guard<std::mutex> g(services_->mu);
        // insert_or_assign because emplace would leave the existing refusal in place; locked
        // because the UI thread is alive and may read the map.
        services_->outcomes.insert_or_assign(c.action, ScrollActionOutcome::Close);
    }
    Window result = windows_named(dpy_, title).at(0);
    auto [mx, my] = item_centre(result, c.item);
    click_at(mx, my);
    end_and_join();
    ASSERT_EQ(services_->actions, (std::vector<std::string>{c.action, c.action}));
    expect_source_rows(services_->images.at(0), source_, 340u);
    // The first attempt received its image by value, so the kept picture must come through a
    // refused hand-off unchanged.
    expect_source_rows(services_->images.at(1), source_, 340u);
    // Both presses name the region selected on screen.
    EXPECT_EQ(services_->selections, (std::vector<ScrollRect>{kRegion, kRegion}));
}

INSTANTIATE_TEST_SUITE_P(
    Items, ScrollKeptHandOff,
    ::testing::Values(KeptHandOffCase{"MultiImage", kItemMulti, "multi", "正在处理，请稍候"},
                      KeptHandOffCase{"Ai", kItemAi, "ai", "请先在设置的账户页登录，再使用 AI 整理"}),
    [](const ::testing::TestParamInfo<KeptHandOffCase>& info) { return std::string(info.param.name); });

// Every way the style menu ends: the count the sampler watches is odd while it shows and even,
// two further, once it is gone, and only a row chosen selects a style.
enum class MenuEnd { Row, KeyboardRow, Escape, ClickOutside, CaptureCancelled, KeyboardHeldElsewhere };
// `selected` is a style id and `shown_after` its display text, "clean" and "清爽" for instance.
// Without a selection the text stays that of the initial style.
struct MenuCase {
    const char* name;
    MenuEnd end;
    bool from_result_window;
    std::optional<std::string> selected;
    std::string shown_after;  // item 3's text afterwards
};

void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class ScrollMenu : public ScrollUi, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(ScrollMenu, EndsWithThePopupCountEvenAgain) {
    const MenuCase& c = GetParam();
    // Lets the cases that start from the result window get there by pressing save; the others
    // never press it.
    services_->outcomes.emplace("save", ScrollActionOutcome::Keep);
    // Away from where the toolbar comes up: no item is hovered before the menu.
    XTestFakeMotionEvent(dpy_, -1, 10, 10, 0);
    XSync(dpy_, False);
    ASSERT_EQ(start(), std::nullopt);
    Window bar = toolbar();
    ASSERT_NE(bar, 0u);
    Window owner = bar;
    if (c.from_result_window) {
        auto [x, y] = item_centre(bar, kItemSave);
        click_at(x, y);
        const std::string title = "Glimmora · 长图 400 × 300";
        ASSERT_TRUE(wait_until([&] { return windows_named(dpy_, title).size() == 1; }));
        owner = windows_named(dpy_, title).at(0);
    }
    // Nothing under the pointer yet: how item 3 looks before, as the check afterwards reads it.
    ASSERT_TRUE(wait_until([&] { return shows_style(owner, c.from_result_window, "极简"); }));

    if (c.end == MenuEnd::KeyboardHeldElsewhere) {
        // Taken before the click so that the menu cannot get the keyboard. open_menu is not used
        // here: its probe comes from this same client, would succeed and would then release this
        // hold.
        XGrabKeyboard(dpy_, DefaultRootWindow(dpy_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        XSync(dpy_, False);
        auto [x, y] = item_centre(owner, kItemStyle);
        click_at(x, y);
        // The popup count still goes through its full cycle from 0 to 2. The value 1 is not
        // checked, since it may pass between two polls.
        EXPECT_TRUE(wait_until([&] { return popup_sequence.load() == 2; }));
        XUngrabKeyboard(dpy_, CurrentTime);
        XSync(dpy_, False);
        // The styles were fetched for the menu, but nothing was selected.
        EXPECT_EQ(services_->style_log(), (std::vector<std::string>{"style_name", "styles"}));
    } else {
        Window menu = open_menu(owner);
        ASSERT_NE(menu, 0u);
        EXPECT_EQ(popup_sequence.load(), 1u);
        XWindowAttributes wa{};
        XGetWindowAttributes(dpy_, menu, &wa);
        // Three rows, one per entry in the fake's catalog.
        EXPECT_EQ(wa.height, style_menu_height(ScrollUiConfig{}, 3));
        switch (c.end) {
            case MenuEnd::Row: {
                // Rows count from 0, so this is the second style, "clean".
                auto [x, y] = row_centre(menu, 1);
                XTestFakeMotionEvent(dpy_, -1, x, y, 0);
                click_at(x, y);
                break;
            }
            case MenuEnd::KeyboardRow:
                press_key(XK_Up);  // from no row, Up wraps to the last
                press_key(XK_Return);
                break;
            case MenuEnd::Escape: press_key(XK_Escape); break;
            case MenuEnd::ClickOutside: {
                // On "edit", an item that would end the capture: the click only closes the menu.
                auto [x, y] = item_centre(owner, kItemEdit);
                // Being left of or above the menu is enough to be outside it; otherwise the click
                // would hit a row and test something else.
                ASSERT_TRUE(x < wa.x || y < wa.y);
                click_at(x, y);
                break;
            }
            // Cancelling with the menu open has to close both, and the count must still reach 2.
            case MenuEnd::CaptureCancelled: scroll_cancel_requested.store(true); break;
            case MenuEnd::KeyboardHeldElsewhere: break;
        }
        EXPECT_TRUE(wait_until([&] { return windows_named(dpy_, kMenuTitle).empty(); }));
    }

    if (c.end == MenuEnd::CaptureCancelled) {
        end_and_join();
    } else {
        EXPECT_TRUE(wait_until([&] { return popup_sequence.load() == 2; }));
        EXPECT_TRUE(scroll_active.load());
        EXPECT_TRUE(wait_until([&] { return shows_style(owner, c.from_result_window, c.shown_after); }))
            << "item 3 does not show " << c.shown_after;
        if (c.from_result_window) {
            auto [x, y] = item_centre(owner, kItemCancel);
            click_at(x, y);
        } else {
            // The capture's Esc is its own again.
            press_key(XK_Escape);
        }
        end_and_join();
    }
    EXPECT_EQ(popup_sequence.load(), 2u);
    // The one action is the save that opened the result window. In the ClickOutside case this also
    // proves that the click on "edit" handed nothing over.
    EXPECT_EQ(services_->actions.size(), c.from_result_window ? 1u : 0u);
    std::vector<std::string> expected{"style_name", "styles"};
    // After a choice the name is asked for again to repaint the item, so choosing "clean" logs
    // style_name, styles, "select clean", style_name. The exact comparison also rules out extra
    // lookups.
    if (c.selected) expected.insert(expected.end(), {"select " + *c.selected, "style_name"});
    EXPECT_EQ(services_->style_log(), expected);
}

// From no row, Up lands on index 2, "vivid". The three cases without a selection keep "minimal"
// and its text "极简".
INSTANTIATE_TEST_SUITE_P(
    Ends, ScrollMenu,
    ::testing::Values(MenuCase{"SecondRowClicked", MenuEnd::Row, false, "clean", "清爽"},
                      MenuCase{"LastRowByKeys", MenuEnd::KeyboardRow, false, "vivid", "Vívido"},
                      MenuCase{"RowClickedOverTheResultWindow", MenuEnd::Row, true, "clean", "清爽"},
                      MenuCase{"Escape", MenuEnd::Escape, false, std::nullopt, "极简"},
                      MenuCase{"ClickOutside", MenuEnd::ClickOutside, true, std::nullopt, "极简"},
                      MenuCase{"CaptureCancelled", MenuEnd::CaptureCancelled, false, std::nullopt, "极简"},
                      MenuCase{"KeyboardHeldElsewhere", MenuEnd::KeyboardHeldElsewhere, false, std::nullopt,
                               "极简"}),
    [](const ::testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace glimmora
