// The installed program's folders: `<root>/versions/<folder>/bin/glimmora` for every installed
// version and `<root>/current`, a relative link "versions/<folder>" naming the one that starts.
// Updates fill it; the program's own path (for autostart) is told through `current`, so an
// entry written before an update still starts the newest version.
#pragma once

#include <optional>
#include <string>

namespace glimmora::platform {

struct LayoutPlace {
    std::string root;    // the layout's folder
    std::string folder;  // the version folder under versions/ holding the file
};

// Where `real_exe_path` (absolute and link-free, as realpath answers) lies in a layout: the path
// must be `<root>/versions/<folder>/bin/glimmora` itself, with no link on the way, and
// `<root>/current` a link of the form "versions/<name>". Anything else (a build tree, a system
// copy, a folder reached through a link) is no layout.
std::optional<LayoutPlace> layout_place_of(const std::string& real_exe_path);
std::optional<std::string> layout_root_of(const std::string& real_exe_path);

// The link target `current` holds for a version folder.
std::string current_target_for(const std::string& folder);

}  // namespace glimmora::platform
