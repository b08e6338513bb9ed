// Installing a verified update package into the layout of platform/layout.h: unpacked into a
// version folder of its own, then switched in by one rename of `current`. Until that rename
// nothing the running or the next start uses has changed, so every refusal leaves the
// installed program as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/app_error.h"

namespace glimmora {

inline constexpr const char* kInstallFailedText = "软件更新安装失败，保留原版本";

struct UnpackLimits {
    std::size_t max_entries = 20000;
    std::uint64_t max_bytes = std::uint64_t{1} << 30;  // as written, holes of sparse entries included
};

// The version names a folder, so only a semantic version is taken.
bool valid_version(std::string_view version);

// Unpacks a gzip tar held in `bytes` into a new folder `<root>/versions/<version>-XXXXXX`
// (versions/ made when missing) and answers that folder's name. Only relative entries without
// "..", regular files and folders are taken; a link, hard link, device or FIFO, a read error, a
// package over `limits` or one without an executable regular `bin/glimmora` refuses the whole
// package and removes what was made. Files are 0755 when the entry has an execute bit, else
// 0644; folders 0755; all flushed to disk before the answer. `root` must be this user's folder.
Res<std::string> unpack_package(const std::string& root, const std::string& version, std::string_view bytes,
                                const UnpackLimits& limits = {});

// Points `<root>/current` at versions/<folder> by renaming a fresh link over it, so a start
// at any moment finds either the old or the new version. An entry at `current` that is not a
// link is refused, never replaced.
VoidRes switch_current(const std::string& root, const std::string& folder);

// Removes every version folder but the two named (either may be empty); errors are ignored,
// what stays is removed by a later install.
void prune_versions(const std::string& root, const std::string& keep_new, const std::string& keep_running);

// At start: removes the version folders an interrupted install left (unpacked in part, or in
// whole but never switched in): every folder but the one `current` names and `keep_running`.
// While `current` is not a link "versions/<folder>" nothing is removed, since which folder
// starts is then not known. Errors are ignored, as for prune_versions.
void remove_unfinished_versions(const std::string& root, const std::string& keep_running);

struct InstallHooks {
    // The version folder the running program was started from (platform::layout_place_of of
    // its real path), kept by the prune; empty when it runs from elsewhere.
    std::string running_folder;
    // Asked after unpacking, right before the switch; false refuses the install. None: go on.
    std::function<bool()> still_idle;
    // Run after the switch and the prune.
    std::function<void()> after_switch;
};

// unpack_package, the idle question, switch_current, prune_versions and the after-switch step,
// in that order; answers the new folder. Every failure before the switch answers Msg
// kInstallFailedText and leaves `current` and versions/ as they were.
Res<std::string> install_update_package(const std::string& root, const std::string& version, std::string_view bytes,
                                        const InstallHooks& hooks, const UnpackLimits& limits = {});

}  // namespace glimmora
