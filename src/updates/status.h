// Where the update work stands: the last status, kept process-wide, and its event to the pages.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "util/poison_mutex.h"

namespace glimmora {

inline constexpr const char* kUpdateStatusEvent = "glimmora://update-status";
// What `current_update_status` answers once the slot can no longer be trusted.
inline constexpr const char* kUpdateStatusUnavailable = "更新状态暂不可用";

struct UpdateStatus {
    // "checking", "current", "downloading", "ready", "installing" or "error"; empty before the
    // first status.
    std::string phase;
    // The sentence the page shows.
    std::string message;
    // The release concerned; empty when none is.
    std::string version;

    bool operator==(const UpdateStatus&) const = default;
};

using UpdateStatusSlot = PoisonMutex<UpdateStatus>;

// The process-wide last status; starts with three empty texts.
UpdateStatusSlot& update_status_slot();

// Sends an event with its JSON payload to every window; the app passes `shell::emit`.
using UpdateEventEmitter = std::function<shell::Status(std::string_view event, std::string_view payload_json)>;

// The compact JSON form: `phase`, `message`, `version`, in this order, always all three, each a
// string. Bytes that are not UTF-8 become U+FFFD, so every status has a form to send.
std::string write_update_status_json(const UpdateStatus& status);

// Stores the status in the slot (left alone when poisoned), then sends it as
// `glimmora://update-status`. A failed send is dropped: the slot already holds the status.
void emit_update_status(const UpdateEventEmitter& emit, std::string phase, std::string message, std::string version,
                        UpdateStatusSlot& slot = update_status_slot());

// A copy of the slot's status, or the "error" status saying it is unavailable when poisoned.
UpdateStatus current_update_status(UpdateStatusSlot& slot = update_status_slot());

// Answers a page's call with the status's JSON form.
void update_status_answer(shell::Responder& responder, const UpdateStatus& status);

}  // namespace glimmora
