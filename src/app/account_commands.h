// The account's commands.
#pragma once

namespace glimmora {

// auth_session, auth_sign_out, account_credits, open_credit_checkout.
void register_account_commands();

}  // namespace glimmora
