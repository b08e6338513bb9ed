// The editor's preview against the files it exports, in the running program: a text, a box, an
// arrow and a numbered step drawn on a 560 x 600 capture are exported whole, cropped, and cropped
// at half size, and each file holds them at the size the preview showed, scaled to the file (text
// height and stroke widths within a pixel, steps within a pixel of their diameter). A number
// covered with "Tapar datos" shows in the preview as the blocks the file gets, and the file leaves
// no digit of it to a text recogniser.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/capture_actions.h"
#include "encode/png_decode.h"
#include "fakes/desktop_input_lock.h"
#include "fakes/program_run.h"
#include "fakes/run_files.h"
#include "fakes/text_picture.h"
#include "platform/ocr.h"

using namespace glimmora;
namespace fs = std::filesystem;

namespace {

using fakes::eventually;
using fakes::pngs_in;
using fakes::read_png;
using fakes::run;

constexpr std::uint32_t kW = 560, kH = 600;
constexpr const char* kNumber = "4096 7281 3355";
constexpr const char* kText = "Hola Mundo";

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    return s;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// The window's inside on the screen, as the X server places it.
Geometry window_geometry(const std::string& window) {
    Geometry g;
    std::istringstream in(run("xwininfo -id " + window));
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, colon));
        const int value = std::atoi(line.c_str() + colon + 1);
        if (key == "Absolute upper-left X") g.x = value;
        if (key == "Absolute upper-left Y") g.y = value;
        if (key == "Width") g.width = value;
        if (key == "Height") g.height = value;
    }
    return g;
}

// The capture: white, with a printed number along its top for "Tapar datos" to hide.
RgbaImage capture_picture() { return fakes::text_picture(kW, kH, kNumber, 30, 20); }

// Annotation red (#ef4444) over white: a pixel at least half way to the red.
bool red_ink(const std::uint8_t* p) { return p[1] < 161 && p[0] > 150; }
// The tool buttons' and crop button's blue when chosen.
bool chosen_blue(const std::uint8_t* p) { return p[2] > 150 && p[0] < 60 && p[1] > 90 && p[1] < 180; }

// A rectangle of a picture, in its pixels; `x0`..`x1` and `y0`..`y1` inclusive.
struct Area {
    int x0, y0, x1, y1;
};

Area clipped(const RgbaImage& img, Area a) {
    return {std::max(a.x0, 0), std::max(a.y0, 0), std::min<int>(a.x1, static_cast<int>(img.width) - 1),
            std::min<int>(a.y1, static_cast<int>(img.height) - 1)};
}

int count_in(const RgbaImage& img, Area a, const std::function<bool(const std::uint8_t*)>& is) {
    a = clipped(img, a);
    int n = 0;
    for (int y = a.y0; y <= a.y1; ++y)
        for (int x = a.x0; x <= a.x1; ++x) n += is(img.at(x, y));
    return n;
}

// Rows from the first to the last holding ink, or 0.
int ink_height(const RgbaImage& img, Area a) {
    a = clipped(img, a);
    int top = -1, bottom = -1;
    for (int y = a.y0; y <= a.y1; ++y)
        for (int x = a.x0; x <= a.x1; ++x)
            if (red_ink(img.at(x, y))) {
                if (top < 0) top = y;
                bottom = y;
                break;
            }
    return top < 0 ? 0 : bottom - top + 1;
}

// The ink across a stroke, along a row (or a column) between two ends: each pixel counts by how
// far it is from white to the annotation red, so antialiased edges count as much as they show.
double ink_across(const RgbaImage& img, bool along_row, int fixed, int from, int to) {
    double ink = 0;
    for (int i = std::max(from, 0); i <= to; ++i) {
        const int x = along_row ? i : fixed, y = along_row ? fixed : i;
        if (x >= static_cast<int>(img.width) || y >= static_cast<int>(img.height)) break;
        ink += std::clamp((255.0 - img.at(x, y)[1]) / (255.0 - 68.0), 0.0, 1.0);
    }
    return ink;
}

// The ink in an area, counted as in ink_across.
double ink_in(const RgbaImage& img, Area a) {
    a = clipped(img, a);
    double ink = 0;
    for (int y = a.y0; y <= a.y1; ++y) ink += ink_across(img, true, y, a.x0, a.x1);
    return ink;
}

