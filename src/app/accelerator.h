// Hot-key texts such as "CmdOrCtrl+Shift+2", "PrintScreen" or "Super+Shift+KeyS", read into
// what an X server grab needs: modifier masks and a keysym.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace glimmora {

// The X11 core modifier masks, so that callers need not include the X headers.
inline constexpr std::uint32_t kAccelShift = 1u << 0;    // ShiftMask
inline constexpr std::uint32_t kAccelControl = 1u << 2;  // ControlMask
inline constexpr std::uint32_t kAccelAlt = 1u << 3;      // Mod1Mask
inline constexpr std::uint32_t kAccelSuper = 1u << 6;    // Mod4Mask

struct Accelerator {
    std::uint32_t modifiers = 0;
    std::uint32_t keysym = 0;
    bool operator==(const Accelerator&) const = default;
};

// Parts are separated by "+", names compare without regard to case and may carry spaces
// around them. Exactly one key; an empty part, an unknown name or a second key answers none.
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace glimmora
