// Pin files: their names, the pin page's address, and the guard that keeps pin commands
// inside the pins folder.
#pragma once

#include <string>

#include "util/local_time.h"
#include "util/app_error.h"

namespace glimmora {

// "pin.html?imagen=" + the path percent-encoded byte by byte.
std::string pin_page_url(const std::string& file_path);

// Answers `path` unchanged when it names something inside `pins_folder`, both as written
// (components compared exactly, "/" and "\" both separators, no "..") and as the file system
// resolves it, so a symlink inside the folder cannot lead out.
Res<std::string> require_pinned_path(const std::string& pins_folder, const std::string& path);

// "pin-YYYYMMDD-HHMMSSmmm.png"
std::string pin_file_name(const LocalTime& t);

}  // namespace glimmora
