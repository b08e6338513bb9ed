#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "shell/internal.h"
#include "shell/scheme_requests.h"

namespace shell::detail {
namespace {

constexpr const char* kPageOrigin = "app://localhost";
constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kBytesType = "application/octet-stream";

// The name is only pointed to, so it must outlive the header list; string literals do. The value
// is owned.
struct Header {
    const char* name;
    std::string value;
};

const char* reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        default: return "Error";
    }
}

// Content-Type is repeated among the headers: fetch() hides it from the page otherwise.
void finish(WebKitURISchemeRequest* req, int status, const std::string& type, GInputStream* stream,
            gint64 length, const std::vector<Header>& extra = {}) {
    // The response keeps its own reference to the stream, so callers drop theirs after this
    // function returns.
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(resp, status, reason_of(status));
    webkit_uri_scheme_response_set_content_type(resp, type.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Content-Type", type.c_str());
    for (const auto& x : extra) soup_message_headers_append(h, x.name, x.value.c_str());
    // This hands the headers over to the response, so they are not freed here; only the response
    // is unreferenced below.
    webkit_uri_scheme_response_set_http_headers(resp, h);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
}

void finish_text(WebKitURISchemeRequest* req, int status, const std::string& type, std::string body,
                 const std::vector<Header>& extra = {}) {
    // The length is taken before the body is moved away on the next line.
    gint64 length = static_cast<gint64>(body.size());
    // The stream may be read after this function has returned, so the text moves to the heap
    // without a copy of its bytes, and the GBytes deletes it when the last reference goes.
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    finish(req, status, type, stream, length, extra);
    g_object_unref(stream);
}

std::vector<Header> cors_headers() { return {{"Access-Control-Allow-Origin", kPageOrigin}}; }

void answer_preflight(WebKitURISchemeRequest* req) {
    finish_text(req, 204, "text/plain", "",
                {{"Access-Control-Allow-Origin", kPageOrigin},
                 {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                 {"Access-Control-Allow-Headers", "Content-Type, Range"},
                 {"Access-Control-Max-Age", "600"}});
}

bool is_method(WebKitURISchemeRequest* req, const char* method) {
    const char* m = webkit_uri_scheme_request_get_http_method(req);
    return m && g_ascii_strcasecmp(m, method) == 0;
}

// The text still belongs to the request's headers: use it while the request is alive and do not
// free it. Null when the header is absent.
const char* request_header(WebKitURISchemeRequest* req, const char* name) {
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
    return h ? soup_message_headers_get_one(h, name) : nullptr;
}

std::optional<std::string> decoded_path(WebKitURISchemeRequest* req) {
    return unescape_request_path(webkit_uri_scheme_request_get_path(req));
}

// ------------------------------------------------------------------ app://

void on_app_request(WebKitURISchemeRequest* req, gpointer) {
    const Config& cfg = app().config;
    // The policy goes out with the 404 answers too.
    std::vector<Header> extra{{"Content-Security-Policy", cfg.csp}};
    // Pages are served on our origin only: under any other host a page could not call the core.
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    if (!uri || !is_own_origin(uri)) {
        finish_text(req, 404, "text/plain; charset=utf-8", "not found", extra);
        return;
    }
    auto path = decoded_path(req);
    // The bare origin serves the start page, the same reading of "/" that is_own_page has.
    if (path && (path->empty() || *path == "/")) path = "/index.html";
    const EmbeddedAsset* found = nullptr;
    // The unescaped path must equal a table path byte for byte; no "." or ".." is resolved. A path
    // that failed to unescape skips the loop and ends as a 404.
    for (std::size_t i = 0; path && i < cfg.assets.count; ++i)
        if (cfg.assets.assets[i].path == *path) found = &cfg.assets.assets[i];
    std::optional<std::string> body;
    if (found) body = load_asset(cfg.assets, *path);
    if (!body) {
        finish_text(req, 404, "text/plain; charset=utf-8", "not found", extra);
        return;
    }
    finish_text(req, 200, std::string(found->mime), std::move(*body), extra);
}

// ------------------------------------------------------------------ ipc://

class SchemeResponder final : public Responder {
public:
    // The reference keeps the request alive until an answer is sent, which may be long after the
    // scheme callback has returned. The task posted by send releases it.
    explicit SchemeResponder(WebKitURISchemeRequest* req) : req_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req))) {}
    // A page promise must never hang: an unanswered call rejects.
    ~SchemeResponder() override { send(400, kJsonType, "\"no answer\""); }

    void resolve_json(std::string json) override { send(200, kJsonType, std::move(json)); }
    void resolve_bytes(std::vector<std::uint8_t> bytes) override {
        send(200, kBytesType, std::string(bytes.begin(), bytes.end()));
    }
    void reject(std::string error_json) override { send(400, kJsonType, std::move(error_json)); }

