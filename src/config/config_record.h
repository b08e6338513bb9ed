// The built-in configuration record the shell is started with. Every value is a constant of
// the program; nothing comes from files or the environment.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/catalogue.h"
#include "glimmora_version.h"
#include "shell/shell.h"
#include "util/app_error.h"

namespace glimmora {

inline constexpr const char* kProductName = "Glimmora";
inline constexpr const char* kVersion = GLIMMORA_VERSION;
inline constexpr const char* kIdentifier = "com.oskan.pavolkin";
// The web process the main window's page shares with the small windows' pages.
inline constexpr const char* kPagesWebProcess = "pages";

// Extra arguments the Windows engine took for every window; kept so the windows the core
// builds carry the same settings record, though WebKitGTK has no use for them.
inline constexpr const char* kBrowserArgs =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --disable-renderer-backgrounding "
    "--disable-backgrounding-occluded-windows --disable-background-timer-throttling";

// One window the shell creates by itself.
struct WindowSettings {
    shell::WindowBuilder window;
    // Recorded only: WebKitGTK's web processes take no engine arguments.
    std::optional<std::string> additional_browser_args;
};

// A parsed address (the development server's).
struct Address {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
    std::string path;
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;    // pre-release part, empty when none
    std::string build;  // build metadata, empty when none
};

struct PackageDescription {
    std::string name;
    SemVer version;
    std::vector<std::string> authors;
    std::string description;
    std::string internal_name;
};

// How pages reach the core: directly, with no isolation page in between.
enum class IpcPattern { Brownfield };

struct ConfigRecord {
    // 1. Identity.
    std::string product_name;
    std::string version;
    std::string identifier;
    // 2. Windows the shell creates by itself.
    std::vector<WindowSettings> windows;
    // 3. Security policy.
    std::string csp;
    std::optional<std::string> dev_csp;                            // absent
    std::optional<std::map<std::string, std::string>> headers;     // absent
    IpcPattern pattern = IpcPattern::Brownfield;
    bool freeze_prototype = false;
    // The scope as written, and the folders it names on this machine.
    std::vector<std::string> asset_scope_patterns;
    std::vector<std::string> asset_scope;
    // 4. Development values.
    Address dev_url;
    std::string frontend_dist;
    // 5. Packaging.
    std::vector<std::string> bundle_icons;
    // 6. Plugin settings by plugin name.
    std::map<std::string, nlohmann::json> plugins;
    // 7. Package description.
    PackageDescription package;
    // 8. Default window icon: 16 x 16 RGBA, static.
    std::span<const std::uint8_t> default_icon;
    // 9. Page assets with their hash sources.
    shell::AssetTable assets;
    // Permission data: the catalogue, the resolved grants (with the refusal text) and the
    // denied, command-scope and global-scope tables, all three empty.
    Catalogue catalogue;
    shell::AccessControl access;
    shell::GrantTable denied;
    std::map<std::uint64_t, nlohmann::json> command_scopes;
    std::map<std::string, nlohmann::json> global_scopes;
};

// The content security policy for the given script hash sources.
std::string content_security_policy(const shell::AssetTable& assets);

// Parses "major.minor.patch[-pre][+build]"; anything else is "not a semantic version: "<text>"".
Res<SemVer> parse_semver(std::string_view text);
// Precedence of two versions: negative, zero or positive as `a` is below, equal to or above `b`.
// A pre-release is below its release; pre-release identifiers compare one by one, numbers by
// value and below words; build metadata does not count.
int compare_semver(const SemVer& a, const SemVer& b);
// Parses an absolute http or https address; throws std::invalid_argument on anything else.
Address parse_address(std::string_view text);

// `data_root` is the private data folder, `app_data_dir` the identifier folder. A failed
// conversion (address, version, window pattern) throws: start-up then ends with code 101.
ConfigRecord build_config_record(const shell::AssetTable& assets, const std::string& data_root,
                                 const std::string& app_data_dir);

}  // namespace glimmora
