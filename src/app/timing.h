// The timing log crono.log: one line per tagged step of the capture path, only when the first
// instance was started with --crono.
#pragma once

#include <string>

namespace glimmora {

// Turns the log on and fixes its start instant (called once, before the shell starts).
void start_timing_log();
bool timing_log_on();
// Where crono.log lives (the data root); set at start-up.
void set_timing_log_folder(const std::string& folder);
// Appends "<ms since start, one decimal>\t<tag>\n"; every failure is ignored.
void log_timing(const std::string& tag);

}  // namespace glimmora
