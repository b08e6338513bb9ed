// Real pointer input (XTest through xdotool): drag regions and click-through windows.
// The popups sit on the right monitor, where no other test puts a window.
#include "harness.h"

namespace shelltest {
namespace {

std::optional<Report> wait_mousedown(const std::string& label, const std::string& id, std::size_t from) {
    std::optional<Report> found;
    Harness::get().wait_reports([&](const std::vector<Report>& rs) {
        for (std::size_t i = from; i < rs.size(); ++i)
            if (rs[i].label == label && rs[i].what == "mousedown" && rs[i].data.value("id", "") == id) {
                found = rs[i];
                return true;
            }
        return false;
    });
    return found;
}

bool is_drag_request(const Report& r, const std::string& label) {
    return r.label == label && r.what == "builtin" && r.data.value("cmd", "") == "plugin:window|start_dragging";
}

bool drag_asked(const std::string& label) {
    auto rs = Harness::get().reports();
    return std::any_of(rs.begin(), rs.end(), [&](const Report& r) { return is_drag_request(r, label); });
}

class Pointer : public ::testing::Test {
    DesktopInputLock lock_;
};

TEST_F(Pointer, DragRegionStartsAMoveExceptOnItsControls) {
    ASSERT_TRUE(open_page(test_popup("overlay-drag", 2000, 100)));
    auto& h = Harness::get();

    std::size_t from = h.reports().size();
    xdotool({"mousemove", "2150", "130", "click", "1"});  // the button inside the region
    ASSERT_TRUE(wait_mousedown("overlay-drag", "nodrag", from));
    ASSERT_TRUE(h.wait_reports([&](const std::vector<Report>& rs) {
        return std::any_of(rs.begin() + static_cast<long>(from), rs.end(),
                           [](const Report& r) { return r.label == "overlay-drag" && r.what == "clicked"; });
    }));
    EXPECT_FALSE(drag_asked("overlay-drag"));

    xdotool({"mousemove", "2020", "130", "mousedown", "1"});
    EXPECT_TRUE(h.wait_reports([](const std::vector<Report>& rs) {
        // Once the request is answered the move has begun; the pointer carries the window.
        return std::any_of(rs.begin(), rs.end(), [](const Report& r) {
            return r.label == "overlay-drag" && r.what == "builtin-answered" &&
                   r.data.value("cmd", "") == "plugin:window|start_dragging";
        });
    }));
    xdotool({"mousemove", "2120", "230"});
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(eventually([] {
        auto p = shell::Window("overlay-drag").position();
        return p && p.value().x == 2100 && p.value().y == 200;
    }));
    close_window("overlay-drag");
}

TEST_F(Pointer, IgnoredMouseFallsThroughUntilRestored) {
    auto b = test_popup("through", 2500, 600);
    b.ignore_mouse = true;
    ASSERT_TRUE(open_page(b));
    auto& h = Harness::get();
    std::size_t from = h.reports().size();
    xdotool({"mousemove", "2510", "780", "click", "1"});
    ASSERT_TRUE(shell::Window("through").set_ignore_mouse(false));
    xdotool({"mousemove", "2750", "780", "click", "1"});
    auto second = wait_mousedown("through", "", from);
    ASSERT_TRUE(second);
    // Clicks reach the page in order: the first one would have been reported before.
    EXPECT_EQ(second->data["x"], 250);
    close_window("through");
}

}  // namespace
}  // namespace shelltest
