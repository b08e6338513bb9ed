/*
 * Holds the one recording slot of the process and tells from its phase, read under the slot's
 * mutex, whether a session is active; no phase means none.
 */
#include "app/neighbours.h"

namespace glimmora {

RecordingSlot& recording_slot() {
    static RecordingSlot s;
    return s;
}

bool recording_phase_is_active(std::string_view p) {
    for (std::string_view a : {"preparing", "starting", "countdown", "recording", "paused", "finalizing", "saving"})
        if (p == a) return true;
    return false;
}

bool recording_session_active() {
    auto& s = recording_slot();
    std::lock_guard<std::mutex> g(s.mu);
    return s.phase && recording_phase_is_active(*s.phase);
}

}  // namespace glimmora
