// A settings.json that start-up cannot use is left alone, and the first settings write keeps its
// bytes aside before replacing it, so a single bad byte never costs the user every setting.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/state.h"
#include "fakes/bounded_child.h"
#include "fakes/fake_platform.h"
#include "util/files.h"

using namespace glimmora;
namespace fs = std::filesystem;

namespace {

// What is at `p`, seen without following a link or opening a FIFO.
std::string entry(const std::string& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return "none";
    if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(p).string();
    if (S_ISFIFO(st.st_mode)) return "fifo";
    if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(p)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        std::string out = "folder:";
        for (const auto& n : names) out += " " + n;
        return out;
    }
    if (S_ISREG(st.st_mode)) {
        auto bytes = read_file(p);
        if (const auto* b = std::get_if<std::string>(&bytes))
            return b->size() <= 200 ? "file " + *b
                                    : "file of " + std::to_string(b->size()) + " bytes, hash " +
                                          std::to_string(std::hash<std::string>{}(*b));
        // Not readable by this user: the same file keeps its inode, size and time.
        return "file #" + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " bytes, " +
               std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return "other";
}

class SettingsLeftAlone : public ::testing::Test {
protected:
    void SetUp() override {
        fake = fakes::install_fake_platform();
        char tmpl[] = "/tmp/glimmora-left-alone-XXXXXX";
        dir = ::mkdtemp(tmpl);
        path = dir + "/settings.json";
    }
    void TearDown() override { fs::remove_all(dir); }
    void write(const std::string& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }
    std::string kept(int n) const { return path + ".roto" + (n == 0 ? "" : "." + std::to_string(n)); }

    std::shared_ptr<fakes::FakePlatform> fake;
    std::string dir, path;
};

}  // namespace

TEST_F(SettingsLeftAlone, FirstWriteKeepsTheUnusedFileAside) {
    const std::string bad_utf8 = "{\"theme\":\"oscuro\",\"onboarded\":true,\"aiStyle\":\"\xff\"}";
    struct Case {
        const char* name;
        std::function<void()> plant;
        int taken;    // kept names already there from earlier runs
        int kept_as;  // -1: nothing is left alone, the write simply replaces
    } cases[] = {
        {"one invalid UTF-8 byte", [&] { write(path, bad_utf8); }, 0, 0},
        {"invalid UTF-8, .roto taken", [&] { write(path, bad_utf8); }, 1, 1},
        {"invalid UTF-8, .roto and .roto.1 taken", [&] { write(path, bad_utf8); }, 2, 2},
        {"2 MiB of valid JSON", [&] { write(path, "{\"theme\":\"oscuro\"}" + std::string(2u << 20, ' ')); }, 0, 0},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, 0, 0},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }, 0, 0},
        {"folder",
         [&] {
             fs::create_directory(path);
             write(path + "/inside", "x");
         },
         0, 0},
        {"good file", [&] { write(path, R"({"theme":"oscuro","onboarded":true})"); }, 0, -1},
        {"no file", [] {}, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directory(dir);
        c.plant();
        for (int n = 0; n < c.taken; ++n) write(kept(n), "earlier " + std::to_string(n));
        const std::string before = entry(path);

        // Start-up must come back at once whatever sits there; a child shows it before this
        // process risks blocking on a FIFO or reading /dev/zero.
        const int start = fakes::run_in_bounded_child([&] {
            (void)load_settings_at_start(path);
            return 0;
        });
        if (start != 0) {
            ADD_FAILURE() << "start-up blocked or read without end: " << start << " (254: threw, 128+: signal)";
            continue;
        }

        AppState st;
        st.app_data_dir = dir;
        st.settings = load_settings_at_start(path, &st.settings_file_left_alone);
        const bool left_alone = c.kept_as >= 0;
        EXPECT_EQ(st.settings_file_left_alone, left_alone);
        if (left_alone) {
            EXPECT_EQ(settings_json(st.settings), settings_json(default_settings()));
        }
        EXPECT_EQ(entry(path), before) << "start-up touched the file";

        auto first = update_settings(st, [](Settings& s) { s.theme = "claro"; });
        ASSERT_TRUE(first) << first.error().display();
        auto back = read_settings_text(std::get<std::string>(read_file(path)));
        ASSERT_TRUE(std::holds_alternative<Settings>(back));
        EXPECT_EQ(std::get<Settings>(back).theme, "claro");
        for (int n = 0; n < c.taken; ++n) EXPECT_EQ(entry(kept(n)), "file earlier " + std::to_string(n));
        if (left_alone) {
            EXPECT_EQ(entry(kept(c.kept_as)), before);
        }

        // Only the file start-up left alone is kept; later writes replace their own file.
        ASSERT_TRUE(update_settings(st, [](Settings& s) { s.theme = "oscuro"; }));
        EXPECT_EQ(entry(kept(c.taken + (left_alone ? 1 : 0))), "none");
        if (left_alone) {
            EXPECT_EQ(entry(kept(c.kept_as)), before);
        }
    }
}

