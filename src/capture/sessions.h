// Editor sessions: each capture the editor opens is kept as a folder under the data root's
// `sessions` (the picture and its description), and this process's sessions in a map by id. The
// cache the settings window shows and empties is that folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "capture/session_data.h"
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
Res<CacheStats> clear_session_cache(const std::string& data_root);

// `<data_root>/sessions/<id>`.
std::string session_dir(const std::string& data_root, const std::string& id);

// session.json's exact text: two-space indented, keys in the record's order, no final newline.
// A path that is not UTF-8 is a Json error "path contains invalid UTF-8 characters".
Res<std::string> session_json(const SessionData& s);

// Keeps `picture` as a new capture session under `data_root` (folder, fast PNG, session.json) and
// enters it in the session map.
Res<SessionData> save_capture_session(const std::string& data_root, const RgbaImage& picture, const Rect& region);

// Enters (or replaces) a session in this process's map.
void keep_session(const SessionData& s);
// The session's record from this process's map.
std::optional<SessionData> find_session(const std::string& id);
// Removes the session's folder and its entry; an id the map does not hold changes nothing.
void discard_session(const std::string& id);

// Editor windows are labelled "editor…".
bool is_editor_label(const std::string& label);

}  // namespace glimmora
