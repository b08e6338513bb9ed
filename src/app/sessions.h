// The editor sessions as a cache: what the settings window shows and empties.
#pragma once

#include <cstdint>
#include <string>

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

void register_session_commands();

}  // namespace glimmora
