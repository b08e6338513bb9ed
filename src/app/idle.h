// Whether the program may end now without cutting off anything the user is doing: asked before
// an update is installed, since installing ends the process.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace glimmora {

struct IdleRect {
    std::int64_t x = 0, y = 0;
    std::uint64_t width = 0, height = 0;
};

// The questions the gate asks, in its order. An empty optional is a question that failed.
struct IdleProbe {
    std::function<bool()> recording_active;
    std::function<bool()> scroll_active;
    std::function<bool()> overlay_opening;
    std::function<bool()> collection_active;
    std::function<std::vector<std::string>()> window_labels;
    // Whether the user can see the window (one mapped only to paint out of sight cannot).
    std::function<std::optional<bool>(const std::string& label)> window_visible;
    std::function<std::optional<IdleRect>(const std::string& label)> window_rect;
    std::function<std::optional<std::vector<IdleRect>>()> monitors;
    // Whether a task is being processed; empty when the task list cannot be read.
    std::function<std::optional<bool>()> ai_task_processing;
};

// True when nothing is busy; the first busy finding answers. A failed question counts as busy,
// but for a window whose visibility cannot be told, which counts as visible.
bool app_is_idle_with(const IdleProbe& probe);
// The gate on the running program.
bool app_is_idle();

}  // namespace glimmora
