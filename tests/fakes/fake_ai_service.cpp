#include "fakes/fake_ai_service.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>

namespace glimmora::fakes {

namespace {

using nlohmann::json;

void send_error(httplib::Response& res, int status, const std::string& code, const std::string& message) {
    res.status = status;
    res.set_content(json{{"error", {{"code", code}, {"message", message}}}}.dump(), "application/json");
}

}  // namespace

const char* const FakeAiService::kDefaultStyleCatalog =
    R"({"version":1,"styles":[)"
    R"({"id":"minimal","revision":1,"name":{"en":"Minimal","es":"Minimalista","zh-CN":"极简"},)"
    R"("single_profile":"single_minimal_v1","multi_profile":"multi_minimal_v1","default_ratio":"auto"},)"
    R"({"id":"ink","revision":1,"name":{"en":"Ink wash","es":"Tinta","zh-CN":"水墨"},)"
    R"("single_profile":"single_ink_v1","multi_profile":"multi_ink_v1","default_ratio":"3:4"}],)"
    R"("client_version":"1"})";

FakeAiService::FakeAiService(const FakeAuthService& auth, bool test_routes) : auth_(auth) {
    on("GET", "/v1/content/styles", [this](const httplib::Request&, httplib::Response& res) { styles(res); });
    on("GET", "/v1/account/credits", [this](const httplib::Request& req, httplib::Response& res) { credits(req, res); });
    on("POST", "/v1/billing/checkout", [this](const httplib::Request& req, httplib::Response& res) { checkout(req, res); });
    if (test_routes)
        on_unrecorded("GET", "/__test/balances", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(state_mu_);
            res.set_content(std::to_string(balances_served_), "text/plain");
        });
    start();
}

FakeAiService::~FakeAiService() { stop(); }

void FakeAiService::set_credits(const std::string& user_id, Credits credits) {
    std::lock_guard lock(state_mu_);
    credits_[user_id] = std::move(credits);
}

void FakeAiService::set_checkout_url(std::string url) {
    std::lock_guard lock(state_mu_);
    checkout_url_ = std::move(url);
}

void FakeAiService::set_style_catalog(std::string body) {
    std::lock_guard lock(state_mu_);
    style_catalog_ = std::move(body);
}

void FakeAiService::styles(httplib::Response& res) {
    std::lock_guard lock(state_mu_);
    send_json(res, 200, style_catalog_);
}

std::string FakeAiService::authorize(const httplib::Request& req, httplib::Response& res) const {
    const std::string value = req.get_header_value("Authorization");
    const std::string scheme = "Bearer ";
    std::optional<std::string> user;
    if (value.size() > scheme.size() && value.compare(0, scheme.size(), scheme) == 0)
        user = auth_.user_for_access_token(value.substr(scheme.size()));
    if (!user) {
        send_error(res, 401, "unauthorized", "Invalid or expired access token");
        return {};
    }
    if (!req.has_header("X-Client-Id")) {
        send_error(res, 400, "missing_client_id", "X-Client-Id header is required");
        return {};
    }
    if (req.get_header_value("X-Client-Id") != *user) {
        send_error(res, 403, "client_mismatch", "X-Client-Id does not match the access token");
        return {};
    }
    return *user;
}

void FakeAiService::credits(const httplib::Request& req, httplib::Response& res) {
    const std::string user = authorize(req, res);
    if (user.empty()) return;
    Credits c;
    {
        std::lock_guard lock(state_mu_);
        if (auto it = credits_.find(user); it != credits_.end()) c = it->second;
        ++balances_served_;
    }
    json purchases = json::array();
    for (const auto& p : c.purchases)
        purchases.push_back({{"quantity", p.quantity}, {"created_at", p.created_at}, {"amount", p.amount}});
    send_json(res, 200,
              json{{"permanent", c.permanent},
                   {"free_remaining", c.free_remaining},
                   {"free_limit", c.free_limit},
                   {"purchases", purchases}}
                  .dump());
}

void FakeAiService::checkout(const httplib::Request& req, httplib::Response& res) {
    if (authorize(req, res).empty()) return;
    const json body = json::parse(req.body, nullptr, false);
    static constexpr std::int64_t kPacks[] = {50, 100, 300, 500, 1000};
    const auto quantity = body.is_object() && body.contains("quantity") && body["quantity"].is_number_integer()
                              ? body["quantity"].get<std::int64_t>()
                              : -1;
    if (std::find(std::begin(kPacks), std::end(kPacks), quantity) == std::end(kPacks))
        return send_error(res, 400, "invalid_quantity", "Unsupported credit pack");
    std::string url;
    {
        std::lock_guard lock(state_mu_);
        url = checkout_url_;
    }
    if (url.empty()) return send_error(res, 503, "payments_not_configured", "Checkout is not configured");
    send_json(res, 200, json{{"checkout_url", url}, {"quantity", quantity}}.dump());
}

}  // namespace glimmora::fakes
