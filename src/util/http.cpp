#include "util/http.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
#include <string_view>

namespace glimmora::http {
namespace {

// libcurl wants one global initialisation before any handle, and it is not safe to run it twice
// at the same time.
bool curl_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

bool is_token_char(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (!is_token_char(c)) return false;
    }
    return true;
}

// A CR or LF would let a value end its header and start another; NUL would cut it short.
bool valid_value(std::string_view value) {
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

bool names_header(const Request& request, std::string_view name) {
    for (const Header& h : request.headers) {
        if (equals_ignoring_case(h.name, name)) return true;
    }
    return false;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

struct Transfer {
    std::uint64_t max_body = 0;
    std::uint64_t success_max_body = 0;
    std::optional<std::uint64_t> error_max_body;
    int fd = -1;
    std::string* body = nullptr;
    std::uint64_t body_bytes = 0;
    bool too_large = false;
    bool write_failed = false;
    // The response whose header lines are arriving now (interim 1xx answers come before the
    // final one and reset it).
    long current_status = 0;
    bool headers_done = false;
    std::optional<std::uint64_t> content_length;
    bool final_status_seen = false;
    std::string content_type;
};

// Status line "HTTP/1.1 200 OK" or "HTTP/2 200": the three digits after the first space.
long parse_status(std::string_view line) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) return 0;
    long code = 0;
    const char* first = line.data() + space + 1;
    const auto [end, ec] = std::from_chars(first, first + 3, code);
    if (ec != std::errc() || end != first + 3) return 0;
    return code;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (starts_with_ignoring_case(line, "HTTP/")) {
        t->current_status = parse_status(line);
        t->max_body = t->success_max_body;
        if (t->error_max_body && (t->current_status < 200 || t->current_status > 299)) {
            t->max_body = std::min(t->max_body, *t->error_max_body);
        }
        t->headers_done = false;
        t->content_length.reset();
        t->content_type.clear();
        if (t->current_status >= 200) t->final_status_seen = true;
        return n;
    }
    if (t->headers_done) return n;  // trailers after a chunked body
    if (trim(line).empty()) {
        t->headers_done = true;
        // Refused on the announcement alone: not one byte of an oversized body is read.
        if (t->current_status >= 200 && t->content_length && *t->content_length > t->max_body) {
            t->too_large = true;
            return 0;
        }
        return n;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    if (equals_ignoring_case(name, "Content-Type")) {
        t->content_type.assign(value);
    } else if (equals_ignoring_case(name, "Content-Length")) {
        std::uint64_t length = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (ec == std::errc() && end == value.data() + value.size()) {
            t->content_length = length;
        } else if (ec == std::errc::result_out_of_range) {
            t->content_length = UINT64_MAX;
        }
    }
    return n;
}

bool write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (n > t->max_body - t->body_bytes) {
        t->too_large = true;
        return 0;  // any count other than n ends the transfer
    }
    if (t->fd >= 0) {
        if (!write_all(t->fd, data, n)) {
            t->write_failed = true;
            return 0;
        }
    } else {
        t->body->append(data, n);
    }
    t->body_bytes += n;
    return n;
}

Response not_sent(std::string error) {
    Response r;
    r.outcome = Outcome::NotSent;
    r.error = std::move(error);
    return r;
}

// Why a request is refused before anything is prepared; empty when it may go.
std::string refusal(const Request& request) {
    if (request.method != "GET" && request.method != "POST" && request.method != "PUT") {
        return "method not allowed";
    }
    if (request.method == "GET" && request.body) return "a GET request carries no body";
    if (request.form) {
        if (request.method == "GET") return "a GET request carries no form";
        if (request.body) return "a request carries a body or a form, not both";
        if (names_header(request, "Content-Type")) return "a form sets its own content type";
    }
    if (!starts_with_ignoring_case(request.url, "http://") && !starts_with_ignoring_case(request.url, "https://")) {
        return "only http and https addresses are allowed";
    }
    for (const Header& h : request.headers) {
        if (!valid_name(h.name)) return "a header name is not allowed";
        if (!valid_value(h.value)) return "a header value holds a control character";
    }
    if (request.connect_timeout.count() <= 0 || request.total_timeout.count() <= 0) {
        return "time-outs must be positive";
    }
    if (request.low_speed && (request.low_speed->bytes_per_second <= 0 || request.low_speed->over.count() <= 0)) {
        return "the low-speed limit must be positive";
    }
    return {};
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

// One file part's reading within one transfer: positioned reads, so the descriptor's own offset
// is never moved and libcurl may rewind (a re-sent body) by seeking here.
struct PartReader {
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

std::size_t read_part(char* buffer, std::size_t size, std::size_t count, void* arg) {
    auto* r = static_cast<PartReader*>(arg);
    const std::uint64_t left = r->size - r->offset;
    std::size_t want = size * count;
    if (want > left) want = static_cast<std::size_t>(left);
    if (want == 0) return 0;
    for (;;) {
        const ssize_t n = ::pread(r->fd, buffer, want, static_cast<off_t>(r->offset));
        if (n < 0 && errno == EINTR) continue;
        // A file cut short since it was measured cannot fill the length already announced.
        if (n <= 0) return CURL_READFUNC_ABORT;
        r->offset += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
    }
}

int seek_part(void* arg, curl_off_t offset, int origin) {
    auto* r = static_cast<PartReader*>(arg);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > r->size) return CURL_SEEKFUNC_FAIL;
    r->offset = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// The form as libcurl sends it; `readers` must outlive the transfer and not move meanwhile.
Mime build_mime(CURL* h, const Form& form, std::vector<PartReader>& readers) {
    Mime mime(curl_mime_init(h));
    if (!mime) return nullptr;
    readers.clear();
    readers.reserve(form.parts().size());
    for (const Form::Part& p : form.parts()) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        if (!part || curl_mime_name(part, p.name.c_str()) != CURLE_OK) return nullptr;
        if (p.fd < 0) {
            if (curl_mime_data(part, p.value.data(), p.value.size()) != CURLE_OK) return nullptr;
            continue;
        }
        readers.push_back({p.fd, p.size, 0});
        if (curl_mime_filename(part, p.file_name.c_str()) != CURLE_OK ||
            curl_mime_type(part, p.content_type.c_str()) != CURLE_OK ||
            curl_mime_data_cb(part, static_cast<curl_off_t>(p.size), &read_part, &seek_part, nullptr,
                              &readers.back()) != CURLE_OK) {
            return nullptr;
        }
    }
    return mime;
}

bool append(List& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    list.release();
    list.reset(grown);
    return true;
}

// Builds the header list: the caller's headers, then the defaults the caller did not name.
bool build_headers(const Request& request, List& list) {
    for (const Header& h : request.headers) {
        // "Name:" would tell libcurl to drop the header; "Name;" sends it with an empty value.
        if (!append(list, h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) return false;
    }
    if (!names_header(request, "Accept") && !append(list, "Accept: */*")) return false;
    // An empty Expect keeps libcurl from waiting for a 100-continue before a large body.
    if (!names_header(request, "Expect") && !append(list, "Expect:")) return false;
    // libcurl would label a POST or PUT body as a form; only the caller says what it is.
    if (request.method != "GET" && !request.form && !names_header(request, "Content-Type") &&
        !append(list, "Content-Type:")) {
        return false;
    }
    return true;
}

// `request_bytes` is what went out: libcurl also answers CURLE_UNSUPPORTED_PROTOCOL for a reply
// whose status line it cannot read (status 000, no "HTTP/1.1 ..."), and that request was sent.
bool is_local_refusal(CURLcode rc, long request_bytes) {
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) return request_bytes == 0;
    return rc == CURLE_URL_MALFORMAT || rc == CURLE_BAD_FUNCTION_ARGUMENT || rc == CURLE_NOT_BUILT_IN ||
           rc == CURLE_UNKNOWN_OPTION || rc == CURLE_FAILED_INIT;
}

}  // namespace

Response perform(const Request& request) {
    if (std::string why = refusal(request); !why.empty()) return not_sent(std::move(why));
    if (!curl_ready()) return not_sent("the HTTP library could not start");
    Easy easy(curl_easy_init());
    if (!easy) return not_sent("no HTTP handle could be made");
    List headers;
    if (!build_headers(request, headers)) return not_sent("out of memory");

    Response response;
    Transfer t;
    t.max_body = request.max_body;
    t.success_max_body = request.max_body;
    t.error_max_body = request.max_error_body;
    t.fd = request.body_fd;
    t.body = &response.body;

    CURL* h = easy.get();
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK; };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_MAXREDIRS, 0L);
    set(CURLOPT_VERBOSE, 0L);
    set(CURLOPT_NOPROGRESS, 1L);
    // Time-outs must not be raised as signals: requests run on worker threads.
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (request.ca_file) set(CURLOPT_CAINFO, request.ca_file->c_str());
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    if (request.low_speed) {
        set(CURLOPT_LOW_SPEED_LIMIT, request.low_speed->bytes_per_second);
        set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed->over.count()));
    }
    // The caller's headers (credentials among them) go to the server only, never to a proxy,
    // and a proxy's own CONNECT answer is not taken for the server's status.
    set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    std::vector<PartReader> readers;
    Mime mime;
    if (request.method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else if (request.form) {
        mime = build_mime(h, *request.form, readers);
        if (!mime) return not_sent("the form could not be prepared");
        set(CURLOPT_MIMEPOST, static_cast<const curl_mime*>(mime.get()));
        if (request.method == "PUT") set(CURLOPT_CUSTOMREQUEST, "PUT");
    } else {
        static const char empty[] = "";
        const std::string* body = request.body ? &*request.body : nullptr;
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
        set(CURLOPT_POSTFIELDS, body ? body->data() : empty);
        if (request.method == "PUT") set(CURLOPT_CUSTOMREQUEST, "PUT");
    }
    if (!ok) return not_sent("the request could not be prepared");

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
    const bool has_status = t.final_status_seen && status >= 200;
    response.body_bytes = t.body_bytes;
    response.content_type = std::move(t.content_type);

    if (has_status && t.too_large) {
        response.outcome = Outcome::Answered;
        response.status = status;
        response.too_large = true;
        response.body.clear();
        response.error = "the body is larger than allowed";
    } else if (rc == CURLE_OK && has_status) {
        response.outcome = Outcome::Answered;
        response.status = status;
    } else if (has_status) {
        response.outcome = Outcome::FailedAfterStatus;
        response.status = status;
        response.error = t.write_failed ? "the body could not be written" : curl_easy_strerror(rc);
    } else {
        long request_bytes = 0;
        if (curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_bytes) != CURLE_OK) request_bytes = 0;
        response.outcome = is_local_refusal(rc, request_bytes) ? Outcome::NotSent : Outcome::NoAnswer;
        response.content_type.clear();
        response.error = rc == CURLE_OK ? "no status line" : curl_easy_strerror(rc);
    }
    return response;
}

bool available() { return curl_ready(); }

Form::~Form() {
    for (const Part& p : parts_) {
        if (p.fd >= 0) ::close(p.fd);
    }
}

void Form::add_text(std::string name, std::string value) {
    Part p;
    p.name = std::move(name);
    p.value = std::move(value);
    parts_.push_back(std::move(p));
}

VoidRes Form::add_file(std::string name, const std::string& path, std::string file_name, std::string content_type,
                       int dir_fd) {
    // O_NONBLOCK: opening a FIFO planted under the name must not hang the caller; it is refused
    // right after, like every other entry that is not a regular file.
    const int fd = ::openat(dir_fd, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return io_error_from_errno(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return io_error_from_errno(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return io_error_from_errno(EINVAL);
    }
    Part p;
    p.name = std::move(name);
    p.fd = fd;
    p.size = static_cast<std::uint64_t>(st.st_size);
    p.file_name = std::move(file_name);
    p.content_type = std::move(content_type);
    parts_.push_back(std::move(p));
    return Ok{};
}

}  // namespace glimmora::http
