// The scrolling capture's UI thread: its own X connection and loop, the windows that frame the
// region, the toolbar and guidance, the result window, and the hand-off of the stitched image.
// Nothing else touches its windows; other threads reach it through scroll_cancel_requested and
// the start report.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "encode/image.h"
#include "scroll_capture/scroll_geometry.h"
#include "util/app_error.h"

namespace glimmora {

// What a hand-off did: the capture ends, or the image stays in the result window (a cancelled
// save dialog), or it stays with a message.
enum class ScrollActionOutcome { Close, Keep };

// The AI styles the style menu offers, in catalog order, each named in the menu's language.
struct ScrollStyle {
    std::string id;
    std::string name;
};
struct ScrollStyles {
    std::vector<ScrollStyle> styles;
    std::string current_id;  // the one checked
};

// The services the UI thread calls; the app core implements them. Each call blocks the UI
// thread until its work is done (the app marshals what must run on the main thread); the main
// thread never waits on the UI thread.
class ScrollServices {
public:
    virtual ~ScrollServices() = default;
    // Shows an information box captioned "Glimmora" and calls `closed` (on any thread) once the
    // user has closed it.
    virtual void show_message(const std::string& text, std::function<void()> closed) = 0;
    // Whether the action ("edit", "ai", "multi", "save", "copy") has a service; an item without
    // one does nothing.
    virtual bool offers(std::string_view action) const = 0;
    // Runs the action on the RGBA image; `selection` is the region in desktop pixels.
    virtual Res<ScrollActionOutcome> run_action(std::string_view action, RgbaImage image,
                                                const ScrollRect& selection) = 0;
    // Item 3's text: the current style's name in the language.
    virtual std::string style_name(std::uint8_t language) = 0;
    // The catalog in force for the style menu, names in the language (0 zh-CN, 1 en, 2 es).
    virtual ScrollStyles styles(std::uint8_t language) = 0;
    // Makes the style current; a failure leaves the previous one, and the menu shows nothing.
    virtual void select_style(const std::string& id) = 0;
    // The UI thread's tail, after scroll_active was released: the collection may show again.
    virtual void capture_ended() = 0;
};

// The one report the UI thread sends when its start succeeded or failed; a second (the thread's
// final error) may follow and is not read.
class ScrollStartReport {
public:
    // First call wins; later ones are dropped.
    void send(std::optional<std::string> failure);
    // The first report, or none after `timeout`.
    std::optional<std::optional<std::string>> wait(std::chrono::milliseconds timeout);

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool sent_ = false;
    std::optional<std::string> failure_;
};

struct ScrollStart {
    std::shared_ptr<ScrollServices> services;
    std::shared_ptr<ScrollStartReport> report;
    ScrollUiConfig ui;
    ScrollRect region;              // desktop pixels
    std::int32_t primary_x = 0;     // the primary monitor's top-left in desktop pixels: what
    std::int32_t primary_y = 0;     // the windows' geometry is relative to
    std::int32_t screen_width = 0;  // the primary monitor's size
    std::int32_t screen_height = 0;
};

// Starts the thread "glimmora-scroll-ui". It owns scroll_active from its first step: its tail
// empties scroll_overlay_windows, releases scroll_active and calls capture_ended, whatever
// happened, and then sends its final error as a failure report. An error text when the thread
// cannot be created.
std::variant<std::thread, std::string> start_scroll_ui(ScrollStart start);

}  // namespace glimmora
