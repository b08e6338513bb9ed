// Opening things with the user's own programs: no shell, no argument injection.
#pragma once

#include <string>

#include "util/app_error.h"

namespace glimmora::platform {

// Opens a folder in the file manager.
VoidRes open_folder(const std::string& path);
// Opens an http(s) address in the user's browser.
VoidRes open_url(const std::string& url);

}  // namespace glimmora::platform
