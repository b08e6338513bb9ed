#include "recording/recover.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include "recording/session.h"
#include "recording/session_slot.h"
#include "util/files.h"
#include "util/uuid.h"

namespace glimmora::recording {

namespace {

constexpr char kScratchName[] = "capture.mp4";

// Only folders the program made: a session id, lower-case and hyphenated.
bool is_session_folder_name(const std::string& name) {
    if (name.size() != 36 || !parse_uuid(name)) return false;
    return std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool in_use_by_this_run(const std::string& id) {
    auto& slot = session_slot();
    std::lock_guard g(slot.mu);
    return slot.session && slot.session->id == id;
}

bool read_exact_at(int fd, std::uint8_t* out, std::size_t n, std::uint64_t at) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::uint64_t big_endian(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// The reservation the save made, removed after the copy into it failed; whatever the user may
// have put there since stays.
void drop_empty_reservation(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(path.c_str());
}

// The top-level boxes the writer puts in a scratch file: the header (written with the first
// fragment), the fragments, and the index that ends a finished file.
bool is_writer_box(const std::uint8_t* type) {
    static constexpr std::array<std::string_view, 5> kKinds = {"ftyp", "moov", "moof", "mdat", "mfra"};
    const std::string_view t(reinterpret_cast<const char*>(type), 4);
    return std::find(kKinds.begin(), kKinds.end(), t) != kKinds.end();
}

// What a walk through the top-level boxes of a file found.
struct BoxWalk {
    std::uint64_t usable = 0;  // as playable_mp4_length answers
    bool media = false;        // a whole mdat
    bool any_media = false;    // an mdat, whole or cut short
    // Every box, whole or cut short, is of a kind the writer makes.
    bool writer_kinds_only = true;
    // The walk stopped at something a kill cannot leave: a box smaller than its own header, or
    // one running past the end of the file that is not of the writer's kinds, or that has whole
    // fragments inside it (its size is wrong, not its end missing).
    bool damaged = false;
};

BoxWalk walk_boxes(int fd, std::uint64_t from, std::uint64_t size, bool look_inside_cut);

// Whether whole fragments lie between `from` and the end: a fragment header from which boxes of
// the writer's kinds run to the end (the last possibly cut short) with whole media among them.
// Inside a box the kill cut short there are none: it was the last thing written.
bool fragments_follow(int fd, std::uint64_t from, std::uint64_t size) {
    constexpr std::size_t kChunk = 1 << 16;
    // Each piece overlaps the next by three bytes, so a type split between them is still seen.
    std::string piece(kChunk + 3, '\0');
    for (std::uint64_t at = from; size - at >= 4; at += kChunk) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at));
        if (!read_exact_at(fd, reinterpret_cast<std::uint8_t*>(piece.data()), n, at)) return false;
        const std::string_view seen(piece.data(), n);
        for (auto i = seen.find("moof"); i != std::string_view::npos; i = seen.find("moof", i + 1)) {
            if (at + i < from + 4) continue;
            const BoxWalk rest = walk_boxes(fd, at + i - 4, size, false);
            if (rest.media && rest.writer_kinds_only && !rest.damaged) return true;
        }
        if (n < piece.size()) break;
    }
    return false;
}

// The boxes from `from` to the end of a file of `size` bytes; with `look_inside_cut`, a box of
// the writer's running past the end is searched for whole fragments.
BoxWalk walk_boxes(int fd, std::uint64_t from, std::uint64_t size, bool look_inside_cut) {
    BoxWalk w;
    std::uint64_t at = from, usable = 0;
    bool header = false, fragment_open = false;
    while (size - at >= 8) {
        std::array<std::uint8_t, 16> head{};
        if (!read_exact_at(fd, head.data(), 8, at)) {
            w.damaged = true;  // unreadable, so nothing says it is a cut end
            break;
        }
        const std::uint8_t* type = head.data() + 4;
        const bool ours = is_writer_box(type);
        if (!ours) w.writer_kinds_only = false;
        const bool is_mdat = std::memcmp(type, "mdat", 4) == 0;
        if (is_mdat) w.any_media = true;
        std::uint64_t box = big_endian(head.data(), 4);
        std::uint64_t head_size = 8;
        bool cut = false;
        if (box == 1) {
            head_size = 16;
            if (size - at < 16) {
                cut = true;
            } else if (!read_exact_at(fd, head.data() + 8, 8, at + 8)) {
                w.damaged = true;
                break;
            } else {
                box = big_endian(head.data() + 8, 8);
            }
        } else if (box == 0) {
            box = size - at;  // runs to the end of the file
        }
        if (!cut && box < head_size) {
            w.damaged = true;
            break;
        }
        if (cut || box > size - at) {
            if (!ours || (look_inside_cut && fragments_follow(fd, at + 8, size))) w.damaged = true;
            break;
        }
        at += box;
        if (std::memcmp(type, "moof", 4) == 0) {
            // A fragment counts only with its media.
            fragment_open = true;
            continue;
        }
        if (std::memcmp(type, "moov", 4) == 0) header = true;
        if (is_mdat) {
            w.media = true;
            fragment_open = false;
        }
        if (!fragment_open) usable = at;
    }
    w.usable = header && w.media ? usable : 0;
    return w;
}

// The scratch in the session folder open as `dir` (`dir_st` its fstat, `folder` its name for
// the user), saved, removed or moved aside; none when there was none or nothing in it to keep.
std::optional<RecoveredRecording> recover_scratch(int dir, const struct stat& dir_st, const std::string& folder,
                                                  const RecoveryHost& host) {
    UniqueFd file(::openat(dir, kScratchName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    struct stat st{};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const uid_t me = ::geteuid();
    // Another user's folder or file is left as it is, as everywhere in the data root.
    const bool mine = dir_st.st_uid == me && st.st_uid == me;

    const BoxWalk walk = walk_boxes(file.get(), 0, static_cast<std::uint64_t>(st.st_size), true);
    if (walk.usable == 0 && walk.writer_kinds_only && !walk.any_media && !walk.damaged) {
        // Stopped before its first fragment (the header comes with it): no frame to give back.
        if (mine) ::unlinkat(dir, kScratchName, 0);
        return std::nullopt;
    }
    RecoveredRecording found;
    found.scratch = folder + "/" + kScratchName;
    // Every way on ends with the scratch gone from this name; one that cannot go would be saved
    // again at every start, so it stays untouched and the user is told where.
    constexpr mode_t kWriteSearch = S_IWUSR | S_IXUSR;
    if (!mine || (dir_st.st_mode & kWriteSearch) != kWriteSearch) {
        found.error = io_error_from_errno(EACCES).display();
        return found;
    }
    if (walk.usable > 0) {
        std::optional<std::string> reserved;
        VoidRes saved = [&]() -> VoidRes {
            const std::string target_folder = host.save_folder();
            if (auto r = create_dirs(target_folder); !r) return r.error();
            auto target = host.reserve_save_path(target_folder);
            if (!target) return target.error();
            reserved = target.value();
            // The file that was measured, whatever has its name by now.
            return copy_fd_prefix_atomic(file.get(), *reserved, walk.usable);
        }();
        if (!saved) {
            if (reserved) drop_empty_reservation(*reserved);
            found.error = saved.error().display();
            return found;
        }
        found.saved = reserved;
    }
    if (walk.usable == 0 || walk.damaged) {
        // What could not be read may still be mended by media tools: kept for the user under a
        // name recovery does not read, so no later start offers it again.
        auto moved = keep_aside_at(dir, kScratchName);
        if (moved) found.kept_aside = folder + "/" + moved.value();
        else found.error = moved.error().display();
        return found;
    }
    // The copy is flushed and in place: only now may the scratch go.
    if (::unlinkat(dir, kScratchName, 0) != 0) found.error = io_error_from_errno(errno).display();
    return found;
}

std::optional<RecoveredRecording> recover_folder(int root_fd, const std::string& root, const std::string& name,
                                                 const RecoveryHost& host) {
    UniqueFd dir(::openat(root_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return std::nullopt;
    // A session holds this lock on its folder from its claim until its scratch is gone, in
    // whichever process runs it and past the stop when a failed save keeps the file for "Save
    // as": such a folder is no left-over, and nothing in it is touched. The lock belongs to the
    // session's own opening of the folder, not to its process, so this process's session is
    // refused here too. Where the file system takes no such lock at all, no session holds one.
    if (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return std::nullopt;
    struct stat st{};
    if (::fstat(dir.get(), &st) != 0) return std::nullopt;
    auto found = recover_scratch(dir.get(), st, root + "/" + name, host);
    // Only an empty folder of this user goes; one still holding a scratch (or one kept aside)
    // stays.
    if (st.st_uid == ::geteuid()) ::unlinkat(root_fd, name.c_str(), AT_REMOVEDIR);
    return found;
}

}  // namespace

std::uint64_t playable_mp4_length(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) return 0;
    return walk_boxes(fd, 0, static_cast<std::uint64_t>(st.st_size), false).usable;
}

std::vector<RecoveredRecording> recover_recordings(const std::string& recordings_root, const RecoveryHost& host) {
    std::vector<RecoveredRecording> out;
    const int fd = ::open(recordings_root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return out;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return out;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (!is_session_folder_name(name)) continue;
        struct stat st{};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        names.push_back(name);
    }
    // The oldest first would need times nobody keeps; a fixed order is enough.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        // A session of this run is not left over: its recording may be under way.
        if (in_use_by_this_run(name)) continue;
        if (auto found = recover_folder(::dirfd(d), recordings_root, name, host)) out.push_back(std::move(*found));
    }
    ::closedir(d);
    return out;
}

}  // namespace glimmora::recording
