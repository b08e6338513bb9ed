#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "util/files.h"

using namespace glimmora;
namespace fs = std::filesystem;

namespace {
std::string temp_dir() {
    char tmpl[] = "/tmp/glimmora-files-XXXXXX";
    return ::mkdtemp(tmpl);
}
std::string slurp(const std::string& p) { return std::get<std::string>(read_file(p)); }
}  // namespace

TEST(AtomicWrite, ReplacesWholeAndLeavesNoTemporary) {
    auto d = temp_dir();
    const auto p = d + "/settings.json";
    ASSERT_TRUE(write_file_atomic(p, "first"));
    ASSERT_TRUE(write_file_atomic(p, "second, longer"));
    EXPECT_EQ(slurp(p), "second, longer");
    EXPECT_FALSE(fs::exists(p + ".tmp"));
    fs::remove_all(d);
}

// A process that dies in the middle of writing must leave the previous file intact: the
// child is killed by SIGXFSZ when the write passes the file-size limit.
TEST(AtomicWrite, CrashMidWriteKeepsTheOldFile) {
    auto d = temp_dir();
    const auto p = d + "/settings.json";
    ASSERT_TRUE(write_file_atomic(p, "{\"onboarded\": true}"));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_DFL);
        rlimit lim{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        std::string big(1 << 20, 'x');
        (void)write_file_atomic(p, big);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child was expected to die mid-write";
    EXPECT_EQ(slurp(p), "{\"onboarded\": true}");
    fs::remove_all(d);
}

TEST(AtomicWrite, FailureReportsIoAndKeepsTarget) {
    auto d = temp_dir();
    const auto p = d + "/f";
    ASSERT_TRUE(write_file_atomic(p, "keep"));
    fs::create_directory(p + ".tmp");  // the temporary name is taken by a folder
    auto r = write_file_atomic(p, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AppError::Kind::Io);
    EXPECT_EQ(r.error().display().rfind("error de entrada/salida: ", 0), 0u);
    EXPECT_EQ(slurp(p), "keep");
    fs::remove_all(d);
}

TEST(PrivateDir, CreatedPrivateAndRefusesSymlinks) {
    auto d = temp_dir();
    ASSERT_TRUE(ensure_private_dir(d + "/a/b"));
    struct stat st{};
    ASSERT_EQ(::stat((d + "/a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // An existing folder with loose permissions is tightened.
    fs::create_directory(d + "/loose");
    ::chmod((d + "/loose").c_str(), 0777);
    ASSERT_TRUE(ensure_private_dir(d + "/loose"));
    ::stat((d + "/loose").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::create_directory_symlink(d + "/a", d + "/link");
    EXPECT_FALSE(ensure_private_dir(d + "/link"));
    fs::remove_all(d);
}
