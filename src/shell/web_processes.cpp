// Which web process a page runs in. WebKit names no process id in its API, but it starts a
// view's web process itself, on the main thread, inside the call that loads the view's first
// page (or reloads it after its process died), as a child of this process: the child that was
// not there before that call is the view's.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "shell/internal.h"

namespace shell::detail {
namespace {

// The kernel keeps 15 bytes of a program's name: "WebKitWebProcess" is seen as this.
constexpr std::string_view kWebProcessName = "WebKitWebProces";

// Whether /proc/<pid>/stat says a live child of ours runs the web process.
bool web_child(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    // "pid (name) state ppid ...": the name may itself hold spaces and parentheses.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    if (std::string_view(line).substr(open + 1, close - open - 1) != kWebProcessName) return false;
    if (close + 4 >= line.size()) return false;
    const char state = line[close + 2];
    if (state == 'Z' || state == 'X') return false;  // gone, only not reaped yet
    return std::atol(line.c_str() + close + 4) == static_cast<long>(::getpid());
}

}  // namespace

std::vector<int> child_web_processes() {
    std::vector<int> out;
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        if (web_child(static_cast<int>(pid))) out.push_back(static_cast<int>(pid));
    }
    ::closedir(proc);
    std::sort(out.begin(), out.end());
    return out;
}

bool is_child_web_process(int pid) { return pid > 0 && web_child(pid); }

std::optional<int> new_web_process(const std::vector<int>& before) {
    std::vector<int> added;
    const auto now = child_web_processes();
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
    if (added.size() != 1) return std::nullopt;
    return added.front();
}

}  // namespace shell::detail
