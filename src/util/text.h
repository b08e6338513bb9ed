// Small text helpers shared by the core's modules.
#pragma once

#include <string_view>

namespace glimmora {

// `s` without the white space at either end, white space as Unicode defines it (tabs, line
// breaks, no-break and ideographic spaces, ...). Bytes that are not UTF-8 are kept as they are.
std::string_view trim_white_space(std::string_view s);

// Whether any character of `s` is white space in the same sense.
bool contains_white_space(std::string_view s);

}  // namespace glimmora