// Where fractions of the capture land on a picture showing the part (l, t)..(r, b) of it in
// `width` x `height` pixels starting at (ox, oy).
struct Frame {
    double ox, oy, width, height;
    double l = 0, t = 0, r = 1, b = 1;
    int x(double f) const { return static_cast<int>(std::lround(ox + (f - l) / (r - l) * width - 0.5)); }
    int y(double f) const { return static_cast<int>(std::lround(oy + (f - t) / (b - t) * height - 0.5)); }
    Area area(double fx0, double fy0, double fx1, double fy1) const { return {x(fx0), y(fy0), x(fx1), y(fy1)}; }
};

// The four marks' sizes in a picture: text height, box and arrow stroke widths, step diameter, in
// its pixels.
struct Marks {
    double text = 0, box = 0, arrow = 0, step = 0;
};

// The annotations, as fractions of the capture.
constexpr double kTextX = 0.30, kTextY = 0.30;
constexpr double kBoxX0 = 0.30, kBoxY0 = 0.45, kBoxX1 = 0.65, kBoxY1 = 0.60;
constexpr double kArrowX0 = 0.30, kArrowX1 = 0.65, kArrowY = 0.70;
constexpr double kStepX = 0.50, kStepY = 0.82;
constexpr double kCoverX0 = 0.02, kCoverY0 = 0.02, kCoverX1 = 0.95, kCoverY1 = 0.11;

Marks measure(const RgbaImage& img, const Frame& f) {
    Marks m;
    m.text = ink_height(img, f.area(kTextX - 0.02, kTextY - 0.02, kTextX + 0.45, kTextY + 0.1));
    m.box = ink_across(img, true, f.y((kBoxY0 + kBoxY1) / 2), f.x(kBoxX0 - 0.03), f.x(kBoxX0 + 0.03));
    m.arrow = ink_across(img, false, f.x((kArrowX0 + kArrowX1) / 2), f.y(kArrowY - 0.05), f.y(kArrowY + 0.05));
    // The disc's diameter from its area (its white label is left out of both alike).
    m.step = 2 * std::sqrt(ink_in(img, f.area(kStepX - 0.1, kStepY - 0.07, kStepX + 0.1, kStepY + 0.065)) / M_PI);
    return m;
}

std::string shown(const Marks& m) {
    std::ostringstream s;
    s << "text " << m.text << ", box " << m.box << ", arrow " << m.arrow << ", step " << m.step;
    return s.str();
}

// The screen, as the X server shows it.
std::optional<RgbaImage> screenshot(const std::string& path) {
    run("import -window root " + path + " 2>/dev/null");
    return read_png(path);
}

// The picture box on the screen: the white of the capture, inside the editor's work area.
std::optional<Frame> picture_box(const RgbaImage& shot, const Geometry& g) {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    for (int y = g.y; y < g.y + g.height - 50 && y < static_cast<int>(shot.height); ++y)
        for (int x = g.x; x < g.x + g.width - 300 && x < static_cast<int>(shot.width); ++x) {
            const std::uint8_t* p = shot.at(x, y);
            if (p[0] > 245 && p[1] > 245 && p[2] > 245) {
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        }
    if (x1 - x0 < 200 || y1 - y0 < 200) return std::nullopt;
    return Frame{static_cast<double>(x0), static_cast<double>(y0), static_cast<double>(x1 - x0 + 1),
                 static_cast<double>(y1 - y0 + 1)};
}

// Characters of the number a recogniser found in the picture, stretched to full contrast.
std::string digits_read(platform::OcrEngine& eng, const RgbaImage& img, Area a) {
    a = clipped(img, a);
    std::array<int, 3> lo{255, 255, 255}, hi{0, 0, 0};
    for (int y = a.y0; y <= a.y1; ++y)
        for (int x = a.x0; x <= a.x1; ++x)
            for (int k = 0; k < 3; ++k) lo[k] = std::min<int>(lo[k], img.at(x, y)[k]), hi[k] = std::max<int>(hi[k], img.at(x, y)[k]);
    const std::uint32_t pad = 30;
    RgbaImage page(static_cast<std::uint32_t>(a.x1 - a.x0 + 1) + 2 * pad, static_cast<std::uint32_t>(a.y1 - a.y0 + 1) + 2 * pad);
    std::fill(page.pixels.begin(), page.pixels.end(), std::uint8_t{255});
    for (int y = a.y0; y <= a.y1; ++y)
        for (int x = a.x0; x <= a.x1; ++x) {
            std::uint8_t* q = page.at(pad + x - a.x0, pad + y - a.y0);
            for (int k = 0; k < 3; ++k)
                q[k] = static_cast<std::uint8_t>(hi[k] > lo[k] ? (img.at(x, y)[k] - lo[k]) * 255 / (hi[k] - lo[k]) : 255);
        }
    auto r = eng.recognize(page);
    std::string found;
    if (r.ok())
        for (const auto& line : r.value())
            for (const auto& word : line)
                for (char c : word.text)
                    if (c != ' ' && std::string(kNumber).find(c) != std::string::npos) found += c;
    return found;
}

struct Export {
    std::string name;
    RgbaImage file;
    RgbaImage shot;
    Frame preview;  // the exported part on the screenshot
    Frame whole;    // the exported part in the file
};

}  // namespace

