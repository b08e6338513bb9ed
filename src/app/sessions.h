// The editor sessions as a cache: what the settings window shows and empties.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/session_data.h"
#include "encode/image.h"
#include "util/app_error.h"

namespace glimmora {

struct CacheStats {
    std::uint64_t bytes = 0;
    std::uint64_t sessions = 0;
    bool operator==(const CacheStats&) const = default;
};
std::string cache_stats_json(const CacheStats& s);

// Sizes of the `sessions` folder from the entries' own metadata, three levels deep at most.
CacheStats measure_session_cache(const std::string& data_root);

// Refuses while an editor window is open; otherwise empties the folder and the session map.
Res<CacheStats> clear_session_cache();

// `<data_root>/sessions/<id>`.
std::string session_dir(const std::string& data_root, const std::string& id);

// session.json's exact text: two-space indented, keys in the record's order, no final newline.
// A path that is not UTF-8 is a Json error "path contains invalid UTF-8 characters".
Res<std::string> session_json(const SessionData& s);

// Keeps `picture` as a new capture session (folder, fast PNG, session.json) and enters it in the
// session map.
Res<SessionData> save_capture_session(const RgbaImage& picture, const Rect& region);

// Closes every editor window (each page discards its own session) and opens a new one on the
// session; the window is focused.
VoidRes open_editor_window(const std::string& session_id);

// The session's record from this process's map.
std::optional<SessionData> find_session(const std::string& id);

void register_session_commands();

}  // namespace glimmora
