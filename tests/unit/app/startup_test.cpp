/*
 * Exercises what the program does at start and at exit: loading settings, removing old sessions,
 * choosing the language, and ending when something it needs is missing. Most tests call one
 * start-up function on a temporary folder and then look at the disk. Two go through run() itself:
 * one in this process, where the missing web engine ends it early, and one in a death-test child,
 * where the whole program is started. The fake platform must be in place before run(), which takes
 * its folders and locale from it and records message boxes there.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/app.h"
#include "app/state.h"
#include "fakes/fake_platform.h"
#include "fakes/test_app.h"
#include "util/files.h"

using namespace glimmora;
namespace fs = std::filesystem;

namespace {
// Each test gets its own empty folder, and TearDown deletes it with everything inside. The
// settings file itself is not created, so a test that does not call write() starts without one.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake = fakes::install_fake_platform();
        // mkdtemp replaces the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/glimmora-start-XXXXXX";
        dir = ::mkdtemp(tmpl);
        path = dir + "/settings.json";
    }
    void TearDown() override { fs::remove_all(dir); }
    // Writes the bytes as given, replacing what was there, so BOMs and the invalid 0xff byte reach
    // the file unchanged.
    void write(const std::string& content) {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    std::shared_ptr<fakes::FakePlatform> fake;
    std::string dir, path;
};
}  // namespace

TEST_F(StartupTest, SettingsFileTable) {
    const std::string bom = "\xEF\xBB\xBF";
    // Text that is valid UTF-8 but cannot be read as settings is renamed to .roto, and the
    // defaults are used. Invalid UTF-8 also gives the defaults, yet the file stays in place. An
    // unsupported ratio is milder still: only that field falls back to "auto". A readable file
    // without the onboarded key counts as onboarded, while having no file does not.
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no file
        bool moved_aside;
        bool onboarded;
        std::string theme;
        std::string ratio;
    } cases[] = {
        {"no file", std::nullopt, false, false, "sistema", "auto"},
        {"empty", std::string(""), true, false, "sistema", "auto"},
        {"white space", std::string("  \n"), true, false, "sistema", "auto"},
        {"two BOMs", bom + bom + R"({"onboarded":false,"theme":"claro"})", false, false, "claro", "auto"},
        {"no onboarded key", std::string(R"({"theme":"oscuro"})"), false, true, "oscuro", "auto"},
        {"onboarded false", std::string(R"({"onboarded":false})"), false, false, "sistema", "auto"},
        {"trailing text", std::string(R"({"onboarded":true} x)"), true, false, "sistema", "auto"},
        {"duplicate key", std::string(R"({"onboarded":true,"onboarded":true})"), true, false, "sistema", "auto"},
        {"wrong type", std::string(R"({"autoUpdate":1})"), true, false, "sistema", "auto"},
        {"unknown theme", std::string(R"({"theme":"rosa"})"), true, false, "sistema", "auto"},
        {"delay -1", std::string(R"({"captureDelaySeconds":-1})"), true, false, "sistema", "auto"},
        {"delay 2.5", std::string(R"({"captureDelaySeconds":2.5})"), true, false, "sistema", "auto"},
        {"delay 2^32", std::string(R"({"captureDelaySeconds":4294967296})"), true, false, "sistema", "auto"},
        {"bad ratio", std::string(R"({"aiOutputRatio":"2:1","onboarded":true})"), false, true, "sistema", "auto"},
        {"good ratio", std::string(R"({"aiOutputRatio":"16:9","onboarded":true})"), false, true, "sistema", "16:9"},
        {"invalid UTF-8", std::string("{\"aiStyle\":\"\xff\"}"), false, false, "sistema", "auto"},
    };
    for (const auto& c : cases) {
        // Both names are cleared for every row. Otherwise a .roto left by the "empty" row would
        // make a later row look moved aside, and would push the next broken file to .roto.1.
        fs::remove(path);
        fs::remove(path + ".roto");
        if (c.content) write(*c.content);
        Settings s = load_settings_at_start(path);
        EXPECT_EQ(fs::exists(path + ".roto"), c.moved_aside) << c.name;
        // The file should still be there only if the row wrote one and it was not moved: "no file"
        // and "empty" both expect false, for different reasons.
        EXPECT_EQ(fs::exists(path), c.content.has_value() && !c.moved_aside) << c.name;
        EXPECT_EQ(s.onboarded, c.onboarded) << c.name;
        EXPECT_EQ(s.theme, c.theme) << c.name;
        EXPECT_EQ(s.ai_output_ratio, c.ratio) << c.name;
        if (c.content && !c.moved_aside) {
            // Start-up never writes the file, not even to repair it.
            EXPECT_EQ(std::get<std::string>(read_file(path)), *c.content) << c.name;
        }
    }
}

// Each broken file is kept for the user; a later one never replaces an earlier one.
TEST_F(StartupTest, ASecondBrokenFileGoesBesideTheEarlierOne) {
    write("{broken");
    load_settings_at_start(path);
    write("{broken again");
    // Starts as true so that the check below proves the call stored false. A file that was
    // successfully moved aside does not count as left alone, so the next settings write has
    // nothing to keep.
    bool left_alone = true;
    load_settings_at_start(path, &left_alone);
    EXPECT_FALSE(left_alone);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(std::get<std::string>(read_file(path + ".roto")), "{broken");
    EXPECT_EQ(std::get<std::string>(read_file(path + ".roto.1")), "{broken again");
}

TEST_F(StartupTest, NoFolderGivesDefaults) {
    // No path at all stands for a machine without a settings folder. It gives the same result as a
    // missing file, with onboarded false.
    Settings s = load_settings_at_start(std::nullopt);
    EXPECT_FALSE(s.onboarded);
    EXPECT_EQ(s, default_settings());
}

TEST_F(StartupTest, OldSessionsAreRemovedAtTheirAge) {
    const auto sessions = dir + "/sessions";
    // The time is taken once and also handed to clean_old_sessions. Reading the clock again there
    // would make the folder of exactly one day slightly too old and the boundary row would fail.
    const auto now = std::chrono::system_clock::now();
    // Holds nanoseconds since the epoch, which is why make() multiplies its offset in seconds by
    // 1000000000 before splitting the sum into seconds and the remainder.
    const auto secs = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    auto make = [&](const std::string& name, long long offset_s) {
        fs::create_directories(sessions + "/" + name);
        std::ofstream(sessions + "/" + name + "/capture.png") << "x";
        // The folder's time is set last, because creating capture.png inside it would set the
        // modification time back to the present.
        timespec ts[2];
        const long long t = secs + offset_s * 1000000000LL;
        ts[0].tv_sec = ts[1].tv_sec = t / 1000000000LL;
        ts[0].tv_nsec = ts[1].tv_nsec = t % 1000000000LL;
        ASSERT_EQ(::utimensat(AT_FDCWD, (sessions + "/" + name).c_str(), ts, 0), 0);
    };
    // The limit is strict: an age of 86400 seconds is kept and 86401 is removed. A folder dated in
    // the future has a negative age and stays, so a clock that was set back does not delete
    // sessions.
    make("exactly-a-day", -86400);
    make("a-day-and-a-second", -86401);
    make("tomorrow", 86400);
    make("fresh", -10);
    clean_old_sessions(sessions, now);
    EXPECT_TRUE(fs::exists(sessions + "/exactly-a-day"));
    EXPECT_FALSE(fs::exists(sessions + "/a-day-and-a-second"));
    EXPECT_TRUE(fs::exists(sessions + "/tomorrow"));
    EXPECT_TRUE(fs::exists(sessions + "/fresh"));
}

// Only the language part counts, in either case and with "-" or "_" after it. Every Chinese locale
// here, zh-TW included, gives zh-CN. Other languages, a lone "z", an empty string and no locale at
// all give English.
TEST(UiLanguage, LocaleTable) {
    struct Case {
        std::optional<std::string> locale;
        const char* lang;
    } cases[] = {
        {"es-MX", "es"}, {"es_ES.UTF-8", "es"}, {"zh-TW", "zh-CN"}, {"zh_CN.UTF-8", "zh-CN"}, {"ZH", "zh-CN"},
        {"fr-FR", "en"}, {"C.UTF-8", "en"},    {"z", "en"},          {std::nullopt, "en"},     {"", "en"},
    };
    for (const auto& c : cases) EXPECT_EQ(ui_language_from_locale(c.locale), c.lang) << c.locale.value_or("<none>");
}

// The captions are compared whole, the longer texts only by a fragment, so their wording can
// change as long as the search hint and the blank line between paragraphs remain.
TEST(MissingRuntime, MessagePerLanguage) {
    EXPECT_EQ(missing_runtime_message("es").caption, "pavolkin necesita WebView2");
    EXPECT_EQ(missing_runtime_message("zh-CN").caption, "pavolkin 需要 WebView2");
    EXPECT_EQ(missing_runtime_message("en").caption, "pavolkin needs WebView2");
    EXPECT_NE(missing_runtime_message("en").text.find("search for \"WebView2 Runtime\""), std::string::npos);
    EXPECT_NE(missing_runtime_message("zh-CN").text.find("\n\n"), std::string::npos);
}

// Without the web engine the program shows the message in the user's language and ends with 0,
// before any window, folder or settings file exists.
TEST_F(StartupTest, MissingRuntimeShowsTheBoxAndExitsZero) {
    struct Case {
        const char* locale;
        const char* caption;
    } cases[] = {{"es-MX", "pavolkin necesita WebView2"},
                 {"zh-TW", "pavolkin 需要 WebView2"},
                 {"fr-FR", "pavolkin needs WebView2"}};
    for (const auto& c : cases) {
        // A new fake for each row starts with an empty list of boxes, so the size of 1 below
        // counts only this run.
        fake = fakes::install_fake_platform();
        fake->runtime_present = false;
        fake->locale = c.locale;
        fake->temp = dir + "/cache";
        fake->app_data = dir + "/config";
        // run() takes the arguments in the form main gets them: writable strings with a null
        // pointer at the end.
        char prog[] = "glimmora";
        char* argv[] = {prog, nullptr};
        EXPECT_EQ(run(1, argv), 0);
        ASSERT_EQ(fake->boxes_shown.size(), 1u);
        EXPECT_EQ(fake->boxes_shown[0].first, c.caption);
        // If the folders were created before the check for the web engine, they would be left
        // behind here by a program that never started.
        EXPECT_FALSE(fs::exists(dir + "/cache"));
        EXPECT_FALSE(fs::exists(dir + "/config"));
    }
}

// An exit request without a code is held back, so closing the last window leaves the program
// running. A request with a code, even 0 or the restart code, goes through. The Exit event comes
// too late to be stopped and leaves the flag alone.
TEST(RunEvents, ExitRequestTable) {
    struct Case {
        shell::RunEvent::Kind kind;
        std::optional<int> code;
        bool prevented;
    } cases[] = {
        {shell::RunEvent::Kind::ExitRequested, std::nullopt, true},  // last window closed
        {shell::RunEvent::Kind::ExitRequested, 0, false},
        {shell::RunEvent::Kind::ExitRequested, 3, false},
        {shell::RunEvent::Kind::ExitRequested, shell::kRestartExitCode, false},
        {shell::RunEvent::Kind::Exit, 0, false},
    };
    fakes::test_app();  // a quit looks at the settings for a prepared update to install
    for (const auto& c : cases) {
        // The handler answers through this pointer, so it is reset for each row; a true left from
        // the first row would spoil the others.
        bool prevent = false;
        on_run_event(shell::RunEvent{c.kind, c.code, &prevent});
        EXPECT_EQ(prevent, c.prevented) << c.code.value_or(-1);
    }
}

namespace {

// Runs the whole program in a death-test child, after `breakage` has spoiled one thing it needs
// to be built; a program that gets through setup anyway quits, so the test never waits for ever.
[[noreturn]] void run_broken_program(const std::string& dir, const std::function<void()>& breakage) {
    // All that the program needs is prepared first and breakage runs last. In the other order, the
    // setenv below would undo a case that spoils XDG_RUNTIME_DIR, and the program would start
    // normally.
    auto fake = fakes::install_fake_platform();
    fake->temp = dir + "/cache";
    fake->app_data = dir + "/config";
    fake->use_real_monitors = true;
    fs::create_directories(dir + "/run");
    ::setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    fs::create_directories(dir + "/config/com.oskan.pavolkin");
    // A valid settings file is in place, so start-up has nothing to complain about except what
    // breakage spoils.
    std::ofstream(dir + "/config/com.oskan.pavolkin/settings.json") << R"({"onboarded":true,"autoUpdate":false})";
    breakage();
    // Waits for AppState to be registered, at most 400 times 50 ms, which is 20 seconds, and then
    // asks the program to quit. It is detached because run() may return long before that, and the
    // process then ends without joining it.
    std::thread([] {
        for (int i = 0; i < 400 && !shell::states().try_get<AppState>(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        exit_app();
    }).detach();
    char prog[] = "glimmora";
    char* argv[] = {prog, nullptr};
    const int code = run(1, argv);
    // The message boxes the program showed, for the parent to read.
    for (const auto& [caption, text] : fake->boxes_shown)
        std::fprintf(stderr, "box %s: %s\n", caption.c_str(), text.c_str());
    // _exit does not flush stdio, so without this line buffered output could be lost before the
    // parent matches it. It also skips exit handlers and static destructors, which must not run
    // while the detached thread may still be using those objects.
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace

// Whatever keeps the application from being built, the program says so in its own words after
// the cause and ends with 101. Wherever a display can be opened the cause shows in a message box
// as well; without one, nothing could show it.
TEST_F(StartupTest, BuildFailuresEndWith101AndTheProductsText) {
    // Without a display every row would stop at "cannot open the display", and the other two would
    // fail for the wrong reason.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/services";
    // In this style the child is a new run of the test binary that goes through this test up to
    // its own death test, not a plain fork. It thus starts without threads inherited from the
    // parent, and SetUp gives it a temporary folder of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string built = "\nno se ha podido construir la aplicacion\n";
    // The breakages run only in the child, so a changed variable or folder mode does not carry
    // over to the next row. The two longer causes end in a colon because the rest of the line is
    // the system's own message.
    struct Case {
        const char* name;
        std::function<void()> breakage;
        const char* cause;
        bool box;  // a message box shows the cause's line
    } cases[] = {
        {"no display", [] { ::unsetenv("DISPLAY"); }, "shell: cannot open the display", false},
        {"the single-instance guard cannot start",
         [this] {
             // A plain file stands where a folder is expected, so nothing can be created beneath
             // it, not even by root.
             std::ofstream(dir + "/not-a-folder") << "x";
             ::setenv("XDG_RUNTIME_DIR", (dir + "/not-a-folder").c_str(), 1);
         },
         "no se ha podido tomar el bloqueo de instancia única: ", true},
        {"setup cannot have the sessions folder",
         [this] {
             // Root may do anything but remove another user's folder with files in it; anyone
             // else cannot make a folder in a data root they may not write.
             const std::string root = dir + "/cache/pavolkin";
             ASSERT_TRUE(ensure_private_dir(root));
             if (::geteuid() == 0) {
                 fs::create_directory(root + "/sessions");
                 std::ofstream(root + "/sessions/theirs") << "x";
                 ASSERT_EQ(::chown((root + "/sessions").c_str(), 65534, 65534), 0);
             } else {
                 // Mode 0500 lets the owner list and enter the folder but not add to it, so
                 // creating sessions inside fails.
                 ASSERT_EQ(::chmod(root.c_str(), 0500), 0);
             }
         },
         "error de entrada/salida: ", true},
    };
    for (const auto& c : cases) {
        const std::string cause = c.cause;
        // The box holds the very line the cause took on stderr (the child lists its boxes last).
        auto box_after_the_lines = [cause, built](const std::string& err) {
            // Takes the line from the cause up to its newline, including the part that depends on
            // the system, and builds from it the box line the child must have printed.
            const auto at = err.find(cause);
            if (at == std::string::npos) return false;
            const std::string line = err.substr(at, err.find('\n', at) - at);
            const std::string box = "box Glimmora: " + line + "\n";
            // The output must end with the product's text followed by the box line. The size is
            // checked first, since the subtractions below would wrap round on short output and
            // compare() would throw. The product's text is 41 bytes, so with a box line of 60 the
            // last 101 bytes are compared.
            return err.size() >= built.size() + box.size() &&
                   err.compare(err.size() - box.size(), box.size(), box) == 0 &&
                   err.compare(err.size() - box.size() - built.size(), built.size(), built) == 0;
        };
        // The two branches build matchers of different types, so both are wrapped in the same
        // Matcher type for the conditional to compile. Rows without a box require that no "box "
        // appears anywhere in the output.
        auto shows = c.box ? ::testing::Matcher<const std::string&>(::testing::Truly(box_after_the_lines))
                           : ::testing::Matcher<const std::string&>(::testing::Not(::testing::HasSubstr("box ")));
        // The exit code and the output are checked together: a program that got through setup and
        // quit normally would fail on the code, even with the right text printed.
        EXPECT_EXIT(run_broken_program(dir, c.breakage), ::testing::ExitedWithCode(101),
                    ::testing::AllOf(::testing::HasSubstr(cause), ::testing::HasSubstr(built), shows))
            << c.name;
    }
}
