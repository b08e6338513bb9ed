#include "capture/pin_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace glimmora {
namespace {

const char* const kNotPinned = "esa imagen no es una captura anclada";

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Path components; an absolute path starts with a "/" component so that it never matches a
// relative one.
std::vector<std::string> components(const std::string& path, bool backslash_separates) {
    auto is_sep = [&](char c) { return c == '/' || (backslash_separates && c == '\\'); };
    std::vector<std::string> out;
    if (!path.empty() && is_sep(path.front())) out.emplace_back("/");
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && is_sep(path[i])) ++i;
        std::size_t j = i;
        while (j < path.size() && !is_sep(path[j])) ++j;
        if (j > i) {
            std::string part = path.substr(i, j - i);
            if (part != ".") out.push_back(std::move(part));
        }
        i = j;
    }
    return out;
}

bool starts_with(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// What the file system makes of a path: an existing entry is followed through every symlink
// (a dangling one resolves to nothing), a missing one is its resolved parent plus its name.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real) return std::nullopt;
        std::filesystem::path out(real);
        std::free(real);
        return out;
    }
    if (errno != ENOENT) return std::nullopt;
    const auto parent = path.parent_path();
    if (parent.empty() || parent == path) return std::nullopt;
    auto resolved = resolve(parent);
    if (!resolved) return std::nullopt;
    return *resolved / path.filename();
}

std::optional<std::filesystem::path> resolve(const std::string& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
    if (ec) return std::nullopt;
    return resolve(absolute);
}

bool resolved_inside(const std::filesystem::path& folder, const std::filesystem::path& p) {
    return starts_with(components(p.string(), false), components(folder.string(), false));
}

}  // namespace

std::string pin_page_url(const std::string& file_path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "pin.html?imagen=";
    for (unsigned char c : file_path) {
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

Res<std::string> require_pinned_path(const std::string& pins_folder, const std::string& path) {
    const auto parts = components(path, true);
    if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return AppError::msg(kNotPinned);
    if (!starts_with(parts, components(pins_folder, true))) return AppError::msg(kNotPinned);

    // The written form is read with both separators, so the file-system check reads it the
    // same way.
    std::string normalised = path;
    std::replace(normalised.begin(), normalised.end(), '\\', '/');
    std::string folder_normalised = pins_folder;
    std::replace(folder_normalised.begin(), folder_normalised.end(), '\\', '/');
    const auto folder = resolve(folder_normalised);
    const auto target = resolve(normalised);
    if (!folder || !target || !resolved_inside(*folder, *target)) return AppError::msg(kNotPinned);

    // On this system a backslash is part of a name, so the file the caller will open is the
    // one named literally; when that exists it must lie inside as well.
    struct stat st;
    if (normalised != path && ::lstat(path.c_str(), &st) == 0) {
        const auto literal = resolve(path);
        if (!literal || !resolved_inside(*folder, *literal)) return AppError::msg(kNotPinned);
    }
    return path;
}

std::string pin_file_name(const LocalTime& t) {
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &t.tm);
    char ms[8];
    std::snprintf(ms, sizeof ms, "%03d", std::clamp(t.millis, 0, 999));
    return std::string("pin-") + stamp + ms + ".png";
}

}  // namespace glimmora
