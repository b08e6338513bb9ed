#include "app/sessions.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "app/commands.h"
#include "app/state.h"
#include "shell/shell.h"
#include "util/files.h"

namespace glimmora {

namespace fs = std::filesystem;

namespace {

// The entry's own size, never what a link points at; a folder weighs nothing by itself.
std::uint64_t entry_size(const fs::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

bool is_real_dir(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sizes of the entries of `dir`, and with `deeper` of their own entries too.
std::uint64_t listed_bytes(const fs::path& dir, bool deeper) {
    std::uint64_t total = 0;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto p = it->path();
        total += entry_size(p);
        if (deeper && is_real_dir(p)) total += listed_bytes(p, false);
    }
    return total;
}

bool editor_open() {
    for (const auto& label : shell::window_labels())
        if (label.size() >= 6 && label.compare(0, 6, "editor") == 0) return true;
    return false;
}

void cache_stats(const Call& c) { c.resolve_json(cache_stats_json(measure_session_cache(app_state().data_root))); }

void clear_cache(const Call& c) {
    auto r = clear_session_cache();
    if (!r) {
        c.reject(r.error());
        return;
    }
    c.resolve_json(cache_stats_json(r.value()));
}

}  // namespace

std::string cache_stats_json(const CacheStats& s) {
    return "{\"bytes\":" + std::to_string(s.bytes) + ",\"sessions\":" + std::to_string(s.sessions) + "}";
}

CacheStats measure_session_cache(const std::string& data_root) {
    CacheStats out;
    // A link planted in place of the folder leads elsewhere: nothing of ours is there.
    const fs::path sessions = fs::path(data_root) / "sessions";
    if (!is_real_dir(sessions)) return out;
    std::error_code ec;
    fs::directory_iterator it(sessions, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        ++out.sessions;
        // A link in place of a session is counted but never followed out of the cache.
        if (is_real_dir(it->path())) out.bytes += listed_bytes(it->path(), true);
    }
    return out;
}

Res<CacheStats> clear_session_cache() {
    if (editor_open()) return AppError::msg("cierra el editor antes de vaciar la caché");
    auto& st = app_state();
    const std::string dir = st.data_root + "/sessions";
    remove_all_quiet(dir);
    if (auto r = claim_private_dir(dir); !r) return r.error();
    {
        std::unique_lock g(st.sessions_mu);
        st.sessions.clear();
    }
    return measure_session_cache(st.data_root);
}

void register_session_commands() {
    register_commands({
        {"cache_stats", Launch::Async, false, false, {}, cache_stats},
        {"clear_cache", Launch::Async, false, false, {}, clear_cache},
    });
}

}  // namespace glimmora
