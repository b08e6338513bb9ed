// Starting the freshly installed version once this process has gone.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updates/install.h"
#include "util/app_error.h"

namespace glimmora {

struct Relaunch {
    std::string path;
    std::vector<std::string> argv;
    std::vector<std::string> env;  // NAME=value
};

// What the new version starts with: the arguments its caller chose (the program path first), and
// this process's environment without the names in `drop` (what was set only for the web
// processes, such as a preloaded library of the old version). Built before forking: the child
// may only make system calls.
Relaunch prepare_relaunch(std::string path, std::vector<std::string> argv, char* const* environment,
                          const std::vector<std::string>& drop);

// Forks a child that leaves this process's session and descriptors, waits up to 10 s for this
// process to end, then executes the relaunch. False when no child could be made. The caller
// ends the process right after, whatever the answer.
bool start_relaunch(const Relaunch& relaunch);

// Installs the package (install_update_package with `hooks`); once the new version is switched
// in, runs the hooks' own after-switch step, starts `relaunch` when there is one and calls `end`,
// which for a restart ends the process. Answers the install's failure, or nothing when `end`
// returned.
VoidRes install_and_relaunch(const std::string& root, const std::string& version, std::string_view bytes,
                             InstallHooks hooks, const std::optional<Relaunch>& relaunch,
                             const std::function<void()>& end);

}  // namespace glimmora
