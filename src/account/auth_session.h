// Who is signed in: the session in memory (never its refresh token), the refresh token in the
// user's credential store, and the refresh that turns the stored token into a fresh session.
// Every operation here takes the session slot of the sign-in state, whose lock the caller holds
// for the whole call, network exchange included, so that two callers never refresh with one
// token.
#pragma once

#include <optional>
#include <string>

#include "account/auth_client.h"
#include "account/flows.h"
#include "account/token_response.h"
#include "util/app_error.h"

namespace glimmora {

struct AuthSession {
    std::string user_id;
    std::string email;  // empty when the service gave none
    std::string method = "email";
    std::string access_token;
    MonotonicInstant expiry;
};

// The account as the pages see it.
struct AccountSummary {
    std::string id;
    std::string address;
    std::string provider = "email";
    bool operator==(const AccountSummary&) const = default;
};
// {"id","address","provider"}, compact, in that order.
std::string account_summary_json(const AccountSummary& a);

// A refresh token longer than this cannot be stored.
inline constexpr std::size_t kMaxRefreshTokenBytes = 2560;

// Checks the answer ("auth_response", slot unchanged), writes its refresh token to the
// credential store ("auth_storage", slot emptied: the session in memory would outlive the
// stored one) and makes it the session, expiring `expires_in` seconds after `now`.
Res<AccountSummary> store_session(std::optional<AuthSession>& slot, const AuthService& service,
                                  const TokenResponse& token, MonotonicInstant now);

// The session while it has more than 60 seconds left; otherwise a refresh with the stored token.
// None when signed out: nothing stored, or the service no longer honours the token (which is
// then removed). Errors leave the slot and the stored token as they were, except as
// store_session says.
Res<std::optional<AccountSummary>> load_session(std::optional<AuthSession>& slot, const AuthService& service,
                                                MonotonicInstant now);

// Removes the stored token; nothing stored counts as removed.
VoidRes delete_stored_session(const AuthService& service);

}  // namespace glimmora
