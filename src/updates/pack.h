// A gzip tar of the program's own files, the form updates arrive in, so a first install goes
// through the same unpacking and switch as an update.
#pragma once

#include <string>
#include <vector>

#include "util/app_error.h"

namespace glimmora {

struct PackedFile {
    std::string name;  // inside the package, e.g. "bin/glimmora"
    std::string path;  // read from here
    unsigned mode;     // 0755 or 0644
};

Res<std::string> pack_files(const std::vector<PackedFile>& files);

}  // namespace glimmora
