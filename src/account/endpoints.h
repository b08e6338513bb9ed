// The service addresses in force for one request: the built ones, or the loopback test
// services named in the environment. Read anew on every call, so a changed environment takes
// effect with the next request.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "config/service_endpoints.h"
#include "util/app_error.h"

namespace glimmora {

// Reads one environment variable: its value, or nullptr when unset (std::getenv's contract).
using EnvReader = std::function<const char*(const char*)>;

// "http://127.0.0.1:" or "http://localhost:", 1 to 5 digits, then the end or "/". A bare prefix
// test is not enough: "http://localhost:@other.example" names other.example as the host.
bool is_loopback_http_with_port(std::string_view url);

// In builds with the test hooks only (any other build answers `built`): while
// GLIMMORA_AUTH_SERVICE_URL names a loopback service, it and GLIMMORA_TEST_AUTH_KEY,
// GLIMMORA_TEST_PROJECT_REF and GLIMMORA_TEST_CHECKOUT_HOST replace the built sign-in values and
// checkout host; any other non-empty value leaves them empty (unconfigured) and says so on
// standard error. The AI address is left to ai_service_base_url.
ServiceEndpoints current_service_endpoints(const ServiceEndpoints& built, const EnvReader& getenv);
ServiceEndpoints current_service_endpoints();

// The AI and credits service's base address, without a trailing "/": GLIMMORA_AI_SERVICE_URL
// when it is set and not blank, else the built address. Only https, or plain http to this
// machine with a port, is accepted ("AI 服务配置无效"); none at all is "AI 整理尚未配置".
Res<std::string> ai_service_base_url(std::string_view built_url, const EnvReader& getenv);
Res<std::string> ai_service_base_url();

}  // namespace glimmora
