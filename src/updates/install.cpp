/*
 * Unpacks a gzip-compressed tar of the program into a fresh folder under ROOT/versions and makes
 * the link ROOT/current name it. install_update_package drives the work: unpack_package fills and
 * flushes the folder through Unpacker, switch_current swaps the link, and prune_versions then
 * deletes the version folders no longer wanted. A failure before the swap removes the new folder
 * and leaves the old version current; after it nothing is rolled back. remove_unfinished_versions
 * does the same pruning on its own, with the link telling which folder to keep. No lock is taken
 * here, so callers must keep installs and removals from overlapping.
 */
#include "updates/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <vector>

#include "config/config_record.h"
#include "platform/layout.h"
#include "util/files.h"
#include "util/uuid.h"

namespace glimmora {

namespace {

constexpr mode_t kExecMode = 0755;
constexpr mode_t kFileMode = 0644;
constexpr mode_t kDirMode = 0755;

AppError refused(const std::string& why) { return AppError::msg("update package refused: " + why); }

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

// An opened folder of this user's, reached without following a link at its own name when
// `no_follow`.
Res<int> open_own_dir(int at, const char* path, bool no_follow) {
    // The owner is checked on the opened descriptor, not on the path, so the folder checked is the
    // one later used. On success the caller owns the descriptor; another user's folder answers
    // EPERM.
    const int fd = ::openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0));
    if (fd < 0) return io_error_from_errno(errno);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        return io_error_from_errno(EPERM);
    }
    return fd;
}

// Splits an entry's name into its parts; none when it may not be unpacked (absolute, "..").
// "." and empty parts (from "./bin" or "bin//x") carry no name and are dropped.
bool entry_parts(const char* name, std::vector<std::string>& parts) {
    parts.clear();
    if (!name || !*name || name[0] == '/') return false;
    std::string_view rest(name);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return true;
}

// The first `count` parts as a path relative to the top: {"bin", "x"} with 2 gives "bin/x", with 1
// gives "bin".
std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
    return out;
}

