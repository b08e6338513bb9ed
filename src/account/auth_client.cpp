/*
 * Turns the configured service into HTTP requests, and their answers into JSON or one account
 * code. The AuthService from auth_service supplies address, key and limits; auth_http_request
 * builds the bare request from it, and auth_request adds body and bearer, sends it and sorts the
 * answer by status. Nothing is kept between calls, so a caller passes the same AuthService through
 * all steps of one operation.
 */
#include "account/auth_client.h"

#include <variant>

#include "account/auth_codes.h"
#include "account/endpoints.h"
#include "util/http.h"

namespace glimmora {

namespace {

// The body of an error answer: its JSON value, null when it is not JSON.
Json error_body(const http::Response& r) {
    // An oversized body counts as none, so the status and the fallback alone decide the code.
    if (r.too_large) return nullptr;
    auto parsed = parse_json_strict(r.body);
    if (auto* value = std::get_if<Json>(&parsed)) return std::move(*value);
    return nullptr;
}

// The status outranks the body: a 429 carrying "weak_password" is still "auth_rate_limit", while a
// 422 with it becomes "auth_password_policy". A code that is missing, not a string or not listed
// yields the caller's fallback.
std::string refusal(long status, const Json& body, std::string_view fallback) {
    if (status == 429) return kAuthRateLimit;
    if (status >= 500) return kAuthNetwork;
    const Json* code = nullptr;
    if (body.is_object()) {
        auto it = body.find("error_code");
        if (it != body.end() && it->is_string()) code = &*it;
    }
    if (code) {
        const std::string& c = code->get_ref<const std::string&>();
        if (c == "weak_password") return kAuthPasswordPolicy;
        if (c == "same_password") return kAuthPasswordSame;
        if (c == "email_not_confirmed") return kAuthUnconfirmed;
        if (c == "over_request_rate_limit" || c == "over_email_send_rate_limit") return kAuthRateLimit;
    }
    return std::string(fallback);
}

}  // namespace

Res<AuthService> auth_service() {
    const ServiceEndpoints endpoints = current_service_endpoints();
    if (!endpoints.auth_configured()) return AppError::msg(kAuthUnconfigured);
    AuthService s;
    s.base_url = endpoints.auth_url;
    s.key = endpoints.auth_key;
    s.project = endpoints.auth_project;
    return s;
}

// Writing, reading and removing the stored token must all go through this name; a token written
// under another one would never be found again.
std::string credential_target(const AuthService& service) { return "Glimmora/Supabase/" + service.project; }

http::Request auth_http_request(const AuthService& service, std::string_view method, std::string_view path) {
    http::Request req;
    req.method = std::string(method);
    req.url = service.base_url + std::string(path);
    req.connect_timeout = service.connect_timeout;
    req.total_timeout = service.total_timeout;
    req.ca_file = service.ca_file;
    req.max_body = kAuthAnswerLimit;
    req.headers.push_back({"apikey", service.key});
    return req;
}

Res<Json> auth_request(const AuthService& service, std::string_view method, std::string_view path, Json body,
                       const std::optional<std::string>& bearer, std::string_view fallback) {
    http::Request req = auth_http_request(service, method, path);
    try {
        req.body = body.dump();
    } catch (const Json::exception&) {
        // Text that is not UTF-8 cannot be written as JSON: the request cannot be built.
        return AppError::msg(kAuthNetwork);
    }
    req.headers.push_back({"Content-Type", "application/json"});
    if (bearer) req.headers.push_back({"Authorization", "Bearer " + *bearer});

    const http::Response r = http::perform(req);
    if (r.outcome != http::Outcome::Answered) return AppError::msg(kAuthNetwork);
    // Must come before the 2xx branch: a 204 has no body, which would fail the parse there and
    // turn a success into "auth_response".
    if (r.status == 204) return Json(nullptr);
    if (r.status >= 200 && r.status <= 299) {
        if (r.too_large) return AppError::msg(kAuthResponse);
        auto parsed = parse_json_strict(r.body);
        if (auto* value = std::get_if<Json>(&parsed)) return std::move(*value);
        return AppError::msg(kAuthResponse);
    }
    return AppError::msg(refusal(r.status, error_body(r), fallback));
}

}  // namespace glimmora
