// scroll_begin in the running program, with its main loop hiding and restoring the overlays: a
// second start is refused without touching them, a start that fails (Esc taken, or no report in
// time) brings them back and frees the flag, and a started capture ends on --cancel's flag.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/commands.h"
#include "app/scroll_begin.h"
#include "fakes/desktop_input_lock.h"
#include "fakes/fake_responder.h"
#include "fakes/program_run.h"
#include "scroll_capture/scroll_flags.h"
#include "shell/shell.h"
#include "util/json.h"

// After the project's headers: Xlib's Status macro would rewrite the shell's type.
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace glimmora;

namespace {

using fakes::eventually;

fakes::Answer scroll_begin(const std::string& body) {
    auto r = std::make_shared<fakes::FakeResponder>();
    if (!dispatch_command(fakes::make_invoke("scroll_begin", body, "overlay-0", r))) return {};
    return r->wait();
}

bool overlay_on_screen() {
    auto w = shell::get_window("overlay-0");
    if (!w) return false;
    auto visible = w->is_visible();
    auto pos = w->position();
    return visible && visible.value() && pos && pos.value().x == 0 && pos.value().y == 0;
}

// Starts too late for the command: the report comes after its 4-second wait.
class SlowServices final : public ScrollServices {
public:
    void show_message(const std::string&, std::function<void()> closed) override { closed(); }
    bool offers(std::string_view) const override { return false; }
    Res<ScrollActionOutcome> run_action(std::string_view, RgbaImage, const ScrollRect&) override {
        return ScrollActionOutcome::Close;
    }
    std::string style_name(std::uint8_t) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(5000));
        return "极简";
    }
    ScrollStyles styles(std::uint8_t) override { return {}; }
    void select_style(const std::string&) override {}
    void capture_ended() override {}
};

}  // namespace

TEST(ScrollBeginRun, FailedStartsBringTheOverlaysBackAndFreeTheFlag) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/services";
    fakes::DesktopInputLock input_lock;  // the capture grabs Esc on the whole display
    fakes::prepare_program_run();
    const std::string region = R"({"region":{"x":100,"y":100,"width":400,"height":300}})";

    fakes::Answer refused, taken, late, started;
    bool flag_kept = false, parked_still = false, restored_after_taken = false, free_after_taken = false;
    bool free_after_late = false, restored_after_late = false, hidden_while_running = false, ended = false;
    std::thread t([&] {
        fakes::wait_for_program_setup();
        eventually([] {
            auto w = shell::get_window("overlay-0");
            return w && w->native_id() && w->native_id().value() != 0;
        });

        // A capture already runs: refused, and neither hidden nor restored.
        scroll_active.store(true);
        refused = scroll_begin(region);
        flag_kept = scroll_active.load();
        parked_still = !overlay_on_screen();
        scroll_active.store(false);

        // Another program holds Esc: the start fails with the hot keys' text.
        Display* other = XOpenDisplay(nullptr);
        const KeyCode esc = XKeysymToKeycode(other, XK_Escape);
        XGrabKey(other, esc, 0, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
        XSync(other, False);
        taken = scroll_begin(region);
        free_after_taken = !scroll_active.load();
        restored_after_taken = eventually([] { return overlay_on_screen(); });
        XUngrabKey(other, esc, 0, DefaultRootWindow(other));
        XCloseDisplay(other);

        // No report within 4 seconds: the late thread is told to quit and joined.
        set_scroll_services_factory([] { return std::make_shared<SlowServices>(); });
        late = scroll_begin(region);
        free_after_late = !scroll_active.load();
        restored_after_late = eventually([] { return overlay_on_screen(); });
        set_scroll_services_factory(nullptr);

        // A started capture hides the overlays and ends on the cancel flag (a second launch
        // with --cancel sets it).
        started = scroll_begin(region);
        hidden_while_running = !overlay_on_screen() && scroll_active.load();
        scroll_cancel_requested.store(true);
        ended = eventually([] { return !scroll_active.load(); });
        exit_app();
    });
    EXPECT_EQ(fakes::run_program(), 0);
    t.join();

    EXPECT_EQ(refused.kind, fakes::Answer::Rejected);
    EXPECT_EQ(refused.text, json_quote("请先完成或取消当前滚动截图"));
    EXPECT_TRUE(flag_kept);
    EXPECT_TRUE(parked_still);

    EXPECT_EQ(taken.kind, fakes::Answer::Rejected);
    EXPECT_EQ(taken.text, json_quote("hot key already taken by another program"));
    EXPECT_TRUE(free_after_taken);
    EXPECT_TRUE(restored_after_taken);

    EXPECT_EQ(late.kind, fakes::Answer::Rejected);
    EXPECT_EQ(late.text, json_quote("滚动选取窗口未能启动，请重试"));
    EXPECT_TRUE(free_after_late);
    EXPECT_TRUE(restored_after_late);

    EXPECT_EQ(started.kind, fakes::Answer::Json) << started.text;
    EXPECT_TRUE(hidden_while_running);
    EXPECT_TRUE(ended);
}
