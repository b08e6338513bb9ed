/*
 * Keeps the in-memory session and the stored refresh token in step. load_session answers from the
 * slot while the session is fresh; otherwise it reads the stored token, exchanges it over HTTP and
 * passes the answer to store_session, which writes the credential store before filling the slot.
 * The slot holds no refresh token, so a refresh has to start from the store.
 */
#include "account/auth_session.h"

#include <variant>

#include "account/auth_codes.h"
#include "platform/credential_store.h"
#include "util/http.h"
#include "util/json.h"

namespace glimmora {

namespace {

AccountSummary summary_of(const AuthSession& s) { return {s.user_id, s.email, s.method}; }

}  // namespace

// OrderedJson keeps the order of insertion; Json would sort the keys and put "address" before
// "id".
std::string account_summary_json(const AccountSummary& a) {
    OrderedJson j = OrderedJson::object();
    j["id"] = a.id;
    j["address"] = a.address;
    j["provider"] = a.provider;
    return j.dump();
}

Res<AccountSummary> store_session(std::optional<AuthSession>& slot, const AuthService& service,
                                  const TokenResponse& token, MonotonicInstant now) {
    // Runs before anything is touched, so a malformed answer costs the user neither the current
    // session nor the stored token.
    if (auto r = check_token_response(token); !r) return r.error();
    if (token.refresh_token.empty() || token.refresh_token.size() > kMaxRefreshTokenBytes) {
        slot.reset();
        return AppError::msg(kAuthStorage);
    }
    const std::vector<std::uint8_t> bytes(token.refresh_token.begin(), token.refresh_token.end());
    if (auto r = platform::credential_store().write(credential_target(service), bytes); !r) {
        slot.reset();
        return AppError::msg(kAuthStorage);
    }
    AuthSession s;
    s.user_id = token.user.id;
    s.email = token.user.email.value_or("");
    s.access_token = token.access_token;
    // During a refresh `now` was read before the network exchange, so the expiry errs on the early
    // side.
    s.expiry = now + std::chrono::seconds(token.expires_in);
    slot = s;
    return summary_of(s);
}

Res<std::optional<AccountSummary>> load_session(std::optional<AuthSession>& slot, const AuthService& service,
                                                MonotonicInstant now) {
    // With `expires_in` 3600 the slot serves until just before second 3540; at exactly 60 seconds
    // left the comparison fails and a refresh starts.
    if (slot && slot->expiry > now + std::chrono::seconds(60)) return std::optional<AccountSummary>(summary_of(*slot));

    auto stored = platform::credential_store().read(credential_target(service));
    if (!stored) return AppError::msg(kAuthStorage);
    if (!stored.value()) {
        slot.reset();
        return std::optional<AccountSummary>();
    }
    const std::vector<std::uint8_t>& blob = *stored.value();
    const std::string refresh_token(blob.begin(), blob.end());
    // The UTF-8 check also protects the dump() below, which throws on invalid text and has no
    // catch here.
    if (refresh_token.empty() || refresh_token.size() > kMaxRefreshTokenBytes || !is_valid_utf8(refresh_token))
        return AppError::msg(kAuthStorage);

    // Read whole, not through auth_request: each status of a refresh has a meaning of its own.
    http::Request req = auth_http_request(service, "POST", "/token?grant_type=refresh_token");
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = Json::object({{"refresh_token", refresh_token}}).dump();
    const http::Response r = http::perform(req);
    if (r.outcome != http::Outcome::Answered) return AppError::msg(kAuthNetwork);

    // The slot is emptied even if the removal then fails; the token stays stored in that case, and
    // the next load tries it again.
    if (r.status == 400 || r.status == 401 || r.status == 403) {
        slot.reset();
        if (auto d = delete_stored_session(service); !d) return d.error();
        return std::optional<AccountSummary>();
    }
    if (r.status >= 200 && r.status <= 299) {
        if (r.too_large) return AppError::msg(kAuthResponse);
        auto token = read_token_response(r.body);
        if (auto* t = std::get_if<TokenResponse>(&token)) {
            // The new refresh token overwrites the old one under the same name. If that write
            // fails, the slot is emptied and the caller gets "auth_storage".
            auto stored_now = store_session(slot, service, *t, now);
            if (!stored_now) return stored_now.error();
            return std::optional<AccountSummary>(stored_now.value());
        }
        return AppError::msg(kAuthResponse);
    }
    if (r.status == 429) return AppError::msg(kAuthRateLimit);
    if (r.status >= 500 && r.status <= 599) return AppError::msg(kAuthNetwork);
    // Other statuses, such as 404, land here with the slot and the stored token kept, so a later
    // load can retry.
    return AppError::msg(kAuthExpired);
}

VoidRes delete_stored_session(const AuthService& service) {
    if (auto r = platform::credential_store().remove(credential_target(service)); !r)
        return AppError::msg(kAuthStorage);
    return Ok{};
}

}  // namespace glimmora
