// One HTTP request at a time, on libcurl, with the guarantees every caller relies on:
// - a fresh connection per request (nothing pooled or shared between requests);
// - TLS always verified, peer and host; `ca_file` only replaces the trusted roots;
// - redirects never followed: a 3xx is an answer like any other;
// - http and https only; methods GET, POST and PUT only;
// - the body capped while it is read, and an announced `Content-Length` over the cap ends the
//   transfer before any of the body is read;
// - default headers `Accept: */*` and no `Expect` (no 100-continue), unless the caller names
//   them; no other header is added (a POST body gets no implicit form content type; a `Form`
//   gets its multipart content type with the boundary);
// - nothing logged, and error texts never carry header values (they may carry tokens).
// `perform` blocks its thread until the request ends; it may be called from any thread.
#pragma once

#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/app_error.h"

namespace glimmora::http {

struct Header {
    std::string name, value;
};

// A multipart/form-data body, its parts sent in the order they were added. A file part is read
// from the descriptor opened when it was added, never reopened by name, so what is checked at
// that moment is what travels; its length then is the length sent (a file that shrinks meanwhile
// ends the transfer, bytes it gains are not sent). The form owns its descriptors and may be sent
// more than once.
class Form {
public:
    Form() = default;
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;
    Form(Form&&) noexcept = default;
    Form& operator=(Form&&) noexcept = default;
    ~Form();

    void add_text(std::string name, std::string value);
    // Opens `path` (relative paths against `dir_fd` when it is given) without following a link at
    // its last component and without waiting on a FIFO or device; only a regular file is taken.
    // The part carries exactly `file_name` and `content_type`. On failure nothing is added and the
    // error is the I/O error of the open (ELOOP for a link, EINVAL for anything not a regular file).
    VoidRes add_file(std::string name, const std::string& path, std::string file_name, std::string content_type,
                     int dir_fd = AT_FDCWD);

    struct Part {
        std::string name;
        std::string value;                       // a text part's value
        int fd = -1;                             // >= 0: a file part
        std::uint64_t size = 0;                  // a file part's length when it was opened
        std::string file_name, content_type;     // a file part's
    };
    const std::vector<Part>& parts() const { return parts_; }

private:
    std::vector<Part> parts_;
};

// Abort when fewer than `bytes_per_second` arrive for `over` seconds in a row.
struct LowSpeed {
    long bytes_per_second = 1;
    std::chrono::seconds over{30};
};

struct Request {
    std::string method;  // "GET", "POST" or "PUT"
    std::string url;     // http:// or https://
    // Sent in this order. A value holding a control byte (below 0x20 except tab, or 0x7F), or a
    // name that is not an HTTP token (empty, a control byte, a colon, white space, ...), refuses
    // the request unsent.
    std::vector<Header> headers;
    // Sent as it stands for POST and PUT (none means an empty body); a GET with a body is refused.
    std::optional<std::string> body;
    // Sent instead of `body` for POST and PUT (the caller keeps it alive until `perform` returns);
    // a GET with a form, or a request with both a form and a body or its own `Content-Type`, is
    // refused.
    const Form* form = nullptr;
    // Both must be positive: zero would mean "wait for ever" to libcurl.
    std::chrono::milliseconds connect_timeout{8000};
    std::chrono::milliseconds total_timeout{20000};
    std::optional<LowSpeed> low_speed;
    // Bytes of body accepted; one more makes the answer `too_large`.
    std::uint64_t max_body = 1u << 20;
    // When set, the cap instead of `max_body` for an answer whose status is outside 200 to 299
    // (a refusal's body is read only as far as its caller looks at it).
    std::optional<std::uint64_t> max_error_body;
    // A PEM file of roots to trust for this request (a test's own authority, for one).
    std::optional<std::string> ca_file;
    // >= 0: the body is written to this descriptor (which stays open and the caller's) instead of
    // `Response::body`. The cap still applies; a `too_large` or failed answer leaves a partial
    // file the caller must discard.
    int body_fd = -1;
};

enum class Outcome {
    NotSent,            // refused before sending, or no handle could be made
    NoAnswer,           // no status line: refused connection, time-out, TLS failure, ...
    Answered,           // a final status arrived and the body was read or found too large
    FailedAfterStatus,  // the status arrived, then the transfer broke or timed out
};

struct Response {
    Outcome outcome = Outcome::NotSent;
    // The final status (>= 200), kept for `Answered` and `FailedAfterStatus`; 0 otherwise.
    long status = 0;
    // The body when read into memory; left empty when `too_large`.
    std::string body;
    // The body was announced or found longer than `max_body`; the outcome is `Answered`.
    bool too_large = false;
    // Bytes of body accepted (kept in `body` or written to `body_fd`).
    std::uint64_t body_bytes = 0;
    // The final answer's `Content-Type` value, empty when it had none.
    std::string content_type;
    // A short diagnostic when the outcome is not a complete answer; never holds a header value.
    std::string error;
};

Response perform(const Request& request);

// Whether the HTTP library has started (it starts on the first call); when it cannot, no request
// can be made at all.
bool available();

}  // namespace glimmora::http
