// The facilities the core takes from the operating system. Each has a Linux implementation
// (src/platform/linux/) and a fake for tests; the one in force is installed at start-up.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/app_error.h"

namespace glimmora::platform {

// One monitor as the display server reports it. Fields that could not be read are empty.
struct RawMonitor {
    std::optional<std::string> name;
    // Position and size of the current mode in physical pixels; none when unreadable.
    std::optional<std::int32_t> x, y;
    std::optional<std::uint32_t> width, height;
    std::optional<float> scale;
    std::optional<bool> primary;
};

struct Point {
    std::int32_t x = 0, y = 0;
};

class Platform {
public:
    virtual ~Platform() = default;

    // Monitors in a stable enumeration order; an error text when enumeration fails.
    virtual Res<std::vector<RawMonitor>> monitors() = 0;
    virtual std::optional<Point> cursor_position() = 0;

    // The user's locale name ("es-MX", "zh_TW.UTF-8"), none when unreadable.
    virtual std::optional<std::string> user_locale() = 0;
    // The user's languages in order of preference: the entries of LANGUAGE (colon-separated),
    // then the locale; "C" and "POSIX" left out.
    virtual std::vector<std::string> user_languages() = 0;

    // Folder whose `pavolkin` child is the data root (private, per user, on disk).
    virtual std::optional<std::string> temp_root() = 0;
    // Folder whose identifier child is the app data folder.
    virtual std::optional<std::string> app_data_root() = 0;
    // The user's pictures folder, absolute, whether or not it exists yet: the XDG pictures
    // folder when one is set, else Pictures in the home folder.
    virtual std::string pictures_dir() = 0;

    // Whether the web view engine the pages need can run.
    virtual bool webview_runtime_present() = 0;
    virtual void show_error_box(const std::string& caption, const std::string& text) = 0;
    // An error for the user in a window of its own, without waiting for it to be closed; for
    // failures of actions whose own window is already gone. Any thread.
    virtual void show_error_notice(const std::string& caption, const std::string& text) = 0;
};

Platform& current();
// Replaces the platform in force (start-up installs the Linux one; tests install fakes).
void install(std::shared_ptr<Platform> p);
std::shared_ptr<Platform> make_linux_platform();
// What must be set up on the main thread, before other threads talk to the display: the error
// handler of the platform's own X connections, which GDK would otherwise take away when it was
// installed from another thread while one of GDK's error traps was open.
void prepare_on_main_thread();

}  // namespace glimmora::platform
