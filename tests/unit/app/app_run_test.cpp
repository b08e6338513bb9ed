// The whole start-up under the headless X server: setup runs, quit_app ends the loop with 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/commands.h"
#include "app/overlays.h"
#include "config/default_icon.h"
#include "platform/tray.h"
#include "app/state.h"
#include "fakes/desktop_input_lock.h"
#include "fakes/fake_platform.h"
#include "fakes/fake_responder.h"
#include "fakes/program_run.h"

using namespace glimmora;
namespace fs = std::filesystem;


TEST(AppRun, QuitAppEndsTheProgramWithZero) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/services";
    const std::string dir = fakes::prepare_program_run();
    // Leftovers of an earlier run that start-up must clear.
    fs::create_directories(dir + "/cache/pavolkin/pins/old");
    fs::create_directories(dir + "/cache/pavolkin/collection");

    auto responder = std::make_shared<fakes::FakeResponder>();
    std::thread page([&] {
        fakes::wait_for_program_setup();
        dispatch_command(fakes::make_invoke("quit_app", "{}", "main", responder));
    });
    const int rc = fakes::run_program();
    page.join();
    EXPECT_EQ(rc, 0);
    auto a = responder->wait(std::chrono::seconds(5));
    EXPECT_EQ(a.kind, fakes::Answer::Json);
    EXPECT_FALSE(fs::exists(dir + "/cache/pavolkin/pins"));
    EXPECT_FALSE(fs::exists(dir + "/cache/pavolkin/collection"));
    EXPECT_TRUE(fs::exists(dir + "/cache/pavolkin/sessions"));
    EXPECT_FALSE(fs::exists(dir + "/config/com.oskan.pavolkin/settings.json.roto"));
    fs::remove_all(dir);
}

// A hide whose waiter gave up must not hide overlays that were brought back meanwhile. The
// wait happens on the blocking pool: the caller's thread goes on at once.
TEST(AppRun, AHideThatGaveUpLeavesRestoredOverlaysAlone) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/services";
    // Restored overlays take the keyboard: other tests' typing must wait.
    fakes::DesktopInputLock input_lock;
    const std::string dir = fakes::prepare_program_run();
    std::optional<VoidRes> hidden;
    bool visible_after = false;
    bool answered_before_return = true;
    std::thread::id caller, answerer;
    std::thread t([&] {
        fakes::wait_for_program_setup();
        // The main thread is busy for longer than the hide waits, then restores the overlays
        // itself before the queued hide job gets its turn.
        shell::post_main([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(3500));
            restore_overlays();
        });
        std::promise<VoidRes> outcome;
        auto arrived = outcome.get_future();
        caller = std::this_thread::get_id();
        hide_capture_overlay([&](VoidRes r) {
            answerer = std::this_thread::get_id();
            outcome.set_value(std::move(r));
        });
        answered_before_return = arrived.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        hidden = arrived.get();
        // Everything queued before this has run once it answers. An overlay whose page has not
        // painted yet (the main thread was held since start-up) comes on screen once it has.
        visible_after = fakes::eventually([] {
            return shell::run_on_main<bool>([] {
                       auto v = shell::Window("overlay-0").is_visible();
                       auto p = shell::Window("overlay-0").position();
                       return v && v.value() && p && p.value().x == 0 && p.value().y == 0;
                   })
                .value_or(false);
        });
        exit_app();
    });
    EXPECT_EQ(fakes::run_program(), 0);
    t.join();
    EXPECT_FALSE(answered_before_return);
    EXPECT_NE(answerer, caller);
    ASSERT_TRUE(hidden.has_value());
    ASSERT_FALSE(*hidden);
    EXPECT_EQ(hidden->error().display(), "截图浮层隐藏未完成");
    EXPECT_TRUE(visible_after);

    // Once the loop is gone the job cannot be posted; that failure is answered too.
    std::optional<VoidRes> unposted;
    hide_capture_overlay([&](VoidRes r) { unposted = std::move(r); });
    ASSERT_TRUE(unposted.has_value());
    ASSERT_FALSE(*unposted);
    EXPECT_EQ(unposted->error().kind, AppError::Kind::Shell);
    fs::remove_all(dir);
}