TEST(EditorPreviewRun, TheFileHoldsWhatThePreviewShows) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/services";
    fakes::DesktopInputLock input_lock;  // the test draws and types in the editor
    const std::string dir = fakes::prepare_program_run();
    const std::string saves = dir + "/saves";
    std::ofstream(dir + "/config/com.oskan.pavolkin/settings.json")
        << R"({"onboarded":true,"saveDirectory":")" + saves + R"("})";
    const std::string shot_path = dir + "/shot.png";

    std::vector<Export> exports;
    std::string failure;
    std::optional<Frame> box;
    std::thread t([&] {
        fakes::wait_for_program_setup();
        auto r = run_capture_action(capture_picture(), Rect{100, 100, kW, kH}, "edit");
        if (!r) failure = r.error().display();
        const std::string title = "pavolkin · Editor · " + std::to_string(kW) + " × " + std::to_string(kH);
        std::string window;
        eventually([&] {
            window = trimmed(run("xdotool search --name '^" + title + "$' 2>/dev/null | head -1"));
            return !window.empty();
        });
        if (window.empty()) return exit_app();
        auto key = [&](const std::string& keys) { run("timeout 10 xdotool windowactivate --sync " + window + " key " + keys); };
        auto at = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };
        // The button goes up once the page shows the drag at its end: a last move that comes just
        // before the release may reach the page after it.
        auto drag = [&](int x0, int y0, int x1, int y1, const std::function<bool()>& reached) {
            run("xdotool mousemove " + at(x0, y0) + " mousedown 1 mousemove " + at((x0 + x1) / 2, (y0 + y1) / 2) +
                " mousemove " + at(x1, y1));
            int nudge = 0;
            eventually([&] {
                if (reached()) return true;
                run("xdotool mousemove " + at(x1 + (++nudge % 2), y1));
                return false;
            });
            run("xdotool mouseup 1");
        };
        // A window of ours is mapped outside the desktop while its page paints its first frame,
        // and the window manager then frames it: the marks are placed once it has settled.
        Geometry g;
        eventually([&] {
            const Geometry before = g;
            g = window_geometry(window);
            const bool on_desktop = g.width > 0 && g.x >= 0 && g.y >= 0 && g.x + g.width <= 3840 && g.y + g.height <= 1080;
            return on_desktop && g.x == before.x && g.y == before.y && g.width == before.width && g.height == before.height;
        });
        std::optional<RgbaImage> shot;
        auto look = [&] { return (shot = screenshot(shot_path)).has_value(); };
        // The picture is on the screen.
        eventually([&] { return look() && (box = picture_box(*shot, g)).has_value(); });
        if (!box) return exit_app();
        const Frame& f = *box;
        // The six tool buttons, at the toolbar's left end.
        const Area tools{g.x, g.y + g.height - 48, g.x + 245, g.y + g.height - 1};
        auto tool_shown = [&] { return look() && count_in(*shot, tools, chosen_blue) > 200; };
        // Each tool is chosen, used until its mark shows, and dropped, each step once the page shows
        // it took the one before.
        auto with_tool = [&](const std::string& n, const std::function<void()>& use, const std::function<bool()>& drawn) {
            key(n);
            if (!eventually(tool_shown)) return false;
            use();
            const bool ok = eventually(drawn);
            key("Escape");
            return eventually([&] { return !tool_shown(); }) && ok;
        };
        auto red_near = [&](double fx, double fy) {
            return look() && count_in(*shot, {f.x(fx) - 6, f.y(fy) - 6, f.x(fx) + 6, f.y(fy) + 6}, red_ink) > 4;
        };
        // The number's dark print is gone from the preview.
        auto number_covered = [&] {
            return look() && count_in(*shot, f.area(kCoverX0, kCoverY0, kCoverX1, kCoverY1),
                                      [](const std::uint8_t* p) { return p[0] < 80; }) == 0;
        };
        bool drawn = with_tool(
            "1", [&] { drag(f.x(kArrowX0), f.y(kArrowY), f.x(kArrowX1), f.y(kArrowY), [&] { return red_near(kArrowX1 - 0.01, kArrowY); }); },
            [&] { return red_near((kArrowX0 + kArrowX1) / 2, kArrowY); });
        drawn = drawn && with_tool(
                             "2",
                             [&] { drag(f.x(kBoxX0), f.y(kBoxY0), f.x(kBoxX1), f.y(kBoxY1), [&] { return red_near(kBoxX1, kBoxY1); }); },
                             [&] { return red_near(kBoxX0, (kBoxY0 + kBoxY1) / 2); });
        drawn = drawn && with_tool(
                             "5", [&] { run("xdotool mousemove " + at(f.x(kStepX), f.y(kStepY)) + " click 1"); },
                             [&] { return red_near(kStepX - 0.03, kStepY); });
        // The text field follows the tools and the colours in the toolbar; it takes the text, and a
        // click on the picture places it.
        drawn = drawn && with_tool(
                             "3",
                             [&] {
                                 run("xdotool mousemove " + at(g.x + 500, g.y + g.height - 24) + " click 1 type '" + kText + "'");
                                 run("xdotool mousemove " + at(f.x(kTextX), f.y(kTextY)) + " click 1");
                             },
                             [&] { return red_near(kTextX + 0.03, kTextY + 0.02); });
        drawn = drawn && with_tool(
                             "6", [&] { drag(f.x(kCoverX0), f.y(kCoverY0), f.x(kCoverX1), f.y(kCoverY1), number_covered); },
                             number_covered);
        if (!drawn) {
            failure = "the annotations did not show in the preview";
            return exit_app();
        }

        auto export_now = [&](const std::string& name, const Frame& preview, double l, double t, double r, double b) {
            const std::size_t before = pngs_in(saves).size();
            Frame part = preview;
            part.l = l, part.t = t, part.r = r, part.b = b;
            part.ox = preview.ox + l * preview.width, part.oy = preview.oy + t * preview.height;
            part.width = (r - l) * preview.width, part.height = (b - t) * preview.height;
            // The page redraws its marks for a new output a frame or more after the change: the
            // preview is taken once two looks in a row measure the same.
            std::optional<Marks> last;
            eventually([&] {
                if (!look()) return false;
                const Marks now = measure(*shot, part);
                const bool settled = last && now.text == last->text && now.box == last->box &&
                                     now.arrow == last->arrow && now.step == last->step;
                last = now;
                return settled;
            });
            const RgbaImage seen = *shot;
            key("ctrl+s");
            if (!eventually([&] { return pngs_in(saves).size() > before; })) return false;
            // The file is complete once it decodes.
            std::optional<RgbaImage> file;
            eventually([&] { return (file = read_png(pngs_in(saves).back())).has_value(); });
            if (!file) return false;
            Frame whole{0, 0, static_cast<double>(file->width), static_cast<double>(file->height), l, t, r, b};
            exports.push_back({name, *file, seen, part, whole});
            return true;
        };
        if (!export_now("the whole picture", f, 0, 0, 1, 1)) failure += "no export of the whole picture; ";

        // A crop around the four marks, which the preview keeps in place, exported at its size.
        constexpr double l = 0.25, top = 0.25, right = 0.75, bottom = 0.9;
        key("c");
        const Area pill{g.x, g.y + g.height - 120, g.x + g.width - 300, g.y + g.height - 56};
        if (eventually([&] { return look() && count_in(*shot, pill, chosen_blue) > 100; })) {
            // Outside the crop the picture is dimmed.
            auto dimmed = [&](double fx, double fy) { return shot->at(f.x(fx), f.y(fy))[0] < 200; };
            drag(f.x(l), f.y(top), f.x(right), f.y(bottom),
                 [&] { return look() && dimmed(right + 0.02, bottom + 0.02) && !dimmed(right - 0.02, bottom - 0.02); });
            key("Escape");
        }
        if (!export_now("the crop", f, l, top, right, bottom)) failure += "no export of the crop; ";
        // The same crop at half its size: the panel's 50 % button; the preview's marks follow the
        // new size of the file (the arrow keeps the core's least stroke, so it thickens on screen).
        const double arrow_before = exports.empty() ? 0 : measure(exports.back().shot, exports.back().preview).arrow;
        run("xdotool mousemove " + at(g.x + g.width - 56, g.y + 229) + " click 1");
        eventually([&] { return look() && measure(*shot, f).arrow > arrow_before + 1; });
        if (!export_now("the crop at half size", f, l, top, right, bottom)) failure += "no export of the crop at half size; ";
        exit_app();
    });
    EXPECT_EQ(fakes::run_program(), 0);
    t.join();

    ASSERT_EQ(failure, "");
    ASSERT_EQ(exports.size(), 3u);
    // The crop as dragged, give or take the pixel the pointer lands on, then half of it.
    EXPECT_EQ(exports[0].file.width, kW);
    EXPECT_NEAR(exports[1].file.width, 280, 2);
    EXPECT_NEAR(exports[1].file.height, 390, 2);
    EXPECT_EQ(exports[2].file.width, (exports[1].file.width + 1) / 2);
    for (const Export& e : exports) {
        SCOPED_TRACE(e.name);
        // The preview scaled to the file: page pixels per file pixel.
        const double k = e.preview.width / e.file.width;
        const Marks file = measure(e.file, e.whole);
        const Marks page = measure(e.shot, e.preview);
        SCOPED_TRACE("file: " + shown(file) + "; preview: " + shown(page) + "; scale " + std::to_string(k));
        EXPECT_GT(file.text, 4);
        EXPECT_NEAR(page.text / k, file.text, 1.0);
        EXPECT_NEAR(page.box / k, file.box, 1.0);
        EXPECT_NEAR(page.arrow / k, file.arrow, 1.0);
        EXPECT_NEAR(page.step / k, file.step, 1.0);
    }

    // The covered number: the preview shows the file's blocks, and the file has nothing to read.
    const Export& whole = exports[0];
    const Area cover = whole.whole.area(kCoverX0, kCoverY0, kCoverX1, kCoverY1);
    int compared = 0;
    for (int x = cover.x0 + 4; x <= cover.x1 - 4; x += 8) {
        const int y = (cover.y0 + cover.y1) / 2;
        const std::uint8_t* in_file = whole.file.at(x, y);
        const double fx = (x + 0.5) / whole.file.width, fy = (y + 0.5) / whole.file.height;
        const std::uint8_t* on_screen = whole.shot.at(whole.preview.x(fx), whole.preview.y(fy));
        // Block edges may fall between the two; the middles of blocks agree.
        if (std::abs(in_file[0] - whole.file.at(x - 3, y)[0]) > 1 || std::abs(in_file[0] - whole.file.at(x + 3, y)[0]) > 1) continue;
        ++compared;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(on_screen[c], in_file[c], 10) << "at file column " << x;
    }
    EXPECT_GT(compared, 20);
    auto eng = platform::make_tesseract_engines()->start("eng");
    ASSERT_NE(eng, nullptr);
    const RgbaImage original = capture_picture();
    EXPECT_GE(digits_read(*eng, original, cover).size(), 8u) << "the number is not readable to begin with";
    EXPECT_EQ(digits_read(*eng, whole.file, cover), "");
    fs::remove_all(dir);
}
