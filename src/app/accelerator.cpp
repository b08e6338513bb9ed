/*
 * Splits a hot-key text at its plus signs, normalises each part and looks it up first among the
 * modifiers, then among the keys. Modifier bits are gathered into one mask and the key becomes an
 * X keysym. The lookups compare against lower-case names, so they rely on the trimming helper
 * having run first. A part that neither lookup knows ends the parse with no result, so a caller
 * never sees a half-filled accelerator.
 */
#include "app/accelerator.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <array>
#include <string>
#include <utility>

namespace glimmora {

// The header spells the masks as plain numbers to keep X headers away from its users; the build
// stops here if they ever differ from the X values.
static_assert(kAccelShift == ShiftMask && kAccelControl == ControlMask && kAccelAlt == Mod1Mask &&
              kAccelSuper == Mod4Mask);

namespace {

// Trims spaces and tabs only and lowers ASCII letters only, so the result does not depend on the
// locale. Other bytes pass unchanged and then match no name.
std::string lower_trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    s = s.substr(first, s.find_last_not_of(" \t") - first + 1);
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::optional<std::uint32_t> modifier_of(const std::string& name) {
    // The combined spellings such as "cmdorctrl" mean Control, while "cmd" and "command" alone
    // mean Super.
    static const std::array<std::pair<const char*, std::uint32_t>, 11> kNames = {{
        {"cmdorctrl", kAccelControl},
        {"commandorcontrol", kAccelControl},
        {"control", kAccelControl},
        {"ctrl", kAccelControl},
        {"shift", kAccelShift},
        {"alt", kAccelAlt},
        {"option", kAccelAlt},
        {"super", kAccelSuper},
        {"meta", kAccelSuper},
        {"cmd", kAccelSuper},
        {"command", kAccelSuper},
    }};
    for (const auto& [n, mask] : kNames) {
        if (name == n) return mask;
    }
    return std::nullopt;
}

// Parses a decimal number of one or two digits, nothing else.
std::optional<int> small_number(std::string_view s) {
    // Two digits at most keep n at 99 or below, so the sum cannot overflow.
    if (s.empty() || s.size() > 2) return std::nullopt;
    int n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::optional<std::uint32_t> key_of(const std::string& name) {
    // Letters and digits alone or in their physical-key spelling.
    std::string_view rest = name;
    // "keys" is cut to "s", which gives XK_a + 18, the keysym of the small letter. A held Shift
    // shows only in the modifiers.
    if (rest.size() == 4 && rest.substr(0, 3) == "key") rest = rest.substr(3);
    if (rest.size() == 1 && rest[0] >= 'a' && rest[0] <= 'z') return XK_a + static_cast<std::uint32_t>(rest[0] - 'a');

    // Starts again from the whole name: the step above may have cut "key5" to "5", which would
    // otherwise pass as a digit.
    rest = name;
    if (rest.size() == 6 && rest.substr(0, 5) == "digit") rest = rest.substr(5);
    if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') return XK_0 + static_cast<std::uint32_t>(rest[0] - '0');

    if (name.size() >= 2 && name[0] == 'f') {
        // "f12" gives XK_F1 + 11. The test on name[1] refuses a leading zero such as "f05"; a bare
        // "f" has already returned as a letter.
        if (auto n = small_number(std::string_view(name).substr(1)); n && *n >= 1 && *n <= 24 && name[1] != '0') {
            return XK_F1 + static_cast<std::uint32_t>(*n - 1);
        }
    }
    if (name.size() == 7 && name.substr(0, 6) == "numpad" && name[6] >= '0' && name[6] <= '9') {
        return XK_KP_0 + static_cast<std::uint32_t>(name[6] - '0');
    }

    static const std::array<std::pair<const char*, std::uint32_t>, 27> kNames = {{
        {"printscreen", XK_Print},
        {"space", XK_space},
        {"enter", XK_Return},
        {"tab", XK_Tab},
        {"escape", XK_Escape},
        {"backspace", XK_BackSpace},
        {"delete", XK_Delete},
        {"insert", XK_Insert},
        {"home", XK_Home},
        {"end", XK_End},
        {"pageup", XK_Page_Up},
        {"pagedown", XK_Page_Down},
        {"arrowup", XK_Up},
        {"arrowdown", XK_Down},
        {"arrowleft", XK_Left},
        {"arrowright", XK_Right},
        {"minus", XK_minus},
        {"equal", XK_equal},
        {"comma", XK_comma},
        {"period", XK_period},
        {"slash", XK_slash},
        {"backslash", XK_backslash},
        {"bracketleft", XK_bracketleft},
        {"bracketright", XK_bracketright},
        {"semicolon", XK_semicolon},
        {"quote", XK_apostrophe},
        {"backquote", XK_grave},
    }};
    for (const auto& [n, sym] : kNames) {
        if (name == n) return sym;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator acc;
    bool have_key = false;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        const std::string part =
            lower_trimmed(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        // An empty text and a leading, trailing or doubled plus all end here, so the plus key
        // cannot be written as "+".
        if (part.empty()) return std::nullopt;
        if (auto mask = modifier_of(part)) {
            // Repeated modifiers are harmless: "Ctrl+Control+A" reads the same as "Ctrl+A".
            acc.modifiers |= *mask;
        } else if (auto sym = key_of(part)) {
            if (have_key) return std::nullopt;
            acc.keysym = *sym;
            have_key = true;
        } else {
            return std::nullopt;
        }
        if (plus == std::string_view::npos) break;
        // In "Ctrl+2" the plus is at 4, so the next part starts at 5. After a trailing plus, start
        // equals the text's length, which substr still accepts and answers with an empty part.
        start = plus + 1;
    }
    if (!have_key) return std::nullopt;
    return acc;
}

}  // namespace glimmora
