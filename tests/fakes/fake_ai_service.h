// The AI and credits service on loopback, as far as the program reaches it: the style catalog, the
// balance and the checkout of a credit pack. It honours exactly the access tokens the linked sign-in
// fake honours, and wants the `X-Client-Id` header of the token's user; the style catalog is public.
//
// Route names for `script` and `requests_to`: "GET /v1/content/styles", "GET /v1/account/credits",
// "POST /v1/billing/checkout".
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_auth_service.h"
#include "fakes/fake_http_service.h"

namespace glimmora::fakes {

struct Purchase {
    std::int64_t quantity = 0;
    std::string created_at;  // e.g. "2026-03-01T10:00:00Z"
    std::int64_t amount = 0; // cents
};

struct Credits {
    std::int64_t permanent = 0;
    std::int64_t free_remaining = 20;
    std::int64_t free_limit = 20;
    std::vector<Purchase> purchases;
};

class FakeAiService : public FakeHttpService {
public:
    // `auth` must outlive this service. `test_routes` adds `GET /__test/balances`, which answers how
    // many balances were handed to an honoured caller, for scripts that cannot ask otherwise.
    explicit FakeAiService(const FakeAuthService& auth, bool test_routes = false);
    ~FakeAiService() override;

    // The balance of a user id; a user without one has the default `Credits`.
    void set_credits(const std::string& user_id, Credits credits);
    // The payment page a checkout answers; until one is set, checkouts answer 503 (payments not set up).
    void set_checkout_url(std::string url);
    // The body the style catalog answers with 200, sent as it stands; until one is set, a valid
    // catalog of version 1 with the styles "minimal" and "ink" (kDefaultStyleCatalog).
    void set_style_catalog(std::string body);
    static const char* const kDefaultStyleCatalog;

private:
    // The user id of an acceptable caller, or an answered refusal and "".
    std::string authorize(const httplib::Request& req, httplib::Response& res) const;
    void credits(const httplib::Request& req, httplib::Response& res);
    void checkout(const httplib::Request& req, httplib::Response& res);
    void styles(httplib::Response& res);

    const FakeAuthService& auth_;
    mutable std::mutex state_mu_;
    std::map<std::string, Credits> credits_;
    std::string checkout_url_;
    std::string style_catalog_ = kDefaultStyleCatalog;
    int balances_served_ = 0;
};

}  // namespace glimmora::fakes
