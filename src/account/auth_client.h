// One request to the sign-in service, with every refusal turned into one of the account's codes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/app_error.h"
#include "util/http.h"
#include "util/json.h"

namespace glimmora {

// Where a request goes and how long it may take.
struct AuthService {
    std::string base_url;  // the origin followed by "/auth/v1", no trailing "/"
    std::string key;       // the publishable key, sent as `apikey`
    std::string project;   // the project's reference, which names the stored sign-in
    std::chrono::milliseconds connect_timeout{8000};
    std::chrono::milliseconds total_timeout{20000};
    std::optional<std::string> ca_file;
};

// Where the project's refresh token is kept in the user's credential store.
std::string credential_target(const AuthService& service);

// An answer longer than this is not read: a 2xx one is "auth_response", an error one counts as
// no body at all.
inline constexpr std::uint64_t kAuthAnswerLimit = std::uint64_t{1} << 20;

// The service in force for this request (the built one, or a loopback test service), or
// "auth_unconfigured" when there is none; nothing is sent then.
Res<AuthService> auth_service();

// A request to the service at `path` (which carries its own query): its time-outs, the answer
// cap and the `apikey` header; no body yet.
http::Request auth_http_request(const AuthService& service, std::string_view method, std::string_view path);

// Sends `body` (compact JSON, members in byte order of their keys) with `method` ("POST" or
// "PUT") to the service's address followed by `path`, which carries its own query. Answers the
// answer's JSON value (null for 204), or a code: "auth_network" when nothing was sent or
// answered, "auth_response" for a 2xx answer that is not JSON, and for error answers the first
// of 429 → "auth_rate_limit", 500 and above → "auth_network", the service's error codes
// weak_password, same_password, email_not_confirmed, over_request_rate_limit and
// over_email_send_rate_limit, and otherwise `fallback`. Blocks its thread; sends exactly once.
Res<Json> auth_request(const AuthService& service, std::string_view method, std::string_view path, Json body,
                       const std::optional<std::string>& bearer, std::string_view fallback);

}  // namespace glimmora
