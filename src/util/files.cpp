#include "util/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "util/log.h"

namespace glimmora {

namespace fs = std::filesystem;

namespace {

// The folder to open ("a/b", "/" or ".") and the entry's name; trailing slashes are dropped.
std::pair<std::string, std::string> split_path(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

bool is_entry_name(const std::string& name) { return !name.empty() && name != "." && name != ".." && name != "/"; }

// 0, or the errno of the failure.
int write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Why the entry `name` must not be replaced, or 0. The user's right to write the file is read
// from its owner and owner write bit, not from access(2): root passes every access check, so a
// read-only or mode-000 settings file would be replaced when the program runs as root and
// refused when it runs as the user; this way both refuse. The rename itself only needs the
// folder to be writable, so without the check the file's own permission would never count.
// Check and rename are two steps: in a folder no one else may write that is exact, and in a
// folder others may write they could replace the file without us anyway.
int why_not_replaceable(int dir_fd, const std::string& name) {
    struct stat st{};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (S_ISLNK(st.st_mode)) return 0;  // the rename replaces the link itself
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EEXIST;
    if (st.st_uid != ::geteuid() || (st.st_mode & S_IWUSR) == 0) return EACCES;
    return 0;
}

// Enough numbered siblings for years of broken files; past that the user has to look.
constexpr int kMaxKeptAside = 1000;

// Deep enough for anything the program keeps; a deeper tree is left standing rather than
// letting the stack or the descriptors run out.
constexpr int kMaxRemovalDepth = 64;

void remove_at(int dir_fd, const char* name, int depth) {
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A link (ELOOP, or ENOTDIR on some kernels) or a non-folder goes by its own name; a
        // folder that cannot be opened can still go when it is empty.
        if (errno == ENOTDIR || errno == ELOOP) ::unlinkat(dir_fd, name, 0);
        else ::unlinkat(dir_fd, name, AT_REMOVEDIR);
        return;
    }
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    if (depth < kMaxRemovalDepth) {
        // Names first: removing while reading may make readdir skip entries.
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d)) {
            const std::string_view n = e->d_name;
            if (n != "." && n != "..") names.emplace_back(n);
        }
        for (const auto& n : names) remove_at(::dirfd(d), n.c_str(), depth + 1);
    }
    ::closedir(d);
    ::unlinkat(dir_fd, name, AT_REMOVEDIR);
}

// Draws of a fresh temporary name before giving up: each one collides only with an entry that
// happens to have the same random part.
constexpr int kTemporaryAttempts = 16;
constexpr std::size_t kRandomBytes = 12;
constexpr std::size_t kNameMax = NAME_MAX;

