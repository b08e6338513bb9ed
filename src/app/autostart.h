// Starting with the session: the autostart entry (an XDG autostart file named like the Run
// value it stands for) and its repair at start-up.
#pragma once

#include <optional>
#include <string>

#include "util/app_error.h"

namespace glimmora {

// Writes the entry for the running program, or removes it (and the old "pavolkin" entry).
VoidRes write_autostart(bool enabled);
// The same for the program at `exe`; `exe` is ignored when switching off.
VoidRes write_autostart_entry(const std::string& exe, bool enabled);
// The program path the entry starts; none when there is no entry or it has no Exec key.
std::optional<std::string> read_autostart_command();

// Points the entry at the running program when that program runs from the installed folder
// and the entry names another; only while `startWithWindows` is on. Never fails start-up:
// a failed rewrite is reported on standard error.
void repair_autostart_path();
// The repair for the program at `exe`, whatever the settings say.
void repair_autostart_path_for(const std::string& exe);

}  // namespace glimmora
