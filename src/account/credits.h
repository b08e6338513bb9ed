// The way to the AI and credits service: the sign-in gate that hands out the credentials every
// request carries, the credits balance and the checkout of a credit pack. The program never sees
// payment data; it only checks the payment page's address before the browser opens it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "account/auth_state.h"
#include "util/app_error.h"
#include "util/json.h"

namespace glimmora {

// What the service wants to know of the caller: `X-Client-Id` and the Bearer token.
struct ServiceCredentials {
    std::string user_id;
    std::string access_token;
};

// Takes the sign-in state's lock for the whole load (a refresh over the network included) and
// answers the signed-in user's credentials. Signed out: the windows are told the sign-in may have
// changed, then "请先在设置的账户页登录，再使用 AI 整理". An `owner_id` other than the signed-in
// user (compared byte for byte): "请登录此任务所属的账户后继续处理". A load error passes unchanged.
// The time is read from `clock` once the lock is held.
Res<ServiceCredentials> require_signed_in(AuthState& st, const std::optional<std::string>& owner_id,
                                          const AuthClock& clock = auth_clock_now);

// The balance, or a checkout of one credit pack.
struct CreditsMode {
    enum class Kind { Balance, Checkout };
    Kind kind = Kind::Balance;
    std::uint32_t quantity = 0;  // Checkout only

    static CreditsMode balance() { return {Kind::Balance, 0}; }
    static CreditsMode checkout(std::uint32_t quantity) { return {Kind::Checkout, quantity}; }
};

// A longer answer is refused unread past this many bytes.
inline constexpr std::uint64_t kCreditsAnswerLimit = 65536;

struct CreditsClient {
    std::chrono::milliseconds connect_timeout{8000};
    std::chrono::milliseconds total_timeout{30000};
};

// One request to the credits service at ai_service_base_url(): the balance (GET
// /v1/account/credits) or a checkout (POST /v1/billing/checkout {"quantity": n}). The sign-in
// gate comes first, then the address, then the HTTP client, and only then the pack check, so a
// signed-out user learns to sign in before anything else; a quantity other than 50, 100, 300,
// 500 or 1000 is "Unsupported image credit pack" and nothing is sent. The lock is not held while
// the request runs. A 401 does not sign the user out. Answers the answer's JSON value as it came.
Res<Json> credits_request(AuthState& st, const CreditsMode& mode, const CreditsClient& client = {});

// Buys a credit pack: asks the service for the payment page, checks its address
// (check_checkout_url, "支付链接无效") and opens exactly the received text in the user's browser
// ("Unable to open checkout").
VoidRes open_credit_checkout(AuthState& st, std::uint32_t quantity, const CreditsClient& client = {});

}  // namespace glimmora
