#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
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
std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// What a write run in a child limited to `cap` bytes per file answers, SIGXFSZ ignored so that
// the write fails with EFBIG after the temporary was made, or "killed" when the signal's default
// ends the child mid-write.
std::string in_capped_child(rlim_t cap, bool die, const std::function<VoidRes()>& act) {
    int out[2];
    if (::pipe(out) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(out[0]);
        signal(SIGXFSZ, die ? SIG_DFL : SIG_IGN);
        rlimit lim{cap, cap};
        setrlimit(RLIMIT_FSIZE, &lim);
        auto r = act();
        const std::string answer = r ? "ok" : r.error().display();
        if (::write(out[1], answer.data(), answer.size()) < 0) _exit(4);
        _exit(0);
    }
    ::close(out[1]);
    std::string answer;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? "killed" : answer;
}
std::string write_in_capped_child(const std::string& path, const std::string& bytes, rlim_t cap, bool die) {
    return in_capped_child(cap, die, [&] { return write_file_atomic(path, bytes); });
}
}  // namespace

TEST(AtomicWrite, ReplacesWholeAndLeavesNoTemporary) {
    auto d = temp_dir();
    const auto p = d + "/settings.json";
    ASSERT_TRUE(write_file_atomic(p, "first"));
    ASSERT_TRUE(write_file_atomic(p, "second, longer"));
    EXPECT_EQ(slurp(p), "second, longer");
    EXPECT_EQ(names_in(d), std::set<std::string>{"settings.json"});
    fs::remove_all(d);
}

// The temporary has a name of the program's own, hidden and random, made within NAME_MAX even
// for the longest target names (cut where a UTF-8 character starts). A crash mid-write shows
// it: it is the one file left beside the old target.
TEST(AtomicWrite, ACrashLeavesOnlyAHiddenTemporaryOfItsOwn) {
    std::string accents;
    for (int i = 0; i < 127; ++i) accents += "\xc3\xa9";  // 254 bytes of 'é'
    const std::string longest(255, 'n');
    for (const std::string& name : {std::string("settings.json"), longest, accents + "x"}) {
        SCOPED_TRACE(name.size());
        auto d = temp_dir();
        const auto p = d + "/" + name;
        ASSERT_TRUE(write_file_atomic(p, "old"));
        EXPECT_EQ(write_in_capped_child(p, std::string(1 << 20, 'x'), 4096, true), "killed");
        EXPECT_EQ(slurp(p), "old");
        auto names = names_in(d);
        ASSERT_EQ(names.size(), 2u);
        names.erase(name);
        ASSERT_EQ(names.size(), 1u);
        const std::string tmp = *names.begin();
        EXPECT_LE(tmp.size(), 255u);
        // ".<the name or its start>.<24 hex digits>.tmp"
        constexpr std::size_t kTail = 1 + 24 + 4;
        ASSERT_GT(tmp.size(), 1 + kTail) << tmp;
        ASSERT_EQ(tmp.front(), '.') << tmp;
        const std::string tail = tmp.substr(tmp.size() - kTail);
        ASSERT_EQ(tail.front(), '.') << tmp;
        ASSERT_EQ(tail.substr(25), ".tmp") << tmp;
        ASSERT_TRUE(std::all_of(tail.begin() + 1, tail.begin() + 25,
                                [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
            << tmp;
        const std::string kept = tmp.substr(1, tmp.size() - 1 - kTail);
        EXPECT_EQ(name.compare(0, kept.size(), kept), 0) << "the target's name, or its start";
        EXPECT_FALSE(kept.empty());
        if (kept.size() < name.size()) {
            EXPECT_NE(static_cast<unsigned char>(name[kept.size()]) & 0xC0, 0x80) << "cut inside a character";
        }
        fs::remove_all(d);
    }
}

// A write that fails after its temporary was made (here: past the file-size limit) answers the
// I/O error, keeps the target and removes its own temporary, and only it: the user's files of
// the names a temporary once had stay.
TEST(AtomicWrite, FailureReportsIoKeepsTargetAndRemovesOnlyItsTemporary) {
    auto d = temp_dir();
    const auto p = d + "/mine.png";
    ASSERT_TRUE(write_file_atomic(p, "keep"));
    std::ofstream(p + ".tmp") << "the user's";
    std::ofstream(d + "/.mine.png.tmp") << "the user's too";
    EXPECT_EQ(write_in_capped_child(p, std::string(1 << 20, 'x'), 4096, false),
              "error de entrada/salida: File too large");
    EXPECT_EQ(slurp(p), "keep");
    EXPECT_EQ(slurp(p + ".tmp"), "the user's");
    EXPECT_EQ(slurp(d + "/.mine.png.tmp"), "the user's too");
    EXPECT_EQ(names_in(d), (std::set<std::string>{"mine.png", "mine.png.tmp", ".mine.png.tmp"}));
    fs::remove_all(d);
}

// A recording is copied in pieces: whole and readable by the user at the end, or not at all.
TEST(RecordingCopy, StreamsWholeOrLeavesTheTargetAsItWas) {
    auto d = temp_dir();
    std::string big(3 * 8192 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(write_file_atomic(d + "/capture.mp4", big));
    ASSERT_TRUE(write_file_atomic(d + "/kept.mp4", "keep"));

    ASSERT_TRUE(copy_recording_file(d + "/capture.mp4", d + "/saved.mp4"));
    EXPECT_EQ(slurp(d + "/saved.mp4"), big);
    struct stat st{};
    ASSERT_EQ(::stat((d + "/saved.mp4").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Failing midway (the file size limit) keeps the old target and leaves no temporary.
    EXPECT_EQ(in_capped_child(8192, false, [&] { return copy_recording_file(d + "/capture.mp4", d + "/kept.mp4"); }),
              "error de entrada/salida: File too large");
    EXPECT_EQ(slurp(d + "/kept.mp4"), "keep");

    // The source is never read through a link or from a folder.
    fs::create_symlink(d + "/capture.mp4", d + "/link.mp4");
    EXPECT_FALSE(copy_recording_file(d + "/link.mp4", d + "/other.mp4"));
    EXPECT_FALSE(copy_recording_file(d, d + "/other.mp4"));
    EXPECT_EQ(names_in(d), (std::set<std::string>{"capture.mp4", "kept.mp4", "saved.mp4", "link.mp4"}));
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