// ".<name>.<24 hex digits>.tmp": hidden, so it stays out of the user's sight while it exists,
// and random, so it is never a name the user chose. A long target name is cut (where a UTF-8
// character starts) to keep the whole within NAME_MAX. Or getrandom's errno.
std::variant<std::string, int> temporary_name(const std::string& name) {
    unsigned char random[kRandomBytes];
    std::size_t got = 0;
    while (got < sizeof random) {
        const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string suffix = ".";
    for (unsigned char b : random) {
        suffix += kHex[b >> 4];
        suffix += kHex[b & 0xf];
    }
    suffix += ".tmp";
    std::size_t keep = std::min(name.size(), kNameMax - 1 - suffix.size());
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return "." + name.substr(0, keep) + suffix;
}

// Moves the entry `name` of `dir_fd` to the first free name of `<name>.roto`, `<name>.roto.1`,
// ... as itself (nothing is opened or followed), telling `moved_to` the name it took. 0, or the
// errno of the failure.
int move_aside_at(int dir_fd, const std::string& name, std::string* moved_to = nullptr) {
    for (int i = 0; i <= kMaxKeptAside; ++i) {
        const std::string to = name + ".roto" + (i == 0 ? std::string() : "." + std::to_string(i));
        const bool moved = ::renameat2(dir_fd, name.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0;
        if (!moved) {
            if (errno == EEXIST) continue;
            if (errno != EINVAL && errno != ENOSYS) return errno;
            // A file system without no-replace renames: check first, which is as good as it gets.
            struct stat taken{};
            if (::fstatat(dir_fd, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
            if (errno != ENOENT) return errno;
            if (::renameat(dir_fd, name.c_str(), dir_fd, to.c_str()) != 0) return errno;
        }
        if (moved_to) *moved_to = to;
        return 0;
    }
    return EEXIST;
}

// Removes the temporary after a failed write, only while the name still holds the very file
// the write made (`made` is its fstat): whatever may have been put there since is left alone.
void remove_if_made(int dir_fd, const std::string& tmp, const struct stat& made) {
    struct stat now{};
    if (::fstatat(dir_fd, tmp.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (made.st_ino == 0 || now.st_dev != made.st_dev || now.st_ino != made.st_ino) return;
    ::unlinkat(dir_fd, tmp.c_str(), 0);
}

}  // namespace

namespace {

// Puts the file that `fill` writes (into a descriptor; answers 0 or an errno) at `path` by way of
// a fresh temporary sibling, so `path` holds the old file or the whole new one, never a part.
VoidRes replace_file_with(const std::string& path, unsigned mode, const std::function<int(int)>& fill) {
    const auto [dir, name] = split_path(path);
    if (path.empty()) return io_error_from_errno(ENOENT);
    if (!is_entry_name(name) || path.back() == '/') return io_error_from_errno(EISDIR);
    // Every step works inside one open folder, so the folder cannot change under the steps.
    // Reaching it through a link is fine: the user's Pictures or config folder may be one.
    UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() < 0) return io_error_from_errno(errno);
    if (const int e = why_not_replaceable(dir_fd.get(), name)) return io_error_from_errno(e);

    // Whatever already has the name, a link included, is someone else's: O_EXCL refuses it and
    // another name is drawn, so the write never opens, follows or removes an entry it did not make.
    std::string tmp;
    int fd = -1;
    int err = 0;
    for (int attempt = 0; attempt < kTemporaryAttempts && fd < 0; ++attempt) {
        auto drawn = temporary_name(name);
        if (const int* e = std::get_if<int>(&drawn)) return io_error_from_errno(*e);
        tmp = std::get<std::string>(std::move(drawn));
        fd = ::openat(dir_fd.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      static_cast<mode_t>(mode));
        err = fd < 0 ? errno : 0;
        if (err != EEXIST) break;
    }
    if (fd < 0) return io_error_from_errno(err);
    UniqueFd file(fd);
    struct stat made{};
    if (::fstat(fd, &made) != 0) err = errno;
    if (err == 0) err = fill(fd);
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (err == 0 && ::close(file.release()) != 0) err = errno;
    if (err == 0 && ::renameat(dir_fd.get(), tmp.c_str(), dir_fd.get(), name.c_str()) != 0) err = errno;
    if (err != 0) {
        remove_if_made(dir_fd.get(), tmp, made);
        return io_error_from_errno(err);
    }
    // Make the rename itself durable: without syncing the folder a power loss can bring
    // back the old name.
    ::fsync(dir_fd.get());
    return Ok{};
}

}  // namespace

bool is_write_temporary_name(std::string_view name) {
    static constexpr std::string_view kTail = ".tmp";
    constexpr std::size_t kDigits = 2 * kRandomBytes;
    // The leading dot, at least one character of the target's name, a dot, the digits, the tail.
    if (name.size() < 1 + 1 + 1 + kDigits + kTail.size() || name.front() != '.') return false;
    if (name.substr(name.size() - kTail.size()) != kTail) return false;
    const std::string_view digits = name.substr(name.size() - kTail.size() - kDigits, kDigits);
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    if (!std::all_of(digits.begin(), digits.end(), hex)) return false;
    return name[name.size() - kTail.size() - kDigits - 1] == '.';
}

namespace {

void remove_stale_temporaries_in(int dir_fd, std::chrono::system_clock::time_point limit) {
    // A descriptor of its own: closedir closes what fdopendir was given.
    const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    const uid_t me = ::geteuid();
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(d)) {
        if (!is_write_temporary_name(e->d_name)) continue;
        struct stat st{};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
        const auto mtime = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (mtime < limit) stale.emplace_back(e->d_name);
    }
    for (const auto& name : stale) ::unlinkat(::dirfd(d), name.c_str(), 0);
    ::closedir(d);
}

}  // namespace

void remove_stale_temporaries(const std::string& folder, const std::vector<std::string>& subfolders,
                              std::chrono::system_clock::time_point now) {
    // The folder itself may be reached through a link (a save folder often is one), as the
    // writes that left the temporaries reached it.
    UniqueFd top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0) return;
    const auto limit = now - std::chrono::seconds(86400);
    try {
        remove_stale_temporaries_in(top.get(), limit);
        for (const auto& sub : subfolders) {
            std::vector<std::string> steps;
            for (std::size_t from = 0; from <= sub.size();) {
                const std::size_t to = std::min(sub.find('/', from), sub.size());
                if (to > from) steps.push_back(sub.substr(from, to - from));
                from = to + 1;
            }
            // One step at a time from the folder's descriptor, never through a link.
            int at = ::openat(top.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            for (const auto& step : steps) {
                if (at < 0) break;
                const int next =
                    ::openat(at, step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                ::close(at);
                at = next;
            }
            if (at < 0) continue;
            UniqueFd sub_fd(at);
            remove_stale_temporaries_in(sub_fd.get(), limit);
        }
    } catch (const std::bad_alloc&) {
        // What stays is found again at the next start.
    }
}

VoidRes write_file_atomic(const std::string& path, std::string_view bytes, unsigned mode) {
    return replace_file_with(path, mode, [bytes](int fd) { return write_all(fd, bytes); });
}

VoidRes keep_aside(const std::string& path, std::string* kept_at) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? VoidRes(Ok{}) : io_error_from_errno(errno);
    // A file the user may not write is not replaced by a write either (it answers the I/O
    // error), so moving it out of the way would defeat that.
    if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return io_error_from_errno(errno);
    if (const int e = move_aside_at(AT_FDCWD, path, kept_at)) return io_error_from_errno(e);
    return Ok{};
}

Res<std::string> keep_aside_at(int dir_fd, const std::string& name) {
    if (!is_entry_name(name) || name.find('/') != std::string::npos) return io_error_from_errno(EINVAL);
    struct stat st{};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return io_error_from_errno(errno);
    // As keep_aside: what a write would not replace is not moved out of the way either.
    if (S_ISREG(st.st_mode) && ::faccessat(dir_fd, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        return io_error_from_errno(errno);
    std::string moved_to;
    if (const int e = move_aside_at(dir_fd, name, &moved_to)) return io_error_from_errno(e);
    return moved_to;
}

VoidRes copy_file_atomic(const std::string& from, const std::string& to, unsigned mode) {
    return copy_file_atomic_at(AT_FDCWD, from, to, mode);
}

VoidRes copy_file_atomic_at(int from_dir, const std::string& from, const std::string& to, unsigned mode) {
    UniqueFd src(::openat(from_dir, from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (src.get() < 0) return io_error_from_errno(errno);
    struct stat st{};
    if (::fstat(src.get(), &st) != 0) return io_error_from_errno(errno);
    if (S_ISDIR(st.st_mode)) return io_error_from_errno(EISDIR);
    if (!S_ISREG(st.st_mode)) return io_error_from_errno(EINVAL);
    // Streamed a piece at a time: the file may be far larger than what is sensible to hold.
    return replace_file_with(to, mode, [&src](int fd) {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(src.get(), buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (n == 0) return 0;
            if (const int e = write_all(fd, std::string_view(buf, static_cast<std::size_t>(n)))) return e;
        }
    });
}

VoidRes copy_file_prefix_atomic(const std::string& from, const std::string& to, std::uint64_t length,
                                unsigned mode) {
    UniqueFd src(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (src.get() < 0) return io_error_from_errno(errno);
    return copy_fd_prefix_atomic(src.get(), to, length, mode);
}

VoidRes copy_fd_prefix_atomic(int from_fd, const std::string& to, std::uint64_t length, unsigned mode) {
    struct stat st{};
    if (::fstat(from_fd, &st) != 0) return io_error_from_errno(errno);
    if (S_ISDIR(st.st_mode)) return io_error_from_errno(EISDIR);
    if (!S_ISREG(st.st_mode)) return io_error_from_errno(EINVAL);
    return replace_file_with(to, mode, [from_fd, length](int fd) {
        char buf[65536];
        // Read at offsets from the start: whoever holds the descriptor may have moved its offset.
        std::uint64_t done = 0;
        while (done < length) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, sizeof buf));
            const ssize_t n = ::pread(from_fd, buf, want, static_cast<off_t>(done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (n == 0) return EIO;
            if (const int e = write_all(fd, std::string_view(buf, static_cast<std::size_t>(n)))) return e;
            done += static_cast<std::uint64_t>(n);
        }
        return 0;
    });
}

VoidRes copy_recording_file(const std::string& from, const std::string& to) { return copy_file_atomic(from, to, 0644); }

VoidRes copy_recording_file_at(int from_dir, const std::string& from, const std::string& to) {
    return copy_file_atomic_at(from_dir, from, to, 0644);
}

VoidRes append_file(const std::string& path, std::string_view bytes) {
    // O_NONBLOCK: a FIFO at the name would otherwise hold the open until a reader came.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                       0600));
    if (fd.get() < 0) return io_error_from_errno(errno);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return io_error_from_errno(errno);
    if (!S_ISREG(st.st_mode)) return io_error_from_errno(EINVAL);
    if (const int e = write_all(fd.get(), bytes)) return io_error_from_errno(e);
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

std::variant<std::string, int> read_small_file(const std::string& path, std::size_t cap) {
    // O_NONBLOCK: opening a FIFO for reading waits for a writer otherwise, before fstat could
    // turn it away. O_NOCTTY: a terminal device must not become ours by being looked at.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    struct stat st{};
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (static_cast<std::uintmax_t>(st.st_size) > cap)
        err = EFBIG;
    std::string out;
    if (err == 0) {
        out.reserve(static_cast<std::size_t>(st.st_size));
        // The size fstat gave is only a hint (the file may grow meanwhile): the cap holds on what
        // actually arrives, and one byte past it is enough to know the file is too large.
        char buf[65536];
        for (;;) {
            const std::size_t want = std::min(sizeof buf, cap + 1 - out.size());
            ssize_t n = ::read(fd, buf, want);
            if (n < 0) {
                if (errno == EINTR) continue;
                err = errno;
                break;
            }
            if (n == 0) break;
            out.append(buf, static_cast<std::size_t>(n));
            if (out.size() > cap) {
                err = EFBIG;
                break;
            }
        }
    }
    ::close(fd);
    if (err != 0) return err;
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

namespace {

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// `dir` open, its missing part made folder by folder (0700), each made one opened without
// following a link. What already exists is reached as any path is: the user's home or data
// folder may well be a link.
Res<UniqueFd> open_or_make_folder(const std::string& dir, int depth = 0) {
    UniqueFd fd(::open(dir.c_str(), kOpenFolder));
    if (fd.get() >= 0) return fd;
    if (errno != ENOENT) return io_error_from_errno(errno);
    const auto [parent, name] = split_path(dir);
    if (!is_entry_name(name) || depth >= kMaxRemovalDepth) return io_error_from_errno(ENOENT);
    auto above = open_or_make_folder(parent, depth + 1);
    if (!above) return above;
    if (::mkdirat(above.value().get(), name.c_str(), 0700) != 0 && errno != EEXIST) return io_error_from_errno(errno);
    UniqueFd made(::openat(above.value().get(), name.c_str(), kOpenFolder | O_NOFOLLOW));
    if (made.get() < 0) return io_error_from_errno(errno);
    return made;
}

}  // namespace

Res<UniqueFd> claim_private_dir(const std::string& path) {
    const auto [dir, name] = split_path(path);
    if (!is_entry_name(name)) return io_error_from_errno(EINVAL);
    // The parent is the data root, private to this user, so nothing else can swap the entry
    // between the look and the action below.
    auto opened = open_or_make_folder(dir);
    if (!opened) return opened.error();
    const UniqueFd& parent = opened.value();
    const uid_t me = ::geteuid();
    bool replaced = false;
    // Missing → made; in the way → moved or removed, then made: three looks settle every case,
    // the fourth allows for a name that reappears meanwhile.
    for (int look = 0; look < 4; ++look) {
        struct stat st{};
        if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return io_error_from_errno(errno);
            if (::mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
                return io_error_from_errno(errno);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            // Whatever stands in the folder's place (a file of the user's, a FIFO, a link) may be
            // somebody's data and costs nothing to keep: it moves aside as itself, never opened
            // or followed, and the folder is made in its place.
            if (const int e = move_aside_at(parent.get(), name)) return io_error_from_errno(e);
            replaced = true;
            continue;
        }
        if (st.st_uid == me) {
            // The folder that was looked at, and no link that took its name since.
            UniqueFd folder(::openat(parent.get(), name.c_str(), kOpenFolder | O_NOFOLLOW | O_NONBLOCK));
            struct stat opened_st{};
            if (folder.get() < 0 || ::fstat(folder.get(), &opened_st) != 0 || opened_st.st_dev != st.st_dev ||
                opened_st.st_ino != st.st_ino)
                continue;
            if ((st.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0) return io_error_from_errno(errno);
            if (replaced) log_line("carpeta sustituida: " + path);
            return folder;
        }
        // Another user's folder goes only when empty, its contents untouched (whoever runs the
        // program, root included, gets the same answer).
        if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0) return io_error_from_errno(errno);
        replaced = true;
    }
    return io_error_from_errno(EEXIST);
}

void remove_all_quiet(const std::string& path) {
    const auto [dir, name] = split_path(path);
    if (!is_entry_name(name)) return;
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return;
    remove_all_at_quiet(dir_fd, name);
    ::close(dir_fd);
}

void remove_all_at_quiet(int dir_fd, const std::string& name) {
    if (!is_entry_name(name) || name.find('/') != std::string::npos) return;
    try {
        remove_at(dir_fd, name.c_str(), 0);
    } catch (const std::bad_alloc&) {
        // Errors are ignored here, running out of memory included: what stays is retried later.
    }
}

}  // namespace glimmora
