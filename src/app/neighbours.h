// Process-wide values that other subsystems own and the capture path reads: the scrolling
// capture's flags (scroll_active, scroll_cancel_requested) and the recording session's phase.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "recording/session.h"
#include "scroll_capture/scroll_flags.h"

namespace glimmora {

using recording::recording_phase_is_active;
using recording::recording_session_active;

}  // namespace glimmora
