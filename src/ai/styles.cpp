/*
 * Reads, validates, stores and synchronises the catalog of AI styles, and announces changes. Text
 * goes through read_catalog, which settles structure and types, and then validate_catalog, which
 * settles the values; the stored file and a download both take this path. load_style_catalog falls
 * back to the built-in catalog when the stored one fails either step, while sync_style_catalog
 * reports the failure and leaves the file alone. The catalog is not cached. Shared state is the
 * event sink and two mutexes, one for the sink and one held throughout a synchronisation, so a
 * sink must not start another synchronisation from within its call.
 */
#include "ai/styles.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "account/endpoints.h"
#include "config/config_record.h"
#include "shell/shell.h"
#include "util/files.h"
#include "util/http.h"
#include "util/json.h"
#include "util/text.h"

namespace glimmora {

namespace {

constexpr char kCatalogFile[] = "style-catalog.json";

constexpr char kUnreachable[] = "无法连接风格服务，已保留原有风格";
constexpr char kUnavailable[] = "风格服务暂不可用";
constexpr char kTooLarge[] = "风格目录过大";
constexpr char kInvalidCatalog[] = "风格目录格式无效";
constexpr char kNeedsNewVersion[] = "风格目录变更需要提升版本号";
constexpr char kNoRollback[] = "风格版本不可回退";

constexpr std::size_t kMaxStyles = 40;
constexpr std::size_t kMaxIdBytes = 80;
constexpr std::size_t kMaxNameChars = 60;

using Error = std::string;

Error type_error(const Json& v, std::string_view expected) {
    return "invalid type: " + describe_json(v) + ", expected " + std::string(expected);
}

// The member `key` of `object`, or why it cannot be had.
std::variant<const Json*, Error> member(const Json& object, const char* key) {
    // The pointer leads into the object, so it must not outlive it; a null member counts as
    // present and is left to the caller's type check.
    auto it = object.find(key);
    if (it == object.end()) return Error("missing field `") + key + "`";
    return &*it;
}

std::optional<Error> read_text(const Json& object, const char* key, std::string& out) {
    auto m = member(object, key);
    if (auto* e = std::get_if<Error>(&m)) return *e;
    const Json& v = *std::get<const Json*>(m);
    if (!v.is_string()) return type_error(v, "a string") + " at key `" + key + "`";
    out = v.get<std::string>();
    return std::nullopt;
}

std::optional<Error> read_u32(const Json& object, const char* key, std::uint32_t& out) {
    auto m = member(object, key);
    if (auto* e = std::get_if<Error>(&m)) return *e;
    auto n = json_to_u32(*std::get<const Json*>(m));
    if (auto* e = std::get_if<std::string>(&n)) return *e + " at key `" + key + "`";
    out = std::get<std::uint32_t>(n);
    return std::nullopt;
}

std::variant<Style, Error> read_style(const Json& v) {
    if (!v.is_object()) return type_error(v, "struct Style");
    Style s;
    if (auto e = read_text(v, "id", s.id)) return *e;
    if (auto e = read_u32(v, "revision", s.revision)) return *e;
    auto names = member(v, "name");
    if (auto* e = std::get_if<Error>(&names)) return *e;
    const Json& name = *std::get<const Json*>(names);
    if (!name.is_object()) return type_error(name, "a map") + " at key `name`";
    for (const auto& [language, text] : name.items()) {
        // The path of the entry goes into the message: a number under "en" is reported at key
        // "name.en".
        if (!text.is_string()) return type_error(text, "a string") + " at key `name." + language + "`";
        s.name.emplace(language, text.get<std::string>());
    }
    if (auto e = read_text(v, "single_profile", s.single_profile)) return *e;
    if (auto e = read_text(v, "multi_profile", s.multi_profile)) return *e;
    if (auto e = read_text(v, "default_ratio", s.default_ratio)) return *e;
    return s;
}

// Bytes are compared with ASCII ranges, so upper case, hyphens and all non-ASCII text fail. 80
// bytes pass, 81 do not.
bool is_id_text(std::string_view s) {
    if (s.empty() || s.size() > kMaxIdBytes) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// The bare prefix is a profile too.
bool is_profile(std::string_view s, std::string_view prefix) { return is_id_text(s) && s.starts_with(prefix); }

// Unicode scalar values of UTF-8 text (the reader only lets valid UTF-8 through).
std::size_t scalar_count(std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Blankness is judged on the trimmed text but the length on the text as sent, so surrounding
// spaces count towards the 60.
bool is_display_name(const std::string& text) {
    return !trim_white_space(text).empty() && scalar_count(text) <= kMaxNameChars;
}

bool is_valid_style(const Style& s) {
    return s.revision != 0 && !s.name.empty() &&
           std::all_of(s.name.begin(), s.name.end(), [](const auto& entry) { return is_display_name(entry.second); }) &&
           is_profile(s.single_profile, "single_") && is_profile(s.multi_profile, "multi_") &&
           is_output_ratio(s.default_ratio);
}

// The program's version travels in a query; a build or pre-release part could hold "+", which
// a server would read as a space.
std::string query_encoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        // Unsigned, since a negative char would give a negative index into kHex. "1.0+5" becomes
        // "1.0%2B5", "+" being 0x2B: the high half picks "2", the low half "B".
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

std::mutex& sink_mutex() {
    static std::mutex mu;
    return mu;
}

// To be touched only under sink_mutex. As a local static it is built on first use, whatever the
// order in which other statics are initialised.
std::function<void(const std::string&, const std::string&)>& style_event_sink() {
    static std::function<void(const std::string&, const std::string&)> sink;
    return sink;
}

// Held for a whole synchronisation, the request and the event included: the page's command and
// the periodic check then never interleave their checks against the stored file, and the pages
// hear of the stored catalogs in the order they were stored. Emitting only posts to the main
// loop, and the request is bounded by its time-out.
std::mutex& style_sync_mutex() {
    static std::mutex mu;
    return mu;
}

const Style* find_style(const Catalog& catalog, const std::string& id) {
    auto it = std::find_if(catalog.styles.begin(), catalog.styles.end(), [&](const Style& s) { return s.id == id; });
    return it == catalog.styles.end() ? nullptr : &*it;
}

}  // namespace

bool is_output_ratio(std::string_view r) {
    for (std::string_view ok : {"1:1", "3:4", "4:3", "9:16", "16:9", "auto"})
        if (r == ok) return true;
    return false;
}

// Version 0 is below what validate_catalog accepts, so each valid download counts as newer than
// this one. Revision 1 is the lowest valid revision, so the rollback check in sync_style_catalog
// cannot hold a download back either.
Catalog default_catalog() {
    Style minimal;
    minimal.id = "minimal";
    minimal.revision = 1;
    minimal.name = {{"en", "Minimal"}, {"es", "Minimalista"}, {"zh-CN", "极简"}};
    minimal.single_profile = "single_minimal_v1";
    minimal.multi_profile = "multi_minimal_v1";
    minimal.default_ratio = "auto";
    Catalog c;
    c.styles.push_back(std::move(minimal));
    return c;
}

std::variant<Catalog, std::string> read_catalog(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (auto* e = std::get_if<std::string>(&parsed)) return *e;
    const Json& v = std::get<Json>(parsed);
    if (!v.is_object()) return type_error(v, "struct Catalog");
    Catalog c;
    if (auto e = read_u32(v, "version", c.version)) return *e;
    auto styles = member(v, "styles");
    if (auto* e = std::get_if<Error>(&styles)) return *e;
    const Json& list = *std::get<const Json*>(styles);
    if (!list.is_array()) return type_error(list, "a sequence") + " at key `styles`";
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto s = read_style(list[i]);
        // The element's place is appended to the reader's message, counted from 0: a fault in the
        // third style is reported in "styles[2]".
        if (auto* e = std::get_if<Error>(&s)) return *e + " in `styles[" + std::to_string(i) + "]`";
        c.styles.push_back(std::move(std::get<Style>(s)));
    }
    // Optional, unlike the members above: absent, it stays empty, but a null or a number here is
    // an error.
    if (v.contains("client_version"))
        if (auto e = read_text(v, "client_version", c.client_version)) return *e;
    return c;
}

bool validate_catalog(const Catalog& c) {
    if (c.version == 0) return false;
    if (c.styles.empty() || c.styles.size() > kMaxStyles) return false;
    if (!find_style(c, "minimal")) return false;
    std::set<std::string> seen;
    for (const Style& s : c.styles) {
        if (!is_id_text(s.id) || !seen.insert(s.id).second) return false;
        if (!is_valid_style(s)) return false;
    }
    return true;
}

// Used for the event's payload; the file keeps the service's bytes instead. client_version is
// written even when it is empty, as for a catalog that was sent without it.
std::string style_catalog_json(const Catalog& c) {
    OrderedJson styles = OrderedJson::array();
    for (const Style& s : c.styles) {
        OrderedJson name = OrderedJson::object();
        for (const auto& [language, text] : s.name) name[language] = text;
        OrderedJson j;
        j["id"] = s.id;
        j["revision"] = s.revision;
        j["name"] = std::move(name);
        j["single_profile"] = s.single_profile;
        j["multi_profile"] = s.multi_profile;
        j["default_ratio"] = s.default_ratio;
        styles.push_back(std::move(j));
    }
    OrderedJson j;
    j["version"] = c.version;
    j["styles"] = std::move(styles);
    j["client_version"] = c.client_version;
    return j.dump();
}

Res<std::string> style_catalog_path(const std::string& data_dir) {
    // An empty folder name would otherwise lead to "/style-catalog.json" in the root directory.
    if (data_dir.empty()) return AppError::shell("no se ha podido resolver la carpeta de la aplicación");
    if (auto r = create_dirs(data_dir); !r) return r.error();
    return data_dir + "/" + kCatalogFile;
}

Catalog load_style_catalog(const std::string& data_dir) {
    auto path = style_catalog_path(data_dir);
    if (!path) return default_catalog();
    auto bytes = read_small_file(path.value(), kStyleCatalogCap);
    const std::string* text = std::get_if<std::string>(&bytes);
    if (!text) return default_catalog();
    auto read = read_catalog(*text);
    Catalog* catalog = std::get_if<Catalog>(&read);
    // A stored file can be edited or cut short, so it passes the same rules as a download before
    // it is used.
    if (!catalog || !validate_catalog(*catalog)) return default_catalog();
    return std::move(*catalog);
}

Style current_style(const std::string& ai_style, const std::string& data_dir) {
    const Catalog catalog = load_style_catalog(data_dir);
    // Returned by value because the catalog it points into is local to this call.
    if (const Style* s = find_style(catalog, ai_style)) return *s;
    return default_catalog().styles.front();
}

void install_style_event_sink(std::function<void(const std::string&, const std::string&)> sink) {
    std::lock_guard g(sink_mutex());
    style_event_sink() = std::move(sink);
}

void emit_style_event(const std::string& event, const std::string& payload_json) {
    std::function<void(const std::string&, const std::string&)> sink;
    {
        // Only the copy is made under the lock. The sink runs after its release, so it may install
        // another sink without deadlocking on this non-recursive mutex.
        std::lock_guard g(sink_mutex());
        sink = style_event_sink();
    }
    if (sink) return sink(event, payload_json);
    (void)shell::emit(event, payload_json);
}

Res<Catalog> sync_style_catalog(const std::string& data_dir, const StyleSyncClient& client) {
    std::lock_guard g(style_sync_mutex());
    auto base = ai_service_base_url();
    if (!base) return base.error();
    if (!http::available()) return AppError::msg(kStylesCannotSync);

    // No credentials: the catalog is public, and a token has no business travelling with it.
    http::Request req;
    req.method = "GET";
    req.url = base.value() + "/v1/content/styles?app_version=" + query_encoded(kVersion);
    req.connect_timeout = client.total_timeout;
    req.total_timeout = client.total_timeout;
    // The same cap as in load_style_catalog, so a catalog accepted here is not too long to be read
    // back.
    req.max_body = kStyleCatalogCap;
    const http::Response r = http::perform(req);
    // The order matters: the status is looked at once there is an answer, and an error status is
    // reported as kUnavailable even if the body then broke off.
    if (r.outcome == http::Outcome::NotSent) return AppError::msg(kStylesCannotSync);
    if (r.outcome == http::Outcome::NoAnswer) return AppError::msg(kUnreachable);
    if (r.status < 200 || r.status > 299) return AppError::msg(kUnavailable);
    if (r.outcome == http::Outcome::FailedAfterStatus) return AppError::io(r.error);
    if (r.too_large) return AppError::msg(kTooLarge);

    auto read = read_catalog(r.body);
    if (auto* e = std::get_if<std::string>(&read)) return AppError::json(*e);
    Catalog downloaded = std::move(std::get<Catalog>(read));
    if (!validate_catalog(downloaded)) return AppError::msg(kInvalidCatalog);

    Catalog in_force = load_style_catalog(data_dir);
    // An older download is no error: with 5 in force and 4 sent, the catalog in force is returned,
    // and nothing is written or emitted.
    if (downloaded.version < in_force.version) return in_force;
    // One version stands for one content per client_version. An identical catalog passes and is
    // written and announced again; a different one under the same version passes only when
    // client_version differs too.
    if (downloaded.version == in_force.version && downloaded != in_force &&
        downloaded.client_version == in_force.client_version)
        return AppError::msg(kNeedsNewVersion);
    // Holds for newer versions too: a style going from revision 3 to 2 stops the update, while one
    // that the download leaves out is no obstacle.
    for (const Style& kept : in_force.styles)
        if (const Style* next = find_style(downloaded, kept.id); next && next->revision < kept.revision)
            return AppError::msg(kNoRollback);

    // The service's own bytes, not a rewrite: what was checked is exactly what is kept.
    auto path = style_catalog_path(data_dir);
    if (!path) return path.error();
    // The event follows the write, so pages are not told of a catalog that failed to be stored.
    if (auto w = write_file_atomic(path.value(), r.body); !w) return w.error();
    emit_style_event(kStylesChangedEvent, style_catalog_json(downloaded));
    return downloaded;
}

}  // namespace glimmora
