// The top-level windows of the desktop, for picking a window to capture.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace glimmora::platform {

struct WindowCandidate {
    std::string title;  // UTF-8; empty when the window has none
    // The outer frame (decorations included) in physical desktop pixels.
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    int pid = 0;  // 0 when unknown
    bool iconic = false;  // minimized or otherwise hidden by the window manager
};

class WindowLister {
public:
    virtual ~WindowLister() = default;
    // Topmost first. Empty when the windows cannot be listed (no window manager, for one).
    virtual std::vector<WindowCandidate> list() = 0;
};

// The lister in force: the X11 one unless another was installed.
WindowLister& window_lister();
void install_window_lister(std::shared_ptr<WindowLister> lister);
std::shared_ptr<WindowLister> make_linux_window_lister();

inline std::vector<WindowCandidate> list_top_level_windows() { return window_lister().list(); }

}  // namespace glimmora::platform
