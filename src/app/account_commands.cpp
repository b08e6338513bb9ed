/*
 * Offers the account and credit operations as named commands that answer with JSON text or an
 * error. Most come from one factory, which copies the text arguments out of the call and runs the
 * operation on the blocking pool against the shared AuthState. The credit commands are spelled out
 * separately, with their own fallback messages and, for the checkout, a numeric argument.
 * AuthState has to be registered with the shell before a command's work runs, though not before
 * the commands are registered.
 */
#include "app/account_commands.h"

#include "account/auth_codes.h"
#include "account/auth_state.h"
#include "account/code_flows.h"
#include "account/credits.h"
#include "app/commands.h"
#include "shell/shell.h"

namespace glimmora {

namespace {

// Looked up when a job runs, not at registration: the program registers its commands first and
// hands this state to the shell later, during setup.
AuthState& auth_state() { return shell::states().get<AuthState>(); }

// An account command whose work runs on the blocking pool; the work gets the call's text
// arguments in the order they were declared.
CommandSpec account_command(std::string name, std::vector<std::string> keys,
                            std::function<Res<std::string>(AuthState&, const std::vector<std::string>&)> work) {
    // The declared arguments and the ones read in the handler come from the same keys, so the two
    // lists cannot drift apart.
    std::vector<ArgSpec> args;
    for (const auto& k : keys) args.push_back({k, ArgType::Text});
    return {std::move(name), Launch::AsyncPool, false, false, std::move(args),
            [keys, work = std::move(work)](const Call& c) {
                // Copied out in key order before the job is queued, so the work needs nothing from
                // the call itself. A work function may index only as many texts as its command
                // declares keys: a[1] needs two.
                std::vector<std::string> texts;
                for (const auto& k : keys) texts.push_back(c.text(k));
                // The job takes a copy of work, because the handler stays registered and has to
                // serve later calls too.
                answer_from_blocking_pool(
                    c, [work, texts = std::move(texts)]() { return work(auth_state(), texts); }, kAuthNetwork);
            }};
}

// For operations that succeed without a value: success becomes the JSON text null, and an error is
// passed on unchanged.
Res<std::string> null_answer(const VoidRes& r) {
    if (!r) return r.error();
    return std::string("null");
}

Res<std::string> summary_or_error(const Res<AccountSummary>& r) {
    if (!r) return r.error();
    return account_summary_json(r.value());
}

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
             // Read before the job is made, so the job carries just the number.
             const std::uint32_t quantity = c.u32("quantity");
             answer_from_blocking_pool(
                 c,
                 [quantity]() -> Res<std::string> {
                     // The checkout yields nothing to report, so success is answered as null and
                     // only a failure carries content.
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
        account_command("auth_session", {},
                        [](AuthState& st, const auto&) -> Res<std::string> {
                            // There are three outcomes: a failed lookup is an error, no session is
                            // a successful null, and a session is its summary. Callers can thus
                            // tell being signed out from not knowing.
                            auto r = auth_session(st);
                            if (!r) return r.error();
                            return r.value() ? account_summary_json(*r.value()) : std::string("null");
                        }),
        account_command("auth_sign_out", {}, [](AuthState& st, const auto&) { return null_answer(auth_sign_out(st)); }),
        account_command("auth_sign_in", {"email", "password"},
                        [](AuthState& st, const auto& a) { return summary_or_error(auth_sign_in(st, a[0], a[1])); }),
        account_command("auth_sign_up", {"email", "password"},
                        [](AuthState& st, const auto& a) { return null_answer(auth_sign_up(st, a[0], a[1])); }),
        account_command(
            "auth_verify_signup", {"email", "code"},
            [](AuthState& st, const auto& a) { return summary_or_error(auth_verify_signup(st, a[0], a[1])); }),
        account_command("auth_resend_signup", {"email"},
                        [](AuthState& st, const auto& a) { return null_answer(auth_resend_signup(st, a[0])); }),
        account_command("auth_send_recovery", {"email"},
                        [](AuthState& st, const auto& a) { return null_answer(auth_send_recovery(st, a[0])); }),
        account_command("auth_verify_recovery", {"email", "code"},
                        [](AuthState& st, const auto& a) { return null_answer(auth_verify_recovery(st, a[0], a[1])); }),
        account_command("auth_reset_password", {"password"},
                        [](AuthState& st, const auto& a) -> Res<std::string> {
                            auto r = auth_reset_password(st, a[0]);
                            if (!r) return r.error();
                            // Both literals are successes; the flag only reports whether the
                            // sessions were cleared. A failed reset has already returned its error
                            // above.
                            return std::string(r.value() ? R"({"sessionsCleared":true})"
                                                         : R"({"sessionsCleared":false})");
                        }),
        account_command("auth_cancel_flow", {}, [](AuthState& st, const auto&) -> Res<std::string> {
            // The cancel returns no result to check, so this command answers null without an error
            // branch.
            auth_cancel_flow(st);
            return std::string("null");
        }),
    });
    // The credit commands go in through a second registration, so callers need only this one entry
    // point for both groups.
    register_credits_commands();
}

}  // namespace glimmora
