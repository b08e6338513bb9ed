// The editor in the running program: a capture sent to "edit" opens the editor on a session kept
// on disk; a box, a crop and Ctrl+S export it; a second capture takes the window's place, and
// closing discards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "app/app.h"
#include "app/capture_actions.h"
#include "app/state.h"
#include "encode/png_decode.h"
#include "fakes/desktop_input_lock.h"
#include "fakes/program_run.h"
#include "fakes/run_files.h"

using namespace glimmora;
namespace fs = std::filesystem;

namespace {

using fakes::eventually;
using fakes::pngs_in;
using fakes::read_png;
using fakes::run;

// The X window of the editor once its page has loaded the session (it then titles the window).
std::string loaded_editor(std::uint32_t w, std::uint32_t h) {
    const std::string title = "pavolkin · Editor · " + std::to_string(w) + " × " + std::to_string(h);
    std::string id;
    eventually([&] {
        id = run("xdotool search --name '^" + title + "$' 2>/dev/null | head -1");
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        return !id.empty();
    });
    return id;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

Geometry window_geometry(const std::string& window) {
    Geometry g;
    std::istringstream in(run("xdotool getwindowgeometry --shell " + window));
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g.x = value;
        if (key == "Y") g.y = value;
        if (key == "WIDTH") g.width = value;
        if (key == "HEIGHT") g.height = value;
    }
    return g;
}

// The folder of the one session the program keeps.
std::string only_session_dir() {
    std::vector<std::string> dirs;
    std::error_code ec;
    for (fs::directory_iterator it(app_state().data_root + "/sessions", ec), end; !ec && it != end; it.increment(ec))
        dirs.push_back(it->path().string());
    return dirs.size() == 1 ? dirs.front() : std::string();
}

RgbaImage grey(std::uint32_t w, std::uint32_t h, std::uint8_t level) {
    RgbaImage img(w, h);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4)
        img.pixels[i] = img.pixels[i + 1] = img.pixels[i + 2] = level, img.pixels[i + 3] = 255;
    return img;
}

// Pixels of the box tool's first colour, #ef4444.
std::size_t red_pixels(const RgbaImage& img) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < img.pixels.size(); i += 4)
        n += std::abs(img.pixels[i] - 239) < 24 && std::abs(img.pixels[i + 1] - 68) < 24 && std::abs(img.pixels[i + 2] - 68) < 24;
    return n;
}

}  // namespace

TEST(EditorRun, EditExportsAndEachEditorDiscardsItsSession) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/services";
    fakes::DesktopInputLock input_lock;  // the test types into the editor
    const std::string dir = fakes::prepare_program_run();
    const std::string saves = dir + "/saves";
    std::ofstream(dir + "/config/com.oskan.pavolkin/settings.json")
        << R"({"onboarded":true,"autoUpdate":false,"saveDirectory":")" + saves + R"("})";
    const RgbaImage first = grey(320, 200, 128), second = grey(240, 160, 60);

    std::string first_dir, second_dir, editor_window, failure;
    bool first_gone = false, second_gone = false, replaced = false;
    RgbaImage exported;
    bool cropped = false;
    std::thread t([&] {
        fakes::wait_for_program_setup();
        auto r = run_capture_action(first, Rect{100, 100, 320, 200}, "edit");
        if (!r) failure = r.error().display();
        first_dir = only_session_dir();
        editor_window = loaded_editor(320, 200);
        if (!editor_window.empty()) {
            // The picture fills the middle of the viewing area, left of the export panel and above
            // the toolbar: a box there, then a crop around it, then Ctrl+S.
            const auto g = window_geometry(editor_window);
            const int cx = g.x + (g.width - 290) / 2, cy = g.y + (g.height - 60) / 2;
            auto drag = [](int x0, int y0, int x1, int y1) {
                run("xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " mousedown 1 mousemove " +
                    std::to_string((x0 + x1) / 2) + " " + std::to_string((y0 + y1) / 2) + " mousemove " +
                    std::to_string(x1) + " " + std::to_string(y1) + " mouseup 1");
            };
            // Each step is given a moment for the page to show the mode the next one needs.
            auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); };
            // Other tests' windows may come and take the focus: each key goes to the editor.
            auto key = [&](const std::string& keys) {
                run("timeout 10 xdotool windowactivate --sync " + editor_window + " key " + keys);
            };
            key("2");
            settle();
            drag(cx - 60, cy - 40, cx + 60, cy + 40);
            settle();
            key("Escape c");  // the box tool goes, the crop mode comes
            // A drag that came before the crop layer showed would draw nothing: the crop is drawn
            // again until the export comes out cropped, as a user would.
            for (int attempt = 0; attempt < 4 && !cropped; ++attempt) {
                settle();
                drag(cx - 150, cy - 100, cx + 150, cy + 100);
                settle();
                const std::size_t before = pngs_in(saves).size();
                key("ctrl+s");
                eventually([&] { return pngs_in(saves).size() > before; });
                for (const auto& path : pngs_in(saves)) {
                    auto img = read_png(path);
                    if (img && img->width < 320) {
                        cropped = true;
                        exported = *img;
                    }
                }
            }
        }
        // A second capture replaces the editor: the old page discards its own session.
        auto again = run_capture_action(second, Rect{0, 0, 240, 160}, "edit");
        if (!again) failure += again.error().display();
        first_gone = eventually([&] { return !fs::exists(first_dir) && !shell::get_window("editor-0"); });
        replaced = !loaded_editor(240, 160).empty() && shell::get_window("editor-1").has_value();
        second_dir = only_session_dir();
        // Closing, as the window manager's close button asks, discards too.
        if (replaced) (void)shell::Window("editor-1").request_close();
        second_gone = eventually([&] { return !fs::exists(second_dir) && !shell::get_window("editor-1"); });
        exit_app();
    });
    EXPECT_EQ(fakes::run_program(), 0);
    t.join();

    EXPECT_EQ(failure, "");
    ASSERT_FALSE(editor_window.empty()) << "the editor did not load its session";
    ASSERT_TRUE(cropped) << "no cropped export in " << saves;
    // The crop's size (no frame by default), with the box drawn in and the capture around it.
    const RgbaImage& out = exported;
    EXPECT_GT(out.width, 40u);
    EXPECT_LT(out.width, 300u);
    EXPECT_GT(out.height, 25u);
    EXPECT_LT(out.height, 190u);
    EXPECT_GT(red_pixels(out), 50u);
    EXPECT_EQ(out.at(0, 0)[0], 128);
    EXPECT_EQ(out.at(0, 0)[3], 255);
    EXPECT_FALSE(first_dir.empty());
    EXPECT_TRUE(first_gone);
    EXPECT_TRUE(replaced);
    EXPECT_NE(second_dir, first_dir);
    EXPECT_TRUE(second_gone);
    fs::remove_all(dir);
}
