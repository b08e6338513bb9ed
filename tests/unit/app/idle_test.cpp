// The gate an update's installation waits for: each kind of work in hand keeps the program busy.
#include <gtest/gtest.h>

#include <map>

#include "app/idle.h"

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

}  // namespace
}  // namespace glimmora
