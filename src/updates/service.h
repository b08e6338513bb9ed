// What the update work needs of this run: the configured updater, how to reach the service,
// the running version and where prepared updates are kept. Set once at start-up (tests set
// their own), read by every check, the restart and the quit.
#pragma once

#include <atomic>
#include <string>

#include "updates/transport.h"
#include "util/app_error.h"
#include "util/json.h"

namespace glimmora {

struct UpdaterRun {
    Json updater = Json::object();  // the configuration record's "updater" entry
    TransportSettings transport;
    std::string current_version;  // the running version, a semantic version
    std::string data_dir;         // the application data folder
};

void install_updater_run(UpdaterRun run);
UpdaterRun updater_run();

// The flag that keeps update checks from overlapping: claimed before a check starts, freed by
// its last step.
std::atomic<bool>& update_check_running();

// The first endpoint of the updater entry, or Msg "无法初始化软件更新".
Res<std::string> configured_endpoint(const Json& updater);

// Fetches the package and accepts it only with a signature of the configured key that names
// the offered version.
Res<std::string> download_verified_package(const UpdaterRun& run, const OfferedRelease& release);

}  // namespace glimmora
