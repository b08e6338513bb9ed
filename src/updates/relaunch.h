// Starting the freshly installed version once this process has gone.
#pragma once

#include <string>
#include <vector>

namespace glimmora {

struct Relaunch {
    std::string path;
    std::vector<std::string> argv;
    std::vector<std::string> env;  // NAME=value
};

// What the new version starts with: this run's own arguments, and this process's environment
// without the names in `drop` (what was set only for the web processes, such as a preloaded
// library of the old version). Built before forking: the child may only make system calls.
Relaunch prepare_relaunch(std::string path, std::vector<std::string> argv, char* const* environment,
                          const std::vector<std::string>& drop);

// Forks a child that leaves this process's session and descriptors, waits up to 10 s for this
// process to end, then executes the relaunch. False when no child could be made. The caller
// ends the process right after, whatever the answer.
bool start_relaunch(const Relaunch& relaunch);

}  // namespace glimmora
