// Runs a check in a forked child, so a fault that blocks for ever (a FIFO opened for reading) or
// reads without end (/dev/zero) fails its case instead of stopping the whole run: the child has a
// generous alarm and may map only a little more memory than it already has.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>

namespace glimmora::fakes {

// What `body` answered (0..253), 254 when it threw (out of the memory it may map, most likely),
// or 128 + the signal that ended the child (SIGALRM: it blocked).
inline int run_in_bounded_child(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::alarm(60);
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (256u << 20);
        const rlimit lim{room, room};
        ::setrlimit(RLIMIT_AS, &lim);
        int code = 254;
        try {
            code = body();
        } catch (...) {  // out of memory, most likely: never let the child run on inside the test runner
        }
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace glimmora::fakes
