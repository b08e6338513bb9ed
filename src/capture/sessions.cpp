#include "capture/sessions.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "encode/png.h"
#include "shell/shell.h"
#include "util/files.h"
#include "util/json.h"
#include "util/uuid.h"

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

// The sessions this process made, by id; folders of earlier runs are on disk only.
struct SessionMap {
    std::shared_mutex mu;
    std::unordered_map<std::string, SessionData> by_id;
};

SessionMap& session_map() {
    static SessionMap m;
    return m;
}

bool editor_open() {
    for (const auto& label : shell::window_labels())
        if (is_editor_label(label)) return true;
    return false;
}

}  // namespace

std::string session_dir(const std::string& data_root, const std::string& id) {
    return (fs::path(data_root) / "sessions" / id).string();
}

Res<std::string> session_json(const SessionData& s) {
    for (const std::string* text : {&s.id, &s.dir, &s.image_path})
        if (!is_valid_utf8(*text)) return AppError::json("path contains invalid UTF-8 characters");
    const Rect& r = s.region;
    return "{\n"
           "  \"id\": " + json_quote(s.id) + ",\n"
           "  \"dir\": " + json_quote(s.dir) + ",\n"
           "  \"region\": {\n"
           "    \"x\": " + std::to_string(r.x) + ",\n"
           "    \"y\": " + std::to_string(r.y) + ",\n"
           "    \"width\": " + std::to_string(r.width) + ",\n"
           "    \"height\": " + std::to_string(r.height) + "\n"
           "  },\n"
           "  \"width\": " + std::to_string(s.width) + ",\n"
           "  \"height\": " + std::to_string(s.height) + ",\n"
           "  \"imagePath\": " + json_quote(s.image_path) + "\n"
           "}";
}

Res<SessionData> save_capture_session(const std::string& data_root, const RgbaImage& picture, const Rect& region) {
    auto uuid = uuid_v4_hex();
    if (!uuid) return uuid.error();
    SessionData s;
    s.id = uuid.value().substr(0, 10);
    s.dir = session_dir(data_root, s.id);
    // The data root and its sessions folder are private: the picture is what was on the screen.
    if (auto r = ensure_private_dir(data_root); !r) return r.error();
    if (auto r = claim_private_dir(data_root + "/sessions"); !r) return r.error();
    if (auto r = claim_private_dir(s.dir); !r) return r.error();
    auto png = encode_png(picture, true);
    if (!png) return png.error();
    s.image_path = s.dir + "/capture.png";
    const auto& bytes = png.value();
    if (auto r = write_file_atomic(s.image_path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, 0600); !r)
        return r.error();
    s.region = region;
    s.width = picture.width;
    s.height = picture.height;
    auto text = session_json(s);
    if (!text) return text.error();
    if (auto r = write_file_atomic(s.dir + "/session.json", text.value(), 0600); !r) return r.error();
    keep_session(s);
    return s;
}

void keep_session(const SessionData& s) {
    auto& m = session_map();
    std::unique_lock g(m.mu);
    m.by_id.insert_or_assign(s.id, s);
}

std::optional<SessionData> find_session(const std::string& id) {
    auto& m = session_map();
    std::shared_lock g(m.mu);
    auto it = m.by_id.find(id);
    if (it == m.by_id.end()) return std::nullopt;
    return it->second;
}

void discard_session(const std::string& id) {
    auto& m = session_map();
    std::unique_lock g(m.mu);
    auto it = m.by_id.find(id);
    if (it == m.by_id.end()) return;
    // Never through a link planted in its place: only what is really ours goes.
    remove_all_quiet(it->second.dir);
    m.by_id.erase(it);
}

bool is_editor_label(const std::string& label) { return label.size() >= 6 && label.compare(0, 6, "editor") == 0; }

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

Res<CacheStats> clear_session_cache(const std::string& data_root) {
    if (editor_open()) return AppError::msg("cierra el editor antes de vaciar la caché");
    const std::string dir = data_root + "/sessions";
    remove_all_quiet(dir);
    if (auto r = claim_private_dir(dir); !r) return r.error();
    {
        auto& m = session_map();
        std::unique_lock g(m.mu);
        m.by_id.clear();
    }
    return measure_session_cache(data_root);
}

}  // namespace glimmora
