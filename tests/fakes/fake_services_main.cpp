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
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "fakes/fake_ai_service.h"
#include "fakes/fake_auth_service.h"
#include "fakes/serve_until_stopped.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: fake_services [--apikey KEY] [--checkout-url URL] [--job-polls N]\n");
    return 2;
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

    // Before any server thread starts, so that the signals reach only the descriptor.
    const int sig_fd = glimmora::fakes::block_stop_signals();
    if (sig_fd < 0) {
        std::perror("fake_services: signalfd");
        return 1;
    }

    try {
        glimmora::fakes::FakeAuthService auth(apikey, /*test_routes=*/true);
        glimmora::fakes::FakeAiService ai(auth, /*test_routes=*/true);
        if (!checkout_url.empty()) ai.set_checkout_url(checkout_url);
        ai.set_polls_before_completion(job_polls);
        std::printf("auth %s\nai %s\n", auth.auth_url().c_str(), ai.base_url().c_str());
        std::fflush(stdout);

        glimmora::fakes::wait_until_stopped(sig_fd);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake_services: %s\n", e.what());
        return 1;
    }
    close(sig_fd);
    return 0;
}
