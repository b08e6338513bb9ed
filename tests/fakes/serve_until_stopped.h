// The end of a fake service program started by a test script: it serves until SIGTERM, SIGINT
// or SIGHUP, until the script that started it dies, or until its standard input (a pipe or a
// terminal) is closed.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace glimmora::fakes {

// Blocks the stop signals for every thread started after it and answers the descriptor they
// arrive on; call before any server thread starts. -1 when it cannot be made.
inline int block_stop_signals() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
    const int fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
    // A test script that dies takes its services with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    return fd;
}

// A script started in the background gets /dev/null as its input; only a pipe or a terminal is a
// channel whose closing means the script is done with us.
inline bool input_is_a_channel() {
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) != 0) return false;
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || isatty(STDIN_FILENO);
}

inline void wait_until_stopped(int signal_fd) {
    const bool watch_input = input_is_a_channel();
    for (;;) {
        pollfd fds[2] = {{signal_fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, watch_input ? 2 : 1, -1) < 0) continue;
        if (fds[0].revents) break;
        if (watch_input && fds[1].revents) {
            char buf[256];
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
        }
    }
}

}  // namespace glimmora::fakes
