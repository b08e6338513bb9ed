// The settings file reader: any bytes at settings.json, and the UTF-8 gate start-up puts in
// front of it.
#include <glib.h>

#include <cstdint>
#include <cstring>
#include <variant>

#include "app/settings.h"
#include "fakes/fake_platform.h"
#include "fuzz_check.h"

using namespace glimmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The defaults name the pictures folder; a fixed one keeps runs reproducible.
    static const bool ready = (fakes::install_fake_platform(), true);
    (void)ready;
    const std::string_view text = fuzz::as_text(data, size);

    // GLib refuses a NUL byte, which is valid UTF-8; elsewhere both must agree.
    const bool valid = is_valid_utf8(text);
    if (std::memchr(text.data(), 0, text.size()) == nullptr)
        FUZZ_CHECK(valid == static_cast<bool>(g_utf8_validate_len(text.data(), text.size(), nullptr)),
                   "is_valid_utf8 disagrees with g_utf8_validate_len");

    auto read = read_settings_text(text);
    if (auto* err = std::get_if<std::string>(&read)) {
        fuzz::check_answerable(*err);
        return 0;
    }
    const Settings& s = std::get<Settings>(read);
    // Start-up refuses invalid UTF-8 before reading, so an accepted file must pass that gate.
    FUZZ_CHECK(valid, "read_settings_text accepted invalid UTF-8");
    FUZZ_CHECK(text.find('\0') == std::string_view::npos, "read_settings_text accepted a NUL byte");
    FUZZ_CHECK(!s.save_directory.empty() && s.save_directory.front() == '/', "saveDirectory is not absolute");

    // What the program writes back (the file and the pages' form) must read as the same settings.
    for (const std::string& written : {settings_file_text(s), settings_json(s)}) {
        auto again = read_settings_text(written);
        FUZZ_CHECK(std::holds_alternative<Settings>(again), "written settings do not read back");
        FUZZ_CHECK(std::get<Settings>(again) == s, "written settings read back different");
    }
    return 0;
}
