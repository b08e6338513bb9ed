// Start-up's clean-up of the data root and the timing log, against links planted in the data
// root (for example while it was left open to everyone by mistake).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "app/app.h"
#include "app/timing.h"
#include "fakes/tree_snapshot.h"
#include "util/files.h"

using namespace glimmora;
namespace fs = std::filesystem;

namespace {

using fakes::tree_snapshot;

// Two days old: every clean-up rule would delete it if it reached it.
void age(const std::string& path) {
    timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = ::time(nullptr) - 2 * 86400;
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class DataRoot : public ::testing::Test {
protected:
    void SetUp() override {
        char a[] = "/tmp/glimmora-root-XXXXXX";
        char b[] = "/tmp/glimmora-elsewhere-XXXXXX";
        scratch = ::mkdtemp(a);
        elsewhere = ::mkdtemp(b);
        root = scratch + "/pavolkin";
        // Old captures the user keeps elsewhere, the kind a planted link would aim at.
        for (const char* sub : {"/photos", "/photos/2023"}) ASSERT_TRUE(fs::create_directory(elsewhere + sub));
        std::ofstream(elsewhere + "/photos/old.png") << "old picture";
        std::ofstream(elsewhere + "/photos/2023/older.png") << "older picture";
        for (const char* p : {"/photos/2023/older.png", "/photos/old.png", "/photos/2023", "/photos"})
            age(elsewhere + p);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(scratch, ec);
        fs::remove_all(elsewhere, ec);
    }
    std::string scratch, elsewhere, root;
};

}  // namespace

// Links in place of the data root's folders, or inside them, are removed as links: what they
// point at survives, `sessions` is a real private folder again, and the previous run's `pins`
// and `collection` are gone as start-up always leaves them.
TEST_F(DataRoot, StartUpNeverFollowsLinksInTheDataRoot) {
    struct Case {
        const char* name;
        std::function<void(const std::string& root, const std::string& elsewhere)> plant;
        bool sessions_replaced;  // one line on stderr
    } cases[] = {
        {"sessions, pins and collection are links",
         [](const std::string& root, const std::string& elsewhere) {
             for (const char* n : {"/sessions", "/pins", "/collection"}) {
                 fs::create_directory_symlink(elsewhere + "/photos", root + n);
                 age(root + n);
             }
         },
         true},
        {"another user's links, planted while the root was open to everyone",
         [](const std::string& root, const std::string& elsewhere) {
             ::chmod(root.c_str(), 0777);
             for (const char* n : {"/sessions", "/pins", "/collection"}) {
                 fs::create_directory_symlink(elsewhere + "/photos", root + n);
                 if (::geteuid() == 0) {
                     ASSERT_EQ(::lchown((root + n).c_str(), 65534, 65534), 0);
                 }
             }
         },
         true},
        {"an old session is a link",
         [](const std::string& root, const std::string& elsewhere) {
             fs::create_directory(root + "/sessions");
             fs::create_directory_symlink(elsewhere + "/photos", root + "/sessions/1700000000");
             age(root + "/sessions/1700000000");
         },
         false},
        {"links inside an old session and in pins",
         [](const std::string& root, const std::string& elsewhere) {
             fs::create_directories(root + "/sessions/1700000000");
             std::ofstream(root + "/sessions/1700000000/capture.png") << "x";
             fs::create_directory_symlink(elsewhere + "/photos", root + "/sessions/1700000000/out");
             fs::create_symlink(elsewhere + "/photos/old.png", root + "/sessions/1700000000/pic");
             age(root + "/sessions/1700000000");
             fs::create_directory(root + "/pins");
             fs::create_directory_symlink(elsewhere + "/photos", root + "/pins/out");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ensure_private_dir(root));
        c.plant(root, elsewhere);
        const auto before = tree_snapshot(elsewhere);

        ::testing::internal::CaptureStderr();
        const auto r = prepare_data_root(root, std::chrono::system_clock::now());
        const std::string err = ::testing::internal::GetCapturedStderr();

        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(tree_snapshot(elsewhere), before);
        struct stat st{};
        ASSERT_EQ(::lstat((root + "/sessions").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_TRUE(fs::is_empty(root + "/sessions"));
        EXPECT_EQ(err, c.sessions_replaced ? "carpeta sustituida: " + root + "/sessions\n" : "");
        for (const char* gone : {"/pins", "/collection"}) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(root + gone))) << gone;
        }
        ASSERT_EQ(::lstat(root.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        fs::remove_all(root);
    }
}

// A file or a FIFO where start-up wants its `sessions` and `recordings` folders is moved aside,
// beside what an earlier start kept there, and start-up goes on with real private folders.
TEST_F(DataRoot, StrayEntriesAtTheFoldersNamesMoveAside) {
    ASSERT_TRUE(ensure_private_dir(root));
    std::ofstream(root + "/sessions") << "a file of the user's";
    std::ofstream(root + "/sessions.roto") << "kept by an earlier start";
    ASSERT_EQ(::mkfifo((root + "/recordings").c_str(), 0600), 0);

    ::testing::internal::CaptureStderr();
    const auto r = prepare_data_root(root, std::chrono::system_clock::now());
    const std::string err = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(r) << r.error().display();
    for (const char* name : {"/sessions", "/recordings"}) {
        struct stat st{};
        ASSERT_EQ(::lstat((root + name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << name;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << name;
    }
    EXPECT_EQ(std::get<std::string>(read_file(root + "/sessions.roto")), "kept by an earlier start");
    EXPECT_EQ(std::get<std::string>(read_file(root + "/sessions.roto.1")), "a file of the user's");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(root + "/recordings.roto")));
    EXPECT_EQ(err, "carpeta sustituida: " + root + "/sessions\ncarpeta sustituida: " + root + "/recordings\n");
}

// Start-up looks for a day-old temporary of a write cut short wherever the program writes its
// files (the data root, the app data folder with the folders it makes, the save folder) and
// nowhere else: not in the folders around them, nor in folders of the user's inside them.
TEST_F(DataRoot, StaleTemporariesGoFromTheProgramsFoldersOnly) {
    const std::string tmp = "/.kept.json.00112233445566778899aabb.tmp";
    const std::string config = scratch + "/config", app_dir = config + "/com.oskan.pavolkin";
    const std::string save_dir = scratch + "/Pictures/pavolkin";
    struct Case {
        std::string folder;
        bool swept;
    } cases[] = {
        {root, true},
        {app_dir, true},
        {app_dir + "/ai", true},
        {app_dir + "/ai/originals", true},
        {app_dir + "/prepared-update", true},
        {save_dir, true},
        {scratch, false},
        {config, false},
        {scratch + "/Pictures", false},
        {root + "/sessions", false},
        {app_dir + "/ai/originals/mine", false},
        {save_dir + "/2024", false},
    };
    for (const auto& c : cases) {
        fs::create_directories(c.folder);
        std::ofstream(c.folder + tmp) << "x";
        age(c.folder + tmp);
    }

    remove_stale_temporaries_at_start(root, app_dir, save_dir, std::chrono::system_clock::now());

    for (const auto& c : cases) EXPECT_EQ(fs::exists(c.folder + tmp), !c.swept) << c.folder;
}

// crono.log is appended to only as a regular file of ours: a link planted at its name is not
// followed, and the log itself still gets its lines. The timing log is process-wide state, so
// each case runs in a child of its own.
TEST_F(DataRoot, TimingLogNeverWritesThroughALink) {
    struct Case {
        const char* name;
        bool plant_link;
        const char* log;  // crono.log's lines' tags afterwards; none: still the link
    } cases[] = {
        {"plain log", false, "a\nb\n"},
        {"crono.log a link to a file elsewhere", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ensure_private_dir(root));
        const std::string victim = elsewhere + "/photos/old.png";
        if (c.plant_link) fs::create_symlink(victim, root + "/crono.log");
        const auto before = tree_snapshot(elsewhere);
        const pid_t pid = ::fork();
        if (pid == 0) {
            start_timing_log();
            set_timing_log_folder(root);
            log_timing("a");
            log_timing("b");
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(tree_snapshot(elsewhere), before);
        if (c.log) {
            // Each line is "<milliseconds>\t<tag>"; only the tags are fixed.
            std::string tags;
            std::ifstream in(root + "/crono.log");
            for (std::string line; std::getline(in, line);) tags += line.substr(line.find('\t') + 1) + "\n";
            EXPECT_EQ(tags, c.log);
        } else {
            EXPECT_TRUE(fs::is_symlink(root + "/crono.log"));
        }
        fs::remove_all(root);
    }
}
