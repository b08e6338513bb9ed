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

// Saves the scratch in the session folder open as `dir` (`folder` its name) when it holds
// frames; answers none when there was no scratch or nothing in it worth keeping (it is removed
// then).
std::optional<RecoveredRecording> recover_scratch(int dir, const std::string& folder, const RecoveryHost& host) {
    UniqueFd file(::openat(dir, kScratchName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    struct stat st{};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

    const std::uint64_t length = playable_mp4_length(file.get());
    if (length == 0) {
        // Stopped before its first fragment: there is no frame to give back.
        ::unlinkat(dir, kScratchName, 0);
        return std::nullopt;
    }
    RecoveredRecording found;
    found.scratch = folder + "/" + kScratchName;
    std::optional<std::string> reserved;
    VoidRes saved = [&]() -> VoidRes {
        const std::string target_folder = host.save_folder();
        if (auto r = create_dirs(target_folder); !r) return r.error();
        auto target = host.reserve_save_path(target_folder);
        if (!target) return target.error();
        reserved = target.value();
        return copy_file_prefix_atomic(found.scratch, *reserved, length);
    }();
    if (!saved) {
        if (reserved) drop_empty_reservation(*reserved);
        found.error = saved.error().display();
        return found;
    }
    // The copy is flushed and in place: only now may the scratch go.
    ::unlinkat(dir, kScratchName, 0);
    found.saved = reserved;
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
    auto found = recover_scratch(dir.get(), root + "/" + name, host);
    // Only an empty folder goes; one still holding a scratch stays for the next start.
    ::unlinkat(root_fd, name.c_str(), AT_REMOVEDIR);
    return found;
}

}  // namespace

std::uint64_t playable_mp4_length(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) return 0;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t at = 0, usable = 0;
    bool header = false, media = false, fragment_open = false;
    while (size - at >= 8) {
        std::array<std::uint8_t, 16> head{};
        if (!read_exact_at(fd, head.data(), 8, at)) break;
        std::uint64_t box = big_endian(head.data(), 4);
        std::uint64_t head_size = 8;
        if (box == 1) {
            if (size - at < 16 || !read_exact_at(fd, head.data() + 8, 8, at + 8)) break;
            box = big_endian(head.data() + 8, 8);
            head_size = 16;
        } else if (box == 0) {
            box = size - at;  // runs to the end of the file
        }
        if (box < head_size || box > size - at) break;  // cut short
        const std::string type(reinterpret_cast<const char*>(head.data() + 4), 4);
        at += box;
        if (type == "moof") {
            // A fragment counts only with its media.
            fragment_open = true;
            continue;
        }
        if (type == "moov") header = true;
        if (type == "mdat") {
            media = true;
            fragment_open = false;
        }
        if (!fragment_open) usable = at;
    }
    return header && media ? usable : 0;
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
