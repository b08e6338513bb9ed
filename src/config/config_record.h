// The built-in configuration record the shell is started with. Every value is a constant of
// the program; nothing comes from files or the environment.
#pragma once

#include <string>
#include <vector>

#include "shell/shell.h"

namespace glimmora {

inline constexpr const char* kProductName = "Glimmora";
inline constexpr const char* kVersion = "0.2.29";
inline constexpr const char* kIdentifier = "com.oskan.pavolkin";

// Extra arguments the Windows engine took for every window; kept so the windows the core
// builds carry the same settings record, though WebKitGTK has no use for them.
inline constexpr const char* kBrowserArgs =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --disable-renderer-backgrounding "
    "--disable-backgrounding-occluded-windows --disable-background-timer-throttling";

struct ConfigRecord {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<shell::WindowBuilder> windows;
    std::string csp;
    // Folders whose files pages may load through asset://.
    std::vector<std::string> asset_scope;
    shell::AssetTable assets;
};

// The content security policy for the given script hash sources.
std::string content_security_policy(const shell::AssetTable& assets);

// `data_root` is the private data folder, `app_data_dir` the identifier folder.
ConfigRecord build_config_record(const shell::AssetTable& assets, const std::string& data_root,
                                 const std::string& app_data_dir);

}  // namespace glimmora
