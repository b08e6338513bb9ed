// The e-mail account's life: signing in, signing up with an e-mailed code, sending that code
// again, recovering a forgotten password with a code, and giving up on a flow. Each operation
// takes the sign-in state's lock for its whole run, network included, so that two flows never
// interleave; each blocks its thread and is meant for the blocking pool.
//
// With no sign-in service in force every operation but the cancel answers "auth_unconfigured"
// before looking at its input: nothing is sent, recorded or stored.
#pragma once

#include <functional>
#include <string_view>

#include "account/auth_state.h"

namespace glimmora {

// Checks the code's form (nothing sent when it fails), asks the service to verify it for
// `address` as `type` ("email" or "recovery") and answers the token answer once it can be
// trusted: "auth_code", "auth_response", or a code of `auth_request`.
Res<TokenResponse> verify_otp(const AuthService& service, std::string_view address, std::string_view code,
                              std::string_view type);

Res<AccountSummary> auth_sign_in(AuthState& st, std::string_view email, std::string_view password,
                                 const AuthClock& clock = auth_clock_now);
VoidRes auth_sign_up(AuthState& st, std::string_view email, std::string_view password,
                     const AuthClock& clock = auth_clock_now);
Res<AccountSummary> auth_verify_signup(AuthState& st, std::string_view email, std::string_view code,
                                       const AuthClock& clock = auth_clock_now);
VoidRes auth_resend_signup(AuthState& st, std::string_view email, const AuthClock& clock = auth_clock_now);
VoidRes auth_send_recovery(AuthState& st, std::string_view email, const AuthClock& clock = auth_clock_now);
VoidRes auth_verify_recovery(AuthState& st, std::string_view email, std::string_view code,
                             const AuthClock& clock = auth_clock_now);
// Answers whether every other session of the account was ended too (the `sessionsCleared` of
// the page's answer).
Res<bool> auth_reset_password(AuthState& st, std::string_view password, const AuthClock& clock = auth_clock_now);
void auth_cancel_flow(AuthState& st);

}  // namespace glimmora
