// The app's part of the update work (updates/flow.h): the settings window's update commands, and
// what the update work asks of the rest of the program.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "updates/flow.h"

namespace glimmora {

// Registers the commands and hands the update work the idle test, the recording, the settings'
// automatic-updates switch and the style sync.
void register_update_commands();

// `glimmora --install [ROOT]`, writing the login entry when the settings say so.
int run_first_install(const std::vector<std::string>& args, const std::vector<std::string>& instance_guard_dirs,
                      const std::string& version, const std::optional<std::string>& app_data_dir);

}  // namespace glimmora
