// Where the running program lives: the one source that autostart (and its repair) use.
#pragma once

#include <string>

#include "util/app_error.h"

namespace glimmora::platform {

// The absolute, link-free path of the running program's executable file, except for an
// installed copy (platform/layout.h): there `<root>/current/bin/glimmora`, which follows
// updates. Io when it cannot be had (for instance when the file was replaced or removed while
// the program ran).
Res<std::string> self_executable_path();

// The absolute, link-free path of the running program's file itself, layout or not: what an
// install keeps (its version folder) and packs.
Res<std::string> real_executable_path();

}  // namespace glimmora::platform
