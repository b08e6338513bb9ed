// scroll_begin's checks before it takes the screen over, with a faked monitor list. No main
// loop runs in these tests, so a request that passes every check fails at the overlay-hiding
// step, which releases the claim it took.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/scroll_begin.h"
#include "fakes/fake_platform.h"
#include "fakes/fake_responder.h"
#include "fakes/test_app.h"
#include "scroll_capture/scroll_flags.h"
#include "util/json.h"

using namespace glimmora;
using glimmora::fakes::Answer;
using glimmora::fakes::FakeResponder;

namespace {

Answer call(const std::string& command, const std::string& body) {
    fakes::test_app();
    auto r = std::make_shared<FakeResponder>();
    if (!dispatch_command(fakes::make_invoke(command, body, "overlay-0", r))) return {};
    return r->wait();
}

platform::RawMonitor monitor(std::int32_t x, std::int32_t y, bool primary) {
    platform::RawMonitor m;
    m.name = "M";
    m.x = x;
    m.y = y;
    m.width = 1920;
    m.height = 1080;
    m.scale = 1.0f;
    m.primary = primary;
    return m;
}

void set_monitors(std::vector<platform::RawMonitor> list, bool fail = false) {
    auto& p = *fakes::test_app().platform;
    std::lock_guard<std::mutex> g(p.mu);
    p.monitor_list = std::move(list);
    p.monitors_fail = fail;
}

std::string region(long long x, long long y, long long w, long long h) {
    return "{\"region\":{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + ",\"width\":" +
           std::to_string(w) + ",\"height\":" + std::to_string(h) + "}}";
}

// Without a running main loop nobody confirms the hiding: the 3-second wait runs out.
constexpr const char* kNoLoop = "截图浮层隐藏未完成";
constexpr const char* kOutside = "滚动截图当前支持主屏幕内至少 80×80 的选区";

TEST(ScrollBegin, RefusesBeforeTakingTheScreenOver) {
    const auto side_by_side = std::vector{monitor(0, 0, false), monitor(1920, 0, true)};
    struct Case {
        const char* what;
        std::vector<platform::RawMonitor> monitors;
        bool monitors_fail;
        std::string body;
        std::string error_contains;
    } cases[] = {
        // The size check comes before the monitors are even listed.
        {"too wide", {}, true, region(0, 0, 2147483648ll, 100), "截图区域过大"},
        {"monitors fail", {}, true, region(0, 0, 100, 100), "enumeración fallida"},
        {"no primary, nothing at the origin", {monitor(100, 0, false)}, false, region(200, 100, 100, 100),
         "未找到主屏幕"},
        {"79 wide", {monitor(0, 0, true)}, false, region(0, 0, 79, 80), kOutside},
        {"x = -1", {monitor(0, 0, true)}, false, region(-1, 0, 100, 100), kOutside},
        {"secondary monitor", {monitor(0, 0, true), monitor(1920, 0, false)}, false, region(2000, 100, 400, 300),
         kOutside},
        {"full screen", {monitor(0, 0, true)}, false, region(0, 0, 1920, 1080), "请在选区上方或下方留出工具栏空间"},
        // The primary need not sit at the origin: the region counts from its corner.
        {"left of a primary at +1920+0", side_by_side, false, region(100, 100, 400, 300), kOutside},
        // Accepted regions get as far as hiding the overlays.
        {"80x80 at the origin", {monitor(0, 0, true)}, false, region(0, 0, 80, 80), kNoLoop},
        {"on a primary at +1920+0", side_by_side, false, region(2020, 100, 400, 300), kNoLoop},
        {"no primary flagged: the monitor at the origin", {monitor(1920, 0, false), monitor(0, 0, false)}, false,
         region(100, 100, 400, 300), kNoLoop},
    };
    {
        // A fixed theme: "sistema" would ask the (absent) main loop and wait for its answer.
        fakes::test_app();
        auto& st = app_state();
        std::unique_lock g(st.settings_mu);
        st.settings.theme = "claro";
    }
    for (const auto& c : cases) {
        set_monitors(c.monitors, c.monitors_fail);
        scroll_active.store(false);
        const Answer a = call("scroll_begin", c.body);
        ASSERT_EQ(a.kind, Answer::Rejected) << c.what;
        EXPECT_NE(a.text.find(c.error_contains), std::string::npos) << c.what << ": " << a.text;
        // Whatever the refusal, no capture is left claimed.
        EXPECT_FALSE(scroll_active.load()) << c.what;
    }
}

TEST(ScrollBegin, ASecondStartIsRefusedAndLeavesTheRunningCaptureAlone) {
    set_monitors({monitor(0, 0, true)});
    scroll_active.store(true);
    scroll_cancel_requested.store(true);
    const Answer a = call("scroll_begin", region(100, 100, 400, 300));
    ASSERT_EQ(a.kind, Answer::Rejected);
    EXPECT_EQ(a.text, json_quote("请先完成或取消当前滚动截图"));
    EXPECT_TRUE(scroll_active.load());
    // The running capture's pending cancel is not forgotten by a refused start.
    EXPECT_TRUE(scroll_cancel_requested.load());
    scroll_active.store(false);
    scroll_cancel_requested.store(false);
}

TEST(ScrollBegin, RegionArgumentErrorsNameTheCommand) {
    struct Case {
        const char* command;
        std::string body;
        bool bytes;
        std::string expected;
    } cases[] = {
        {"scroll_begin", "{}", false,
         "invalid args `region` for command `scroll_begin`: command scroll_begin missing required key region"},
        {"capture_still", "{\"action\":\"copy\"}", false,
         "invalid args `region` for command `capture_still`: command capture_still missing required key region"},
        {"scroll_begin", "\x01\x02", true,
         "invalid args `region` for command `scroll_begin`: command scroll_begin expected a value for key region "
         "but the IPC call used a bytes payload"},
    };
    for (const auto& c : cases) {
        fakes::test_app();
        auto r = std::make_shared<FakeResponder>();
        auto inv = fakes::make_invoke(c.command, c.body, "overlay-0", r);
        inv.body_is_bytes = c.bytes;
        ASSERT_TRUE(dispatch_command(inv));
        const Answer a = r->wait();
        ASSERT_EQ(a.kind, Answer::Rejected) << c.command;
        EXPECT_EQ(a.text, json_quote(c.expected)) << c.command;
    }
}

TEST(ScrollBegin, PrimaryMonitorChoice) {
    auto m = [](std::int32_t x, bool primary) {
        MonitorInfo i;
        i.x = x;
        i.width = 1920;
        i.height = 1080;
        i.is_primary = primary;
        return i;
    };
    const std::vector<MonitorInfo> flagged{m(0, false), m(1920, true)};
    EXPECT_EQ(scroll_primary_monitor(flagged), &flagged[1]);
    const std::vector<MonitorInfo> unflagged{m(1920, false), m(0, false)};
    EXPECT_EQ(scroll_primary_monitor(unflagged), &unflagged[1]);
    const std::vector<MonitorInfo> neither{m(1920, false)};
    EXPECT_EQ(scroll_primary_monitor(neither), nullptr);
}

}  // namespace
