/*
 * Runs the sign-in operations under AuthState::mu and announces changes through a replaceable
 * sink, which has a mutex of its own. The public operations take the lock and then call
 * load_current_session, which must not lock again because std::mutex is not recursive.
 */
#include "account/auth_state.h"

#include "account/auth_codes.h"
#include "shell/shell.h"
#include "util/http.h"

namespace glimmora {

namespace {

// The sink is swapped by tests while sign-in work on other threads announces changes.
struct AuthChangedSink {
    std::mutex mu;
    std::function<void()> sink;
};

AuthChangedSink& auth_changed_sink() {
    static AuthChangedSink s;
    return s;
}

}  // namespace

MonotonicInstant auth_clock_now() { return std::chrono::steady_clock::now(); }

void install_auth_changed_sink(std::function<void()> sink) {
    AuthChangedSink& s = auth_changed_sink();
    std::lock_guard<std::mutex> g(s.mu);
    s.sink = std::move(sink);
}

// Operations call this with AuthState::mu held, so a sink that calls auth_session or auth_sign_out
// on the same thread would deadlock.
void emit_auth_changed() {
    std::function<void()> sink;
    {
        AuthChangedSink& s = auth_changed_sink();
        std::lock_guard<std::mutex> g(s.mu);
        sink = s.sink;
    }
    // Called outside the lock: a sink may itself install another.
    if (sink) return sink();
    (void)shell::emit("glimmora://auth-changed", "null");
}

Res<std::optional<AccountSummary>> load_current_session(AuthState& st, MonotonicInstant now) {
    auto service = auth_service();
    if (!service) {
        st.session.reset();
        return std::optional<AccountSummary>();
    }
    return load_session(st.session, service.value(), now);
}

Res<std::optional<AccountSummary>> auth_session(AuthState& st) {
    std::lock_guard<std::mutex> g(st.mu);
    return load_current_session(st, std::chrono::steady_clock::now());
}

VoidRes auth_sign_out(AuthState& st) {
    std::lock_guard<std::mutex> g(st.mu);
    auto service = auth_service();
    // Removal comes first because a token left in the store would sign the user in again at the
    // next load.
    if (service)
        if (auto r = delete_stored_session(service.value()); !r) return r.error();
    clear_auth_flows(st.flows);
    // The access token is still needed for the logout request. Moving from an optional leaves it
    // engaged, hence the explicit reset below.
    std::optional<AuthSession> ended = std::move(st.session);
    st.session.reset();
    emit_auth_changed();
    // Without a session in memory there is no access token to present, so sign-out ends locally.
    if (!ended || !service) return Ok{};

    http::Request req = auth_http_request(service.value(), "POST", "/logout?scope=local");
    req.headers.push_back({"Authorization", "Bearer " + ended->access_token});
    const http::Response r = http::perform(req);
    if (r.outcome != http::Outcome::Answered) return AppError::msg(kAuthNetwork);
    // A 401 means the service no longer accepts the token, so there is nothing left to end.
    if ((r.status >= 200 && r.status <= 299) || r.status == 401) return Ok{};
    return AppError::msg(kAuthLogout);
}

void restore_session_at_start(AuthState& st) {
    std::lock_guard<std::mutex> g(st.mu);
    (void)load_current_session(st, std::chrono::steady_clock::now());
    emit_auth_changed();
}

std::variant<AuthBusy, SignedOut, std::string> try_signed_in_user(AuthState& st) {
    std::unique_lock<std::mutex> g(st.mu, std::try_to_lock);
    if (!g.owns_lock()) return AuthBusy{};
    if (!st.session) return SignedOut{};
    // Expiry is not checked: a session past its time still names its user.
    return st.session->user_id;
}

}  // namespace glimmora
