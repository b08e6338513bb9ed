#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace glimmora {

namespace fs = std::filesystem;

VoidRes write_file_atomic(const std::string& path, std::string_view bytes, unsigned mode) {
    const std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return io_error_from_errno(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return io_error_from_errno(e);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return io_error_from_errno(e);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return io_error_from_errno(e);
    }
    // Make the rename itself durable: without syncing the folder a power loss can bring
    // back the old name.
    std::string dir = fs::path(path).parent_path().string();
    if (dir.empty()) dir = ".";
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return Ok{};
}

std::variant<std::string, int> read_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return e;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

VoidRes create_dirs(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return AppError::io(ec.message());
    return Ok{};
}

VoidRes ensure_private_dir(const std::string& path) {
    std::error_code ec;
    fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return io_error_from_errno(errno);
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return io_error_from_errno(errno);
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
        return AppError::io(path + " no es una carpeta propia");
    if (st.st_uid != ::getuid()) return AppError::io(path + " pertenece a otro usuario");
    if ((st.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0) return io_error_from_errno(errno);
    return Ok{};
}

void remove_all_quiet(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

}  // namespace glimmora
