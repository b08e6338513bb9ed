// File helpers with the rules every kept file follows: written whole to a temporary sibling of
// the program's own, flushed and renamed over the target, so a crash never leaves a
// half-written file behind; a broken file is kept aside, never over an earlier one.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/app_error.h"

namespace glimmora {

// A descriptor closed when it goes out of scope.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// `mode` is for a new file: the program's own files stay private (0600); pictures the user
// keeps are readable like any other document (0644). The temporary is a hidden sibling with a
// random part (".<name>.<random>.tmp"), made afresh under a name nothing else holds, never
// opened through a link; only it is ever removed, so a user's "<name>.tmp" stays as it is. A
// link at `path` itself is replaced, never written through. A file the user may not write (no
// owner write bit, or another user's) is left as it is and answers EACCES; a folder or other
// non-regular entry at `path` is left too (EISDIR, EEXIST).
VoidRes write_file_atomic(const std::string& path, std::string_view bytes, unsigned mode = 0600);
// `from` (a regular file, not reached through a link at its own name) put at `to` as
// write_file_atomic puts a file: streamed in 64 KiB pieces into the temporary, which is flushed
// and renamed over `to`, so no file is ever held in memory whole; a link or a reservation at
// `to` is replaced, never written through; on failure `to` is untouched and no temporary is left.
VoidRes copy_file_atomic(const std::string& from, const std::string& to, unsigned mode = 0644);
// The same, `from` being the entry of that name in the folder open as `from_dir`.
VoidRes copy_file_atomic_at(int from_dir, const std::string& from, const std::string& to, unsigned mode = 0644);
// The same copy of a recording, readable like any document the user keeps (0644).
VoidRes copy_recording_file(const std::string& from, const std::string& to);
// The first `length` bytes of `from`, put at `to` as copy_file_atomic puts a whole file; a
// source shorter than that is an I/O error (EIO) and leaves `to` untouched.
VoidRes copy_file_prefix_atomic(const std::string& from, const std::string& to, std::uint64_t length,
                                unsigned mode = 0644);
// The same, from the regular file open as `from_fd` (read from its start, whatever the
// descriptor's offset): the very file the caller looked at, whatever has its name now.
VoidRes copy_fd_prefix_atomic(int from_fd, const std::string& to, std::uint64_t length, unsigned mode = 0644);
VoidRes copy_recording_file_at(int from_dir, const std::string& from, const std::string& to);
// Moves `path` to the first free name of `<path>.roto`, `<path>.roto.1`, ... (up to .roto.1000)
// without ever replacing one, so every broken file kept for the user stays. A link, a FIFO or a
// folder moves as itself: nothing is opened or followed. Nothing at `path` is fine; a regular
// file the user may not write stays where it is and answers the I/O error (EACCES), as a
// write over it would. When it moved, `kept_at` (if given) is set to the name it now has.
VoidRes keep_aside(const std::string& path, std::string* kept_at = nullptr);
// The same for the entry `name` of the folder open as `dir_fd`, answering the name it was given
// there; nothing at `name` is ENOENT.
Res<std::string> keep_aside_at(int dir_fd, const std::string& name);
// Whether `name` is one that write_file_atomic gives its temporaries: a leading dot, the
// target's name, a dot, 24 lowercase hex digits and ".tmp". Nothing else the user may have
// named alike (".notes.tmp", ".a.ABC.tmp") is taken for one.
bool is_write_temporary_name(std::string_view name);
// Removes the temporaries a write ended in the middle left behind (the program killed during
// it): entries directly inside `folder`, and inside each of `subfolders` (paths relative to
// it, reached without following a link), with such a name that are regular files of this
// user last written more than 86,400 seconds before `now`. Nothing is followed; what cannot
// be looked at or removed stays.
void remove_stale_temporaries(const std::string& folder, const std::vector<std::string>& subfolders,
                              std::chrono::system_clock::time_point now);
// Appends to a regular file of ours (made 0600 when missing); a link, FIFO or device there is
// refused (ELOOP, EINVAL), so a planted name never receives the bytes.
VoidRes append_file(const std::string& path, std::string_view bytes);
// Whole file, or the errno of the failure.
std::variant<std::string, int> read_file(const std::string& path);

// Small files the program reads from places another process could tamper with (settings.json):
// a link, a FIFO, a device or a folder is never opened for reading and nothing beyond `cap`
// bytes is read. Answers the bytes, or why not: ELOOP (a link), EISDIR, EINVAL (not a regular
// file), EFBIG (larger than `cap`), or the errno of the failure.
constexpr std::size_t kSmallFileCap = 1u << 20;
std::variant<std::string, int> read_small_file(const std::string& path, std::size_t cap = kSmallFileCap);

// Creates `path` (and missing parents) as a folder private to this user: mode 0700, owned by
// the current uid, not a symlink. An existing folder that fails these checks is an error.
VoidRes ensure_private_dir(const std::string& path);

// One of the data root's folders (sessions, pins, ...), made 0700 when missing, with the
// folders above it that are missing (the data root removed while the program runs) made the
// same way, each reached without following a link. Used only when it is a real folder of this
// user: anything but a folder in its place (a file, a FIFO, a socket, a link, whoever's) is
// moved aside as keep_aside does, another user's empty folder is removed, and a private folder
// is made in their place, saying so on stderr. A non-empty folder of another user is an error.
// Answers the folder open: work inside it goes through the descriptor, so a link put in the
// folder's place later leads nowhere.
Res<UniqueFd> claim_private_dir(const std::string& path);

VoidRes create_dirs(const std::string& path);
// Deletes a file or a folder with everything inside; errors are ignored. A link anywhere in
// the tree, `path` included, is removed as a link and never followed.
void remove_all_quiet(const std::string& path);
// The same for the entry `name` of the folder open as `dir_fd`.
void remove_all_at_quiet(int dir_fd, const std::string& name);

}  // namespace glimmora
