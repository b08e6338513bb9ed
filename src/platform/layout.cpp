/*
 * Decides whether an executable path lies in a versioned install, and splits it into root and
 * version folder. Checks on the text come first and need no system call; realpath and readlink
 * then confirm against the disk what the text suggests. A failed check gives nullopt, so callers
 * get a complete place or nothing.
 */
#include "platform/layout.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string_view>

namespace glimmora::platform {

namespace {

constexpr std::string_view kVersionsPrefix = "versions/";
constexpr std::string_view kExeTail = "/bin/glimmora";

bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::string parent_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string_view name_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string current_target_for(const std::string& folder) { return std::string(kVersionsPrefix) + folder; }

std::optional<LayoutPlace> layout_place_of(const std::string& real_exe_path) {
    const std::string_view p = real_exe_path;
    // The length test comes before the subtraction, which would wrap on a shorter path.
    // "/opt/g/versions/1.2/bin/glimmora" leaves "/opt/g/versions/1.2", hence folder "1.2" and root
    // "/opt/g".
    if (p.empty() || p.front() != '/' || p.size() <= kExeTail.size() ||
        p.substr(p.size() - kExeTail.size()) != kExeTail)
        return std::nullopt;
    const std::string version_dir(p.substr(0, p.size() - kExeTail.size()));
    const std::string_view folder = name_of(version_dir);
    const std::string versions = parent_of(version_dir);
    if (!plain_name(folder) || name_of(versions) != "versions") return std::nullopt;
    std::string root = parent_of(versions);
    // For "/versions/1.2" the parent of "/versions" comes out empty, which means the file system
    // root.
    if (root.empty()) root = "/";

    // A path through a link is not where the file lives: a version folder that is a link to a
    // system copy must not make that copy look installed here.
    char* real = ::realpath(real_exe_path.c_str(), nullptr);
    if (!real) return std::nullopt;
    const bool same = real_exe_path == real;
    ::free(real);
    if (!same) return std::nullopt;

    const std::string current = (root == "/" ? std::string() : root) + "/current";
    char target[PATH_MAX];  // readlink fails for anything but a link
    const ssize_t n = ::readlink(current.c_str(), target, sizeof target);
    // readlink adds no terminator and cuts long targets silently, so a full buffer counts as a
    // failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
    const std::string_view t(target, static_cast<std::size_t>(n));
    // The name need not equal `folder`: an older version still running after `current` moved on is
    // in the layout too.
    if (t.substr(0, kVersionsPrefix.size()) != kVersionsPrefix || !plain_name(t.substr(kVersionsPrefix.size())))
        return std::nullopt;
    return LayoutPlace{std::move(root), std::string(folder)};
}

std::optional<std::string> layout_root_of(const std::string& real_exe_path) {
    auto place = layout_place_of(real_exe_path);
    if (!place) return std::nullopt;
    return std::move(place->root);
}

}  // namespace glimmora::platform
