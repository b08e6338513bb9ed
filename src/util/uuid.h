// Random (version 4) UUIDs from the kernel's random source.
#pragma once

#include <string>

#include "util/app_error.h"

namespace glimmora {

// 32 lowercase hexadecimal digits, no dashes. Fails only when the kernel has no randomness to give.
Res<std::string> uuid_v4_hex();
// The same in its usual written form, 8-4-4-4-12 lowercase digits with hyphens.
Res<std::string> uuid_v4_hyphenated();

}  // namespace glimmora
