/*
 * Builds the settings record the shell starts with, from compiled-in constants plus the asset
 * table and two folder paths the caller passes. build_config_record is the entry point: it fills
 * the window, policy, updater and package parts, partly through the helpers above it, then
 * attaches the catalogue and the resolved grants. The strict version and address parsers run on
 * the built-in constants too, so a malformed one stops the build of the record with
 * std::invalid_argument. parse_semver reports failure in its Res, while parse_address throws. No
 * function here keeps state between calls.
 */
#include "config/config_record.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "config/default_icon.h"
#include "config/grants.h"

#ifndef GLIMMORA_UPDATE_HOST
#error "GLIMMORA_UPDATE_HOST comes from the build (CMakeLists.txt)"
#endif
#ifndef GLIMMORA_UPDATE_PUBKEY
#error "GLIMMORA_UPDATE_PUBKEY comes from the build (CMakeLists.txt)"
#endif

namespace glimmora {

namespace {

// The update service's path; this build answers its placeholders once, as it knows them all.
constexpr std::string_view kUpdatePathTemplate = "/v1/updates/{{target}}/{{arch}}/{{current_version}}";

// Replaces every occurrence of the placeholder; text that has none comes back unchanged.
std::string fill_placeholder(std::string text, std::string_view name, std::string_view value) {
    const std::string placeholder = "{{" + std::string(name) + "}}";
    // The search resumes behind the inserted value, so a value that itself holds the placeholder
    // is not expanded again and the loop ends. For "arch", the 8 characters of "{{arch}}" become
    // the 6 of "x86_64" and the search goes on at at + 6.
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

nlohmann::json updater_settings() {
    std::string path(kUpdatePathTemplate);
    path = fill_placeholder(std::move(path), "target", "linux");
    path = fill_placeholder(std::move(path), "arch", "x86_64");
    path = fill_placeholder(std::move(path), "current_version", kVersion);

    nlohmann::json updater = nlohmann::json::object();
    updater["endpoints"] = nlohmann::json::array({"https://" GLIMMORA_UPDATE_HOST + path});
    updater["pubkey"] = GLIMMORA_UPDATE_PUBKEY;
    updater["requireSignedVersion"] = true;
    updater["windows"] = nlohmann::json::object({{"installMode", "quiet"}});
    return updater;
}

// Empty text counts as not numeric, so callers need no length check of their own.
bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; a pre-release's numeric identifiers
// carry no leading zero, build metadata's may.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
    // One identifier per pass. "a..b" fails on its empty middle, and "a." fails on the next pass,
    // when nothing is left after the dot.
    for (;;) {
        const std::size_t dot = text.find('.');
        const std::string_view id = text.substr(0, dot);
        if (id.empty()) return false;
        for (char c : id)
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) return false;
        // "0" passes and "01" fails, while "01a" passes because it is not purely numeric.
        if (numeric_without_leading_zero && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        text.remove_prefix(dot + 1);
    }
}

// Accepts a decimal without sign, spaces or leading zeros. A value beyond 64 bits, such as
// 18446744073709551616, makes from_chars report an error and gives false.
bool parse_number(std::string_view text, std::uint64_t& out) {
    if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// Hash sources are appended as they stand, so the table must already hold them in the quoted form
// a policy expects. script-src comes last so that the list can simply run to the end; with no
// hashes it is just 'self'.
std::string content_security_policy(const shell::AssetTable& assets) {
    std::string scripts = "'self'";
    for (std::size_t i = 0; i < assets.hash_count; ++i) scripts += " " + std::string(assets.script_hashes[i]);
    return "default-src 'self'; "
           "connect-src 'self' ipc: ipc://localhost asset: asset://localhost blob: data:; "
           "img-src 'self' asset: asset://localhost data: blob:; "
           "media-src 'self' asset: asset://localhost blob:; "
           "style-src 'self' 'unsafe-inline'; "
           "script-src " + scripts;
}

Res<SemVer> parse_semver(std::string_view text) {
    // Captures the whole input, so the message quotes it in full even after core has been cut
    // down.
    auto bad = [text] { return AppError::msg("not a semantic version: \"" + std::string(text) + "\""); };
    SemVer v;
    std::string_view core = text;
    // Build metadata comes off first because it may contain dashes: in "1.0.0+a-b" a search for
    // '-' would otherwise cut inside the metadata.
    if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
        const std::string_view build = core.substr(plus + 1);
        if (!valid_identifiers(build, false)) return bad();
        v.build = build;
        core = core.substr(0, plus);
    }
    // Only the first dash separates, so "1.0.0-rc-1" has the pre-release "rc-1".
    if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
        const std::string_view pre = core.substr(dash + 1);
        if (!valid_identifiers(pre, true)) return bad();
        v.pre = pre;
        core = core.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = core.find('.');
        if ((dot == std::string_view::npos) != (i == 2)) return bad();
        if (!parse_number(core.substr(0, dot), *parts[i])) return bad();
        if (dot != std::string_view::npos) core.remove_prefix(dot + 1);
    }
    return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    // The first differing number decides, and later ones are not looked at.
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
        if (x != y) return x < y ? -1 : 1;
    // Handles every case with a missing pre-release, so the loop below starts with two non-empty
    // ones.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    std::string_view x = a.pre, y = b.pre;
    // Walks both lists in step. For "rc.2" and "rc.10", "rc" ties, then the one-digit number is
    // below the two-digit one, giving -1. Comparing by length needs no conversion, so long numbers
    // cannot overflow.
    while (!x.empty() && !y.empty()) {
        const std::string_view xi = x.substr(0, x.find('.')), yi = y.substr(0, y.find('.'));
        const auto numeric = [](std::string_view s) {
            return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        const bool xn = numeric(xi), yn = numeric(yi);
        int c = 0;
        if (xn && yn)  // no leading zeros, so the longer number is the larger
            c = xi.size() != yi.size() ? (xi.size() < yi.size() ? -1 : 1) : xi.compare(yi);
        else if (xn != yn)
            c = xn ? -1 : 1;
        else
            c = xi.compare(yi);
        if (c != 0) return c < 0 ? -1 : 1;
        // The last identifier has no dot behind it; min keeps the removal within the text.
        x.remove_prefix(std::min(x.size(), xi.size() + 1));
        y.remove_prefix(std::min(y.size(), yi.size() + 1));
    }
    // All shared identifiers were equal, so the version with some left over is higher: "alpha" is
    // below "alpha.1".
    return x.empty() == y.empty() ? 0 : (x.empty() ? -1 : 1);
}

// Works from left to right: scheme, authority, path. The scheme and a named host are lower-cased;
// the path and a bracketed IPv6 host keep their spelling.
Address parse_address(std::string_view text) {
    auto bad = [text](std::string_view why) {
        return std::invalid_argument("not an http address: \"" + std::string(text) + "\" (" + std::string(why) + ")");
    };
    Address a;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) throw bad("no scheme");
    for (char c : text.substr(0, colon)) a.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (a.scheme != "http" && a.scheme != "https") throw bad("neither http nor https");
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) throw bad("no host");
    rest.remove_prefix(2);

