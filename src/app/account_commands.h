// The account's commands.
#pragma once

namespace glimmora {

// auth_session, auth_sign_out.
void register_account_commands();

}  // namespace glimmora
