#include "capture/save_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace glimmora {
namespace {

enum class Claim { Reserved, Taken, Failed };

// `err` receives the errno of a failure that makes every later name fail too.
Claim claim(const std::string& path, bool query_first, int& err) {
    struct stat st;
    if (query_first && (::lstat(path.c_str(), &st) == 0 || errno != ENOENT)) return Claim::Taken;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return Claim::Taken;
        err = errno;
        return Claim::Failed;
    }
    ::close(fd);
    return Claim::Reserved;
}

std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

Res<std::string> unique_save_path(const std::string& folder, const std::string& extension,
                                  const LocalClock& clock) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return io_error_from_errno(ec.value());

    const std::string stem = "pavolkin-" + timestamp_name(clock());
    int err = 0;
    for (int n = 1; n <= 999; ++n) {
        const std::string name = n == 1 ? stem : stem + "-" + std::to_string(n);
        const std::string path = joined(folder, name + "." + extension);
        switch (claim(path, true, err)) {
            case Claim::Reserved: return path;
            case Claim::Failed: return io_error_from_errno(err);
            case Claim::Taken: break;
        }
    }

    const LocalTime late = clock();
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "%02d%03d", std::clamp(late.tm.tm_sec, 0, 60),
                  std::clamp(late.millis, 0, 999));
    const std::string last = stem + "-" + seconds;
    // Here only the exclusive creation decides, so an unusable folder fails at once instead
    // of counting every name as taken; the bound keeps a full folder from spinning forever.
    for (int n = 1; n <= 100000; ++n) {
        const std::string name = n == 1 ? last : last + "-" + std::to_string(n);
        const std::string path = joined(folder, name + "." + extension);
        switch (claim(path, false, err)) {
            case Claim::Reserved: return path;
            case Claim::Failed: return io_error_from_errno(err);
            case Claim::Taken: break;
        }
    }
    return io_error_from_errno(EEXIST);
}

}  // namespace glimmora
