// Style catalogs for the tests: a valid one to change, texts of an exact size, and the file the
// program keeps, read back with what identifies it on disk.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace glimmora::fakes {

inline nlohmann::json style_entry(const std::string& id, unsigned revision = 1) {
    return {{"id", id},
            {"revision", revision},
            {"name", {{"en", id + " en"}, {"es", id + " es"}, {"zh-CN", id + " 中文"}}},
            {"single_profile", "single_" + id + "_v1"},
            {"multi_profile", "multi_" + id + "_v1"},
            {"default_ratio", "auto"}};
}

// Version `version` with the styles "minimal" and "ink", and client_version "c1".
inline nlohmann::json catalog_value(unsigned version = 4) {
    return {{"version", version}, {"styles", {style_entry("minimal"), style_entry("ink")}}, {"client_version", "c1"}};
}

// `value` written out and padded (inside client_version) to exactly `bytes` bytes.
inline std::string catalog_text_of_size(nlohmann::json value, std::size_t bytes) {
    value["client_version"] = "";
    const std::size_t bare = value.dump().size();
    value["client_version"] = std::string(bytes > bare ? bytes - bare : 0, 'x');
    return value.dump();
}

struct StoredFile {
    std::string bytes;
    ino_t inode = 0;  // a replacement by rename gives a new one
    mode_t mode = 0;
    bool operator==(const StoredFile&) const = default;
};

inline std::optional<StoredFile> stored_file(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    StoredFile f;
    f.inode = st.st_ino;
    f.mode = st.st_mode;
    if (S_ISREG(st.st_mode)) {
        std::ifstream in(path, std::ios::binary);
        f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return f;
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace glimmora::fakes
