/*
 * Turns the service's token answer into a TokenResponse and then judges its values, in two
 * separate steps. The string overload parses the body strictly and hands the value to the Json
 * overload, which reads the members one after another and stops at the first that fails, returning
 * the reason as text. Reading accepts empty tokens, an id that is no UUID and a lifetime of 0, so
 * a caller has to run check_token_response before using the result.
 */
#include "account/token_response.h"

#include <utility>

#include "account/auth_codes.h"
#include "util/uuid.h"

namespace glimmora {

namespace {

constexpr std::uint64_t kMaxExpiresIn = 86400;

// Messages in the JSON readers' style, naming the record the way the service's documents do.
std::string missing(const char* key) { return std::string("missing field `") + key + "`"; }

std::string wrong_type(const Json& v, const char* expected) {
    return "invalid type: " + describe_json(v) + ", expected " + expected;
}

// Stores the member `key` in `out` when it is a string; otherwise says why it cannot.
std::optional<std::string> read_string(const Json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end()) return missing(key);
    if (!it->is_string()) return wrong_type(*it, "a string");
    out = it->get<std::string>();
    return std::nullopt;
}

std::variant<RemoteUser, std::string> read_remote_user(const Json& value) {
    if (!value.is_object()) return wrong_type(value, "struct RemoteUser");
    RemoteUser user;
    if (auto why = read_string(value, "id", user.id)) return std::move(*why);
    // A missing email and a null one both leave user.email unset, while an empty string is kept as
    // a present value.
    if (const auto it = value.find("email"); it != value.end() && !it->is_null()) {
        if (!it->is_string()) return wrong_type(*it, "a string");
        user.email = it->get<std::string>();
    }
    return user;
}

}  // namespace

std::variant<TokenResponse, std::string> read_token_response(const Json& value) {
    if (!value.is_object()) return wrong_type(value, "struct TokenResponse");
    TokenResponse token;
    if (auto why = read_string(value, "access_token", token.access_token)) return std::move(*why);
    if (auto why = read_string(value, "refresh_token", token.refresh_token)) return std::move(*why);

    const auto expires = value.find("expires_in");
    if (expires == value.end()) return missing("expires_in");
    // Index 1 holds the message, index 0 the number. The range is left alone here: 0 and 86401 are
    // both read without complaint and refused later by check_token_response.
    auto seconds = json_to_u64(*expires);
    if (seconds.index() == 1) return std::get<1>(std::move(seconds));
    token.expires_in = std::get<0>(seconds);

    const auto user = value.find("user");
    if (user == value.end()) return missing("user");
    auto remote = read_remote_user(*user);
    if (remote.index() == 1) return std::get<1>(std::move(remote));
    token.user = std::get<0>(std::move(remote));
    return token;
}

std::variant<TokenResponse, std::string> read_token_response(const std::string& body) {
    auto parsed = parse_json_strict(body);
    if (parsed.index() == 1) return std::get<1>(std::move(parsed));
    return read_token_response(std::get<0>(parsed));
}

VoidRes check_token_response(const TokenResponse& token) {
    // All failures give the same code, so the caller cannot tell which value was at fault; 86400
    // still passes.
    if (!parse_uuid(token.user.id) || token.access_token.empty() || token.refresh_token.empty() ||
        token.expires_in < 1 || token.expires_in > kMaxExpiresIn)
        return AppError::msg(kAuthResponse);
    return Ok{};
}

}  // namespace glimmora
