#include "updates/relaunch.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace glimmora {

Relaunch prepare_relaunch(std::string path, std::vector<std::string> argv, char* const* environment,
                          const std::vector<std::string>& drop) {
    Relaunch r{std::move(path), std::move(argv), {}};
    for (char* const* e = environment; e && *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (std::find(drop.begin(), drop.end(), name) == drop.end()) r.env.push_back(entry);
    }
    return r;
}

bool start_relaunch(const Relaunch& relaunch) {
    // Everything the child uses is made here: after fork only async-signal-safe calls are allowed.
    std::vector<char*> argv, envp;
    for (const auto& a : relaunch.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : relaunch.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const char* path = relaunch.path.c_str();
    const pid_t parent = ::getpid();

    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child > 0) return true;
    // The single-instance guard and the display connection must not outlive the old process in
    // the new one: the new version takes the guard itself once the old one has let go of it.
    ::close_range(3, ~0U, 0);
    ::setsid();
    const timespec step{0, 10'000'000};
    for (int i = 0; i < 1000 && ::getppid() == parent; ++i) ::nanosleep(&step, nullptr);
    ::execve(path, argv.data(), envp.data());
    ::_exit(127);
}

VoidRes install_and_relaunch(const std::string& root, const std::string& version, std::string_view bytes,
                             InstallHooks hooks, const std::optional<Relaunch>& relaunch,
                             const std::function<void()>& end) {
    auto after = std::move(hooks.after_switch);
    // The old version ends whether or not the new one could be started: it is no longer the
    // one installed, and a start by hand or at the next login runs the new one.
    hooks.after_switch = [&] {
        if (after) after();
        if (relaunch) (void)start_relaunch(*relaunch);
        if (end) end();
    };
    auto installed = install_update_package(root, version, bytes, hooks);
    if (!installed) return installed.error();
    return Ok{};
}

}  // namespace glimmora
