// The slot that holds the one recording session, behind its lock. Only the recording module
// (and its tests) reach it; everyone else goes through the functions of session.h.
#pragma once

#include <mutex>
#include <optional>

#include "recording/session.h"

namespace glimmora::recording {

// Lock order: this lock, then the control block's clock lock, then its stop lock.
struct SessionSlot {
    std::mutex mu;
    std::optional<RecordingSession> session;
};
SessionSlot& session_slot();

}  // namespace glimmora::recording
