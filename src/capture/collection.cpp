#include "capture/collection.h"

#include <mutex>

#include "shell/shell.h"
#include "util/json.h"

namespace glimmora {

namespace {

struct CollectionState {
    std::mutex mu;
    Collection collection;
};

CollectionState& collection_state() {
    static CollectionState s;
    return s;
}

void set_capturing(bool on) {
    auto& st = collection_state();
    Collection snapshot;
    {
        std::lock_guard<std::mutex> g(st.mu);
        st.collection.capturing = on;
        snapshot = st.collection;
    }
    publish_collection_status(snapshot);
}

}  // namespace

Collection collection_snapshot() {
    auto& st = collection_state();
    std::lock_guard<std::mutex> g(st.mu);
    return st.collection;
}

std::string collection_status_json(const Collection& c) {
    OrderedJson j = OrderedJson::object();
    j["active"] = c.active;
    j["count"] = c.items.size();
    return j.dump();
}

void publish_collection_status(const Collection& snapshot) {
    (void)shell::emit("glimmora://collection", collection_status_json(snapshot));
    if (auto w = shell::get_window("collection")) {
        if (snapshot.active && !snapshot.capturing && snapshot.window_ready) (void)w->show();
        else (void)w->hide();
    }
}

void refresh_collection_status() { set_capturing(false); }
void mark_collection_capturing() { set_capturing(true); }

}  // namespace glimmora
