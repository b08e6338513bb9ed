/*
 * Keeps the latest update status in one process-wide slot and sends each new status to the pages
 * as JSON, storing before sending.
 */
#include "updates/status.h"

#include <utility>

#include "util/json.h"

namespace glimmora {

UpdateStatusSlot& update_status_slot() {
    static UpdateStatusSlot slot;
    return slot;
}

std::string write_update_status_json(const UpdateStatus& status) {
    // The ordered type keeps insertion order; a sorted object would put message before phase.
    OrderedJson j;
    j["phase"] = status.phase;
    j["message"] = status.message;
    j["version"] = status.version;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void emit_update_status(const UpdateEventEmitter& emit, std::string phase, std::string message, std::string version,
                        UpdateStatusSlot& slot) {
    // The event is written from this local copy, so it carries this call's texts even if another
    // thread overwrites the slot after the lock is released.
    UpdateStatus status{std::move(phase), std::move(message), std::move(version)};
    {
        auto g = slot.lock();
        if (!g.poisoned()) *g = status;
    }
    // Sent after the lock is released: the event may reach pages that ask for the status at once.
    if (emit) (void)emit(kUpdateStatusEvent, write_update_status_json(status));
}

UpdateStatus current_update_status(UpdateStatusSlot& slot) {
    auto g = slot.lock();
    if (g.poisoned()) return UpdateStatus{"error", kUpdateStatusUnavailable, ""};
    return *g;
}

void update_status_answer(shell::Responder& responder, const UpdateStatus& status) {
    responder.resolve_json(write_update_status_json(status));
}

}  // namespace glimmora
