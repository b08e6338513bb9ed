#include "app/autostart.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <string_view>
#include <variant>
#include <vector>

#include "app/state.h"
#include "platform/key_store.h"
#include "platform/platform.h"
#include "platform/self_path.h"
#include "util/files.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

namespace glimmora {

namespace {

constexpr const char* kOpenFailed = "no se ha podido abrir el registro de arranque";
constexpr const char* kWriteFailed = "no se ha podido escribir el arranque automático";
constexpr const char* kEntryName = "Glimmora.desktop";
// The entry of the program's earlier name: removed with ours, never written.
constexpr const char* kOldEntryName = "pavolkin.desktop";

std::optional<std::string> autostart_dir() {
    auto root = platform::current().app_data_root();
    if (!root) return std::nullopt;
    return *root + "/autostart";
}

// Desktop Entry quoting of one argument, then the key file's own string escaping on top.
std::string exec_value_for(const std::string& exe) {
    std::string quoted = "\"";
    for (char c : exe) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out;
}

std::string unescape_string_value(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        switch (v[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default:
                out += '\\';
                out += v[i];
        }
    }
    return out;
}

// The program an Exec value starts. A value that is not one argument is answered as it stands,
// so that it never passes for the running program's path.
std::string command_from_exec(std::string_view value) {
    const std::string raw = unescape_string_value(value);
    std::string s;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        s += raw[i];
        if (raw[i] == '%' && i + 1 < raw.size() && raw[i + 1] == '%') ++i;
    }
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        std::string arg;
        if (s[i] == '"') {
            bool closed = false;
            for (++i; i < s.size(); ++i) {
                if (s[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (s[i] == '\\' && i + 1 < s.size() && std::string_view("\"`$\\").find(s[i + 1]) != std::string_view::npos)
                    ++i;
                arg += s[i];
            }
            if (!closed) return raw;
        } else {
            while (i < s.size() && s[i] != ' ') arg += s[i++];
        }
        args.push_back(std::move(arg));
    }
    return args.size() == 1 ? args[0] : raw;
}

std::string trimmed(std::string_view s) { return std::string(trim_white_space(s)); }

std::string lower(const std::string& s) {
    if (is_valid_utf8(s)) {
        char* l = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
        std::string out(l);
        g_free(l);
        return out;
    }
    std::string out = s;
    for (auto& c : out) c = g_ascii_tolower(c);
    return out;
}

// Trimmed, every surrounding double quote removed, trimmed again.
std::string unquoted(const std::string& s) {
    std::string t = trimmed(s);
    const auto first = t.find_first_not_of('"');
    if (first == std::string::npos) return {};
    t = t.substr(first, t.find_last_not_of('"') - first + 1);
    return trimmed(t);
}

// The folder test: separators made alike, trailing ones dropped, case ignored.
std::string normalised_path(const std::string& s) {
    std::string t = unquoted(s);
    std::replace(t.begin(), t.end(), '/', '\\');
    while (!t.empty() && t.back() == '\\') t.pop_back();
    return lower(t);
}

// The entry test compares less: no separator changes, so "a/b" and "a\b" differ there.
std::string comparable_command(const std::string& s) { return lower(unquoted(s)); }

std::optional<std::string> install_location() {
    for (const char* key : {"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Glimmora",
                            "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\pavolkin"}) {
        auto v = platform::key_store().read(key, "InstallLocation");
        if (!v) continue;
        const auto* text = std::get_if<std::string>(&*v);
        if (text && !trimmed(*text).empty()) return *text;
    }
    return std::nullopt;
}

// Removes one entry; a missing entry is what switching off wants anyway.
bool remove_entry(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

}  // namespace

VoidRes write_autostart(bool enabled) {
    auto exe = platform::self_executable_path();
    if (!exe) return exe.error();
    return write_autostart_entry(exe.value(), enabled);
}

VoidRes write_autostart_entry(const std::string& exe, bool enabled) {
    const auto dir = autostart_dir();
    if (!dir) return AppError::msg(kOpenFailed);
    if (!enabled) {
        struct stat st{};
        if (::stat(dir->c_str(), &st) != 0) {
            if (errno == ENOENT) return Ok{};
            return AppError::msg(kOpenFailed);
        }
        if (!S_ISDIR(st.st_mode)) return AppError::msg(kOpenFailed);
        // Both are tried, so that a stuck entry never keeps the other one alive; and a failure
        // is answered, because an entry left behind would start the program while the settings
        // say it does not.
        const bool ours = remove_entry(*dir + "/" + kEntryName);
        const bool old = remove_entry(*dir + "/" + kOldEntryName);
        if (!ours || !old) return AppError::msg(kWriteFailed);
        return Ok{};
    }
    struct stat st{};
    if (!create_dirs(*dir) || ::stat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return AppError::msg(kOpenFailed);
    // A line break would end the Exec line and let the rest of the path add keys of its own.
    if (exe.find_first_of("\n\r") != std::string::npos || !is_valid_utf8(exe)) return AppError::msg(kWriteFailed);
    const std::string text =
        "[Desktop Entry]\nType=Application\nName=Glimmora\nExec=" + exec_value_for(exe) + "\n";
    // Readable by all like every other autostart entry: it holds only the program's path, and
    // session tools that list start-up programs read it.
    if (!write_file_atomic(*dir + "/" + kEntryName, text, 0644)) return AppError::msg(kWriteFailed);
    return Ok{};
}

std::optional<std::string> read_autostart_command() {
    const auto dir = autostart_dir();
    if (!dir) return std::nullopt;
    // Read at start-up on the main thread: a FIFO planted there must not stall it, nor a link
    // or a device be read through. An entry that cannot be read this way counts as none.
    auto file = read_small_file(*dir + "/" + kEntryName);
    const auto* text = std::get_if<std::string>(&file);
    if (!text) return std::nullopt;
    bool in_entry = false;
    std::size_t pos = 0;
    while (pos < text->size()) {
        auto end = text->find('\n', pos);
        if (end == std::string::npos) end = text->size();
        std::string_view line(text->data() + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && line.front() == '[') {
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry) continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (key == "Exec") return command_from_exec(value);
    }
    return std::nullopt;
}

void repair_autostart_path() {
    if (!app_state().settings_copy().start_with_windows) return;
    auto exe = platform::self_executable_path();
    if (!exe) return;
    repair_autostart_path_for(exe.value());
}

void repair_autostart_path_for(const std::string& exe) {
    const auto location = install_location();
    if (!location) return;
    const std::string folder = normalised_path(*location);
    // A copy running from anywhere else (a build folder, an unpacked archive) leaves the entry alone.
    if (folder.empty() || normalised_path(exe).rfind(folder + "\\", 0) != 0) return;
    const auto current = read_autostart_command();
    if (current && comparable_command(*current) == comparable_command(exe)) return;
    if (auto r = write_autostart_entry(exe, true); !r)
        log_line("[autostart] no se ha podido corregir la ruta de arranque: " + r.error().display());
}

}  // namespace glimmora