    // '?' and '#' end the authority as well, so a query directly after the host lands in path,
    // where the check below refuses it.
    const std::size_t authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view path = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    // Nothing else fits the record's address; dropping it silently would change its meaning.
    if (authority.find('@') != std::string_view::npos) throw bad("a user part");
    if (path.find_first_of("?#") != std::string_view::npos) throw bad("a query or fragment");

    std::string_view port;
    // An IPv6 host contains colons itself, so the port is looked for only behind the closing
    // bracket.
    if (authority.starts_with("[")) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) throw bad("an unclosed IPv6 host");
        // inet_pton needs a terminated string, which a view into the text does not give.
        const std::string literal(authority.substr(1, close - 1));
        in6_addr ip6;
        if (inet_pton(AF_INET6, literal.c_str(), &ip6) != 1) throw bad("an invalid IPv6 host");
        a.host = std::string(authority.substr(0, close + 1));
        authority.remove_prefix(close + 1);
        if (!authority.empty() && authority.front() != ':') throw bad("text after the host");
        if (!authority.empty()) port = authority.substr(1);
    } else {
        // Splits at the first colon; a second one ends up in the port text and fails the digit
        // check.
        const std::size_t port_colon = authority.find(':');
        const std::string_view host = authority.substr(0, port_colon);
        if (port_colon != std::string_view::npos) port = authority.substr(port_colon + 1);
        if (host.empty()) throw bad("no host");
        for (char c : host) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
            if (!ok) throw bad("a character a host name cannot hold");
            a.host += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
    }

    if (port.empty()) {
        a.port = a.scheme == "https" ? 443 : 80;
    } else {
        // A number too large for unsigned is caught through ec, one such as 70000 by the range
        // test, and trailing text by the end pointer.
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || end != port.data() + port.size() || !all_digits(port) || value < 1 || value > 65535)
            throw bad("port out of range");
        a.port = static_cast<std::uint16_t>(value);
    }

    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '%') {
            // Both digits must lie inside the path, so "/a%4" is refused. The escape is checked
            // but not decoded.
            if (i + 2 >= path.size() || !std::isxdigit(static_cast<unsigned char>(path[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(path[i + 2])))
                throw bad("a broken percent escape");
            continue;
        }
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
        if (!ok) throw bad("a character a path cannot hold");
    }
    a.path = path.empty() ? "/" : std::string(path);
    return a;
}

