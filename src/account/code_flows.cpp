#include "account/code_flows.h"

#include <mutex>
#include <utility>

#include "account/auth_codes.h"
#include "account/validators.h"
#include "util/uuid.h"

namespace glimmora {

namespace {

bool is_code(const AppError& e, const char* code) { return e.kind == AppError::Kind::Msg && e.detail == code; }

// The token answer of a request that succeeded, once it can be trusted.
Res<TokenResponse> trusted_token(const Json& answer) {
    auto read = read_token_response(answer);
    auto* token = std::get_if<TokenResponse>(&read);
    if (!token) return AppError::msg(kAuthResponse);
    if (auto ok = check_token_response(*token); !ok) return ok.error();
    return std::move(*token);
}

// What every flow that names an address starts from: the service in force, and the address as
// accepted. No service: "auth_unconfigured", before the input is looked at.
struct AddressedJob {
    AuthService service;
    std::string address;
};
Res<AddressedJob> addressed_job(std::string_view email) {
    auto service = auth_service();
    if (!service) return service.error();
    auto address = validate_email(email);
    if (!address) return address.error();
    return AddressedJob{std::move(service.value()), std::move(address.value())};
}

Json address_body(const std::string& address) { return Json::object({{"email", json_string_value(address)}}); }

}  // namespace

Res<TokenResponse> verify_otp(const AuthService& service, std::string_view address, std::string_view code,
                              std::string_view type) {
    if (auto ok = check_otp_code(code); !ok) return ok.error();
    Json body = Json::object({{"email", json_string_value(address)},
                              {"token", json_string_value(code)},
                              {"type", json_string_value(type)}});
    auto answer = auth_request(service, "POST", "/verify", std::move(body), std::nullopt, kAuthCode);
    if (!answer) return answer.error();
    return trusted_token(answer.value());
}

namespace {

struct VerifiedCode {
    AuthService service;
    TokenResponse token;
};
// A code for the flow awaiting it in `slot`: the flow must be for this address and still open,
// and the service must take the code; nothing is sent otherwise.
Res<VerifiedCode> verify_flow_code(const std::optional<PendingFlow>& slot, std::string_view email,
                                   std::string_view code, std::string_view type, MonotonicInstant now) {
    auto job = addressed_job(email);
    if (!job) return job.error();
    if (auto ok = match_pending_flow(slot, job.value().address, true, now); !ok) return ok.error();
    auto token = verify_otp(job.value().service, job.value().address, code, type);
    if (!token) return token.error();
    return VerifiedCode{std::move(job.value().service), std::move(token.value())};
}

}  // namespace

Res<AccountSummary> auth_sign_in(AuthState& st, std::string_view email, std::string_view password,
                                 const AuthClock& clock) {
    std::lock_guard<std::mutex> g(st.mu);
    auto job = addressed_job(email);
    if (!job) return job.error();
    const AuthService& service = job.value().service;
    const std::string& address = job.value().address;
    if (auto ok = validate_password(password, false); !ok) return ok.error();

    Json body = address_body(address);
    body["password"] = json_string_value(password);
    auto answer = auth_request(service, "POST", "/token?grant_type=password", std::move(body),
                               std::nullopt, kAuthCredentials);
    if (!answer) {
        // The account exists but its address was never confirmed: the page offers to send the
        // sign-up code again, which needs a flow for this address although no sign-up ran here.
        if (is_code(answer.error(), kAuthUnconfirmed)) {
            clear_auth_flows(st.flows);
            st.flows.pending_signup = new_pending_flow(address, clock());
        }
        return answer.error();
    }
    auto token = trusted_token(answer.value());
    if (!token) return token.error();
    auto summary = store_session(st.session, service, token.value(), clock());
    if (!summary) return summary.error();
    clear_auth_flows(st.flows);
    emit_auth_changed();
    return summary;
}

VoidRes auth_sign_up(AuthState& st, std::string_view email, std::string_view password, const AuthClock& clock) {
    std::lock_guard<std::mutex> g(st.mu);
    auto job = addressed_job(email);
    if (!job) return job.error();
    const AuthService& service = job.value().service;
    const std::string& address = job.value().address;
    if (auto ok = validate_password(password, true); !ok) return ok.error();
    if (auto ok = check_send_cooldown(st.flows.cooldowns, address, clock()); !ok) return ok.error();
    clear_auth_flows(st.flows);

    Json body = address_body(address);
    body["password"] = json_string_value(password);
    auto answer = auth_request(service, "POST", "/signup", std::move(body), std::nullopt, kAuthSend);
    if (!answer) return answer.error();
    const Json& a = answer.value();
    // A project that signs users in without confirming their address would let anyone claim
    // any address; such an answer is refused and its session never stored.
    if (a.is_object()) {
        const auto session = a.find("session");
        if (a.contains("access_token") || (session != a.end() && !session->is_null()))
            return AppError::msg(kAuthConfirmationRequired);
    }
    const auto id = signup_user_id(a);
    if (!id || !id->is_string() || !parse_uuid(id->get_ref<const std::string&>()))
        return AppError::msg(kAuthResponse);
    st.flows.pending_signup = new_pending_flow(address, clock());
    return Ok{};
}

Res<AccountSummary> auth_verify_signup(AuthState& st, std::string_view email, std::string_view code,
                                       const AuthClock& clock) {
    std::lock_guard<std::mutex> g(st.mu);
    auto verified = verify_flow_code(st.flows.pending_signup, email, code, "email", clock());
    if (!verified) return verified.error();
    clear_auth_flows(st.flows);
    auto summary = store_session(st.session, verified.value().service, verified.value().token, clock());
    if (!summary) return summary.error();
    emit_auth_changed();
    return summary;
}

VoidRes auth_resend_signup(AuthState& st, std::string_view email, const AuthClock& clock) {
    std::lock_guard<std::mutex> g(st.mu);
    auto job = addressed_job(email);
    if (!job) return job.error();
    const AuthService& service = job.value().service;
    const std::string& address = job.value().address;
    // An expired flow may be resent: that is how a user who waited too long gets a new code.
    if (auto ok = match_pending_flow(st.flows.pending_signup, address, false, clock()); !ok)
        return ok.error();
    if (auto ok = check_send_cooldown(st.flows.cooldowns, address, clock()); !ok) return ok.error();
    Json body = address_body(address);
    body["type"] = json_string_value("signup");
    if (auto answer = auth_request(service, "POST", "/resend", std::move(body), std::nullopt, kAuthSend);
        !answer)
        return answer.error();
    st.flows.pending_signup = new_pending_flow(address, clock());
    return Ok{};
}

VoidRes auth_send_recovery(AuthState& st, std::string_view email, const AuthClock& clock) {
    std::lock_guard<std::mutex> g(st.mu);
    auto job = addressed_job(email);
    if (!job) return job.error();
    const AuthService& service = job.value().service;
    const std::string& address = job.value().address;
    if (auto ok = check_send_cooldown(st.flows.cooldowns, address, clock()); !ok) return ok.error();
    clear_auth_flows(st.flows);
    if (auto answer =
            auth_request(service, "POST", "/recover", address_body(address), std::nullopt, kAuthSend);
        !answer)
        return answer.error();
    st.flows.pending_recovery = new_pending_flow(address, clock());
    return Ok{};
}

VoidRes auth_verify_recovery(AuthState& st, std::string_view email, std::string_view code,
                             const AuthClock& clock) {
    std::lock_guard<std::mutex> g(st.mu);
    auto verified = verify_flow_code(st.flows.pending_recovery, email, code, "recovery", clock());
    if (!verified) return verified.error();
    // Only a password change may follow: the refresh token is dropped, so the recovery never
    // becomes a stored sign-in and the signed-in session stays as it is.
    st.flows.recovery_session = new_recovery_session(verified.value().token, clock());
    st.flows.pending_recovery.reset();
    return Ok{};
}

Res<bool> auth_reset_password(AuthState& st, std::string_view password, const AuthClock& clock) {
    std::lock_guard<std::mutex> g(st.mu);
    auto found = auth_service();
    if (!found) return found.error();
    const AuthService& service = found.value();
    if (auto ok = validate_password(password, true); !ok) return ok.error();
    if (!st.flows.recovery_session || !recovery_session_valid(*st.flows.recovery_session, clock()))
        return AppError::msg(kAuthRecovery);

    const RecoverySession& recovery = *st.flows.recovery_session;
    auto answer = auth_request(service, "PUT", "/user",
                               Json::object({{"password", json_string_value(password)}}), recovery.access_token,
                               kAuthReset);
    // A refused password leaves the recovery session usable, so the user can try another.
    if (!answer) return answer.error();
    const Json& a = answer.value();
    const auto id = a.is_object() ? a.find("id") : a.end();
    if (!a.is_object() || id == a.end() || !id->is_string() ||
        id->get_ref<const std::string&>() != recovery.user_id)
        return AppError::msg(kAuthResponse);

    const std::string recovery_token = std::move(st.flows.recovery_session->access_token);
    clear_auth_flows(st.flows);
    // Whoever knew the old password may hold other sessions: end them all.
    const bool others_ended = auth_request(service, "POST", "/logout?scope=global", Json::object(),
                                           recovery_token, kAuthLogout)
                                  .ok();
    st.session.reset();
    const bool forgotten = delete_stored_session(service).ok();
    return others_ended && forgotten;
}

void auth_cancel_flow(AuthState& st) {
    std::lock_guard<std::mutex> g(st.mu);
    clear_auth_flows(st.flows);
}

}  // namespace glimmora
