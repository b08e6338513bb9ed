// The part of the multi-capture collection the capture path drives: its status and whether a
// capture for it is on screen.
#pragma once

#include <string>

#include "app/state.h"

namespace glimmora {

std::string collection_status_json(const Collection& snapshot);
// Emits "glimmora://collection" with the snapshot's status and shows or hides the toolbar.
void publish_collection_status(const Collection& snapshot);
void refresh_collection_status();
void mark_collection_capturing();

}  // namespace glimmora
