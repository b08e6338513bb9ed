// The user's settings: the record, its strict reader and the exact file format of
// settings.json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/json.h"

namespace glimmora {

struct Settings {
    std::string ai_output_ratio = "auto";
    std::string ai_style = "minimal";
    bool auto_update = true;
    std::string capture_shortcut = "CmdOrCtrl+Shift+2";
    std::string save_directory = ".";
    std::string capture_flow = "toolbar";  // "toolbar" | "instant"
    std::string theme = "sistema";         // "sistema" | "claro" | "oscuro"
    std::string language = "sistema";      // "sistema" | "es" | "en" | "zh-CN"
    bool copy_after_capture = true;
    bool capture_cursor = true;
    bool play_sound = false;
    bool show_magnifier = true;
    bool start_with_windows = true;
    std::uint32_t capture_delay_seconds = 0;
    bool hide_desktop_icons = false;
    bool print_screen_capture = false;
    bool take_win_shift_s = false;
    bool onboarded = false;
    std::optional<std::uint32_t> snipping_key_restore;
    std::optional<std::string> disabled_hotkeys_restore;

    bool operator==(const Settings&) const = default;
};

// The defaults, with `saveDirectory` in the user's pictures folder.
Settings default_settings();
// The default save folder: the pictures folder joined with "pavolkin", always absolute. It is
// created by the first save, not at start.
std::string default_save_directory();
// `folder` when it is absolute, else the default: "." or any relative folder read from the
// settings file or sent by a page stands for the default.
std::string usable_save_directory(std::string folder);

// Reads a settings object: the 20 keys matched exactly, unknown keys skipped, absent keys from
// the defaults, values typed strictly, a relative `saveDirectory` read as the default. The
// error names the key or the expected type.
std::variant<Settings, std::string> read_settings(const Json& value);
// The same from a text: duplicate keys and trailing text are errors.
std::variant<Settings, std::string> read_settings_text(std::string_view text);

OrderedJson settings_to_json(const Settings& s);
// The compact form: no white space; the answer of get_settings and set_settings.
std::string settings_json(const Settings& s);
// The file form: two-space indent, every key on its own line, no trailing line break.
std::string settings_file_text(const Settings& s);

}  // namespace glimmora
