// Opening things with the user's own programs: no shell, no argument injection.
#pragma once

#include <functional>
#include <string>

#include "util/app_error.h"

namespace glimmora::platform {

// Opens a folder in the file manager. Io when the path names no local file (a relative path,
// for instance) or no program takes it.
VoidRes open_folder(const std::string& path);
// Opens a file with the user's program for its type. Io as for open_folder.
VoidRes open_file(const std::string& path);
// Opens an http(s) address in the user's browser.
VoidRes open_url(const std::string& url);
// Shows `path` selected in the user's file manager; when no file manager takes that request,
// opens the folder that holds it. The item itself is never opened: that would run or edit it.
VoidRes reveal_item(const std::string& path);

// Every address the functions above open goes through this launcher; the default hands it to
// the desktop's program for it. Tests install their own. Answers the one it replaces.
using UriLauncher = std::function<VoidRes(const std::string& uri)>;
UriLauncher install_uri_launcher(UriLauncher launcher);

}  // namespace glimmora::platform
