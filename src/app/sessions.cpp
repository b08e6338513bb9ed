/*
 * Keeps captures as sessions, each with a private folder holding the picture and a JSON record,
 * plus an entry in the application's session map. Saving writes the files first and enters the map
 * last; lookups read only the map, while measuring reads only the disk. The map is shared between
 * threads, so it is touched under sessions_mu, shared for lookups and exclusive for changes.
 * Emptying the cache is refused while an editor window is open. The page commands at the end of
 * the chain wrap these functions and turn their results into replies.
 */
#include "app/sessions.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "app/commands.h"
#include "app/state.h"
#include "app/windows.h"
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
    // lstat describes the link itself, so a link to "/tmp/a" counts 6 bytes, the length of its
    // target path. An entry that vanished since it was listed counts 0.
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// True only for a directory itself. A link to a directory gives false, which is what keeps the
// measuring from leaving the cache.
bool is_real_dir(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sizes of the entries of `dir`, and with `deeper` of their own entries too.
std::uint64_t listed_bytes(const fs::path& dir, bool deeper) {
    // A folder that can't be opened weighs 0, and a read error midway ends the walk with the sum
    // so far. The recursion passes false, so it goes down one level at most and can't run away on
    // a deep tree.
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

// Matches by prefix: "editor" and "editor-3" pass, "edit" is too short.
bool is_editor_label(const std::string& label) { return label.size() >= 6 && label.compare(0, 6, "editor") == 0; }

bool editor_open() {
    for (const auto& label : shell::window_labels())
        if (is_editor_label(label)) return true;
    return false;
}

// Gives each editor window of this process its own label, since the previous one may not have gone
// yet when the next is built.
std::atomic<std::uint32_t> g_editor_counter{0};

// Works on a copy of the record, so no lock is held while the reply is put together.
void session_info(const Call& c) {
    auto s = find_session(c.text("sessionId"));
    if (!s) return c.reject(AppError::unknown_session(c.text("sessionId")));
    const Rect& r = s->region;
    c.resolve_json("{\"id\":" + json_quote(s->id) + ",\"region\":{\"x\":" + std::to_string(r.x) +
                   ",\"y\":" + std::to_string(r.y) + ",\"width\":" + std::to_string(r.width) +
                   ",\"height\":" + std::to_string(r.height) + "},\"imagePath\":" + json_quote(s->image_path) + "}");
}

void discard_session(const Call& c) {
    auto& st = app_state();
    {
        // The exclusive lock spans the lookup, the removal of the folder and the erase, so
        // find_session can't return this record while its files are going. An unknown id changes
        // nothing and still resolves with null, which makes a repeated discard harmless.
        std::unique_lock g(st.sessions_mu);
        auto it = st.sessions.find(c.text("sessionId"));
        if (it != st.sessions.end()) {
            // Never through a link planted in its place: only what is really ours goes.
            remove_all_quiet(it->second.dir);
            // Comes after the removal because the folder's path is read from the entry that the
            // erase destroys.
            st.sessions.erase(it);
        }
    }
    c.resolve_null();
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

// Only joins the path; it creates nothing and doesn't check the id.
std::string session_dir(const std::string& data_root, const std::string& id) {
    return (fs::path(data_root) / "sessions" / id).string();
}

Res<std::string> session_json(const SessionData& s) {
    // The texts are checked before any JSON is built, because a path on Linux may hold bytes that
    // are not UTF-8 and JSON text can't carry them.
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

Res<SessionData> save_capture_session(const RgbaImage& picture, const Rect& region) {
    auto& st = app_state();
    auto uuid = uuid_v4_hex();
    if (!uuid) return uuid.error();
    SessionData s;
    // The first ten characters of the UUID serve as folder name, map key and the id the editor's
    // address carries.
    s.id = uuid.value().substr(0, 10);
    s.dir = session_dir(st.data_root, s.id);
    // The data root and its sessions folder are private: the picture is what was on the screen.
    if (auto r = ensure_private_dir(st.data_root); !r) return r.error();
    // The folders are prepared from the outside in: data root, sessions folder, then the session's
    // own. A failure at any level returns before the picture is encoded.
    if (auto r = claim_private_dir(st.data_root + "/sessions"); !r) return r.error();
    if (auto r = claim_private_dir(s.dir); !r) return r.error();
    auto png = encode_png(picture, true);
    if (!png) return png.error();
    s.image_path = s.dir + "/capture.png";
    const auto& bytes = png.value();
    if (auto r = write_file_atomic(s.image_path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, 0600); !r)
        return r.error();
    // The region and the picture's size are stored separately: width and height come from the
    // image itself and are not derived from the region.
    s.region = region;
    s.width = picture.width;
    s.height = picture.height;
    auto text = session_json(s);
    if (!text) return text.error();
    if (auto r = write_file_atomic(s.dir + "/session.json", text.value(), 0600); !r) return r.error();
    {
        // The entry is made only once both files are written, so a session found in the map had
        // its picture and record on disk. The lock covers the insertion alone, which keeps the
        // slow encoding and writing from blocking lookups.
        std::unique_lock g(st.sessions_mu);
        st.sessions.insert_or_assign(s.id, s);
    }
    return s;
}

// Returns a copy taken under the shared lock. The caller may keep it after the session is
// discarded, but the files it names may be gone by then.
std::optional<SessionData> find_session(const std::string& id) {
    auto& st = app_state();
    std::shared_lock g(st.sessions_mu);
    auto it = st.sessions.find(id);
    if (it == st.sessions.end()) return std::nullopt;
    return it->second;
}

VoidRes open_editor_window(const std::string& session_id) {
    // Each old editor's page hears the request, discards its own session and goes.
    for (const auto& label : shell::window_labels())
        if (is_editor_label(label)) (void)shell::Window(label).request_close();
    // Taken after the closing loop, and the window is built later still, so the new editor is
    // never among those asked to close.
    const std::uint32_t n = g_editor_counter.fetch_add(1);
    auto b = new_webview_window_builder("editor-" + std::to_string(n), "editor.html?session=" + session_id);
    b.title = "pavolkin · editor";
    b.width = 1080;
    b.height = 700;
    b.min_width = 760;
    b.min_height = 520;
    auto w = shell::build_window(b);
    if (!w) return AppError::shell(w.error().message);
    (void)w.value().set_min_size(760, 520);
    // An error here means that the window was built but couldn't be focused.
    if (auto r = w.value().set_focus(); !r) return AppError::shell(r.error().message);
    return Ok{};
}

std::string cache_stats_json(const CacheStats& s) {
    return "{\"bytes\":" + std::to_string(s.bytes) + ",\"sessions\":" + std::to_string(s.sessions) + "}";
}

// A session holding files of 1000 and 300 bytes gives bytes 1300 and sessions 1. A missing
// sessions folder gives zeros, not an error.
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
        // Counts whatever lies directly in the folder; a stray file there raises the count but
        // adds no bytes.
        ++out.sessions;
        // A link in place of a session is counted but never followed out of the cache.
        if (is_real_dir(it->path())) out.bytes += listed_bytes(it->path(), true);
    }
    return out;
}

// The editor check comes first, so a refusal leaves disk and map untouched. The folder is then
// removed whole and claimed again as a private one, and the map is emptied after that. The figures
// returned are measured afresh from the disk, not assumed to be zero.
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
        {"session_info", Launch::Async, false, false, {{"sessionId", ArgType::Text}}, session_info},
        {"discard_session", Launch::Async, false, false, {{"sessionId", ArgType::Text}}, discard_session},
    });
}

}  // namespace glimmora
