// One in-process run of the whole program on the test's X server, with a private home: its own
// data, settings and single-instance folders, an onboarded settings file, and the X server's
// real monitors. Each such test needs a process of its own (ctest gives it one).
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/state.h"
#include "fakes/fake_platform.h"
#include "shell/shell.h"

namespace glimmora::fakes {

// Answers the private home folder; the caller removes it.
inline std::string prepare_program_run() {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/glimmora-run-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    auto fake = install_fake_platform();
    fake->temp = dir + "/cache";
    fake->app_data = dir + "/config";
    fake->use_real_monitors = true;
    ::setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    fs::create_directories(dir + "/run");
    fs::create_directories(dir + "/config/com.oskan.pavolkin");
    std::ofstream(dir + "/config/com.oskan.pavolkin/settings.json") << R"({"onboarded":true,"autoUpdate":false})";
    return dir;
}

// Setup has registered the shared states (posted work runs once the loop turns, after setup).
inline void wait_for_program_setup() {
    for (int i = 0; i < 400 && !shell::states().try_get<SubmissionFeedbacks>(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Checks `done` every 50 ms, `tries` times at most: the program's threads get there in their time.
template <class F>
bool eventually(F&& done, int tries = 300) {
    for (int i = 0; i < tries; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

inline int run_program() {
    char prog[] = "glimmora";
    char* argv[] = {prog, nullptr};
    return run(1, argv);
}

}  // namespace glimmora::fakes
