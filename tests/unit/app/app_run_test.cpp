// The whole start-up under the headless X server: setup runs, quit_app ends the loop with 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "app/commands.h"
#include "app/overlays.h"
#include "app/state.h"
#include "fakes/fake_platform.h"
#include "fakes/fake_responder.h"

using namespace glimmora;
namespace fs = std::filesystem;

namespace {

// A private home for one in-process run of the program; the real monitors of the test's X
// server are used.
std::string prepare_run() {
    char tmpl[] = "/tmp/glimmora-run-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    auto fake = fakes::install_fake_platform();
    fake->temp = dir + "/cache";
    fake->app_data = dir + "/config";
    fake->use_real_monitors = true;
    ::setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    fs::create_directories(dir + "/run");
    fs::create_directories(dir + "/config/com.oskan.pavolkin");
    std::ofstream(dir + "/config/com.oskan.pavolkin/settings.json") << R"({"onboarded":true})";
    return dir;
}

void wait_for_setup() {
    for (int i = 0; i < 400 && !shell::states().try_get<AppState>(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

int run_program() {
    char prog[] = "glimmora";
    char* argv[] = {prog, nullptr};
    return run(1, argv);
}

}  // namespace

TEST(AppRun, QuitAppEndsTheProgramWithZero) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/services";
    const std::string dir = prepare_run();
    // Leftovers of an earlier run that start-up must clear.
    fs::create_directories(dir + "/cache/pavolkin/pins/old");
    fs::create_directories(dir + "/cache/pavolkin/collection");

    auto responder = std::make_shared<fakes::FakeResponder>();
    std::thread page([&] {
        wait_for_setup();
        dispatch_command(fakes::make_invoke("quit_app", "{}", "main", responder));
    });
    const int rc = run_program();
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

// A hide whose waiter gave up must not hide overlays that were brought back meanwhile.
TEST(AppRun, AHideThatGaveUpLeavesRestoredOverlaysAlone) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/services";
    const std::string dir = prepare_run();
    std::optional<VoidRes> hidden;
    bool visible_after = false;
    std::thread t([&] {
        wait_for_setup();
        // The main thread is busy for longer than the hide waits, then restores the overlays
        // itself before the queued hide job gets its turn.
        shell::post_main([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(3500));
            restore_overlays();
        });
        hidden = hide_capture_overlay();
        // Everything queued before this has run once it answers.
        auto vis = shell::run_on_main<bool>([] {
            auto v = shell::Window("overlay-0").is_visible();
            auto p = shell::Window("overlay-0").position();
            return v && v.value() && p && p.value().x == 0 && p.value().y == 0;
        });
        visible_after = vis.value_or(false);
        exit_app();
    });
    EXPECT_EQ(run_program(), 0);
    t.join();
    ASSERT_TRUE(hidden.has_value());
    ASSERT_FALSE(*hidden);
    EXPECT_EQ(hidden->error().display(), "截图浮层隐藏未完成");
    EXPECT_TRUE(visible_after);
    fs::remove_all(dir);
}
