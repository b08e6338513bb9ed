#include "platform/self_path.h"

#include <stdlib.h>

#include <cerrno>

#include "platform/layout.h"

namespace glimmora::platform {

Res<std::string> real_executable_path() {
    // realpath, not a bare readlink: a removed executable reads back as "<path> (deleted)",
    // which names no file and must not end up in the autostart entry.
    char* p = ::realpath("/proc/self/exe", nullptr);
    if (!p) return io_error_from_errno(errno);
    std::string out(p);
    ::free(p);
    return out;
}

Res<std::string> self_executable_path() {
    auto real = real_executable_path();
    if (!real) return real;
    const std::string out = real.value();
    // Installed copies are told through `current`: an entry naming the version folder itself
    // would keep starting that version after an update has pruned it.
    if (auto root = layout_root_of(out)) return (*root == "/" ? std::string() : *root) + "/current/bin/glimmora";
    return out;
}

}  // namespace glimmora::platform
