// Random (version 4) UUIDs from the kernel's random source.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/app_error.h"

namespace glimmora {

// 32 lowercase hexadecimal digits, no dashes. Fails only when the kernel has no randomness to give.
Res<std::string> uuid_v4_hex();
// The same in its usual written form, 8-4-4-4-12 lowercase digits with hyphens.
Res<std::string> uuid_v4_hyphenated();

// The 16 bytes of a UUID written in one of its four text forms: 32 hexadecimal digits;
// 8-4-4-4-12 digits with hyphens; that form in braces; or that form behind "urn:uuid:".
// Digits of either case; nothing else around or between them. None for any other text.
std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text);

}  // namespace glimmora
