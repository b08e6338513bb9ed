/*
 * Talks to the update service through libcurl-backed requests and turns its answers into an offer,
 * a package or one fixed error text. A check fetches the endpoint, parses the JSON, compares
 * versions and normalises the package address; a download later takes that address and returns the
 * raw bytes. Signatures are only carried along here, not verified. The functions share no state,
 * and their limits come from the settings passed in.
 */
#include "updates/transport.h"

#include <curl/curl.h>

#include <memory>

#include "util/http.h"
#include "util/json.h"

namespace glimmora {

namespace {

struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The closing slash matters: "/v1/updates/artifacts-old/x" does not match.
constexpr char kArtifactsPrefix[] = "/v1/updates/artifacts/";

// One part of an address as libcurl's parser reads it; the whole address comes back normalised.
std::optional<std::string> url_part(std::string_view url, CURLUPart part) {
    std::unique_ptr<CURLU, UrlFree> u(curl_url());
    if (!u) return std::nullopt;
    const std::string copy(url);
    // Flags of 0 mean no scheme is guessed, so "example.com/x" is refused.
    if (curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* out = nullptr;
    if (curl_url_get(u.get(), part, &out, 0) != CURLUE_OK || !out) return std::nullopt;
    std::string text(out);
    // libcurl allocated this text, so it is copied first and then released with curl_free.
    curl_free(out);
    return text;
}

bool is_https(std::string_view url) { return url.starts_with("https://"); }

http::Request get_request(const TransportSettings& settings, const std::string& url,
                          std::chrono::milliseconds total, std::uint64_t max_body) {
    http::Request req;
    req.method = "GET";
    req.url = url;
    req.connect_timeout = settings.connect_timeout;
    req.total_timeout = total;
    req.max_body = max_body;
    req.ca_file = settings.ca_file;
    return req;
}

std::optional<std::string> string_member(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The offer in a 200 answer, or nothing when the answer is not one we can use.
std::optional<OfferedRelease> read_offer(const std::string& body, const SemVer& current) {
    auto parsed = parse_json_strict(body);
    const Json* json = std::get_if<Json>(&parsed);
    if (!json || !json->is_object()) return std::nullopt;
    auto version = string_member(*json, "version");
    auto url = string_member(*json, "url");
    auto signature = string_member(*json, "signature");
    if (!version || !url || !signature) return std::nullopt;
    const auto offered = parse_semver(*version);
    // An equal version is refused too: 1.4.0 offered to 1.4.0 compares as 0, and the check then
    // fails instead of reporting that nothing is newer.
    if (!offered || compare_semver(offered.value(), current) <= 0) return std::nullopt;
    auto normal = normalised_url(*url);
    if (!normal) return std::nullopt;
    return OfferedRelease{std::move(*version), std::move(*signature), std::move(*normal)};
}

}  // namespace

std::optional<std::string> normalised_url(std::string_view text) { return url_part(text, CURLUPART_URL); }

bool download_address_allowed(std::string_view url, std::string_view endpoint) {
    // The parts are read after dot segments are resolved: "/v1/updates/artifacts/../../x" becomes
    // "/v1/x" and fails the prefix test.
    const auto scheme = url_part(url, CURLUPART_SCHEME);
    const auto host = url_part(url, CURLUPART_HOST);
    const auto path = url_part(url, CURLUPART_PATH);
    const auto service_host = url_part(endpoint, CURLUPART_HOST);
    return scheme && *scheme == "https" && host && service_host && *host == *service_host && path &&
           path->starts_with(kArtifactsPrefix);
}

Res<std::optional<OfferedRelease>> fetch_update_offer(const TransportSettings& settings, const std::string& endpoint,
                                                    const SemVer& current) {
    if (!is_https(endpoint)) return AppError::msg(kCheckFailed);
    http::Request req = get_request(settings, endpoint, settings.check_timeout, settings.max_answer);
    const http::Response r = http::perform(req);
    if (r.outcome != http::Outcome::Answered || r.too_large) return AppError::msg(kCheckFailed);
    // An empty optional is a success that holds no offer, so callers must test the result first
    // and the optional second.
    if (r.status == 204) return std::optional<OfferedRelease>{};
    if (r.status != 200) return AppError::msg(kCheckFailed);
    auto offer = read_offer(r.body, current);
    if (!offer) return AppError::msg(kCheckFailed);
    return std::optional<OfferedRelease>(std::move(*offer));
}

Res<std::string> download_update_package(const TransportSettings& settings, const std::string& url) {
    if (!is_https(url)) return AppError::msg(kDownloadFailed);
    http::Request req = get_request(settings, url, settings.download_timeout, settings.max_package);
    // With the default settings, a transfer below 1024 bytes per second for 60 seconds ends long
    // before the one-hour total limit.
    req.low_speed = http::LowSpeed{settings.min_bytes_per_second, settings.slow_for};
    req.max_error_body = 0;
    http::Response r = http::perform(req);
    if (r.outcome != http::Outcome::Answered || r.too_large || r.status < 200 || r.status > 299)
        return AppError::msg(kDownloadFailed);
    // A member is not moved implicitly on return; without std::move a package of up to 256 MiB
    // would be copied.
    return std::move(r.body);
}

}  // namespace glimmora
