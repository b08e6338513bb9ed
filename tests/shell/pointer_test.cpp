// Real pointer input (XTest through xdotool): drag regions and click-through windows.
#include "harness.h"

namespace shelltest {
namespace {

void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    Spawned s = spawn_program(argv);
    ASSERT_EQ(s.exit_code, 0) << s.err;
}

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

bool drag_asked(const std::string& label) {
    for (const auto& r : Harness::get().records())
        if (r.kind == "permission" && r.label == label && r.detail == "plugin:window|start_dragging") return true;
    return false;
}

shell::WindowBuilder popup(const std::string& label, int x, int y) {
    shell::WindowBuilder b;
    b.label = label;
    b.kind = shell::WindowKind::Popup;
    b.position = std::make_pair(x, y);
    b.width = 300;
    b.height = 200;
    return b;
}

TEST(Pointer, DragRegionStartsAMoveExceptOnItsControls) {
    ASSERT_TRUE(open_page(popup("drag", 500, 400)));
    auto& h = Harness::get();

    std::size_t from = h.reports().size();
    xdotool({"mousemove", "650", "430", "click", "1"});  // the button inside the region
    ASSERT_TRUE(wait_mousedown("drag", "nodrag", from));
    ASSERT_TRUE(h.wait_reports([&](const std::vector<Report>& rs) {
        return std::any_of(rs.begin() + static_cast<long>(from), rs.end(),
                           [](const Report& r) { return r.label == "drag" && r.what == "clicked"; });
    }));
    EXPECT_FALSE(drag_asked("drag"));

    xdotool({"mousemove", "520", "430", "mousedown", "1"});
    EXPECT_TRUE(h.wait_records([](const std::vector<Recorded>& rs) {
        return std::any_of(rs.begin(), rs.end(), [](const Recorded& r) {
            return r.kind == "permission" && r.label == "drag" && r.detail == "plugin:window|start_dragging";
        });
    }));
    xdotool({"mouseup", "1"});
    close_window("drag");
}

TEST(Pointer, IgnoredMouseFallsThroughUntilRestored) {
    auto b = popup("through", 1000, 700);
    b.ignore_mouse = true;
    ASSERT_TRUE(open_page(b));
    auto& h = Harness::get();
    std::size_t from = h.reports().size();
    xdotool({"mousemove", "1010", "880", "click", "1"});
    ASSERT_TRUE(shell::Window("through").set_ignore_mouse(false));
    xdotool({"mousemove", "1250", "880", "click", "1"});
    auto second = wait_mousedown("through", "", from);
    ASSERT_TRUE(second);
    // Clicks reach the page in order: the first one would have been reported before.
    EXPECT_EQ(second->data["x"], 250);
    close_window("through");
}

}  // namespace
}  // namespace shelltest
