/*
 * Exercises the reading, writing, removal and start-up repair of the desktop autostart entry with
 * real files under a temporary folder. The fixture points the fake platform's app data at that
 * folder and installs a fake key store, from which the repair takes the install location. Written
 * entries are read back both by the program's own reader and by GLib's key-file and shell parsing,
 * so a mistake shared by the program's writer and reader still shows. Repair tests take the
 * entry's text or inode first and compare afterwards. Entries that could block a reader are
 * handled in a bounded child process.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/autostart.h"
#include "fakes/bounded_child.h"
#include "fakes/fake_platform.h"
#include "fakes/key_store_fake.h"
#include "platform/self_path.h"
#include "util/files.h"

using namespace glimmora;
namespace fs = std::filesystem;

namespace {

// Comparing the whole message keeps two failures apart: this one belongs to a folder that cannot
// be used, the next to an entry that cannot be written or removed.
constexpr const char* kOpenFailed = "no se ha podido abrir el registro de arranque";
constexpr const char* kWriteFailed = "no se ha podido escribir el arranque automático";
// The repair looks for InstallLocation under these two keys. A Glimmora value that is not blank
// wins; otherwise the pavolkin one is used.
constexpr const char* kUninstallGlimmora = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Glimmora";
constexpr const char* kUninstallPavolkin = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\pavolkin";

class Autostart : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/glimmora-autostart-XXXXXX";
        root = ::mkdtemp(tmpl);
        platform = fakes::install_fake_platform();
        // The config folder is named here but not created. Each test starts without an autostart
        // folder and makes one itself when it plants files directly.
        platform->app_data = root + "/config";
        keys = fakes::install_fake_key_store();
    }
    void TearDown() override { fs::remove_all(root); }

    std::string folder() const { return root + "/config/autostart"; }
    std::string entry() const { return folder() + "/Glimmora.desktop"; }
    std::string old_entry() const { return folder() + "/pavolkin.desktop"; }

    // A missing entry gives nullopt, so comparing two of these results covers both "the text is
    // unchanged" and "there is still no entry".
    std::optional<std::string> entry_text() const {
        auto r = read_file(entry());
        if (auto* t = std::get_if<std::string>(&r)) return *t;
        return std::nullopt;
    }
    // An entry as another program (or an older version) may have left it.
    void put_entry(const std::string& raw_exec) const {
        fs::create_directories(folder());
        // The value goes in without any escaping. Callers must supply the key-file and quoting
        // escapes themselves, which lets them plant forms the program's writer would not produce.
        std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nName=Glimmora\nExec=" << raw_exec << "\n";
    }

    std::string root;
    std::shared_ptr<fakes::FakePlatform> platform;
    std::shared_ptr<fakes::FakeKeyStore> keys;
};

// The program the desktop would start, read the way GLib's launcher reads an entry: the key
// file's string value, "%%" expanded, then split into arguments by shell quoting rules.
std::vector<std::string> argv_as_glib_runs(const std::string& file) {
    // Stays empty when the file does not load, has no Exec key or has broken quoting, so a
    // comparison with the expected argument fails in each of these cases.
    std::vector<std::string> out;
    GKeyFile* kf = g_key_file_new();
    if (g_key_file_load_from_file(kf, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
        if (gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr)) {
            std::string expanded;
            // Copies each character and skips the second of a doubled percent sign: "100%%/%%u"
            // becomes "100%/%u". A lone percent sign passes through as it is.
            for (const char* p = exec; *p; ++p) {
                expanded += *p;
                if (p[0] == '%' && p[1] == '%') ++p;
            }
            g_free(exec);
            gchar** argv = nullptr;
            // argv is filled only on success, hence the free inside the branch. The exec string
            // can be gone by now because expanded holds its own copy.
            if (g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) {
                for (gchar** a = argv; *a; ++a) out.emplace_back(*a);
                g_strfreev(argv);
            }
        }
    }
    g_key_file_free(kf);
    return out;
}

}  // namespace

TEST_F(Autostart, EveryPathSurvivesTheExecLine) {
    // The paths use characters that have a meaning in at least one layer of the line: backslashes
    // in key-file strings, percent signs in Exec, and blanks, quotes, dollar signs, backticks and
    // backslashes in quoted shell words. The writer has to escape for all these layers in the
    // right order.
    const char* paths[] = {
        "/opt/Glimmora App/glimmora",
        "/home/ana/\"comillas\"/glimmora",
        "/home/$USER/${HOME}/glimmora",
        "/home/ana/`id`/glimmora",
        "/home/ana/back\\slash\\/glimmora\\",
        "/home/ana/100%/%u %%f/glimmora",
        "/home/ana/tab\there/glimmora",
        "/home/ana/ñandú 截图/glimmora",
        "/a \"b\" $c `d` \\e %f/glimmora",
    };
    for (const std::string path : paths) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(write_autostart_entry(path, true));
        EXPECT_EQ(read_autostart_command(), path);
        // One element is expected, so a blank must not split the path: "/opt/Glimmora
        // App/glimmora" has to come back as one argument, not two.
        EXPECT_EQ(argv_as_glib_runs(entry()), std::vector<std::string>{path});
    }
    // rfind with position 0 is a prefix test. The prefix includes the opening quote of the Exec
    // value; the entry checked is the one left by the last path.
    EXPECT_EQ(entry_text()->rfind("[Desktop Entry]\nType=Application\nName=Glimmora\nExec=\"", 0), 0u);
}

TEST_F(Autostart, SwitchingOnNamesTheRunningProgram) {
    ASSERT_TRUE(write_autostart(true));
    auto self = platform::self_executable_path();
    ASSERT_TRUE(self);
    EXPECT_TRUE(fs::path(self.value()).is_absolute());
    // Compares the files themselves, not the spelling of their paths, so a link in the path does
    // not matter.
    EXPECT_TRUE(fs::equivalent(self.value(), "/proc/self/exe"));
    EXPECT_EQ(read_autostart_command(), self.value());
}

// A line break would end the Exec line and turn the rest of the path into keys of its own.
TEST_F(Autostart, PathsThatCannotBeWrittenSafelyLeaveTheEntryAlone) {
    // A good entry goes in first so that a refusal can be seen to leave its text untouched, rather
    // than truncating it before the path is checked.
    ASSERT_TRUE(write_autostart_entry("/opt/glimmora/glimmora", true));
    const auto before = entry_text();
    // A newline, a carriage return and two bytes that cannot occur in UTF-8, the encoding a
    // desktop entry's strings are in.
    for (const std::string path : {"/opt/x\nHidden=true/glimmora", "/opt/x\r/glimmora", "/opt/\xFF\xFE/glimmora"}) {
        auto r = write_autostart_entry(path, true);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error().display(), kWriteFailed);
        EXPECT_EQ(entry_text(), before);
    }
    // The same refusal with nothing there beforehand: it must not leave a new or half-written
    // entry.
    fs::remove(entry());
    ASSERT_FALSE(write_autostart_entry("/opt/x\n/glimmora", true));
    EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(Autostart, SwitchingOffRemovesBothEntries) {
    struct Case {
        const char* name;
        bool ours, old;
        bool folder;
    } cases[] = {
        {"both entries", true, true, true},
        {"only the old name", false, true, true},
        {"only ours", true, false, true},
        {"an empty folder", false, false, true},
        {"no folder at all", false, false, false},
    };
    // Switching off asks for a final state, not for a removal: with no entries, or no folder at
    // all, it still answers success.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        if (c.folder) fs::create_directories(folder());
        if (c.ours) {
            ASSERT_TRUE(write_autostart_entry("/opt/glimmora/glimmora", true));
        }
        if (c.old) std::ofstream(old_entry()) << "[Desktop Entry]\nExec=/old/pavolkin\n";
        EXPECT_TRUE(write_autostart(false));
        EXPECT_FALSE(fs::exists(entry()));
        EXPECT_FALSE(fs::exists(old_entry()));
        EXPECT_EQ(read_autostart_command(), std::nullopt);
    }
}

// Switching off that leaves an entry behind must not pass for done: the settings would say
// "off" while the session still starts the program. A folder in the entry's place fails the
// removal for root too.
TEST_F(Autostart, AnEntryThatCannotBeRemovedIsAnError) {
    // A folder cannot be unlinked like a file, and the child inside keeps it from being removed as
    // an empty folder.
    fs::create_directories(entry() + "/inside");
    std::ofstream(old_entry()) << "[Desktop Entry]\nExec=/old/pavolkin\n";
    auto r = write_autostart(false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), kWriteFailed);
    // The failure on one entry does not spare the other: the old name is still removed although
    // the call as a whole reports an error.
    EXPECT_FALSE(fs::exists(old_entry()));
}

TEST_F(Autostart, AnUnusableFolderIsTheOpenError) {
    struct Case {
        const char* name;
        bool no_config_folder;
        bool file_in_place_of_folder;
        bool enabled;
    } cases[] = {
        {"no config folder, on", true, false, true},
        {"no config folder, off", true, false, false},
        {"a file named autostart, on", false, true, true},
        {"a file named autostart, off", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root + "/config");
        // Set again in each round, because a case without a config folder leaves it empty.
        platform->app_data = root + "/config";
        if (c.no_config_folder) platform->app_data = std::nullopt;
        if (c.file_in_place_of_folder) {
            fs::create_directories(root + "/config");
            std::ofstream(folder()) << "x";
        }
        // Both directions must fail. Switching off may pass over a folder that does not exist, but
        // not over one whose place is unknown or taken by a file.
        auto r = write_autostart_entry("/opt/glimmora/glimmora", c.enabled);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), kOpenFailed);
    }
}

TEST_F(Autostart, ReadingAnswersNoneWithoutAnExecKey) {
    EXPECT_EQ(read_autostart_command(), std::nullopt);
    fs::create_directories(folder());
    // The Exec line sits in another group, so a reader that searched the file for the key without
    // minding groups would answer "/elsewhere".
    std::ofstream(entry()) << "[Other Group]\nExec=/elsewhere\n[Desktop Entry]\nName=Glimmora\n";
    EXPECT_EQ(read_autostart_command(), std::nullopt);
}

// The repair acts when the program lies strictly inside the install location and the entry does
// not already name it. The location is compared without regard to case, separators, quotes and
// outer blanks; the entry's command ignores case, quotes and outer blanks, but a different
// separator counts as stale.
TEST_F(Autostart, RepairRewritesOnlyAStaleEntryOfTheInstalledCopy) {
    const std::string exe = "/opt/Glimmora/bin/glimmora";
    enum Outcome { Untouched, Rewritten };
    struct Case {
        const char* name;
        std::optional<platform::StoredValue> glimmora, pavolkin;  // InstallLocation
        std::string exe;
        // The literals pass through three layers. Five characters of C++ source, two escaped
        // backslashes and an escaped quote, are \\" in the file, \" after the key file's
        // unescaping and a plain quote after the Exec quoting. In the same way eight backslashes
        // in the source end as one.
        std::optional<std::string> raw_exec;  // the entry found; none: no entry
        Outcome outcome;
    } cases[] = {
        {"inside, no entry", std::string("/opt/Glimmora"), {}, exe, {}, Rewritten},
        {"inside, stale entry", std::string("/opt/Glimmora"), {}, exe, "\"/opt/old/glimmora\"", Rewritten},
        {"inside, same up to case, quotes and spaces", std::string("/opt/Glimmora"), {}, exe,
         "\" \\\\\"/OPT/GLIMMORA/BIN/Glimmora\\\\\"  \"", Untouched},
        {"inside, same without quotes", std::string("/opt/Glimmora"), {}, exe, "/opt/glimmora/bin/glimmora",
         Untouched},
        {"inside, the entry with the other separator", std::string("/opt/Glimmora"), {}, exe,
         "\"\\\\\\\\opt\\\\\\\\Glimmora\\\\\\\\bin\\\\\\\\glimmora\"", Rewritten},
        {"location quoted, other case, other separators, trailing ones", std::string(" \"\\OPT\\glimmora\\\\\" "), {},
         exe, {}, Rewritten},
        {"outside: a sibling folder with the same prefix", std::string("/opt/Glimmora"), {},
         "/opt/Glimmora-old/glimmora", {}, Untouched},
        {"outside: the folder itself", std::string("/opt/Glimmora"), {}, "/opt/Glimmora", {}, Untouched},
        {"outside, stale entry", std::string("/srv/glimmora"), {}, exe, "\"/opt/old/glimmora\"", Untouched},
        {"blank Glimmora location: the pavolkin one", std::string(" \t "), std::string("/opt/glimmora"), exe,
         "\"/opt/old/glimmora\"", Rewritten},
        {"no Glimmora location: the pavolkin one", {}, std::string("/opt/glimmora"), exe, {}, Rewritten},
        {"the Glimmora location wins", std::string("/srv/other"), std::string("/opt/glimmora"), exe, {}, Untouched},
        {"no location at all", {}, {}, exe, {}, Untouched},
        {"blank locations only", std::string(""), std::string("  "), exe, {}, Untouched},
        {"a location that names no folder", std::string("/"), {}, exe, {}, Untouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        // Both locations are put in each round, absent ones included, so that a case does not
        // inherit the previous one's value.
        keys->put(kUninstallGlimmora, "InstallLocation", c.glimmora);
        keys->put(kUninstallPavolkin, "InstallLocation", c.pavolkin);
        if (c.raw_exec) put_entry(*c.raw_exec);
        const auto before = entry_text();
        repair_autostart_path_for(c.exe);
        if (c.outcome == Untouched) {
            // For cases without an entry both sides are nullopt, which also shows that the repair
            // created none.
            EXPECT_EQ(entry_text(), before);
        } else {
            EXPECT_EQ(read_autostart_command(), c.exe);
            EXPECT_NE(entry_text(), before);
        }
    }
}

TEST_F(Autostart, AFailedRepairIsReportedAndNothingElse) {
    keys->put(kUninstallGlimmora, "InstallLocation", std::string("/opt/glimmora"));
    fs::create_directories(root + "/config");
    // A file where the folder belongs makes the write fail. The program lies inside the install
    // location, so the repair does get as far as trying.
    std::ofstream(folder()) << "x";
    ::testing::internal::CaptureStderr();
    repair_autostart_path_for("/opt/glimmora/glimmora");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("[autostart] no se ha podido corregir la ruta de arranque: ") + kOpenFailed + "\n");
}

// The entry is read at start-up on the main thread: what another process may put at its name
// is neither waited on, followed nor read without end. It counts as no entry, so the repair
// writes a fresh one where it can, replacing a link rather than writing through it, and leaves
// what it cannot replace where it is.
TEST_F(Autostart, PlantedEntriesAreNeitherFollowedNorWaitedOn) {
    const std::string exe = "/opt/glimmora/glimmora";
    // A readable entry naming another program. Were it followed or read whole, the reader would
    // answer "/opt/old/glimmora" instead of nothing.
    const std::string stale = "[Desktop Entry]\nType=Application\nExec=/opt/old/glimmora\n";
    keys->put(kUninstallGlimmora, "InstallLocation", std::string("/opt/glimmora"));
    enum Outcome { Rewritten, LeftAlone };
    struct Case {
        const char* name;
        std::function<bool()> plant;  // false: cannot be made here
        Outcome outcome;
    } cases[] = {
        {"FIFO", [&] { return ::mkfifo(entry().c_str(), 0600) == 0; }, LeftAlone},
        {"a character device like /dev/zero",
         [&] { return ::mknod(entry().c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0; }, LeftAlone},
        {"link to /dev/zero",
         [&] {
             fs::create_symlink("/dev/zero", entry());
             return true;
         },
         Rewritten},
        {"link to an entry elsewhere",
         [&] {
             std::ofstream(root + "/elsewhere.desktop") << stale;
             fs::create_symlink(root + "/elsewhere.desktop", entry());
             return true;
         },
         Rewritten},
        {"an entry past the size cap",
         [&] {
             // The stale entry is valid and the padding is a single comment line, so size alone
             // disqualifies it: the padding by itself already fills the cap.
             std::ofstream(entry()) << stale << std::string(kSmallFileCap, '#') << "\n";
             return true;
         },
         Rewritten},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        fs::remove(root + "/elsewhere.desktop");
        fs::create_directories(folder());
        if (!c.plant()) {
            std::printf("%s: cannot be made here (not root?), skipped\n", c.name);
            continue;
        }
        struct stat before{};
        // lstat describes the name itself; stat would follow a planted link and describe its
        // target.
        ASSERT_EQ(::lstat(entry().c_str(), &before), 0);
        // Opening a FIFO without a writer, or reading a device without end, would hang the whole
        // test program. The child bounds that, and the files it changes are still there for the
        // parent to inspect.
        const int got = fakes::run_in_bounded_child([&] {
            if (read_autostart_command() != std::nullopt) return 1;
            repair_autostart_path_for(exe);
            return 0;
        });
        ASSERT_EQ(got, 0) << "1: read as an entry, 254: threw, 128+: a signal (142: it hung)";
        struct stat after{};
        ASSERT_EQ(::lstat(entry().c_str(), &after), 0);
        if (c.outcome == LeftAlone) {
            // The same inode and mode mean that the planted object itself is still there, not a
            // new file under its name.
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
        } else {
            // Because of lstat, a link fails this check even when it points at a regular file: the
            // link itself must have been replaced.
            EXPECT_TRUE(S_ISREG(after.st_mode));
            EXPECT_EQ(read_autostart_command(), exe);
        }
        if (fs::exists(root + "/elsewhere.desktop")) {
            auto r = read_file(root + "/elsewhere.desktop");
            EXPECT_EQ(std::get<std::string>(r), stale) << "written through the link";
        }
    }
}
