// The Linux platform's pictures folder. GLib reads the home folder and user-dirs.dirs once per
// process, so each case runs in a child of its own with its environment set first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/platform.h"

using namespace glimmora;
namespace fs = std::filesystem;

namespace {

enum class Home { Private, Unset, Relative };

// In the child: a private home (or none) and config folder, then the answer printed with the
// private home shown as "~"; a folder that the lookup created is reported too.
[[noreturn]] void print_pictures_dir(Home kind, const char* user_dirs) {
    char tmpl[] = "/tmp/glimmora-folders-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string home = dir + "/home", config = dir + "/config";
    fs::create_directories(home);
    fs::create_directories(config);
    if (user_dirs) std::ofstream(config + "/user-dirs.dirs") << user_dirs;
    switch (kind) {
        case Home::Private: ::setenv("HOME", home.c_str(), 1); break;
        case Home::Unset: ::unsetenv("HOME"); break;
        case Home::Relative: ::setenv("HOME", ".", 1); break;
    }
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    std::string p = platform::make_linux_platform()->pictures_dir();
    if (p.rfind(home, 0) == 0) p = "~" + p.substr(home.size());
    const bool created = fs::exists(home + "/Pictures") || fs::exists(home + "/Bilder");
    fs::remove_all(dir);
    std::fprintf(stderr, "pictures=%s%s\n", p.c_str(), created ? " (created)" : "");
    std::fflush(stderr);
    ::_exit(0);
}

}  // namespace

// The folder is answered whether or not it exists yet (the first save creates it, not the
// lookup), and it is never relative, whatever the environment says.
TEST(LinuxFolders, PicturesFolderIsAlwaysAbsolute) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const std::string db_home = std::string(pw->pw_dir) == "/" ? "" : pw->pw_dir;
    struct Case {
        const char* name;
        Home home;
        const char* user_dirs;
        std::string want;
    } cases[] = {
        {"no pictures folder anywhere", Home::Private, nullptr, "~/Pictures"},
        {"the XDG folder, not created yet", Home::Private, "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "~/Bilder"},
        {"no HOME", Home::Unset, nullptr, db_home + "/Pictures"},
        {"a relative HOME", Home::Relative, nullptr, db_home + "/Pictures"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(print_pictures_dir(c.home, c.user_dirs), ::testing::ExitedWithCode(0),
                    ::testing::HasSubstr("pictures=" + c.want + "\n"))
            << c.name;
    }
}
