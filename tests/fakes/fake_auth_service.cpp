/*
 * Answers sign-in requests from in-memory state: accounts keyed by lower-case address, a list of
 * sessions, and the last code made for each address. A request passes the key check, then a
 * handler that validates what it can before taking `state_mu_`, changes the state and answers in
 * JSON. Sign-up leaves an unconfirmed account with a code, `verify` trades the code for a session,
 * and `token` opens or renews sessions that `logout` marks dead. The mutex is not recursive, so a
 * handler holding it uses the private helpers and not the public accessors, which lock it
 * themselves.
 */
#include "fakes/fake_auth_service.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace glimmora::fakes {

namespace {

using nlohmann::json;
// `auth_url()` in the header spells out the same prefix; the two must change together or clients
// will miss the routes.
constexpr const char* kPrefix = "/auth/v1";

std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The status goes out twice, as the HTTP status and as "code" in the body. Returning void lets
// handlers refuse and leave in one `return send_error(...)`.
void send_error(httplib::Response& res, int status, const std::string& error_code, const std::string& msg) {
    res.status = status;
    res.set_content(json{{"code", status}, {"error_code", error_code}, {"msg", msg}}.dump(), "application/json");
}

// The request body as a JSON object, or an answered refusal.
std::optional<json> body_object(const httplib::Request& req, httplib::Response& res) {
    // With exceptions turned off, malformed or empty input yields a discarded value instead of a
    // throw out of the handler.
    json body = json::parse(req.body, nullptr, false);
    // Valid JSON that is not an object, such as `[]` or `"x"`, is refused as well, because
    // `string_member` looks members up by key.
    if (body.is_discarded() || !body.is_object()) {
        send_error(res, 400, "bad_json", "Could not parse request body as JSON");
        return std::nullopt;
    }
    return body;
}

// A missing member and one of another type both read as "", so callers need only test for an empty
// string.
std::string string_member(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The scheme matches in any case, so "bearer abc" gives "abc". A missing header, another scheme or
// a bare "Bearer " gives "".
std::string bearer_of(const httplib::Request& req) {
    const std::string value = req.get_header_value("Authorization");
    const std::string scheme = "Bearer ";
    if (value.size() <= scheme.size() || lower(value.substr(0, scheme.size())) != lower(scheme)) return {};
    return value.substr(scheme.size());
}

bool plausible_email(const std::string& e) {
    auto at = e.find('@');
    return at != std::string::npos && at > 0 && e.find('.', at) != std::string::npos;
}

// `user` is JSON text from `user_json`; it is parsed again so that it nests as an object and not
// as a quoted string.
std::string token_answer(const std::string& access, const std::string& refresh, std::uint64_t expires_in,
                                const std::string& user) {
    // Clients get wall-clock seconds since the epoch, while the session's own expiry is kept on
    // the steady clock, so changing the system time does not alter which tokens are honoured.
    const auto expires_at = static_cast<std::uint64_t>(std::time(nullptr)) + expires_in;
    json t{{"access_token", access},   {"token_type", "bearer"},      {"expires_in", expires_in},
           {"expires_at", expires_at}, {"refresh_token", refresh}, {"user", json::parse(user)}};
    return t.dump();
}

}  // namespace

FakeAuthService::FakeAuthService(std::string apikey, bool test_routes) : apikey_(std::move(apikey)) {
    // Puts the key check in front of each handler registered through it; a refused request is
    // already answered and never reaches the member function.
    auto route = [this](const std::string& method, const std::string& path,
                        void (FakeAuthService::*fn)(const httplib::Request&, httplib::Response&)) {
        on(method, kPrefix + path, [this, fn](const httplib::Request& req, httplib::Response& res) {
            if (check_apikey(req, res)) (this->*fn)(req, res);
        });
    };
    route("POST", "/signup", &FakeAuthService::sign_up);
    route("POST", "/token", &FakeAuthService::token);
    route("POST", "/verify", &FakeAuthService::verify);
    route("POST", "/resend", &FakeAuthService::resend);
    route("POST", "/recover", &FakeAuthService::recover);
    route("PUT", "/user", &FakeAuthService::update_user);
    route("POST", "/logout", &FakeAuthService::logout);
    if (test_routes)
        on_unrecorded("GET", "/__test/code", [this](const httplib::Request& req, httplib::Response& res) {
            // Registered without the prefix and without the key check, so a script needs only the
            // address. `last_code` takes the lock itself.
            auto code = last_code(req.get_param_value("email"));
            res.status = code ? 200 : 404;
            res.set_content(code.value_or(""), "text/plain");
        });
    // Must come last: it adds catch-all 404 routes, and the server takes the first pattern that
    // matches, so a route registered afterwards would not be reached. It also starts the serving
    // thread, which may call handlers at once.
    start();
}

// Stopping here joins the server while this class's accounts, sessions and mutex still exist. Left
// to the base destructor, a running handler could touch members already destroyed.
FakeAuthService::~FakeAuthService() { stop(); }

// Turns "/auth/v1/signup" sent by POST into "POST /signup". The result is the key for both
// scripted answers and recorded requests, so it must match the names listed in the header.
std::string FakeAuthService::route_of(const httplib::Request& req) const {
    std::string path = req.path;
    if (path.rfind(kPrefix, 0) == 0) path.erase(0, std::char_traits<char>::length(kPrefix));
    std::string route = req.method + " " + path;
    // The two grants are different requests behind one path.
    if (path == "/token") route += "?grant_type=" + req.get_param_value("grant_type");
    return route;
}

void FakeAuthService::set_expires_in(std::uint64_t seconds) {
    std::lock_guard lock(state_mu_);
    expires_in_ = seconds;
}

std::string FakeAuthService::add_user(const std::string& email, const std::string& password, bool confirmed) {
    std::lock_guard lock(state_mu_);
    return put_account(email, password, confirmed).id;
}

FakeAuthService::Account& FakeAuthService::put_account(const std::string& email, const std::string& password,
                                                       bool confirmed) {
    // Creates the entry when the address is new. The returned reference stays valid while other
    // accounts are added, since map nodes do not move.
    Account& a = accounts_[lower(email)];
    // An empty id marks a fresh entry; an existing account keeps its id, so sessions and tests
    // that hold it still refer to the same user.
    if (a.id.empty()) {
        // A version 4 UUID, as the service gives its users.
        std::string hex = random_text(32);
        // Index 12 opens the third group and holds the version digit; index 16 opens the fourth,
        // whose top bits give the variant and so allow only 8, 9, a or b. The slices below make
        // groups of 8, 4, 4, 4 and 12 digits.
        hex[12] = '4';
        hex[16] = "89ab"[rng_() % 4];
        a.id = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
               hex.substr(20);
    }
    a.email = lower(email);
    a.password = password;
    a.confirmed = confirmed;
    return a;
}

std::optional<std::string> FakeAuthService::user_id(const std::string& email) const {
    std::lock_guard lock(state_mu_);
    auto it = accounts_.find(lower(email));
    if (it == accounts_.end()) return std::nullopt;
    return it->second.id;
}

std::optional<std::string> FakeAuthService::password(const std::string& email) const {
    std::lock_guard lock(state_mu_);
    auto it = accounts_.find(lower(email));
    if (it == accounts_.end()) return std::nullopt;
    return it->second.password;
}

bool FakeAuthService::confirmed(const std::string& email) const {
    std::lock_guard lock(state_mu_);
    auto it = accounts_.find(lower(email));
    return it != accounts_.end() && it->second.confirmed;
}

std::optional<std::string> FakeAuthService::last_code(const std::string& email) const {
    std::lock_guard lock(state_mu_);
    auto it = last_codes_.find(lower(email));
    if (it == last_codes_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> FakeAuthService::user_for_access_token(const std::string& token) const {
    std::lock_guard lock(state_mu_);
    const Session* s = session_of_access_token(token);
    if (!s) return std::nullopt;
    // `at` finds the account because sessions are opened only for existing accounts and accounts
    // are not removed.
    return accounts_.at(s->user_key).id;
}

int FakeAuthService::live_sessions(const std::string& email) const {
    std::lock_guard lock(state_mu_);
    const std::string key = lower(email);
    // Counts sessions whose access tokens have all expired too, since expiry leaves `live` set and
    // the refresh token usable.
    return static_cast<int>(
        std::count_if(sessions_.begin(), sessions_.end(), [&](const Session& s) { return s.live && s.user_key == key; }));
}

bool FakeAuthService::check_apikey(const httplib::Request& req, httplib::Response& res) const {
    // A missing key and a wrong one get different messages, hence the separate test before
    // comparing values.
    if (!req.has_header("apikey")) {
        send_json(res, 401, R"({"message":"No API key found in request"})");
        return false;
    }
    if (req.get_header_value("apikey") != apikey_) {
        send_json(res, 401, R"({"message":"Invalid API key"})");
        return false;
    }
    return true;
}

// Advances the shared generator, which is why the caller must hold `state_mu_`.
std::string FakeAuthService::random_text(std::size_t length) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s(length, '0');
    for (auto& c : s) c = kHex[rng_() % 16];
    return s;
}

std::string FakeAuthService::new_code() {
    char buf[8];
    // Zero-padded to six digits, so 42 becomes "000042"; with the terminator that takes seven of
    // the eight bytes.
    std::snprintf(buf, sizeof buf, "%06u", static_cast<unsigned>(rng_() % 1000000));
    return buf;
}

// The pointer leads into `sessions_`, so it is good only under the lock and until a session is
// added, which may move the vector's elements.
const FakeAuthService::Session* FakeAuthService::session_of_access_token(const std::string& token) const {
    if (token.empty()) return nullptr;
    const auto now = std::chrono::steady_clock::now();
    for (const auto& s : sessions_) {
        if (!s.live) continue;
        // A session can hold several valid access tokens, because refreshing adds one and keeps
        // the earlier ones. A token is refused from the very instant of its expiry, so a lifetime
        // of 0 makes it useless at once.
        for (const auto& [t, expiry] : s.access_tokens)
            if (t == token) return now < expiry ? &s : nullptr;
    }
    return nullptr;
}

std::string FakeAuthService::user_json(const Account& a) const {
    json u{{"id", a.id}, {"aud", "authenticated"}, {"role", "authenticated"}, {"email", a.email}};
    // The member is left out altogether for an unconfirmed account, so its presence tells a client
    // that the address is confirmed.
    if (a.confirmed) u["email_confirmed_at"] = "2026-01-01T00:00:00Z";
    u["app_metadata"] = json{{"provider", "email"}, {"providers", json::array({"email"})}};
    return u.dump();
}


// `user_key` must name an existing account, or `at` below throws. The session is stored as a copy,
// so `s` can still supply the refresh token for the answer.
std::string FakeAuthService::issue_session(const std::string& user_key) {
    Session s;
    s.user_key = user_key;
    s.refresh_token = random_text(24);
    const std::string access = random_text(48);
    s.access_tokens.emplace_back(access, std::chrono::steady_clock::now() + std::chrono::seconds(expires_in_));
    sessions_.push_back(s);
    return token_answer(access, s.refresh_token, expires_in_, user_json(accounts_.at(user_key)));
}

void FakeAuthService::sign_up(const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req, res);
    if (!body) return;
    const std::string email = string_member(*body, "email");
    const std::string pw = string_member(*body, "password");
    if (!plausible_email(email))
        return send_error(res, 400, "validation_failed", "Unable to validate email address: invalid format");
    if (pw.empty()) return send_error(res, 422, "validation_failed", "Signup requires a valid password");
    if (pw.size() < 6) return send_error(res, 422, "weak_password", "Password should be at least 6 characters.");
    std::lock_guard lock(state_mu_);
    const std::string key = lower(email);
    auto it = accounts_.find(key);
    if (it != accounts_.end() && it->second.confirmed)
        return send_error(res, 422, "user_already_exists", "User already registered");
    // Signing up again before confirming starts over with the new password and a new code.
    Account& a = put_account(email, pw, false);
    // The code is kept twice: on the account, where `verify` checks and consumes it, and in
    // `last_codes_`, where a test reads it. The answer carries the user but no tokens; those come
    // from `verify`.
    a.signup_code = last_codes_[key] = new_code();
    send_json(res, 200, user_json(a));
}

void FakeAuthService::token(const httplib::Request& req, httplib::Response& res) {
    const std::string grant = req.get_param_value("grant_type");
    if (grant != "password" && grant != "refresh_token")
        return send_error(res, 400, "validation_failed", "unsupported_grant_type");
    auto body = body_object(req, res);
    if (!body) return;
    std::lock_guard lock(state_mu_);
    if (grant == "password") {
        auto it = accounts_.find(lower(string_member(*body, "email")));
        const std::string pw = string_member(*body, "password");
        // An unknown address and a wrong password get the same answer. An empty password is
        // refused even if the account was made with one, which also covers a missing or non-string
        // member.
        if (it == accounts_.end() || pw.empty() || it->second.password != pw)
            return send_error(res, 400, "invalid_credentials", "Invalid login credentials");
        // Tested after the password, so only a caller who knows the password learns that the
        // address is unconfirmed.
        if (!it->second.confirmed) return send_error(res, 400, "email_not_confirmed", "Email not confirmed");
        return send_json(res, 200, issue_session(it->first));
    }
    const std::string presented = string_member(*body, "refresh_token");
    auto live = std::find_if(sessions_.begin(), sessions_.end(),
                             [&](const Session& s) { return s.live && !presented.empty() && s.refresh_token == presented; });
    if (live == sessions_.end()) {
        // Only rotated tokens are listed as spent. The current refresh token of a signed-out
        // session is not among them, so it is answered as not found.
        const bool spent = std::find(spent_refresh_tokens_.begin(), spent_refresh_tokens_.end(), presented) !=
                           spent_refresh_tokens_.end();
        return spent ? send_error(res, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used")
                     : send_error(res, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    }
    // Every refresh rotates the refresh token; access tokens already handed out keep their lifetime.
    spent_refresh_tokens_.push_back(live->refresh_token);
    // The old value had to be copied to the spent list first, as this overwrites it. From here on
    // a second use of the old token gets "already used".
    live->refresh_token = random_text(24);
    const std::string access = random_text(48);
    live->access_tokens.emplace_back(access, std::chrono::steady_clock::now() + std::chrono::seconds(expires_in_));
    send_json(res, 200, token_answer(access, live->refresh_token, expires_in_, user_json(accounts_.at(live->user_key))));
}

void FakeAuthService::verify(const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req, res);
    if (!body) return;
    const std::string type = string_member(*body, "type");
    // "email" and "signup" both check the sign-up code; only "recovery" checks the other one, so a
    // code of one kind does not pass for the other.
    const bool recovery = type == "recovery";
    if (!recovery && type != "email" && type != "signup")
        return send_error(res, 400, "validation_failed", "Verify requires a verification type");
    const std::string code = string_member(*body, "token");
    std::lock_guard lock(state_mu_);
    auto it = accounts_.find(lower(string_member(*body, "email")));
    if (it == accounts_.end()) return send_error(res, 403, "otp_expired", "Token has expired or is invalid");
    Account& a = it->second;
    auto& expected = recovery ? a.recovery_code : a.signup_code;
    if (!expected || code.empty() || *expected != code)
        return send_error(res, 403, "otp_expired", "Token has expired or is invalid");
    // Clearing through the reference empties the account's own field, so a code works once.
    // `last_codes_` keeps it, and `last_code` still reports it afterwards.
    expected.reset();
    // Recovery confirms the address too, since its code stands for access to the same inbox;
    // without this a recovered account could not sign in by password.
    a.confirmed = true;
    send_json(res, 200, issue_session(it->first));
}

void FakeAuthService::resend(const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req, res);
    if (!body) return;
    if (string_member(*body, "type") != "signup")
        return send_error(res, 400, "validation_failed", "Missing one of these types: signup, email_change");
    std::lock_guard lock(state_mu_);
    // Unknown and confirmed addresses are answered alike, so that nobody learns who has an account.
    auto it = accounts_.find(lower(string_member(*body, "email")));
    // A new code replaces the previous one, which `verify` then refuses.
    if (it != accounts_.end() && !it->second.confirmed) it->second.signup_code = last_codes_[it->first] = new_code();
    send_json(res, 200, "{}");
}

void FakeAuthService::recover(const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req, res);
    if (!body) return;
    const std::string email = string_member(*body, "email");
    if (!plausible_email(email))
        return send_error(res, 400, "validation_failed", "Unable to validate email address: invalid format");
    std::lock_guard lock(state_mu_);
    auto it = accounts_.find(lower(email));
    // An unknown address gets the same "{}" but no code. A pending sign-up code stays valid on the
    // account, though `last_code` now reports the recovery code.
    if (it != accounts_.end()) it->second.recovery_code = last_codes_[it->first] = new_code();
    send_json(res, 200, "{}");
}

