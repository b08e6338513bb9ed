// ipc://localhost/<command> requests: the path, the Content-Type and the body a page sends,
// read into the call the command handler gets.
//
// Input: the raw path, a line break, the Content-Type, a line break, the body.
#include <glib.h>

#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "shell/scheme_requests.h"

using namespace glimmora;

namespace {

std::string until_nul(std::string_view s) { return std::string(s.substr(0, s.find('\0'))); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::as_text(data, size);
    auto next = [&input]() -> std::optional<std::string_view> {
        if (input.empty()) return std::nullopt;
        const auto eol = input.find('\n');
        const std::string_view part = input.substr(0, eol);
        input = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
        return part;
    };
    const auto path_part = next();
    const auto type_part = next();
    const std::string body(input);
    const std::string raw = path_part ? until_nul(*path_part) : std::string();
    const std::string type = type_part ? until_nul(*type_part) : std::string();

    auto inv = shell::detail::read_ipc_request(path_part ? raw.c_str() : nullptr, type_part ? type.c_str() : nullptr, body);
    FUZZ_CHECK(inv.command.find('\0') == std::string::npos, "a command name holds a NUL");
    FUZZ_CHECK(inv.caller_label.empty() && !inv.responder, "the request reader set the caller");
    const bool bytes = type_part && g_ascii_strncasecmp(type.c_str(), "application/octet-stream", 24) == 0;
    FUZZ_CHECK(inv.body_is_bytes == bytes, "the body kind does not follow the Content-Type");
    FUZZ_CHECK(inv.body == (!bytes && body.empty() ? std::string("{}") : body), "the body was altered");

    // Pages name the command with encodeURIComponent; whatever the name, it arrives intact.
    const std::string name = until_nul(fuzz::as_text(data, size));
    char* escaped = g_uri_escape_string(name.c_str(), nullptr, FALSE);
    const std::string sent = std::string("/") + escaped;
    g_free(escaped);
    auto named = shell::detail::read_ipc_request(sent.c_str(), nullptr, "");
    FUZZ_CHECK(named.command == name, "an escaped command name does not arrive intact");
    return 0;
}
