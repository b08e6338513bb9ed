#include "app/account_commands.h"

#include "account/auth_codes.h"
#include "account/auth_state.h"
#include "account/credits.h"
#include "app/commands.h"
#include "shell/shell.h"

namespace glimmora {

namespace {

AuthState& auth_state() { return shell::states().get<AuthState>(); }

// The credits balance and the checkout of a credit pack.
void register_credits_commands() {
    register_commands({
        {"account_credits", Launch::AsyncPool, false, false, {},
         [](const Call& c) {
             answer_from_blocking_pool(
                 c,
                 []() -> Res<std::string> {
                     auto r = credits_request(auth_state(), CreditsMode::balance());
                     if (!r) return r.error();
                     return r.value().dump();
                 },
                 "额度服务暂不可用");
         }},
        {"open_credit_checkout", Launch::AsyncPool, false, false, {{"quantity", ArgType::U32}},
         [](const Call& c) {
             const std::uint32_t quantity = c.u32("quantity");
             answer_from_blocking_pool(
                 c,
                 [quantity]() -> Res<std::string> {
                     if (auto r = open_credit_checkout(auth_state(), quantity); !r) return r.error();
                     return std::string("null");
                 },
                 "支付服务暂不可用");
         }},
    });
}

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
    register_credits_commands();
}

}  // namespace glimmora