private:
    void send(int status, const char* type, std::string body) {
        // The exchange lets one caller through even when threads race. Later answers are dropped,
        // among them the destructor's fallback after a normal reply.
        if (answered_.exchange(true)) return;
        // The task captures the request and not the responder, which may be gone when the task
        // runs: the destructor itself comes through here.
        WebKitURISchemeRequest* req = req_;
        // When the loop is gone the request is left alone: it may only be touched on the main thread.
        post_main([req, status, type, body = std::move(body)]() mutable {
            finish_text(req, status, type, std::move(body), cors_headers());
            g_object_unref(req);
        });
    }

    WebKitURISchemeRequest* req_;
    std::atomic<bool> answered_{false};
};

// Reads block until the stream ends, in pieces of up to 64 KiB. A request without a body gives an
// empty string, which read_ipc_request turns into "{}" for a JSON call.
std::string read_body(WebKitURISchemeRequest* req) {
    std::string out;
    GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
    if (!in) return out;
    char buf[65536];
    for (;;) {
        GError* err = nullptr;
        gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, &err);
        if (n <= 0) {
            g_clear_error(&err);
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    // The getter passed its reference to us, unlike the borrowed header and path texts.
    g_object_unref(in);
    return out;
}

// Gathers the call, lets admit decide, then routes it: a refusal is answered here, a built-in goes
// to handle_builtin and the rest to the command hook.
void on_ipc_request(WebKitURISchemeRequest* req, gpointer) {
    if (is_method(req, "OPTIONS")) {
        answer_preflight(req);
        return;
    }
    Invoke inv = read_ipc_request(webkit_uri_scheme_request_get_path(req), request_header(req, "Content-Type"),
                                  read_body(req));
    // A copy, because the call is moved into its handler while the name is still needed for the
    // log and the "not found" text.
    const std::string command = inv.command;
    // Who calls is the view that made the request, never anything the request says.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
    WindowEntry* e = find_window_by_view(view);
    if (e) inv.caller_label = e->label;
    const bool own = call_from_own_page(webkit_uri_scheme_request_get_http_method(req), request_header(req, "Origin"),
                                        e != nullptr, webkit_web_view_get_uri(view), app().config.assets);
    // Held here as well as in the call, so that it can still reject after the call was moved away.
    // If the handler keeps no copy and gives no answer, the last reference goes when this function
    // returns and the page gets "no answer".
    auto responder = std::make_shared<SchemeResponder>(req);
    inv.responder = responder;
    const AccessControl& access = app().config.access;

    switch (admit(access, inv.caller_label, command, own)) {
        case Admission::Refused:
            reject_text(*responder, refusal_text(access, command));
            return;
        case Admission::Builtin:
            handle_builtin(std::move(inv));
            return;
        case Admission::Command: break;
    }
    auto& hooks = app().hooks;
    bool handled = false;
    if (hooks.on_command) {
        try {
            handled = hooks.on_command(std::move(inv));
        } catch (const std::exception& ex) {
            log_line(std::string("shell: command ") + command + " failed: " + ex.what());
            // The command exists but failed, so "not found" would mislead. Unless the handler had
            // already answered, the page gets the responder's fallback once its last reference is
            // dropped.
            handled = true;
        }
    }
    if (!handled) reject_text(*responder, "command " + command + " not found");
}

// ------------------------------------------------------------------ asset://

std::optional<std::string> real_path(const std::string& p) {
    char buf[PATH_MAX];
    if (!realpath(p.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

// Both paths must already be resolved, since this compares text only. The '/' after the root
// matters: under "/data/pics", the path "/data/pics2/a.png" has '2' at index 10 and is outside.
bool inside(const std::string& path, const std::string& root) {
    // "/" already ends in the separator, so the test below would look for a second one and turn
    // away "/etc".
    if (root == "/") return true;
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

std::string mime_by_extension(const std::string& path) {
    // Stopping at a '/' as well keeps a dot in a folder name from counting: "/a.b/file" has no
    // extension, while "/a/photo.PNG" gives "png" once lowered.
    auto dot = path.find_last_of("./");
    std::string ext = dot != std::string::npos && path[dot] == '.' ? path.substr(dot + 1) : "";
    for (auto& c : ext) c = static_cast<char>(g_ascii_tolower(c));
    static const std::pair<const char*, const char*> table[] = {
        {"png", "image/png"},        {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
        {"webp", "image/webp"},      {"gif", "image/gif"},   {"mp4", "video/mp4"},
        {"json", "application/json"}, {"txt", "text/plain; charset=utf-8"},
    };
    for (auto& [e, m] : table)
        if (ext == e) return m;
    return kBytesType;
}

// Resolves and checks the path, opens the file, then sends all of it, its tail from an offset, or
// a copied middle part.
void on_asset_request(WebKitURISchemeRequest* req, gpointer) {
    if (is_method(req, "OPTIONS")) {
        answer_preflight(req);
        return;
    }
    auto refuse = [req](int status, const char* text) {
        finish_text(req, status, "text/plain; charset=utf-8", text, cors_headers());
    };
    const AssetTarget target = resolve_asset_request(webkit_uri_scheme_request_get_path(req), app().config.asset_scope);
    if (target.status == 404) return refuse(404, "not found");
    if (target.status == 403) return refuse(403, "outside the asset scope");
    const std::string* resolved = &target.path;

    // O_NONBLOCK: a FIFO in the scope would otherwise hold the main loop until a writer came.
    int fd = open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    // The type and size come from the open descriptor and not from the path, so they describe the
    // very file that will be read. Folders, FIFOs and devices answer 404 like a missing file.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        return refuse(404, "not found");
    }
    // TRUE gives the descriptor to the stream. From here on, dropping the last stream reference
    // closes it, and a separate close would be a second one.
    GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
    gint64 size = st.st_size;
    std::vector<Header> extra = cors_headers();
    // Tells the page it may ask for parts, which media elements use for seeking.
    extra.push_back({"Accept-Ranges", "bytes"});
    std::string type = mime_by_extension(*resolved);

    const char* range_header = request_header(req, "Range");
    // parse_range needs a non-null header, so an absent one is sorted out here.
    auto range = range_header ? parse_range(range_header, size) : std::nullopt;
    if (range && range->first >= size) {
        g_object_unref(stream);
        extra.push_back({"Content-Range", "bytes */" + std::to_string(size)});
        finish_text(req, 416, "text/plain; charset=utf-8", "", extra);
        return;
    }
    if (!range) {
        extra.push_back({"Content-Length", std::to_string(size)});
        finish(req, 200, type, stream, size, extra);
        g_object_unref(stream);
        return;
    }
    // The response body is read to its end, so a range that stops early is copied out.
    auto [first, last] = *range;
    // Both ends are inclusive: bytes 0 to 499 make 500.
    gint64 length = last - first + 1;
    extra.push_back({"Content-Range",
                     "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size)});
    extra.push_back({"Content-Length", std::to_string(length)});
    // A range that reaches the last byte can be streamed from the file, so it never has to fit in
    // memory. The stream reads from the descriptor's own offset, which is why the seek comes
    // before the hand-over.
    if (last == size - 1) {
        if (lseek(fd, first, SEEK_SET) != first) {
            g_object_unref(stream);
            return refuse(404, "not found");
        }
        finish(req, 206, type, stream, length, extra);
        g_object_unref(stream);
        return;
    }
    std::string slice(static_cast<std::size_t>(length), '\0');
    // Must come before the unref below, which closes the descriptor.
    ssize_t got = pread(fd, slice.data(), slice.size(), first);
    g_object_unref(stream);
    // Fewer bytes than asked for, as when the file has shrunk since its size was read, would
    // contradict the length and range headers already prepared.
    if (got != length) return refuse(404, "not found");
    finish_text(req, 206, type, std::move(slice), extra);
}

}  // namespace

// ------------------------------------------------------------------ request readers

std::optional<std::string> unescape_request_path(const char* raw_path) {
    if (!raw_path) return std::string("/");
    // "/a%20b" becomes "/a b". An escaped slash turns into a real one, so callers must do their
    // path checks on the result and not on the raw text.
    char* dec = g_uri_unescape_string(raw_path, "");  // a NUL in the path is not a path
    if (!dec) return std::nullopt;
    std::string out(dec);
    g_free(dec);
    return out;
}

Invoke read_ipc_request(const char* raw_path, const char* content_type, std::string body) {
    auto path = unescape_request_path(raw_path);
    Invoke inv;
    // A path that cannot be unescaped leaves the command name empty instead of failing here.
    inv.command = path ? *path : std::string();
    // One slash only: "/plugin:window|hide" gives "plugin:window|hide".
    if (!inv.command.empty() && inv.command.front() == '/') inv.command.erase(inv.command.begin());
    // Compares just the type's own length, ignoring case, so a header with parameters after the
    // type still matches.
    inv.body_is_bytes =
        content_type && g_ascii_strncasecmp(content_type, kBytesType, std::strlen(kBytesType)) == 0;
    inv.body = std::move(body);
    if (!inv.body_is_bytes && inv.body.empty()) inv.body = "{}";
    return inv;
}

bool call_from_own_page(const char* method, const char* origin, bool known_view, const char* view_uri,
                        const AssetTable& assets) {
    // Each pointer is tested before a string_view is built from it, so a missing value answers
    // false. Method and origin must match exactly, case included.
    return known_view && method && std::string_view(method) == "POST" && origin &&
           std::string_view(origin) == kPageOrigin && view_uri && is_own_page(assets, view_uri);
}

AssetTarget resolve_asset_request(const char* raw_path, const std::vector<std::string>& scope) {
    auto path = unescape_request_path(raw_path);
    // A doubled leading slash is read as one: "//home/a.png" becomes "/home/a.png".
    if (path && path->rfind("//", 0) == 0) path->erase(0, 1);
    if (!path || path->empty() || path->front() != '/') return {404, {}};
    // Resolved before the scope check, so that ".." and links count by where they lead: with the
    // scope "/data/pics", the request "/data/pics/../x" becomes "/data/x" and, if that exists,
    // gets 403.
    auto resolved = real_path(*path);
    if (!resolved) return {404, {}};
    for (const auto& folder : scope) {
        // The folder is resolved too, as it may itself be reached through a link. It is done for
        // each request, so a folder created later starts to count, and one that does not exist
        // matches nothing.
        auto root = real_path(folder);
        if (root && inside(*resolved, *root)) return {200, std::move(*resolved)};
    }
    return {403, {}};
}

std::optional<std::pair<std::int64_t, std::int64_t>> parse_range(const char* header, std::int64_t size) {
    std::string_view v(header);
    if (v.rfind("bytes=", 0) != 0 || size <= 0) return std::nullopt;
    v.remove_prefix(6);
    auto dash = v.find('-');
    if (dash == std::string_view::npos || v.find(',') != std::string_view::npos) return std::nullopt;
    auto number = [](std::string_view s) -> std::optional<std::int64_t> {
        // Eighteen digits stay below 10^18, which fits in 64 bits, so the sum below cannot
        // overflow.
        if (s.empty() || s.size() > 18) return std::nullopt;
        std::int64_t n = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        return n;
    };
    auto a = number(v.substr(0, dash)), b = number(v.substr(dash + 1));
    if (!a && !b) return std::nullopt;
    // The last n bytes. With size 1000, "bytes=-200" gives 800 to 999 and "bytes=-2000" is cut to
    // 0 to 999. "bytes=-0" gives 1000 to 999, which the caller sees as unsatisfiable.
    if (!a) return std::make_pair(std::max<std::int64_t>(0, size - *b), size - 1);
    // The caller tests only whether first >= size; the second number just completes the pair.
    if (*a >= size) return std::make_pair(*a, *a - 1);  // unsatisfiable
    // An end past the file is cut back: with size 1000, "bytes=900-5000" gives 900 to 999.
    std::int64_t end = b ? std::min(*b, size - 1) : size - 1;
    // A backwards range such as "bytes=500-400" is ignored, and the whole file is sent.
    if (end < *a) return std::nullopt;
    return std::make_pair(*a, end);
}

// The first call sets up the default context and later calls return it as it is, because WebKit
// accepts a scheme only once per context. A view must use this context for the three schemes to
// work in it.
WebKitWebContext* web_context() {
    static WebKitWebContext* ctx = nullptr;
    if (ctx) return ctx;
    ctx = webkit_web_context_get_default();
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
    struct Scheme {
        const char* name;
        WebKitURISchemeRequestCallback cb;
    } schemes[] = {{"app", on_app_request}, {"ipc", on_ipc_request}, {"asset", on_asset_request}};
    for (auto& s : schemes) {
        webkit_web_context_register_uri_scheme(ctx, s.name, s.cb, nullptr, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(sec, s.name);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, s.name);
    }
    return ctx;
}

// reject expects a JSON value, so the plain text is turned into a JSON string first.
void reject_text(Responder& responder, std::string_view text) { responder.reject(json_string(text)); }

}  // namespace shell::detail