void FakeAuthService::update_user(const httplib::Request& req, httplib::Response& res) {
    const std::string bearer = bearer_of(req);
    if (bearer.empty()) return send_error(res, 401, "no_authorization", "This endpoint requires a Bearer token");
    auto body = body_object(req, res);
    if (!body) return;
    std::lock_guard lock(state_mu_);
    const Session* s = session_of_access_token(bearer);
    if (!s) return send_error(res, 401, "bad_jwt", "invalid JWT: unable to parse or verify signature");
    Account& a = accounts_.at(s->user_key);
    // Without this member the request changes nothing and just answers the user. A non-string
    // value reads as "" and is refused as too short.
    if (body->contains("password")) {
        const std::string pw = string_member(*body, "password");
        if (pw.size() < 6) return send_error(res, 422, "weak_password", "Password should be at least 6 characters.");
        if (pw == a.password)
            return send_error(res, 422, "same_password", "New password should be different from the old password.");
        // Sessions are left alone, so tokens issued under the old password continue to work.
        a.password = pw;
    }
    send_json(res, 200, user_json(a));
}

void FakeAuthService::logout(const httplib::Request& req, httplib::Response& res) {
    const std::string scope = req.has_param("scope") ? req.get_param_value("scope") : "global";
    if (scope != "global" && scope != "local" && scope != "others")
        return send_error(res, 400, "validation_failed", "Unsupported logout scope");
    const std::string bearer = bearer_of(req);
    if (bearer.empty()) return send_error(res, 401, "no_authorization", "This endpoint requires a Bearer token");
    std::lock_guard lock(state_mu_);
    const Session* current = session_of_access_token(bearer);
    if (!current) return send_error(res, 401, "bad_jwt", "invalid JWT: unable to parse or verify signature");
    // Sign-out is per account, so the key is taken from the caller's session and used to pick out
    // its siblings.
    const std::string user = current->user_key;
    for (auto& s : sessions_) {
        if (s.user_key != user) continue;
        // Compares addresses, not contents. That holds because the loop goes by reference and
        // nothing is added to `sessions_` while the lock is held.
        const bool is_current = &s == current;
        // With sessions A and B and a token of A, "global" ends both, "local" ends A and "others"
        // ends B. Ended sessions stay in the list, and `live` being false stops both their access
        // and refresh tokens.
        if (scope == "global" || (scope == "local" && is_current) || (scope == "others" && !is_current)) s.live = false;
    }
    res.status = 204;
}

}  // namespace glimmora::fakes
