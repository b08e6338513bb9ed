// The editor sessions' commands, and the editor window that shows a session.
#pragma once

#include <string>

#include "util/app_error.h"

namespace glimmora {

// Closes every editor window (each page discards its own session) and opens a new one on the
// session; the window is focused.
VoidRes open_editor_window(const std::string& session_id);

// cache_stats, clear_cache, session_info, discard_session.
void register_session_commands();

}  // namespace glimmora
