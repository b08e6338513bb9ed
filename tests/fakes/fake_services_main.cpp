// Runs the fake sign-in and AI services on loopback for end-to-end scripts.
//
//   fake_services [--apikey KEY] [--checkout-url URL] [--job-polls N]
//
// The key defaults to $GLIMMORA_FAKE_APIKEY. Prints "auth <base>/auth/v1" and "ai <base>", one line
// each, then serves until SIGTERM or SIGINT, or until its standard input (a pipe or a terminal) is
// closed. `GET /__test/code?email=` on the auth server answers the last code sent to an address;
// `GET /__test/balances` on the AI server, how many balances it handed out;
// `GET /__test/job-requests`, the job requests it received, and `POST /__test/complete-jobs`, which
// completes every job. The AI server's style catalog is its default one, the styles "minimal" and
// "ink"; its jobs answer "processing" to N status requests (1 unless given) before they complete,
// with a 1×1 PNG as their result.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "fakes/fake_ai_service.h"
#include "fakes/fake_auth_service.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: fake_services [--apikey KEY] [--checkout-url URL] [--job-polls N]\n");
    return 2;
}

// A script started in the background gets /dev/null as its input; only a pipe or a terminal is a
// channel whose closing means the script is done with us.
bool input_is_a_channel() {
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) != 0) return false;
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || isatty(STDIN_FILENO);
}

}  // namespace

int main(int argc, char** argv) {
    std::string apikey;
    if (const char* env = std::getenv("GLIMMORA_FAKE_APIKEY")) apikey = env;
    std::string checkout_url;
    int job_polls = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        if (arg == "--apikey")
            apikey = argv[++i];
        else if (arg == "--checkout-url")
            checkout_url = argv[++i];
        else if (arg == "--job-polls") {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || n < 0 || n > 1000000) return usage();
            job_polls = static_cast<int>(n);
        } else
            return usage();
    }
    if (apikey.empty()) return usage();

    // Blocked before any server thread starts, so that the signals reach only the signalfd below.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
    const int sig_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
    if (sig_fd < 0) {
        std::perror("fake_services: signalfd");
        return 1;
    }
    // A test script that dies takes its services with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);

    try {
        glimmora::fakes::FakeAuthService auth(apikey, /*test_routes=*/true);
        glimmora::fakes::FakeAiService ai(auth, /*test_routes=*/true);
        if (!checkout_url.empty()) ai.set_checkout_url(checkout_url);
        ai.set_polls_before_completion(job_polls);
        std::printf("auth %s\nai %s\n", auth.auth_url().c_str(), ai.base_url().c_str());
        std::fflush(stdout);

        const bool watch_input = input_is_a_channel();
        for (;;) {
            pollfd fds[2] = {{sig_fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            if (poll(fds, watch_input ? 2 : 1, -1) < 0) continue;
            if (fds[0].revents) break;
            if (watch_input && fds[1].revents) {
                char buf[256];
                const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
                if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake_services: %s\n", e.what());
        return 1;
    }
    close(sig_fd);
    return 0;
}
