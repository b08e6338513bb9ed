/*
 * Holds the recording slot and tells whether its phase counts as active, and turns the
 * collection's state into a page event and the toolbar's visibility. The two capture markers set
 * one flag under collection_mu, copy the collection and publish that copy once the lock is
 * released.
 */
#include "app/collection.h"

#include "app/neighbours.h"
#include "shell/shell.h"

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
    // An empty phase means no session; testing the optional first keeps it from being dereferenced
    // while empty.
    return s.phase && recording_phase_is_active(*s.phase);
}

std::string collection_status_json(const Collection& c) {
    OrderedJson j = OrderedJson::object();
    j["active"] = c.active;
    j["count"] = c.items.size();
    return j.dump();
}

void publish_collection_status(const Collection& snapshot) {
    (void)shell::emit("glimmora://collection", collection_status_json(snapshot));
    // With no toolbar window yet, only the event goes out.
    if (auto w = shell::get_window("collection")) {
        if (snapshot.active && !snapshot.capturing && snapshot.window_ready) (void)w->show();
        else (void)w->hide();
    }
}

namespace {
void set_capturing(bool on) {
    auto st = shell::states().try_get<AppState>();
    if (!st) return;
    Collection snapshot;
    {
        std::lock_guard<std::mutex> g(st->collection_mu);
        st->collection.capturing = on;
        snapshot = st->collection;
    }
    publish_collection_status(snapshot);
}
}  // namespace

void refresh_collection_status() { set_capturing(false); }
void mark_collection_capturing() { set_capturing(true); }

}  // namespace glimmora
