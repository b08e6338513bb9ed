#include "account/endpoints.h"

#include <cstdlib>

#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

namespace glimmora {

namespace {

const EnvReader& process_environment() {
    static const EnvReader reader = [](const char* name) -> const char* { return std::getenv(name); };
    return reader;
}

// The variable's value without white space at either end; empty when unset, blank or not
// UTF-8 (so that such a value counts as not given).
std::string env_value(const EnvReader& getenv, const char* name) {
    const char* raw = getenv(name);
    if (raw == nullptr || !is_valid_utf8(raw)) return {};
    return std::string(trim_white_space(raw));
}

}  // namespace

bool is_loopback_http_with_port(std::string_view url) {
    for (std::string_view prefix : {"http://127.0.0.1:", "http://localhost:"}) {
        if (!url.starts_with(prefix)) continue;
        std::string_view rest = url.substr(prefix.size());
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        return digits >= 1 && digits <= 5 && (digits == rest.size() || rest[digits] == '/');
    }
    return false;
}

ServiceEndpoints current_service_endpoints(const ServiceEndpoints& built, const EnvReader& getenv) {
#ifndef GLIMMORA_TEST_HOOKS
    // A program users run signs in where it was built to; only test builds may be pointed at a
    // loopback sign-in service.
    (void)getenv;
    return built;
#else
    std::string test_url = env_value(getenv, "GLIMMORA_AUTH_SERVICE_URL");
    if (test_url.empty()) return built;
    if (test_url.ends_with('/')) test_url.pop_back();
    ServiceEndpoints in_force;
    in_force.ai_url = built.ai_url;
    if (!is_loopback_http_with_port(test_url)) {
        // The value is not echoed: it may carry credentials.
        log_line("GLIMMORA_AUTH_SERVICE_URL is not http://127.0.0.1:<port> or http://localhost:<port>; "
                 "sign-in is unconfigured");
        return in_force;
    }
    // The test values replace the built ones even when unset: a test service paired with the
    // built project would read and overwrite the user's own stored sign-in.
    in_force.auth_url = std::move(test_url);
    in_force.auth_key = env_value(getenv, "GLIMMORA_TEST_AUTH_KEY");
    in_force.auth_project = env_value(getenv, "GLIMMORA_TEST_PROJECT_REF");
    in_force.checkout_host = env_value(getenv, "GLIMMORA_TEST_CHECKOUT_HOST");
    return in_force;
#endif
}

ServiceEndpoints current_service_endpoints() {
    return current_service_endpoints(built_service_endpoints(), process_environment());
}

Res<std::string> ai_service_base_url(std::string_view built_url, const EnvReader& getenv) {
    std::string candidate = env_value(getenv, "GLIMMORA_AI_SERVICE_URL");
    const bool from_environment = !candidate.empty();
    if (!from_environment) candidate = std::string(trim_white_space(built_url));
    if (candidate.empty()) return AppError::msg("AI 整理尚未配置");
    while (candidate.ends_with('/')) candidate.pop_back();
    if (candidate.starts_with("https://") || is_loopback_http_with_port(candidate)) return candidate;
    if (from_environment)
        log_line("GLIMMORA_AI_SERVICE_URL is neither an https address nor http://127.0.0.1:<port> or "
                 "http://localhost:<port>; AI work is unconfigured");
    return AppError::msg("AI 服务配置无效");
}

Res<std::string> ai_service_base_url() {
    return ai_service_base_url(built_service_endpoints().ai_url, process_environment());
}

}  // namespace glimmora