// When the file cannot be kept aside, the write answers the I/O error and replaces nothing. Run
// as an unprivileged user, since root may write a mode-000 file and rename in a read-only folder.
TEST_F(SettingsLeftAlone, KeepingAsideThatFailsReplacesNothing) {
    const bool root = ::geteuid() == 0;
    const uid_t other = 65534;
    struct Case {
        const char* name;
        std::string content;
        mode_t file_mode, folder_mode;
    } cases[] = {
        {"mode 000 file", R"({"theme":"oscuro","onboarded":true})", 0000, 0700},
        {"invalid UTF-8 in a read-only folder", "{\"aiStyle\":\"\xff\"}", 0600, 0500},
        {"broken JSON in a read-only folder", "{\"theme\":", 0600, 0500},
    };
    ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
    const std::string cfg = dir + "/cfg";
    const std::string file = cfg + "/settings.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cfg);
        fs::create_directory(cfg);
        write(file, c.content);
        ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0);
        if (root) {
            ASSERT_EQ(::chown(cfg.c_str(), other, other), 0);
            ASSERT_EQ(::chown(file.c_str(), other, other), 0);
        }
        ASSERT_EQ(::chmod(cfg.c_str(), c.folder_mode), 0);
        const std::string before = entry(file);

        const int code = fakes::run_in_bounded_child([&] {
            if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(other, other, other) != 0 ||
                         ::setresuid(other, other, other) != 0))
                return 10;
            AppState st;
            st.app_data_dir = cfg;
            st.settings = load_settings_at_start(file, &st.settings_file_left_alone);
            if (!st.settings_file_left_alone) return 1;
            auto r = update_settings(st, [](Settings& s) { s.theme = "claro"; });
            if (r) return 2;
            if (r.error().display().rfind("error de entrada/salida: ", 0) != 0) return 3;
            if (st.settings.theme == "claro") return 4;
            return 0;
        });
        EXPECT_EQ(code, 0) << "1: not left alone, 2: the write went through, 3: not an I/O error, "
                              "4: memory changed, 10: could not become another user";
        ::chmod(cfg.c_str(), 0700);
        EXPECT_EQ(entry(file), before);
        EXPECT_EQ(entry(file + ".roto"), "none");
    }
}

// A broken file start-up cannot keep aside (every kept name taken) is left alone rather than
// lost: the first write tries again and, still unable, answers the I/O error.
TEST_F(SettingsLeftAlone, ABrokenFileThatCannotBeKeptAsideIsNotReplaced) {
    write(path, "{\"theme\":");
    for (int n = 0; n <= 1000; ++n) write(kept(n), "earlier");
    AppState st;
    st.app_data_dir = dir;
    st.settings = load_settings_at_start(path, &st.settings_file_left_alone);
    EXPECT_TRUE(st.settings_file_left_alone);
    EXPECT_EQ(entry(path), "file {\"theme\":");

    auto r = update_settings(st, [](Settings& s) { s.theme = "claro"; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "error de entrada/salida: File exists");
    EXPECT_EQ(entry(path), "file {\"theme\":");
    EXPECT_EQ(entry(kept(1000)), "file earlier");
}
