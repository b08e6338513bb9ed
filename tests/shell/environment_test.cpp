// What the web processes start with, and what programs opened for the user do not.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "harness.h"
#include "shell/internal.h"

namespace shelltest {
namespace {

std::map<std::string, std::string> environment_of(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/environ", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::string, std::string> out;
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = std::min(all.find('\0', at), all.size());
        const std::string entry = all.substr(at, end - at);
        if (auto eq = entry.find('='); eq != std::string::npos) out[entry.substr(0, eq)] = entry.substr(eq + 1);
        at = end + 1;
    }
    return out;
}

std::string status_field(const std::string& pid, const std::string& field) {
    std::ifstream in("/proc/" + pid + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return line.substr(field.size() + 1);
    return {};
}

// The web processes started for this process, wherever in its tree WebKit put them.
std::vector<std::string> web_processes() {
    std::map<std::string, std::string> parent;
    std::vector<std::string> web;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            std::string pid = e->d_name;
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string ppid = status_field(pid, "PPid");
            ppid.erase(0, ppid.find_first_not_of(" \t"));
            parent[pid] = ppid;
            if (status_field(pid, "Name").find("WebKitWebProces") != std::string::npos) web.push_back(pid);
        }
        closedir(d);
    }
    const std::string self = std::to_string(getpid());
    std::vector<std::string> ours;
    for (const auto& pid : web) {
        std::string at = pid;
        for (int depth = 0; depth < 8 && !at.empty() && at != "0"; ++depth) {
            at = parent[at];
            if (at == self) {
                ours.push_back(pid);
                break;
            }
        }
    }
    return ours;
}

TEST(WebEnvironment, WebProcessesGetTheirSettingsAndProgramsOpenedForTheUserDoNot) {
    // Whether the user set them or the program did, every web process runs with them.
    const std::vector<std::string> wanted = {"WEBKIT_DISABLE_DMABUF_RENDERER", "Malloc", "GLIBC_TUNABLES"};
    const auto processes = web_processes();
    ASSERT_FALSE(processes.empty()) << "no web process runs for the windows opened at start";
    for (const auto& pid : processes) {
        const auto env = environment_of(pid);
        for (const auto& name : wanted) {
            ASSERT_TRUE(env.count(name)) << name << " missing in web process " << pid;
            // The C library splits its own variable in place as it reads it at start.
            if (name != "GLIBC_TUNABLES") {
                EXPECT_EQ(env.at(name), std::getenv(name.c_str())) << name;
            }
        }
    }

    // Only what the program added is taken out for what it opens; everything else goes on.
    const auto added = shell::detail::web_only_environment();
    GAppLaunchContext* context = shell::detail::user_launch_context();
    gchar** launched = g_app_launch_context_get_environment(context);
    for (const auto& name : wanted) {
        const bool ours = std::find(added.begin(), added.end(), name) != added.end();
        EXPECT_EQ(g_environ_getenv(launched, name.c_str()) == nullptr, ours) << name;
    }
    EXPECT_STREQ(g_environ_getenv(launched, "XDG_CONFIG_HOME"), std::getenv("XDG_CONFIG_HOME"));
    g_strfreev(launched);
    g_object_unref(context);
}

}  // namespace
}  // namespace shelltest
