#include "platform/self_path.h"

#include <stdlib.h>

#include <cerrno>

namespace glimmora::platform {

Res<std::string> self_executable_path() {
    // realpath, not a bare readlink: a removed executable reads back as "<path> (deleted)",
    // which names no file and must not end up in the autostart entry.
    char* p = ::realpath("/proc/self/exe", nullptr);
    if (!p) return io_error_from_errno(errno);
    std::string out(p);
    ::free(p);
    return out;
}

}  // namespace glimmora::platform
