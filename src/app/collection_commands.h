// The collection's commands, its toolbar window and what of the application it reaches.
#pragma once

#include "encode/image.h"
#include "shell/shell.h"
#include "util/app_error.h"

namespace glimmora {

// Connects the collection to the frozen screens, the overlays and the data root (setup).
void install_app_collection_hooks();
void register_collection_commands();

// Builds the hidden toolbar window once; any thread (the build runs on the main thread).
VoidRes ensure_collection_window();
// The scrolling capture's stitched picture joins the collection (its toolbar's "multi").
VoidRes add_scroll_result_to_collection(const RgbaImage& image);
// A close request of the toolbar ends the collection instead.
void on_collection_window_event(const shell::WindowEvent& ev);

}  // namespace glimmora