// pwrite may take only part of the data, so the rest is written again from where it stopped.
// Writing at an offset leaves the gaps of a sparse entry as holes.
bool write_all_at(int fd, const char* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// Opens the path again just to flush it, so unpacking need not keep a descriptor open for each
// file until the end.
bool fsync_at(int dir_fd, const std::string& rel, bool dir) {
    const int fd = ::openat(dir_fd, rel.empty() ? "." : rel.c_str(),
                            O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (dir ? O_DIRECTORY : 0));
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The unpacking into the open new folder; on failure the caller removes the folder.
class Unpacker {
public:
    Unpacker(int top_fd, const UnpackLimits& limits) : top_(top_fd), limits_(limits) {}

    // Reads the entries one by one, then checks for the program, then flushes. The first refusal
    // or error ends the run and leaves what was written so far for the caller to remove.
    VoidRes run(std::string_view bytes) {
        std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
        if (!a) return io_error_from_errno(ENOMEM);
        archive_read_support_filter_gzip(a.get());
        archive_read_support_format_tar(a.get());
        if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
            return refused(archive_error_string(a.get()) ? archive_error_string(a.get()) : "unreadable");
        std::size_t entries = 0;
        for (;;) {
            archive_entry* e = nullptr;
            const int r = archive_read_next_header(a.get(), &e);
            if (r == ARCHIVE_EOF) break;
            // A warning (a damaged header libarchive worked around) is a damaged package too.
            if (r != ARCHIVE_OK) return refused(archive_error_string(a.get()) ? archive_error_string(a.get()) : "read error");
            // libarchive also reads a tar that is not compressed at all, even with only the gzip
            // filter enabled; this refuses one.
            if (entries == 0 && archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) return refused("not gzip");
            // Folder entries count too. With a limit of 3 the third entry is unpacked and the
            // fourth refused.
            if (++entries > limits_.max_entries) return refused("too many entries");
            if (auto done = entry(a.get(), e); !done) return done;
        }
        if (entries == 0) return refused("no entries");

        // Judged by what is on disk after unpacking, not by the entry's header, and without
        // following a link.
        struct stat st{};
        if (::fstatat(top_, "bin/glimmora", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            (st.st_mode & S_IXUSR) == 0)
            return refused("no executable bin/glimmora");

        // Flushed once all is written: a refused package costs no flushes, and the disk
        // writes everything back together instead of file by file.
        for (const auto& f : files_)
            if (!fsync_at(top_, f, false)) return io_error_from_errno(errno ? errno : EIO);
        // Backwards through the order of making, so a folder is flushed before its parent; the
        // top, which is not in the list, comes last.
        for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it)
            if (!fsync_at(top_, *it, true)) return io_error_from_errno(errno ? errno : EIO);
        if (::fsync(top_) != 0) return io_error_from_errno(errno);
        return Ok{};
    }

private:
    VoidRes entry(archive* a, archive_entry* e) {
        const char* name = archive_entry_pathname(e);
        // Asked before the type, because a hard link entry in a tar can carry the type of a
        // regular file.
        if (archive_entry_hardlink(e)) return refused(std::string("hard link ") + (name ? name : ""));
        const mode_t type = archive_entry_filetype(e);
        if (type != AE_IFREG && type != AE_IFDIR) return refused(std::string("not a file or folder: ") + (name ? name : ""));
        if (!entry_parts(name, parts_)) return refused(std::string("entry outside the folder: ") + (name ? name : ""));
        if (type == AE_IFDIR) {
            // Opening the folder makes it and its missing parents; the descriptor itself is not
            // needed.
            auto fd = folder(parts_.size());
            if (!fd) return fd.error();
            ::close(fd.value());
            return Ok{};
        }
        if (parts_.empty()) return refused("file without a name");
        auto parent = folder(parts_.size() - 1);
        if (!parent) return parent.error();
        UniqueFd dir(parent.value());
        // Of the package's permission bits only "executable by anyone" counts: 0700 becomes 0755,
        // 0600 becomes 0644, and set-user-id bits are dropped.
        const mode_t mode = (archive_entry_perm(e) & 0111) ? kExecMode : kFileMode;
        // O_EXCL makes a second entry of the same name fail with EEXIST, which ends the whole
        // unpacking instead of overwriting the first.
        UniqueFd fd(::openat(dir.get(), parts_.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.get() < 0) return io_error_from_errno(errno);
        files_.push_back(joined(parts_, parts_.size()));
        // The umask must not take bits the package's layout needs.
        if (::fchmod(fd.get(), mode) != 0) return io_error_from_errno(errno);

        // Cannot wrap below zero: every entry's extent is held to the room left, so written_ stays
        // within max_bytes. A declared size over the room is refused before any data is written.
        const std::uint64_t room = limits_.max_bytes - written_;
        if (archive_entry_size_is_set(e) && static_cast<std::uint64_t>(archive_entry_size(e)) > room)
            return refused("package too large");
        std::uint64_t extent = 0;
        for (;;) {
            const void* buf = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int r = archive_read_data_block(a, &buf, &size, &offset);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK) return refused(archive_error_string(a) ? archive_error_string(a) : "read error");
            if (offset < 0) return refused("bad offset");
            // The limit applies to where a block ends, so holes count as well. With 100 allowed
            // and 60 used the room is 40, and a block of 20 at offset 30 ends at 50 and is
            // refused.
            const std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
            if (end > room) return refused("package too large");
            if (!write_all_at(fd.get(), static_cast<const char*>(buf), size, static_cast<off_t>(offset)))
                return io_error_from_errno(errno);
            if (end > extent) extent = end;
        }
        if (archive_entry_size_is_set(e)) {
            const auto size = static_cast<std::uint64_t>(archive_entry_size(e));
            // With a declared size of 100 and the last block ending at 60, the file is extended to
            // 100 and all 100 count towards the limit.
            if (size > extent) {
                // A sparse entry's trailing hole.
                if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return io_error_from_errno(errno);
                extent = size;
            }
        }
        written_ += extent;
        return Ok{};
    }

    // The folder of the first `count` parts, made (0755) where missing; answers it open.
    Res<int> folder(std::size_t count) {
        // Starts from a copy, so each step can close the folder it leaves while top_ stays open.
        // The caller owns the descriptor returned, even for a count of 0.
        int cur = ::dup(top_);
        if (cur < 0) return io_error_from_errno(errno);
        for (std::size_t i = 0; i < count; ++i) {
            const char* part = parts_[i].c_str();
            // One part at a time, since O_NOFOLLOW guards only the last part of a path. A link or
            // a file standing where a folder is needed is an error; only a missing name leads to
            // mkdirat.
            int next = ::openat(cur, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0 && errno == ENOENT) {
                if (::mkdirat(cur, part, kDirMode) != 0) {
                    const int err = errno;
                    ::close(cur);
                    return io_error_from_errno(err);
                }
                dirs_.push_back(joined(parts_, i + 1));
                next = ::openat(cur, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                // The mode given to mkdirat is cut by the umask, so it is set again on the open
                // folder. A failure here is turned into a failed open, with its errno kept, to
                // share the exit below.
                if (next >= 0 && ::fchmod(next, kDirMode) != 0) {
                    const int err = errno;
                    ::close(next);
                    next = -1;
                    errno = err;
                }
            }
            // Saved because close may change errno.
            const int err = errno;
            ::close(cur);
            if (next < 0) return io_error_from_errno(err);
            cur = next;
        }
        return cur;
    }

    // Borrowed: the caller keeps it open during the run and closes it.
    int top_;
    UnpackLimits limits_;
    // Bytes of the finished entries, holes included.
    std::uint64_t written_ = 0;
    std::vector<std::string> parts_;
    std::vector<std::string> files_;
    std::vector<std::string> dirs_;  // in the order made, so parents come first
};

// A single path component, so that adding it to a folder's path cannot lead out of that folder.
bool plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

// The version becomes part of a folder name; a semantic version holds no slash.
bool valid_version(std::string_view version) { return parse_semver(version).ok(); }

// Answers the bare folder name, such as "1.2.3-a1B2c3" for version 1.2.3, which is what
// switch_current and prune_versions take. Nothing uses the folder until the link is switched. Once
// the folder is made, any failure removes it.
Res<std::string> unpack_package(const std::string& root, const std::string& version, std::string_view bytes,
                                const UnpackLimits& limits) {
    if (!valid_version(version)) return refused("not a semantic version: " + version);
    auto root_fd = open_own_dir(AT_FDCWD, root.c_str(), false);
    if (!root_fd) return root_fd.error();
    UniqueFd rootfd(root_fd.value());

    bool made_versions = false;
    // Remembered so that a failure takes away only a "versions" this call made.
    if (::mkdirat(rootfd.get(), "versions", kDirMode) == 0)
        made_versions = true;
    else if (errno != EEXIST)
        return io_error_from_errno(errno);
    auto versions_fd = open_own_dir(rootfd.get(), "versions", true);
    if (!versions_fd) return versions_fd.error();
    UniqueFd versions(versions_fd.value());
    if (made_versions && ::fchmod(versions.get(), kDirMode) != 0) return io_error_from_errno(errno);

    // The random suffix gives even a repeat of the same version its own folder, so files of an
    // installed or running copy are not written over.
    std::string templ = root + "/versions/" + version + "-XXXXXX";
    if (!::mkdtemp(templ.data())) {
        const int err = errno;
        if (made_versions) ::unlinkat(rootfd.get(), "versions", AT_REMOVEDIR);
        return io_error_from_errno(err);
    }
    const std::string folder = templ.substr(templ.rfind('/') + 1);
    // The folder goes first, as "versions" can be removed only when empty.
    auto undo = [&] {
        remove_all_at_quiet(versions.get(), folder);
        if (made_versions) ::unlinkat(rootfd.get(), "versions", AT_REMOVEDIR);
    };

    auto top_fd = open_own_dir(versions.get(), folder.c_str(), true);
    if (!top_fd) {
        undo();
        return top_fd.error();
    }
    UniqueFd top(top_fd.value());
    // mkdtemp makes the folder 0700; it gets the layout's mode before anything is unpacked.
    VoidRes done = ::fchmod(top.get(), kDirMode) == 0 ? VoidRes(Ok{}) : VoidRes(io_error_from_errno(errno));
    if (done) done = Unpacker(top.get(), limits).run(bytes);
    // Flushes the new folder's name, and that of "versions" when it is new, so the link is not
    // switched to a folder a crash could still lose.
    if (done && (::fsync(versions.get()) != 0 || (made_versions && ::fsync(rootfd.get()) != 0)))
        done = io_error_from_errno(errno);
    if (!done) {
        undo();
        return done.error();
    }
    return folder;
}

// Makes a new link under a temporary name and renames it over "current". The rename replaces the
// old link in one step, so a program started meanwhile finds either the old version or the new
// one.
VoidRes switch_current(const std::string& root, const std::string& folder) {
    if (!plain_name(folder)) return refused("not a version folder: " + folder);
    auto root_fd = open_own_dir(AT_FDCWD, root.c_str(), false);
    if (!root_fd) return root_fd.error();
    UniqueFd rootfd(root_fd.value());
    struct stat st{};
    // A real file or folder named "current" is left alone. A missing one is fine: that is a first
    // install.
    if (::fstatat(rootfd.get(), "current", &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode))
        return io_error_from_errno(EEXIST);

    const std::string target = platform::current_target_for(folder);
    std::string temp;
    // Only a name already taken is tried again, at most 101 times in all; any other error ends the
    // attempt at once.
    for (int attempt = 0;; ++attempt) {
        auto random = uuid_v4_hex();
        if (!random) return random.error();
        temp = "current.new-" + random.value().substr(0, 6);
        if (::symlinkat(target.c_str(), rootfd.get(), temp.c_str()) == 0) break;
        if (errno != EEXIST || attempt == 100) return io_error_from_errno(errno);
    }
    if (::renameat(rootfd.get(), temp.c_str(), rootfd.get(), "current") != 0) {
        const int err = errno;
        ::unlinkat(rootfd.get(), temp.c_str(), 0);
        return io_error_from_errno(err);
    }
    // The switch has happened and cannot be taken back: a failed flush only means a crash
    // right now could bring back the old link, which still names a complete version.
    (void)::fsync(rootfd.get());
    return Ok{};
}

// Deletes everything in "versions" but the two names given; an empty name keeps nothing. The
// running version is spared because its process may still need its files. Failures are not
// reported.
void prune_versions(const std::string& root, const std::string& keep_new, const std::string& keep_running) {
    const int fd = ::open((root + "/versions").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    UniqueFd versions(fd);
    // closedir closes the descriptor it was given, and the removals below still need one.
    const int list_fd = ::dup(fd);
    if (list_fd < 0) return;
    DIR* d = ::fdopendir(list_fd);
    if (!d) {
        ::close(list_fd);
        return;
    }
    // The names are gathered first, so the folder does not change while it is being read.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name == keep_new || name == keep_running) continue;
        names.push_back(name);
    }
    ::closedir(d);
    for (const auto& name : names) remove_all_at_quiet(versions.get(), name);
}

// Whatever the link does not name, other than the running version, counts as unfinished. If the
// link is missing, unreadable or of another form, nothing is removed, since the current version
// could not be told from the rest.
void remove_unfinished_versions(const std::string& root, const std::string& keep_running) {
    char target[PATH_MAX];  // readlink fails for anything but a link
    const ssize_t n = ::readlink((root + "/current").c_str(), target, sizeof target);
    // readlink cuts a long target without saying so; a full buffer is therefore taken as cut.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return;
    const std::string link(target, static_cast<std::size_t>(n));
    const std::string prefix = platform::current_target_for("");
    if (!link.starts_with(prefix)) return;
    const std::string current = link.substr(prefix.size());
    if (!plain_name(current)) return;
    prune_versions(root, current, keep_running);
}

// Every failure answers the same general text, so the detailed reason from the steps is dropped
// here. Success answers the new folder's name.
Res<std::string> install_update_package(const std::string& root, const std::string& version, std::string_view bytes,
                                        const InstallHooks& hooks, const UnpackLimits& limits) {
    const AppError failed = AppError::msg(kInstallFailedText);
    struct stat st{};
    // Must be asked before unpacking, which makes "versions" when it is missing.
    const bool had_versions = ::lstat((root + "/versions").c_str(), &st) == 0;
    auto folder = unpack_package(root, version, bytes, limits);
    if (!folder) return failed;
    auto undo = [&] {
        const int fd = ::open((root + "/versions").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            remove_all_at_quiet(fd, folder.value());
            ::close(fd);
        }
        if (!had_versions) ::rmdir((root + "/versions").c_str());
    };
    // Asked after the slow unpacking and right before the switch, the last moment at which the
    // install can still be undone.
    if (hooks.still_idle && !hooks.still_idle()) {
        undo();
        return failed;
    }
    if (!switch_current(root, folder.value())) {
        undo();
        return failed;
    }
    // Only after the switch: pruning earlier could delete the version "current" still names, and a
    // failed switch would then leave a dead link.
    prune_versions(root, folder.value(), hooks.running_folder);
    if (hooks.after_switch) hooks.after_switch();
    return folder;
}

}  // namespace glimmora
