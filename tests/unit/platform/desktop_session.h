// What the platform tests need from the headless desktop: GTK on this (the main) thread, a
// way to keep its loop turning while something else happens, and child programs (xclip,
// xdotool) run with argument vectors.
#pragma once

#include <gtk/gtk.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace glimmora::fakes {

// gtk_init once; the test thread then owns the default main context, as the app's main
// thread does while it runs. False when there is no X display.
inline bool desktop_ready() {
    static const bool ok = [] {
        if (!gtk_init_check(nullptr, nullptr)) return false;
        g_main_context_acquire(g_main_context_default());
        return true;
    }();
    return ok;
}

#define REQUIRE_DESKTOP() \
    ASSERT_TRUE(::glimmora::fakes::desktop_ready()) << "needs the headless desktop: scripts/services run -- ..."

// Turns the main loop until `done` holds or `limit` passes; answers `done()`.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs `work` on another thread while this one keeps the main loop turning, so that work
// which needs the main thread (a selection request, a bus call to our own object) completes.
template <class T>
T while_pumping(std::function<T()> work, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto fut = std::async(std::launch::async, std::move(work));
    pump_until([&] { return fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, limit);
    return fut.get();
}

struct ProgramResult {
    int exit_code = -1;
    std::string out;
};

// Runs a program to its end and collects its standard output. Blocks; touches no GTK.
inline ProgramResult run_program(const std::vector<std::string>& argv) {
    ProgramResult r;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return r;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) {
            r.out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A program that needs this process to answer (it reads our clipboard, say).
inline ProgramResult run_program_pumping(const std::vector<std::string>& argv) {
    return while_pumping<ProgramResult>([argv] { return run_program(argv); });
}

}  // namespace glimmora::fakes
