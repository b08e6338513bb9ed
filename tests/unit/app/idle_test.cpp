// The gate an update's installation waits for: each kind of work in hand keeps the program busy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "app/app.h"
#include "app/idle.h"
#include "app/overlays.h"
#include "app/popups.h"
#include "fakes/program_run.h"
#include "shell/shell.h"

namespace glimmora {
namespace {

// A quiet desktop: two monitors side by side, the settings window and the tray menu open, a
// capture overlay parked off every monitor, no task being processed.
struct World {
    bool recording = false, scroll = false, opening = false, collection = false;
    std::map<std::string, std::optional<bool>> visible{{"main", true}, {"tray-menu", true}, {"overlay-0", true}};
    std::map<std::string, std::optional<IdleRect>> rects{{"overlay-0", IdleRect{-20000, -20000, 1920, 1080}}};
    std::optional<std::vector<IdleRect>> monitors = std::vector<IdleRect>{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    std::optional<bool> processing = false;

    IdleProbe probe() const {
        IdleProbe p;
        p.recording_active = [this] { return recording; };
        p.scroll_active = [this] { return scroll; };
        p.overlay_opening = [this] { return opening; };
        p.collection_active = [this] { return collection; };
        p.window_labels = [this] {
            std::vector<std::string> out;
            for (const auto& [label, v] : visible) out.push_back(label);
            return out;
        };
        p.window_visible = [this](const std::string& l) { return visible.at(l); };
        p.window_rect = [this](const std::string& l) {
            auto it = rects.find(l);
            return it == rects.end() ? std::optional<IdleRect>{} : it->second;
        };
        p.monitors = [this] { return monitors; };
        p.ai_task_processing = [this] { return processing; };
        return p;
    }
};

TEST(IdleGate, EachKindOfWorkInHandIsBusy) {
    struct Case {
        const char* what;
        std::function<void(World&)> change;
        bool idle;
    } cases[] = {
        {"nothing but the settings window and the tray menu", [](World&) {}, true},
        {"both of those hidden", [](World& w) { w.visible["main"] = false, w.visible["tray-menu"] = false; }, true},
        {"a recording", [](World& w) { w.recording = true; }, false},
        {"a scrolling capture", [](World& w) { w.scroll = true; }, false},
        {"an overlay being opened", [](World& w) { w.opening = true; }, false},
        {"an open collection", [](World& w) { w.collection = true; }, false},
        {"a visible editor", [](World& w) { w.visible["editor-1"] = true; }, false},
        {"a hidden editor", [](World& w) { w.visible["editor-1"] = false; }, true},
        {"a pinned picture", [](World& w) { w.visible["pin-3"] = true; }, false},
        {"the collection toolbar", [](World& w) { w.visible["collection"] = true; }, false},
        {"the recording bar", [](World& w) { w.visible["recording"] = true; }, false},
        {"the countdown", [](World& w) { w.visible["countdown"] = true; }, false},
        {"a text result", [](World& w) { w.visible["ocr-result-x"] = true; }, false},
        {"a notification popup", [](World& w) { w.visible["completion-toast"] = true; }, false},
        {"a window whose visibility cannot be told", [](World& w) { w.visible["pin-4"] = std::nullopt; }, false},
        {"an overlay touching the left monitor by one pixel",
         [](World& w) { w.rects["overlay-0"] = IdleRect{-1919, 0, 1920, 1080}; }, false},
        {"an overlay just left of the left monitor",
         [](World& w) { w.rects["overlay-0"] = IdleRect{-1920, 0, 1920, 1080}; }, true},
        {"an overlay just below both monitors",
         [](World& w) { w.rects["overlay-0"] = IdleRect{0, 1080, 1920, 1080}; }, true},
        {"an overlay on the right monitor", [](World& w) { w.rects["overlay-0"] = IdleRect{1920, 0, 1920, 1080}; },
         false},
        {"an overlay of no size on a monitor", [](World& w) { w.rects["overlay-0"] = IdleRect{10, 10, 0, 1080}; },
         true},
        {"an overlay far out at the ends of the range",
         [](World& w) { w.rects["overlay-0"] = IdleRect{INT32_MAX, INT32_MAX, UINT32_MAX, UINT32_MAX}; }, true},
        {"an overlay whose place cannot be read", [](World& w) { w.rects["overlay-0"] = std::nullopt; }, false},
        {"monitors that cannot be listed", [](World& w) { w.monitors = std::nullopt; }, false},
        {"a hidden overlay on a monitor",
         [](World& w) { w.visible["overlay-0"] = false, w.rects["overlay-0"] = IdleRect{0, 0, 1920, 1080}; }, true},
        {"a task being processed", [](World& w) { w.processing = true; }, false},
        {"a task list that cannot be read", [](World& w) { w.processing = std::nullopt; }, false},
    };
    for (const Case& c : cases) {
        World w;
        c.change(w);
        EXPECT_EQ(app_is_idle_with(w.probe()), c.idle) << c.what;
    }
}

// The first busy finding answers: the windows and the task list are not asked about while a
// recording runs.
TEST(IdleGate, StopsAtTheFirstBusyFinding) {
    World w;
    w.recording = true;
    IdleProbe p = w.probe();
    bool asked = false;
    p.window_labels = [&] {
        asked = true;
        return std::vector<std::string>{};
    };
    p.ai_task_processing = [&] {
        asked = true;
        return std::optional<bool>(false);
    };
    EXPECT_FALSE(app_is_idle_with(p));
    EXPECT_FALSE(asked);
}

// The running program paints its popups once out of sight at start, so that their first showing
// waits for no page: a popup mapped only for that paint is nobody's work in hand, or an update
// prepared earlier would never be installed at start. The same popup on its way to the screen is.
TEST(IdleGateRun, APopupPaintedOutOfSightIsNotBusyButOneBeingShownIs) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/services";
    const std::string dir = fakes::prepare_program_run();
    struct Seen {
        bool mapped = false, idle_painting = false, idle_shown = true;
    };
    std::map<std::string, Seen> seen;
    bool idle_at_rest = false, ran = false;
    std::thread body([&] {
        fakes::wait_for_program_setup();
        // Once the start-up's own paints have ended, nothing else of the program is busy.
        idle_at_rest = fakes::eventually([] { return app_is_idle(); });
        // All in one turn of the main loop, so that no paint can end before the gate is asked.
        ran = shell::run_on_main<bool>(
                  [&] {
                      warm_up_submission_feedback();
                      warm_up_countdown();
                      for (const char* label : {"submission-feedback", "countdown"}) {
                          const shell::Window w(label);
                          if (!w.hide()) return false;
                          if (!w.paint_off_screen()) return false;
                          Seen& s = seen[label];
                          const auto v = w.is_visible();
                          s.mapped = v && v.value();
                          s.idle_painting = app_is_idle();
                          // A show takes over the paint under way: the popup now waits for the screen.
                          if (!w.show()) return false;
                          s.idle_shown = app_is_idle();
                          if (!w.hide()) return false;
                      }
                      return true;
                  },
                  std::chrono::seconds(60))
                  .value_or(false);
        exit_app();
    });
    const int rc = fakes::run_program();
    body.join();
    std::filesystem::remove_all(dir);
    EXPECT_EQ(rc, 0);
    ASSERT_TRUE(idle_at_rest);
    ASSERT_TRUE(ran);
    for (const auto& [label, s] : seen) {
        EXPECT_TRUE(s.mapped) << label << ": the paint out of sight maps the window";
        EXPECT_TRUE(s.idle_painting) << label << " painted out of sight";
        EXPECT_FALSE(s.idle_shown) << label << " being shown";
    }
    EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace glimmora
