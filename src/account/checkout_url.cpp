#include "account/checkout_url.h"

#include <algorithm>

namespace glimmora {

namespace {

constexpr std::size_t kMaxCheckoutUrlBytes = 2048;
constexpr std::string_view kHttpsPrefix = "https://";

AppError invalid_checkout_url() { return AppError::msg("支付链接无效"); }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// RFC 3986's unreserved, gen-delims and sub-delims characters and "%". "[" and "]" are left out:
// they belong only to IP literals, which never equal a checkout domain.
bool is_uri_character(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~:/?#@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text is ASCII by the time hosts are compared, so ASCII folding is the whole of it.
std::string ascii_lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// A browser resolves "." and ".." segments (also written "%2e" in either case) before the path
// is looked at, so "/test/../live" would open "/live".
bool is_dot_segment(std::string_view segment) {
    std::size_t dots = 0;
    for (std::size_t i = 0; i < segment.size();) {
        if (segment[i] == '.') {
            i += 1;
        } else if (segment.substr(i, 2) == "%2" && i + 2 < segment.size() && ascii_lower(segment[i + 2]) == 'e') {
            i += 3;
        } else {
            return false;
        }
        ++dots;
    }
    return dots == 1 || dots == 2;
}

// Every character is one RFC 3986 allows, each "%" starts an escape, and only one "#" (a
// second one would belong to the fragment for one reader and be invalid for the other).
bool is_plain_uri_text(std::string_view url) {
    bool in_fragment = false;
    for (std::size_t i = 0; i < url.size(); ++i) {
        const char c = url[i];
        if (!is_uri_character(c)) return false;
        if (c == '%' && (i + 2 >= url.size() || !is_hex_digit(url[i + 1]) || !is_hex_digit(url[i + 2]))) return false;
        if (c == '#') {
            if (in_fragment) return false;
            in_fragment = true;
        }
    }
    return true;
}

}  // namespace

VoidRes check_checkout_url(std::string_view url, std::string_view checkout_host) {
    if (checkout_host.empty()) return invalid_checkout_url();
    if (url.size() > kMaxCheckoutUrlBytes) return invalid_checkout_url();
    if (!is_plain_uri_text(url)) return invalid_checkout_url();
    if (!url.starts_with(kHttpsPrefix)) return invalid_checkout_url();

    const std::string_view rest = url.substr(kHttpsPrefix.size());
    const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authority_end);
    const std::string_view after_authority = rest.substr(authority_end);
    // "@" would start user information; "%" in a host is decoded by one reader and not the other.
    if (authority.find_first_of("@%") != std::string_view::npos) return invalid_checkout_url();
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos && authority.substr(colon) != ":443") return invalid_checkout_url();
    const std::string host = ascii_lowered(authority.substr(0, colon));
    const std::string wanted = ascii_lowered(checkout_host);
    if (host != wanted && host != "www." + wanted) return invalid_checkout_url();

    const std::string_view path = after_authority.substr(0, after_authority.find_first_of("?#"));
    for (std::size_t start = 0; start < path.size();) {
        const std::size_t slash = path.find('/', start + 1);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (is_dot_segment(path.substr(start + 1, end - start - 1))) return invalid_checkout_url();
        start = end;
    }
    if (path.size() < 6 || !path.starts_with("/test/")) return invalid_checkout_url();
    return Ok{};
}

Res<std::string> checkout_url_from_answer(const Json& answer, std::string_view checkout_host) {
    if (!answer.is_object()) return invalid_checkout_url();
    const auto member = answer.find("checkout_url");
    if (member == answer.end() || !member->is_string()) return invalid_checkout_url();
    std::string url = member->get<std::string>();
    if (auto checked = check_checkout_url(url, checkout_host); !checked) return checked.error();
    return url;
}

}  // namespace glimmora
