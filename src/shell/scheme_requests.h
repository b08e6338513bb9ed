// What the page schemes read from a request, apart from the web view: plain functions of the
// request's own texts (and, for asset://, of the file system's view of the path), so that they
// can be driven without a page. Shared between the shell's own source files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace shell::detail {

// The request's path with its %-escapes undone; "/" for a request without one. None when an
// escape is malformed or stands for a NUL byte: such a path names nothing.
std::optional<std::string> unescape_request_path(const char* raw_path);

// An ipc:// request as the command handler gets it, without caller or responder: the command
// is the path after its leading '/'; a Content-Type of application/octet-stream marks the body as
// raw bytes; an empty JSON body reads as "{}".
Invoke read_ipc_request(const char* raw_path, const char* content_type, std::string body);

// Whether an ipc:// request is one of our pages' calls: a POST whose Origin is exactly
// app://localhost, from a known window's view that shows one of the table's pages. A GET can
// come from any element's address, and a request with no Origin or another one (a sandboxed
// frame, another host) is not our page speaking.
bool call_from_own_page(const char* method, const char* origin, bool known_view, const char* view_uri,
                        const AssetTable& assets);

// Where an asset:// request leads. 200: `path` is the resolved file (no link left in it) inside
// one of the scope folders; 404: the request names no existing absolute path; 403: it resolves
// outside every scope folder.
struct AssetTarget {
    int status = 404;
    std::string path;
};
AssetTarget resolve_asset_request(const char* raw_path, const std::vector<std::string>& scope);

// A Range header ("bytes=a-b", "bytes=a-" or "bytes=-n"; one range only) over a body of `size`
// bytes: none when absent or unusable (the whole body is sent); first >= size when it cannot be
// satisfied; otherwise 0 <= first <= last < size.
std::optional<std::pair<std::int64_t, std::int64_t>> parse_range(const char* header, std::int64_t size);

}  // namespace shell::detail