// Throws before returning if a constant fails to parse, so the caller gets a complete record or
// none. The denied, command-scope and global-scope tables are not touched and stay empty.
ConfigRecord build_config_record(const shell::AssetTable& assets, const std::string& data_root,
                                 const std::string& app_data_dir) {
    ConfigRecord r;
    r.product_name = kProductName;
    r.version = kVersion;
    r.identifier = kIdentifier;

    WindowSettings main;
    main.window.label = "main";
    main.window.url = "index.html";
    main.window.title = "Glimmora · Settings";
    main.window.width = 840;
    main.window.height = 640;
    main.window.min_width = 780;
    main.window.min_height = 420;
    main.window.center = true;
    main.window.transparent = true;
    main.window.visible = false;
    // Its page says when its first view is ready to be seen (the settings read, the frame set).
    main.window.show_when_painted = true;
    // Lives as long as the program: the small windows' pages share its web process.
    main.window.web_process = kPagesWebProcess;
    main.additional_browser_args = kBrowserArgs;
    r.windows.push_back(std::move(main));

    r.csp = content_security_policy(assets);
    r.pattern = IpcPattern::Brownfield;
    r.freeze_prototype = false;
    r.asset_scope_patterns = {"$TEMP/pavolkin/**", "$APPDATA/pavolkin/**"};
    // The concrete folders are set apart from the patterns above and are not derived from them; a
    // change to one list needs a matching change to the other.
    r.asset_scope = {data_root, app_data_dir + "/pavolkin"};

    r.dev_url = parse_address("http://localhost:1421/");
    r.frontend_dist = "../dist";
    r.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"};
    r.plugins["updater"] = updater_settings();

    // The version is kept twice, as text in r.version and parsed in the package. The error must be
    // checked before value() is taken.
    auto version = parse_semver(kVersion);
    if (!version) throw std::invalid_argument(version.error().display());
    // Filled by position in the order of the struct's members. Several are strings, so reordering
    // them there could shift values without a compile error.
    r.package = PackageDescription{kProductName, std::move(version).value(), {"oskan"},
                                   "Captura de pantalla local, ligera y open source", "pavolkin"};
    // A view of static pixels; the record does not own them.
    r.default_icon = default_window_icon_pixels();
    r.assets = assets;

    r.catalogue = build_catalogue();
    // Can also throw, when a capability's window pattern does not parse.
    r.access = build_access_control();
    return r;
}

}  // namespace glimmora
