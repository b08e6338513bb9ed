// File helpers with the rules every kept file follows: written whole to a `.tmp` sibling,
// flushed and renamed over the target, so a crash never leaves a half-written file behind.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/app_error.h"

namespace glimmora {

// `mode` is for a new file: the program's own files stay private (0600); pictures the user
// keeps are readable like any other document (0644).
VoidRes write_file_atomic(const std::string& path, std::string_view bytes, unsigned mode = 0600);
// Whole file, or the errno of the failure.
std::variant<std::string, int> read_file(const std::string& path);

// Creates `path` (and missing parents) as a folder private to this user: mode 0700, owned by
// the current uid, not a symlink. An existing folder that fails these checks is an error.
VoidRes ensure_private_dir(const std::string& path);

VoidRes create_dirs(const std::string& path);
// Deletes a file or a folder with everything inside; errors are ignored.
void remove_all_quiet(const std::string& path);

}  // namespace glimmora
