// Process-wide values that other subsystems own and the capture path reads: the scrolling
// capture's flags and the recording session's phase. They start false / absent and stay so
// until those subsystems set them.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace glimmora {

inline std::atomic<bool> scroll_capture_active{false};
inline std::atomic<bool> cancel_requested{false};

struct RecordingSlot {
    std::mutex mu;
    std::optional<std::string> phase;  // absent when no recording was prepared
};
RecordingSlot& recording_slot();

bool recording_phase_is_active(std::string_view phase);
// True while the recording session exists in an active phase (read under its lock).
bool recording_session_active();

}  // namespace glimmora
