/*
 * Translates the settings between their structure and JSON, in both directions. Reading starts
 * from the defaults and lets a table of per-key readers overwrite the fields whose keys are
 * present; the first bad value ends it with an error text instead of settings. Writing puts out
 * the same keys in the table's order, compact for a page or indented for a file. A new setting
 * therefore needs an entry in the table and a line in the writer, under the same key.
 */
#include "app/settings.h"

#include <array>
#include <functional>

#include "platform/platform.h"

namespace glimmora {

// Avoids a doubled slash: "/home/u/Pictures" and "/home/u/Pictures/" both give
// "/home/u/Pictures/pavolkin". The emptiness test must come first, since back() on an empty string
// is undefined.
std::string default_save_directory() {
    const std::string pics = platform::current().pictures_dir();
    return !pics.empty() && pics.back() == '/' ? pics + "pavolkin" : pics + "/pavolkin";
}

// An absolute path passes unchanged, without a check that it exists; "" and "shots/new" both
// become the default folder.
std::string usable_save_directory(std::string folder) {
    // A relative folder would be resolved against wherever the program was started from.
    if (folder.empty() || folder.front() != '/') return default_save_directory();
    return folder;
}

// Only the save folder has to be worked out at run time; the other fields keep the values a new
// Settings starts with.
Settings default_settings() {
    Settings s;
    s.save_directory = default_save_directory();
    return s;
}

namespace {

using Reader = std::function<std::optional<std::string>(Settings&, const Json&)>;

// The text names the value found, what was expected and the key, so a user can find the faulty
// entry in the file.
std::string type_error(const Json& v, std::string_view expected, std::string_view key) {
    return "invalid type: " + describe_json(v) + ", expected " + std::string(expected) + " at key `" +
           std::string(key) + "`";
}

// Builds a reader bound to one field through a member pointer. A reader returns nullopt when it
// has stored the value and an error text when it has not; on error the field stays as it was. The
// key is captured as a bare pointer, so it must outlive the reader, as the string literals in the
// table do.
Reader boolean(bool Settings::*field, const char* key) {
    return [field, key](Settings& s, const Json& v) -> std::optional<std::string> {
        if (!v.is_boolean()) return type_error(v, "a boolean", key);
        s.*field = v.get<bool>();
        return std::nullopt;
    };
}

// Checks the type only: any string is accepted, the empty one included.
Reader text(std::string Settings::*field, const char* key) {
    return [field, key](Settings& s, const Json& v) -> std::optional<std::string> {
        if (!v.is_string()) return type_error(v, "a string", key);
        s.*field = v.get<std::string>();
        return std::nullopt;
    };
}

// Accepts only the listed words, compared exactly and with case. The array is copied into the
// reader, which lives on after this call returns.
template <std::size_t N>
Reader word(std::string Settings::*field, const char* key, std::array<const char*, N> words) {
    return [field, key, words](Settings& s, const Json& v) -> std::optional<std::string> {
        if (!v.is_string()) return type_error(v, "a string", key);
        const auto w = v.get<std::string>();
        for (const char* ok : words)
            if (w == ok) {
                s.*field = w;
                return std::nullopt;
            }
        std::string expected;
        // Puts " or " before the last word and ", " before the others. For theme "dark" the error
        // lists `sistema`, `claro` or `oscuro`; with two words it is just `toolbar` or `instant`.
        for (std::size_t i = 0; i < N; ++i) {
            if (i) expected += i + 1 == N ? " or " : ", ";
            expected += std::string("`") + words[i] + "`";
        }
        return "unknown variant `" + w + "`, expected " + expected + " at key `" + key + "`";
    };
}

// The key here is the one looked up in the document; the reader holds its own copy for error
// texts, so the two must be spelled alike.
struct KeyReader {
    const char* key;
    Reader read;
};

// The table is built once, on first use, and shared afterwards. Its order decides which error is
// reported when several values are bad.
const std::vector<KeyReader>& readers() {
    static const std::vector<KeyReader> r = {
        {"aiOutputRatio", text(&Settings::ai_output_ratio, "aiOutputRatio")},
        {"aiStyle", text(&Settings::ai_style, "aiStyle")},
        {"autoUpdate", boolean(&Settings::auto_update, "autoUpdate")},
        {"captureShortcut", text(&Settings::capture_shortcut, "captureShortcut")},
        {"saveDirectory",
         [](Settings& s, const Json& v) -> std::optional<std::string> {
             if (!v.is_string()) return type_error(v, "a string", "saveDirectory");
             // A string that isn't a usable path is no error here: it is quietly replaced by the
             // default folder.
             s.save_directory = usable_save_directory(v.get<std::string>());
             return std::nullopt;
         }},
        {"captureFlow", word<2>(&Settings::capture_flow, "captureFlow", {"toolbar", "instant"})},
        {"theme", word<3>(&Settings::theme, "theme", {"sistema", "claro", "oscuro"})},
        {"language", word<4>(&Settings::language, "language", {"sistema", "es", "en", "zh-CN"})},
        {"copyAfterCapture", boolean(&Settings::copy_after_capture, "copyAfterCapture")},
        {"captureCursor", boolean(&Settings::capture_cursor, "captureCursor")},
        {"playSound", boolean(&Settings::play_sound, "playSound")},
        {"showMagnifier", boolean(&Settings::show_magnifier, "showMagnifier")},
        {"startWithWindows", boolean(&Settings::start_with_windows, "startWithWindows")},
        {"captureDelaySeconds",
         [](Settings& s, const Json& v) -> std::optional<std::string> {
             auto r = json_to_u32(v);
             // The conversion yields either a number or an error text that doesn't know the key,
             // so the key is added here.
             if (auto* e = std::get_if<std::string>(&r)) return *e + " at key `captureDelaySeconds`";
             s.capture_delay_seconds = std::get<std::uint32_t>(r);
             return std::nullopt;
         }},
        {"hideDesktopIcons", boolean(&Settings::hide_desktop_icons, "hideDesktopIcons")},
        {"printScreenCapture", boolean(&Settings::print_screen_capture, "printScreenCapture")},
        {"takeWinShiftS", boolean(&Settings::take_win_shift_s, "takeWinShiftS")},
        {"onboarded", boolean(&Settings::onboarded, "onboarded")},
        {"snippingKeyRestore",
         [](Settings& s, const Json& v) -> std::optional<std::string> {
             // Null is a valid value for this key and clears the field; any other value must
             // convert to an unsigned 32-bit number.
             if (v.is_null()) {
                 s.snipping_key_restore.reset();
                 return std::nullopt;
             }
             auto r = json_to_u32(v);
             if (auto* e = std::get_if<std::string>(&r)) return *e + " at key `snippingKeyRestore`";
             s.snipping_key_restore = std::get<std::uint32_t>(r);
             return std::nullopt;
         }},
        {"disabledHotkeysRestore",
         [](Settings& s, const Json& v) -> std::optional<std::string> {
             if (v.is_null()) {
                 s.disabled_hotkeys_restore.reset();
                 return std::nullopt;
             }
             if (!v.is_string()) return type_error(v, "a string or null", "disabledHotkeysRestore");
             s.disabled_hotkeys_restore = v.get<std::string>();
             return std::nullopt;
         }},
    };
    return r;
}

}  // namespace

// The loop walks the table and not the document, so keys unknown to the table are ignored and a
// missing key keeps its default. An empty object thus gives exactly the default settings.
std::variant<Settings, std::string> read_settings(const Json& value) {
    if (!value.is_object()) return "invalid type: " + describe_json(value) + ", expected struct Settings";
    Settings s = default_settings();
    for (const auto& kr : readers()) {
        auto it = value.find(kr.key);
        if (it == value.end()) continue;
        // The half-filled settings are dropped with the return, so a caller never gets a mix of
        // read and default values alongside an error.
        if (auto err = kr.read(s, *it)) return *err;
    }
    return s;
}

// Syntax errors and value errors come back the same way, as the variant's string.
std::variant<Settings, std::string> read_settings_text(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (auto* e = std::get_if<std::string>(&parsed)) return *e;
    return read_settings(std::get<Json>(parsed));
}

OrderedJson settings_to_json(const Settings& s) {
    OrderedJson j = OrderedJson::object();
    j["aiOutputRatio"] = s.ai_output_ratio;
    j["aiStyle"] = s.ai_style;
    j["autoUpdate"] = s.auto_update;
    j["captureShortcut"] = s.capture_shortcut;
    j["saveDirectory"] = s.save_directory;
    j["captureFlow"] = s.capture_flow;
    j["theme"] = s.theme;
    j["language"] = s.language;
    j["copyAfterCapture"] = s.copy_after_capture;
    j["captureCursor"] = s.capture_cursor;
    j["playSound"] = s.play_sound;
    j["showMagnifier"] = s.show_magnifier;
    j["startWithWindows"] = s.start_with_windows;
    j["captureDelaySeconds"] = s.capture_delay_seconds;
    j["hideDesktopIcons"] = s.hide_desktop_icons;
    j["printScreenCapture"] = s.print_screen_capture;
    j["takeWinShiftS"] = s.take_win_shift_s;
    j["onboarded"] = s.onboarded;
    // An empty optional is written as null and the key is kept, which the reader turns back into
    // an empty optional.
    j["snippingKeyRestore"] = s.snipping_key_restore ? OrderedJson(*s.snipping_key_restore) : OrderedJson(nullptr);
    j["disabledHotkeysRestore"] =
        s.disabled_hotkeys_restore ? OrderedJson(*s.disabled_hotkeys_restore) : OrderedJson(nullptr);
    return j;
}

// Invalid UTF-8 in a text setting cannot come from a file (the reader refuses it) but a page
// could still send lone surrogates escaped; replacing keeps the writer from failing.
std::string settings_json(const Settings& s) {
    // An indent of -1 puts everything on one line. With the replace handler, bad bytes become
    // U+FFFD where the default handler would throw.
    return settings_to_json(s).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Same keys and order as the compact form, but indented by two spaces; no newline is added at the
// end.
std::string settings_file_text(const Settings& s) {
    return settings_to_json(s).dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace glimmora
