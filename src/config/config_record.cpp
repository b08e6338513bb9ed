#include "config/config_record.h"

namespace glimmora {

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

ConfigRecord build_config_record(const shell::AssetTable& assets, const std::string& data_root,
                                 const std::string& app_data_dir) {
    ConfigRecord r;
    r.product_name = kProductName;
    r.version = kVersion;
    r.identifier = kIdentifier;

    shell::WindowBuilder main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Glimmora · Settings";
    main.width = 840;
    main.height = 640;
    main.min_width = 780;
    main.min_height = 420;
    main.center = true;
    main.transparent = true;
    main.visible = false;
    r.windows.push_back(main);

    r.csp = content_security_policy(assets);
    r.asset_scope = {data_root, app_data_dir + "/pavolkin"};
    r.assets = assets;
    return r;
}

}  // namespace glimmora
