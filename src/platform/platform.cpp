#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace glimmora::platform {

namespace {
std::mutex g_mu;
std::shared_ptr<Platform> g_platform;
}  // namespace

Platform& current() {
    std::shared_ptr<Platform> p;
    {
        std::lock_guard<std::mutex> g(g_mu);
        if (!g_platform) g_platform = make_linux_platform();
        p = g_platform;
    }
    // Installed platforms live for the whole process, so the reference stays valid.
    return *p;
}

void install(std::shared_ptr<Platform> p) {
    std::lock_guard<std::mutex> g(g_mu);
    static std::vector<std::shared_ptr<Platform>> keep_alive;
    if (g_platform) keep_alive.push_back(g_platform);
    g_platform = std::move(p);
}

}  // namespace glimmora::platform