namespace {

// A tray whose clicks the test makes itself.
class ClickableTray : public platform::Tray {
public:
    std::mutex mu;
    std::function<void(platform::TrayClick)> on_click;
    RgbaImage icon;
    Res<std::unique_ptr<platform::TrayIcon>> create(platform::TrayOptions o) override {
        std::lock_guard<std::mutex> g(mu);
        on_click = std::move(o.on_click);
        icon = std::move(o.icon);
        return std::make_unique<platform::TrayIcon>();
    }
    // The handler is looked up when the click runs on the main thread: the state the test waits
    // for is registered before setup builds the tray, and posted work only runs after setup.
    void click(platform::TrayClick::Button b, double x, double y) {
        shell::post_main([this, b, x, y] {
            std::function<void(platform::TrayClick)> f;
            {
                std::lock_guard<std::mutex> g(mu);
                f = on_click;
            }
            f(platform::TrayClick{b, x, y});
        });
    }
};

bool eventually(const std::function<bool()>& f) { return fakes::eventually(f, 200); }

}  // namespace

// The first right click loads the menu page off the desktop; once the page reports its height
// the menu shows centred 8 px above the click; a second right click closes it.
TEST(AppRun, TrayMenuOpensInTwoPhasesAboveTheClick) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/services";
    // The open menu holds the keyboard and the pointer: other tests' input must wait.
    fakes::DesktopInputLock input_lock;
    const std::string dir = fakes::prepare_program_run();
    auto tray = std::make_shared<ClickableTray>();
    platform::install_tray(tray);
    bool placed = false, closed = false;
    std::thread t([&] {
        fakes::wait_for_program_setup();
        tray->click(platform::TrayClick::Button::Right, 1000, 1070);
        shell::Window menu("tray-menu");
        placed = eventually([&] {
            auto v = menu.is_visible();
            auto p = menu.position();
            auto s = menu.size();
            return v && v.value() && p && s && p.value().x == 1000 - 142 && s.value().width == 284 &&
                   p.value().y + static_cast<int>(s.value().height) == 1070 - 8;
        });
        tray->click(platform::TrayClick::Button::Right, 1000, 1070);
        closed = eventually([&] {
            auto v = menu.is_visible();
            return v && !v.value();
        });
        exit_app();
    });
    EXPECT_EQ(fakes::run_program(), 0);
    t.join();
    EXPECT_TRUE(placed);
    EXPECT_TRUE(closed);
    // The tray shows the windows' default icon.
    const auto pixels = default_window_icon_pixels();
    EXPECT_EQ(tray->icon.width, 16u);
    EXPECT_EQ(tray->icon.pixels, std::vector<std::uint8_t>(pixels.begin(), pixels.end()));
    fs::remove_all(dir);
}

// Closing the settings window, by the window manager or by its page, only hides it.
TEST(AppRun, TheSettingsWindowHidesOnClose) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/services";
    const std::string dir = fakes::prepare_program_run();
    bool shown = false, hidden = false;
    std::thread t([&] {
        fakes::wait_for_program_setup();
        shell::Window main("main");
        shown = main.show().ok() && eventually([&] {
                    auto v = main.is_visible();
                    return v && v.value();
                });
        if (shown && main.request_close())
            hidden = eventually([&] {
                auto v = main.is_visible();
                return v && !v.value() && shell::get_window("main").has_value();
            });
        exit_app();
    });
    EXPECT_EQ(fakes::run_program(), 0);
    t.join();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(hidden);
    fs::remove_all(dir);
}

// Emptying the cache under an open editor would pull its picture away: refused while any
// window whose label begins with "editor" is open, and the measurement still answers. (The
// window stays open to the end: WebKit leaks when a web view is destroyed, which the sanitized
// run would report.)
TEST(AppRun, ClearCacheWaitsForTheEditorToClose) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/services";
    const std::string dir = fakes::prepare_program_run();
    fs::create_directories(dir + "/cache/pavolkin/sessions/0123456789");
    std::ofstream(dir + "/cache/pavolkin/sessions/0123456789/capture.png") << "png!";
    auto call = [](const char* cmd) {
        auto r = std::make_shared<fakes::FakeResponder>();
        dispatch_command(fakes::make_invoke(cmd, "{}", "main", r));
        return r->wait();
    };
    fakes::Answer refused, stats;
    std::thread t([&] {
        fakes::wait_for_program_setup();
        shell::WindowBuilder b;
        b.label = "editor-3";
        b.url = "index.html";
        b.visible = false;
        if (shell::build_window(b)) {
            refused = call("clear_cache");
            stats = call("cache_stats");
        }
        exit_app();
    });
    EXPECT_EQ(fakes::run_program(), 0);
    t.join();
    EXPECT_EQ(refused.kind, fakes::Answer::Rejected);
    EXPECT_EQ(refused.text, "\"cierra el editor antes de vaciar la caché\"");
    EXPECT_EQ(stats.text, R"({"bytes":4,"sessions":1})");
    // Nothing was deleted.
    EXPECT_TRUE(fs::exists(dir + "/cache/pavolkin/sessions/0123456789/capture.png"));
    fs::remove_all(dir);
}
