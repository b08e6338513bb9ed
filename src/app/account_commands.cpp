#include "app/account_commands.h"

#include "account/auth_codes.h"
#include "account/auth_state.h"
#include "app/commands.h"
#include "shell/shell.h"

namespace glimmora {

namespace {

AuthState& auth_state() { return shell::states().get<AuthState>(); }

}  // namespace

void register_account_commands() {
    register_commands({
        {"auth_session", Launch::AsyncPool, false, false, {},
         [](const Call& c) {
             answer_from_blocking_pool(
                 c,
                 []() -> Res<std::string> {
                     auto r = auth_session(auth_state());
                     if (!r) return r.error();
                     return r.value() ? account_summary_json(*r.value()) : std::string("null");
                 },
                 kAuthNetwork);
         }},
        {"auth_sign_out", Launch::AsyncPool, false, false, {},
         [](const Call& c) {
             answer_from_blocking_pool(
                 c,
                 []() -> Res<std::string> {
                     if (auto r = auth_sign_out(auth_state()); !r) return r.error();
                     return std::string("null");
                 },
                 kAuthNetwork);
         }},
    });
}

}  // namespace glimmora
