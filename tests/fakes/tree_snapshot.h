// Everything below a folder as it stands: type, mode, owner, contents and link targets, keyed by
// the path below the folder. Two snapshots compare equal only when nothing there changed.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "util/files.h"

namespace glimmora::fakes {

inline std::map<std::string, std::string> tree_snapshot(const std::string& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string p = it->path().string();
        struct stat st{};
        ::lstat(p.c_str(), &st);
        std::string v = std::to_string(st.st_mode) + "/" + std::to_string(st.st_uid);
        if (S_ISREG(st.st_mode)) {
            auto content = read_file(p);
            v += ":" + (std::holds_alternative<std::string>(content) ? std::get<std::string>(content) : "<unreadable>");
        }
        if (S_ISLNK(st.st_mode)) v += "->" + fs::read_symlink(p).string();
        out[p.substr(dir.size())] = v;
    }
    return out;
}

// Names in a folder, sorted; none when it does not exist.
inline std::vector<std::string> folder_entries(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace glimmora::fakes
