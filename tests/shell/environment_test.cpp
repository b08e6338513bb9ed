// What the web processes start with, and what programs opened for the user do not.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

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

#if !defined(__SANITIZE_ADDRESS__)
bool maps_file(const std::string& pid, const std::string& file) {
    std::ifstream in("/proc/" + pid + "/maps");
    for (std::string line; std::getline(in, line);)
        if (line.size() >= file.size() && line.compare(line.size() - file.size(), file.size(), file) == 0) return true;
    return false;
}
#endif

TEST(WebEnvironment, WebProcessesGetTheirSettingsAndProgramsOpenedForTheUserDoNot) {
    // Whether the user set them or the program did, every web process runs with them.
    std::vector<std::string> wanted = {"WEBKIT_DISABLE_DMABUF_RENDERER", "Malloc", "GLIBC_TUNABLES"};
#if !defined(__SANITIZE_ADDRESS__)
    wanted.push_back("LD_PRELOAD");
#endif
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
#if !defined(__SANITIZE_ADDRESS__)
        // Set is not enough: the loader must have taken it.
        EXPECT_TRUE(maps_file(pid, GLIMMORA_WEBPREFAULT_LIBRARY)) << "web process " << pid;
#endif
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

struct Mapping {
    long resident = -1, pages = -1;
};

// The probe's report: each mapping's resident and total pages, and whether its writes arrived.
std::pair<std::map<std::string, Mapping>, std::string> probe(bool preloaded) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    if (preloaded) env.push_back(std::string("LD_PRELOAD=") + GLIMMORA_WEBPREFAULT_LIBRARY);
    std::vector<char*> envp, argv = {const_cast<char*>(GLIMMORA_PREFAULT_PROBE), nullptr};
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    gchar* out = nullptr;
    gint status = -1;
    std::pair<std::map<std::string, Mapping>, std::string> report;
    if (!g_spawn_sync(nullptr, argv.data(), envp.data(), G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr, &status,
                      nullptr))
        return report;
    std::istringstream lines(out ? out : "");
    g_free(out);
    for (std::string name, a, b; lines >> name >> a;) {
        if (name == "contents") {
            report.second = a;
            continue;
        }
        lines >> b;
        report.first[name] = {std::atol(a.c_str()), std::atol(b.c_str())};
    }
    return report;
}

TEST(WebPrefault, AWebKitPaintBufferComesMappedInWholeAndNothingElseChanges) {
    const auto [plain, plain_contents] = probe(false);
    const auto [preloaded, preloaded_contents] = probe(true);
    ASSERT_EQ(plain.size(), 6u) << "the probe did not run";
    ASSERT_EQ(preloaded.size(), 6u) << "the probe did not run with the library";
    // Without the library a new buffer has no page yet; with it, only WebKit's large shared
    // buffer that is written to arrives whole.
    for (const auto& [name, m] : plain) EXPECT_EQ(m.resident, 0) << name;
    for (const auto& [name, m] : preloaded) {
        ASSERT_GT(m.pages, 0) << name;
        EXPECT_EQ(m.resident, name == "webkit-shared-writable-large" ? m.pages : 0) << name;
    }
    EXPECT_EQ(plain_contents, "ok");
    EXPECT_EQ(preloaded_contents, "ok");
}

#if !defined(__SANITIZE_ADDRESS__)
long resident_after_mapping(const char* name, std::size_t bytes) {
    // The call as a library of this process finds it, not as this file would bind it.
    using MapFn = void* (*)(void*, std::size_t, int, int, int, off_t);
    const auto map = reinterpret_cast<MapFn>(dlsym(RTLD_DEFAULT, "mmap"));
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (!map || fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) return -1;
    void* at = map(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (at == MAP_FAILED) return -1;
    std::vector<unsigned char> pages(bytes / static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
    long resident = mincore(at, bytes, pages.data()) == 0 ? 0 : -1;
    for (unsigned char p : pages) resident += resident >= 0 ? (p & 1) : 0;
    munmap(at, bytes);
    return resident;
}

TEST(WebPrefault, ThisProcessesWebKitFindsTheSameCallsInTheProgram) {
    const std::size_t bytes = 8u << 20;
    const long pages = static_cast<long>(bytes / static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(resident_after_mapping("WebKitSharedMemory", bytes), pages);
    EXPECT_EQ(resident_after_mapping("glimmora-test", bytes), 0);
}
#endif

}  // namespace
}  // namespace shelltest
