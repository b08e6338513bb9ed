// The service's token answer: reading it from JSON and deciding whether it can be trusted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/app_error.h"
#include "util/json.h"

namespace glimmora {

struct RemoteUser {
    std::string id;
    std::optional<std::string> email;  // none when the answer has no address or null
};

struct TokenResponse {
    std::string access_token;
    std::string refresh_token;
    std::uint64_t expires_in = 0;  // seconds
    RemoteUser user;
};

// The answer's four required members (other members are ignored), or why it is unreadable:
// a member missing or of the wrong type, `expires_in` negative or with a fraction.
std::variant<TokenResponse, std::string> read_token_response(const Json& value);
// The same from the answer's body, read strictly: a member given twice, or text after the
// value, makes it unreadable too.
std::variant<TokenResponse, std::string> read_token_response(const std::string& body);

// Success, or "auth_response" unless the user id is a UUID, both tokens are non-empty and the
// lifetime is 1 second to 1 day.
VoidRes check_token_response(const TokenResponse& token);

}  // namespace glimmora
