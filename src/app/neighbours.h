// Process-wide values that other subsystems own and the capture path reads: the scrolling
// capture's flags (scroll_active, scroll_cancel_requested) and the recording session's phase.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "scroll_capture/scroll_flags.h"

namespace glimmora {

struct RecordingSlot {
    std::mutex mu;
    std::optional<std::string> phase;  // absent when no recording was prepared
};
RecordingSlot& recording_slot();

bool recording_phase_is_active(std::string_view phase);
// True while the recording session exists in an active phase (read under its lock).
bool recording_session_active();

}  // namespace glimmora
