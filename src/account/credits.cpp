/*
 * Puts a sign-in gate before the AI and credits service and sends its two requests, the balance
 * query and the checkout. A checkout passes through all three functions: open_credit_checkout
 * calls credits_request, which gets the account id and token from require_signed_in, and the
 * parsed answer travels back up to have its payment address checked and opened. Each step returns
 * its error at once, so a refused sign-in sends no credits request and a refused address opens no
 * browser.
 */
#include "account/credits.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <variant>

#include "account/checkout_url.h"
#include "account/endpoints.h"
#include "platform/launch.h"
#include "util/http.h"

namespace glimmora {

namespace {

constexpr char kOtherOwner[] = "请登录此任务所属的账户后继续处理";
constexpr char kNoClient[] = "无法初始化额度连接";
constexpr char kUnsupportedPack[] = "Unsupported image credit pack";
constexpr char kUnreachable[] = "无法连接额度服务，请稍后重试";
constexpr char kSignInExpired[] = "登录已失效，请重新登录";
constexpr char kPaymentNotReady[] = "测试支付尚未配置完成";
constexpr char kCreditsUnavailable[] = "额度服务暂不可用，请稍后重试";
constexpr char kAnswerTooLarge[] = "额度响应过大";
constexpr char kAnswerInvalid[] = "额度响应无效";
constexpr char kCannotOpenCheckout[] = "Unable to open checkout";

constexpr std::uint32_t kCreditPacks[] = {50, 100, 300, 500, 1000};
// The usual nesting limit of a JSON reader; a balance is a few levels deep.
constexpr std::size_t kCreditsAnswerDepth = 128;

// Exact membership, not a range: 100 passes, while 150 and the default quantity 0 do not.
bool is_credit_pack(std::uint32_t quantity) {
    return std::find(std::begin(kCreditPacks), std::end(kCreditPacks), quantity) != std::end(kCreditPacks);
}

}  // namespace

Res<ServiceCredentials> require_signed_in(AuthState& st, const std::optional<std::string>& owner_id,
                                          const AuthClock& clock) {
    // The wait here can last through another operation's network call, so a time read before it
    // could be stale when the session's age is judged.
    std::lock_guard<std::mutex> g(st.mu);
    auto loaded = load_current_session(st, clock());
    if (!loaded) return loaded.error();
    if (!loaded.value() || !st.session) {
        // Pages showing a signed-in account learn that it is gone before the refusal reaches them.
        emit_auth_changed();
        return AppError::msg(kSignInForAi);
    }
    // The id and token are copied out under the lock, so the caller's pair stays consistent even
    // if the session changes afterwards.
    const AccountSummary& account = *loaded.value();
    if (owner_id && *owner_id != account.id) return AppError::msg(kOtherOwner);
    return ServiceCredentials{account.id, st.session->access_token};
}

Res<Json> credits_request(AuthState& st, const CreditsMode& mode, const CreditsClient& client) {
    auto credentials = require_signed_in(st, std::nullopt);
    if (!credentials) return credentials.error();
    auto base = ai_service_base_url();
    if (!base) return base.error();
    if (!http::available()) return AppError::msg(kNoClient);

    http::Request req;
    req.connect_timeout = client.connect_timeout;
    req.total_timeout = client.total_timeout;
    req.max_body = kCreditsAnswerLimit;
    const bool checkout = mode.kind == CreditsMode::Kind::Checkout;
    if (checkout) {
        if (!is_credit_pack(mode.quantity)) return AppError::msg(kUnsupportedPack);
        req.method = "POST";
        req.url = base.value() + "/v1/billing/checkout";
        // A bare number needs no JSON escaping: a pack of 300 gives {"quantity":300}.
        req.body = "{\"quantity\":" + std::to_string(mode.quantity) + "}";
        req.headers.push_back({"Content-Type", "application/json"});
    } else {
        req.method = "GET";
        req.url = base.value() + "/v1/account/credits";
    }
    req.headers.push_back({"Authorization", "Bearer " + credentials.value().access_token});
    req.headers.push_back({"X-Client-Id", credentials.value().user_id});

    // A header value the layer refuses (a control byte in a token) is sent nowhere: to the user
    // that is the same as a service out of reach.
    const http::Response r = http::perform(req);
    // These outcomes come first because they leave no status to judge.
    if (r.outcome == http::Outcome::NotSent || r.outcome == http::Outcome::NoAnswer) return AppError::msg(kUnreachable);
    if (r.status >= 200 && r.status <= 299) {
        // A success status can still come with a broken or oversized body; both are refused before
        // parsing, so a partial answer is never taken for a balance.
        if (r.outcome == http::Outcome::FailedAfterStatus) return AppError::io(r.error);
        if (r.too_large) return AppError::msg(kAnswerTooLarge);
        auto parsed = parse_json_strict(r.body, kCreditsAnswerDepth);
        if (auto* value = std::get_if<Json>(&parsed)) return std::move(*value);
        return AppError::msg(kAnswerInvalid);
    }
    // The status alone decides a refusal; its body, even one cut short, is not looked at.
    if (r.status == 401) return AppError::msg(kSignInExpired);
    // A 503 to a balance query falls through to the general message, as does a 500 to either
    // request.
    if (r.status == 503 && checkout) return AppError::msg(kPaymentNotReady);
    return AppError::msg(kCreditsUnavailable);
}

VoidRes open_credit_checkout(AuthState& st, std::uint32_t quantity, const CreditsClient& client) {
    auto answer = credits_request(st, CreditsMode::checkout(quantity), client);
    if (!answer) return answer.error();
    auto url = checkout_url_from_answer(answer.value(), current_service_endpoints().checkout_host);
    if (!url) return url.error();
    if (!platform::open_url(url.value())) return AppError::msg(kCannotOpenCheckout);
    // Success means the page was handed to the browser, not that anything was paid.
    return Ok{};
}

}  // namespace glimmora
