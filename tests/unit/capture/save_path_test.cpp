/*
 * Checks that each save gets a file name of its own. The function under test makes the folder if
 * needed, tries the timestamped name and then numbered ones, and creates an empty file to hold the
 * name it answers. A fixed clock makes all calls fall in the same instant, so they compete for the
 * same names. The cases cover entries already present, an exhausted counter, parallel callers and
 * a folder that cannot be made.
 */
#include "capture/save_path.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace glimmora {
namespace {

namespace fs = std::filesystem;

// Passed as the clock, it answers the same moment each time, which forces the name collisions the
// tests rely on.
LocalTime fixed_time() {
    LocalTime t;
    t.tm.tm_year = 2024 - 1900;
    t.tm.tm_mon = 0;
    t.tm.tm_mday = 2;
    t.tm.tm_hour = 3;
    t.tm.tm_min = 4;
    t.tm.tm_sec = 5;
    t.millis = 42;
    return t;
}

const char* const kStem = "pavolkin-20240102-030405";

class UniqueSavePath : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "save-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        // Neither level exists yet, so the call has to create both.
        folder_ = (root_ / "captures" / "deep").string();
    }
    void TearDown() override { fs::remove_all(root_); }

    Res<std::string> next() { return unique_save_path(folder_, "png", fixed_time); }
    std::string named(const std::string& rest) const { return folder_ + "/" + kStem + rest + ".png"; }

    fs::path root_;
    std::string folder_;
};

TEST(TimestampName, IsDateDashTime) { EXPECT_EQ(timestamp_name(fixed_time()), "20240102-030405"); }

TEST_F(UniqueSavePath, CreatesTheFolderAndReservesEachName) {
    auto first = next();
    ASSERT_TRUE(first.ok()) << first.error().display();
    EXPECT_EQ(first.value(), named(""));
    EXPECT_TRUE(fs::is_regular_file(first.value()));
    // The file only reserves the name, so it must be empty.
    EXPECT_EQ(fs::file_size(first.value()), 0u);

    auto second = next();
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value(), named("-2"));
    EXPECT_TRUE(fs::exists(second.value()));
}

TEST_F(UniqueSavePath, NeverAnswersAnExistingEntry) {
    fs::create_directories(folder_);
    {
        std::ofstream(named("")) << "keep";
    }
    ::chmod(named("").c_str(), 0);
    // A dangling link: creating through it would write outside the folder.
    fs::create_symlink(root_ / "elsewhere.png", named("-2"));

    // The first name cannot be opened without privileges and the second is a link to nothing. Both
    // still count as taken, so the answer is -3.
    auto got = next();
    ASSERT_TRUE(got.ok()) << got.error().display();
    EXPECT_EQ(got.value(), named("-3"));
    struct stat st;
    // stat needs no read permission on the file itself, so the four bytes of the word keep can be
    // verified despite mode 0.
    ASSERT_EQ(::stat(named("").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4);
    EXPECT_FALSE(fs::exists(root_ / "elsewhere.png"));
}

TEST_F(UniqueSavePath, AfterNineHundredNinetyNineFallsBackToTheMilliseconds) {
    fs::create_directories(folder_);
    std::ofstream(named("")).flush();
    // Together with the bare name this takes 999 names, the last of them ending in -999.
    for (int n = 2; n <= 999; ++n) std::ofstream(named("-" + std::to_string(n))).flush();

    auto got = next();
    ASSERT_TRUE(got.ok()) << got.error().display();
    // The suffix is the seconds and the milliseconds, 05 and 042.
    EXPECT_EQ(got.value(), named("-05042"));
    EXPECT_TRUE(fs::exists(got.value()));

    auto again = next();
    ASSERT_TRUE(again.ok());
    // The fallback name can be taken as well, and then counting starts again at -2 behind it.
    EXPECT_EQ(again.value(), named("-05042-2"));
    EXPECT_TRUE(fs::exists(again.value()));
}

TEST_F(UniqueSavePath, RacingSavesGetDifferentNames) {
    constexpr int kThreads = 8, kEach = 25;
    std::vector<std::vector<std::string>> found(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The outer vector has its full size before the threads start and each thread appends only
        // to its own list, so no lock is needed. The index is captured by value because the loop
        // goes on changing it.
        threads.emplace_back([this, t, &found] {
            for (int i = 0; i < kEach; ++i) {
                auto got = next();
                // A failure is stored as text and shows up later, as a path that does not exist.
                found[t].push_back(got.ok() ? got.value() : "error: " + got.error().display());
            }
        });
    }
    for (auto& th : threads) th.join();
    std::set<std::string> all;
    for (const auto& list : found) {
        for (const auto& p : list) {
            EXPECT_TRUE(fs::exists(p)) << p;
            all.insert(p);
        }
    }
    // 8 threads with 25 saves each must leave 200 different names; a name given out twice would
    // shrink the set.
    EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
}

TEST_F(UniqueSavePath, AFolderThatCannotBeMadeIsAnIoError) {
    fs::create_directories(root_);
    // A regular file stands where a parent folder is needed, so making the folder fails whatever
    // the permissions.
    std::ofstream(root_ / "captures") << "a file in the way";
    auto got = next();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind, AppError::Kind::Io);
}

}  // namespace
}  // namespace glimmora
