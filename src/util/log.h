// Diagnostics: one line on standard error, no level, written in one piece so lines from
// several threads never interleave.
#pragma once

#include <cstdio>
#include <string>

namespace glimmora {

inline void log_line(const std::string& line) {
    const std::string l = line + "\n";
    std::fwrite(l.data(), 1, l.size(), stderr);
}

}  // namespace glimmora
