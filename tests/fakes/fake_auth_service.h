// The hosted sign-in service on loopback: accounts with passwords and confirmation, six-digit codes
// that a test reads instead of an inbox, rotating refresh tokens and sign-out. Its REST routes live
// under `/auth/v1` and want the `apikey` header the test chose.
//
// Route names for `script` and `requests_to`, relative to `/auth/v1`:
//   "POST /signup", "POST /token?grant_type=password", "POST /token?grant_type=refresh_token",
//   "POST /verify", "POST /resend", "POST /recover", "PUT /user", "POST /logout" (any scope).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fakes/fake_http_service.h"

namespace glimmora::fakes {

class FakeAuthService : public FakeHttpService {
public:
    // `test_routes` adds `GET /__test/code?email=`, which answers the last code sent to an address
    // (404 when none), for scripts that cannot call `last_code`.
    explicit FakeAuthService(std::string apikey, bool test_routes = false);
    ~FakeAuthService() override;

    // base_url() followed by "/auth/v1": the address the program is configured with.
    std::string auth_url() const { return base_url() + "/auth/v1"; }
    const std::string& apikey() const { return apikey_; }

    // Lifetime of the access tokens issued from now on, the `expires_in` of the token answers.
    void set_expires_in(std::uint64_t seconds);

    // Makes an account without going through sign-up; answers its user id.
    std::string add_user(const std::string& email, const std::string& password, bool confirmed = true);
    std::optional<std::string> user_id(const std::string& email) const;
    std::optional<std::string> password(const std::string& email) const;
    bool confirmed(const std::string& email) const;

    // The code of the last sign-up or recovery e-mail to the address; nothing is ever delivered.
    std::optional<std::string> last_code(const std::string& email) const;

    // The user id behind an access token the service still honours: issued, not expired, and its
    // session not signed out.
    std::optional<std::string> user_for_access_token(const std::string& token) const;
    // Sessions of the account that are not signed out.
    int live_sessions(const std::string& email) const;

protected:
    std::string route_of(const httplib::Request& req) const override;

private:
    struct Account {
        std::string id;
        std::string email;
        std::string password;
        bool confirmed = false;
        std::optional<std::string> signup_code;
        std::optional<std::string> recovery_code;
    };
    struct Session {
        std::string user_key;
        std::string refresh_token;  // the only one of the session that may still be used
        std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> access_tokens;
        bool live = true;
    };

    // Every route checks the key first; a refused key is answered and false returned.
    bool check_apikey(const httplib::Request& req, httplib::Response& res) const;

    void sign_up(const httplib::Request& req, httplib::Response& res);
    void token(const httplib::Request& req, httplib::Response& res);
    void verify(const httplib::Request& req, httplib::Response& res);
    void resend(const httplib::Request& req, httplib::Response& res);
    void recover(const httplib::Request& req, httplib::Response& res);
    void update_user(const httplib::Request& req, httplib::Response& res);
    void logout(const httplib::Request& req, httplib::Response& res);

    // The following expect state_mu_ held.
    std::string issue_session(const std::string& user_key);
    std::string new_code();
    std::string random_text(std::size_t length);
    Account& put_account(const std::string& email, const std::string& password, bool confirmed);
    const Session* session_of_access_token(const std::string& token) const;
    std::string user_json(const Account& a) const;

    std::string apikey_;
    mutable std::mutex state_mu_;
    std::mt19937_64 rng_{std::random_device{}()};
    std::uint64_t expires_in_ = 3600;
    std::map<std::string, Account> accounts_;  // by the address in lower case
    std::map<std::string, std::string> last_codes_;
    std::vector<Session> sessions_;
    std::vector<std::string> spent_refresh_tokens_;
};

}  // namespace glimmora::fakes
