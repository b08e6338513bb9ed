// Free file names in the save folder.
#pragma once

#include <string>

#include "util/local_time.h"
#include "util/app_error.h"

namespace glimmora {

// Creates `folder` with its parents, then picks "pavolkin-<timestamp>.<extension>", else the
// same with "-2" ... "-999", else with "-<seconds><milliseconds>" (and "-2", "-3", ... after
// that). The chosen name is reserved by creating it as an empty file, exclusively, so two
// saves at the same moment never get the same path; the caller writes over its reservation.
// Names whose metadata cannot be read for any reason but absence count as taken.
Res<std::string> unique_save_path(const std::string& folder, const std::string& extension,
                                  const LocalClock& clock = local_now);

}  // namespace glimmora
