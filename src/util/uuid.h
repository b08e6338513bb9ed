// Random (version 4) UUIDs from the kernel's random source.
#pragma once

#include <string>

#include "util/app_error.h"

namespace glimmora {

// 32 lowercase hexadecimal digits, no dashes. Fails only when the kernel has no randomness to give.
Res<std::string> uuid_v4_hex();

}  // namespace glimmora
