// The multi-capture collection: the pictures gathered so far, and the part of it the capture path
// drives (its status, and whether a capture for it is on screen).
#pragma once

#include <string>
#include <vector>

namespace glimmora {

struct Collection {
    std::vector<std::string> items;  // image paths, at most 10
    bool active = false;
    bool capturing = false;  // a capture for it is on screen
    bool window_ready = false;
};

// A copy of the collection as it stands.
Collection collection_snapshot();

std::string collection_status_json(const Collection& snapshot);
// Emits "glimmora://collection" with the snapshot's status and shows or hides the toolbar.
void publish_collection_status(const Collection& snapshot);
void refresh_collection_status();
void mark_collection_capturing();

}  // namespace glimmora
