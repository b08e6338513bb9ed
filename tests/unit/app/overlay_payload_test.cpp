/*
 * Checks the answer an overlay's page gets when it asks for its starting data, and that no lock on
 * the frozen screens is held while the desktop's windows are listed. The test fills the shared
 * application state, installs a window lister that probes the lock, and sends the command through
 * the ordinary dispatcher. The lister runs in the middle of that command, so what it records shows
 * the locking at that moment. The state is shared by the whole process, so the test puts back the
 * lister and the monitor setting at its end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "app/overlays.h"
#include "fakes/fake_responder.h"
#include "fakes/test_app.h"
#include "platform/window_list.h"

using namespace glimmora;
using fakes::Answer;

namespace {

// Lists a fixed desktop and, while it is being asked, looks from another thread whether the
// frozen list could be written.
class ProbingLister : public platform::WindowLister {
public:
    std::vector<platform::WindowCandidate> windows;
    int calls = 0;
    bool frozen_writable = false;

    std::vector<platform::WindowCandidate> list() override {
        ++calls;
        // The probe needs a thread of its own: try_lock on a mutex the calling thread already owns
        // is undefined. Joining before the return makes the plain bool readable by the test.
        std::thread([this] {
            auto& mu = app_state().frozen_mu;
            frozen_writable = mu.try_lock();
            if (frozen_writable) mu.unlock();
        }).join();
        return windows;
    }
};

platform::WindowCandidate window(std::string title, int x, unsigned w, unsigned h, int pid = 1, bool iconic = false) {
    return {std::move(title), x, 5, w, h, pid, iconic};
}

void freeze(const std::vector<std::uint32_t>& ids) {
    auto& st = app_state();
    // Exclusive, because the list is replaced; it is released on return, before any command reads
    // the list.
    std::unique_lock g(st.frozen_mu);
    st.frozen.clear();
    for (auto id : ids) {
        FrozenScreen f;
        f.monitor.id = id;
        f.monitor.label = "M" + std::to_string(id);
        // Places the monitors side by side, so id 1 starts at x 1920.
        f.monitor.x = static_cast<std::int32_t>(id * 1920);
        f.monitor.width = 1920;
        f.monitor.height = 1080;
        f.monitor.is_primary = id == 0;
        f.pixels = std::make_shared<const RgbaImage>(1, 1);
        f.png = std::make_shared<const std::vector<std::uint8_t>>();
        st.frozen.push_back(std::move(f));
    }
}

Answer bootstrap(std::uint32_t id) {
    auto r = std::make_shared<fakes::FakeResponder>();
    EXPECT_TRUE(dispatch_command(
        fakes::make_invoke("overlay_bootstrap", R"({"monitorId":)" + std::to_string(id) + "}", "overlay-0", r)));
    return r->wait();
}

}  // namespace

// The payload is built from copies: while the desktop's windows are listed (and the other locks
// taken) the freeze worker can still store its next pass.
TEST(OverlayBootstrap, BuildsTheAnswerOutsideTheFrozenLock) {
    auto& app = fakes::test_app();
    auto lister = std::make_shared<ProbingLister>();
    // Only "Editor" may survive: the others belong to this process, are minimised, or are 39 wide.
    lister->windows = {window("Editor", 10, 800, 600), window("own", 0, 800, 600, static_cast<int>(::getpid())),
                       window("minimised", 0, 800, 600, 1, true), window("tiny", 0, 39, 600)};
    platform::install_window_lister(lister);
    app.platform->monitors_fail = true;  // the screen count then comes from the frozen list
    freeze({0, 1});
    {
        // Scoped so that the lock is free again before the command needs the region.
        std::unique_lock g(app_state().last_region_mu);
        app_state().last_region = Rect{1, 2, 3, 4};
    }

    auto a = bootstrap(1);
    ASSERT_EQ(a.kind, Answer::Json) << a.text;
    EXPECT_EQ(lister->calls, 1);
    EXPECT_TRUE(lister->frozen_writable);

    auto j = Json::parse(a.text);
    EXPECT_EQ(j["monitor"]["id"], 1);
    EXPECT_EQ(j["monitor"]["label"], "M1");
    EXPECT_EQ(j["monitor"]["x"], 1920);
    EXPECT_EQ(j["monitor"]["isPrimary"], false);
    EXPECT_EQ(j["generation"], current_overlay_generation());
    // Stops the test here on a wrong count, since the next lines index the first window.
    ASSERT_EQ(j["windows"].size(), 1u);
    EXPECT_EQ(j["windows"][0]["title"], "Editor");
    EXPECT_EQ(j["windows"][0]["rect"], Json::parse(R"({"x":10,"y":5,"width":800,"height":600})"));
    EXPECT_EQ(j["settings"]["saveDirectory"], app_state().settings_copy().save_directory);
    EXPECT_EQ(j["screenNumber"], 2);
    EXPECT_EQ(j["screenCount"], 2);
    EXPECT_EQ(j["lastRegion"], Json::parse(R"({"x":1,"y":2,"width":3,"height":4})"));

    auto missing = bootstrap(5);
    EXPECT_EQ(missing.kind, Answer::Rejected);
    // The error text arrives as a JSON string, so its quotes are part of it.
    EXPECT_EQ(missing.text, "\"el monitor 5 no tiene captura congelada\"");

    app.platform->monitors_fail = false;
    platform::install_window_lister(platform::make_linux_window_lister());
}
