// The code flows' state: the code e-mails that await their code, the short session a recovery
// code gives, and the cooldowns that limit how often code e-mails go out. All of it lives in
// memory only and is reached with the sign-in state's lock held; the instants are monotonic and
// passed in, so a change of the wall clock moves no deadline.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "account/token_response.h"
#include "util/app_error.h"
#include "util/json.h"

namespace glimmora {

using MonotonicInstant = std::chrono::steady_clock::time_point;

// A code e-mail that was requested and awaits its code.
struct PendingFlow {
    std::string address;  // as validate_email accepted it
    MonotonicInstant deadline;
};

// What a verified recovery code authorises: a password change, for a short while. Its refresh
// token was dropped, so it never becomes a stored sign-in.
struct RecoverySession {
    std::string access_token;
    std::string user_id;
    MonotonicInstant expiry;
};

struct SendCooldowns {
    // Any address: none until the first send, then the last send plus 5 seconds.
    std::optional<MonotonicInstant> next_send_allowed;
    // Per address (keyed by send_cooldown_key): the last send to it plus 60 seconds.
    std::map<std::string, MonotonicInstant> send_cooldowns;
};

// The flow slots and cooldowns the sign-in state holds beside the session.
struct AuthFlows {
    std::optional<PendingFlow> pending_signup;
    std::optional<PendingFlow> pending_recovery;
    std::optional<RecoverySession> recovery_session;
    SendCooldowns cooldowns;
};

// The address with the full Unicode lower-case mapping of the root locale, so "I@x.y" and
// "i@x.y" share one entry whatever the user's locale.
std::string send_cooldown_key(std::string_view address);

// Success, after recording the send at `now`, or "auth_rate_limit" when a send to any address
// was accepted less than 5 seconds ago or one to this address less than 60 seconds ago. Entries
// that have run out are dropped either way. A recorded send stays recorded when the request
// that follows fails, so a failing service cannot be hammered.
VoidRes check_send_cooldown(SendCooldowns& cooldowns, std::string_view address, MonotonicInstant now);

// A flow for `address` that expires 600 seconds after `now`.
PendingFlow new_pending_flow(std::string address, MonotonicInstant now);

// Success when the slot holds a flow for `address` (ASCII letters compared without case) and,
// with `check_deadline`, `now` lies before its deadline; otherwise "auth_flow".
VoidRes match_pending_flow(const std::optional<PendingFlow>& slot, std::string_view address, bool check_deadline,
                           MonotonicInstant now);

// The session a verified recovery code gives at `now`: the token's lifetime, at most 600 s.
RecoverySession new_recovery_session(const TokenResponse& token, MonotonicInstant now);
bool recovery_session_valid(const RecoverySession& session, MonotonicInstant now);

// Empties both pending flows and the recovery session; the cooldowns stay.
void clear_auth_flows(AuthFlows& flows);

// The user id of a sign-up answer: its "id" when it is an object holding one (of any type),
// else the "id" of its "user"; none when neither exists.
std::optional<Json> signup_user_id(const Json& answer);

Json json_string_value(std::string_view text);

}  // namespace glimmora
