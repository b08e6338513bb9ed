#include "app/timing.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "util/files.h"

namespace glimmora {

namespace {
std::atomic<bool> g_on{false};
std::chrono::steady_clock::time_point g_start;
std::mutex g_mu;  // guards the folder
std::string g_folder;
}  // namespace

void start_timing_log() {
    g_start = std::chrono::steady_clock::now();
    g_on.store(true);
}

bool timing_log_on() { return g_on.load(); }

void set_timing_log_folder(const std::string& folder) {
    std::lock_guard<std::mutex> g(g_mu);
    g_folder = folder;
}

void log_timing(const std::string& tag) {
    if (!g_on.load()) return;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_start).count();
    char num[64];
    std::snprintf(num, sizeof num, "%.1f", ms);
    std::string folder;
    {
        std::lock_guard<std::mutex> g(g_mu);
        folder = g_folder;
    }
    if (folder.empty()) return;
    (void)create_dirs(folder);
    // One append of the whole line: lines from several threads never interleave, and a link
    // planted at the name is refused rather than followed.
    (void)append_file(folder + "/crono.log", std::string(num) + "\t" + tag + "\n");
}

}  // namespace glimmora
