// The sign-in state as a whole: the session slot, the code flows and the send cooldowns, behind
// one lock. Unlike the rest of the program's state, this lock is held across the network
// exchange, the keyring call and the auth-changed event of one operation: that is what keeps two
// refreshes from spending one refresh token, and two code flows from interleaving. It stays
// safe because every wait under it is bounded (the HTTP time-outs, the keyring's give-up) and
// the event only posts to the main thread; commands reach it from the blocking pool, never from
// a command worker or the main thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "account/auth_session.h"
#include "account/flows.h"
#include "util/app_error.h"

namespace glimmora {

// Where the sign-in operations read the time; tests pass a clock they move. Read it only once the
// lock is held: a wait on the lock can outlast a session's remaining life.
using AuthClock = std::function<MonotonicInstant()>;
MonotonicInstant auth_clock_now();

struct AuthState {
    std::mutex mu;
    std::optional<AuthSession> session;
    AuthFlows flows;
};

// Tells every window that the sign-in may have changed ("glimmora://auth-changed", null).
void emit_auth_changed();
// Test hook: the announcements go to `sink` instead of the windows (an empty one restores them).
void install_auth_changed_sink(std::function<void()> sink);

// With the lock held: the session, refreshed when due, against the service in force. A build
// without a sign-in service is simply signed out: nothing is read or sent.
Res<std::optional<AccountSummary>> load_current_session(AuthState& st, MonotonicInstant now);

// The `auth_session` command's work: takes the lock, loads, answers the summary or none.
Res<std::optional<AccountSummary>> auth_session(AuthState& st);

// The `auth_sign_out` command's work: removes the stored token ("auth_storage" changes
// nothing), forgets the flows and the session, tells the windows, then asks the service to end
// the session ("auth_network", "auth_logout"); signed out locally whatever the service says.
VoidRes auth_sign_out(AuthState& st);

// The start-up restore: one load (its answer discarded), then the event.
void restore_session_at_start(AuthState& st);

// The refusal of AI work to a signed-out user; pages show it as it stands.
inline constexpr char kSignInForAi[] = "请先在设置的账户页登录，再使用 AI 整理";

// Who is signed in, without waiting and without a refresh: busy while another holds the lock.
struct AuthBusy {};
struct SignedOut {};
std::variant<AuthBusy, SignedOut, std::string> try_signed_in_user(AuthState& st);

}  // namespace glimmora
