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

// What "Restart to update" starts the new version with: this run's arguments, with `--settings`
// added when they lack it. The restart is offered only in the settings window, and a program
// started without arguments (as at login) would come back with nothing on screen, leaving the
// user unable to tell an update from a crash; the settings window coming back shows the new
// version.
std::vector<std::string> restart_arguments(std::vector<std::string> launch_args);

// `glimmora --install [ROOT]`, writing the login entry when the settings say so.
int run_first_install(const std::vector<std::string>& args, const std::vector<std::string>& instance_guard_dirs,
                      const std::string& version, const std::optional<std::string>& app_data_dir);

}  // namespace glimmora
