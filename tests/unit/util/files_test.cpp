#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

// Only the writer's own temporaries are taken for leftovers; names a user may have chosen that
// look alike are not.
TEST(StaleTemporaries, OnlyTheWritersNamesMatch) {
    const std::string hex24 = "0123456789abcdef01234567";
    struct Case {
        std::string name;
        bool ours;
    } cases[] = {
        {".settings.json." + hex24 + ".tmp", true},
        {".a." + hex24 + ".tmp", true},
        {"..hidden." + hex24 + ".tmp", true},  // the temporary of a hidden target
        {".n.m." + hex24 + ".tmp", true},
        {".notes.tmp", false},
        {".a.ABCDEF.tmp", false},
        {".a.ABCDEF0123456789ABCDEF01.tmp", false},  // the writer's length, not its alphabet
        {".a." + hex24.substr(1) + ".tmp", false},
        {".a.f" + hex24 + ".tmp", false},  // one digit too many
        {".a" + hex24 + "0.tmp", false},
        {"x." + hex24 + ".tmp", false},
        {"x.abcdef.tmp", false},
        {".." + hex24 + ".tmp", false},  // no name before the random part
        {"." + hex24 + ".tmp", false},
        {".a." + hex24 + ".TMP", false},
        {".a." + hex24 + ".tmp~", false},
        {".a." + hex24 + ".tmp.1", false},
        {".a_" + hex24 + ".tmp", false},
        {".a." + hex24.substr(0, 23) + "g.tmp", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_write_temporary_name(c.name), c.ours) << c.name;
}

// What a write killed midway leaves (for short, longest and cut UTF-8 names) is found as a
// leftover, stays while it is younger than a day and goes after; the target stays.
TEST(StaleTemporaries, AKilledWritesLeftoverGoesOnceADayOld) {
    std::string accents;
    for (int i = 0; i < 127; ++i) accents += "\xc3\xa9";
    for (const std::string& name : {std::string("settings.json"), std::string(255, 'n'), accents + "x"}) {
        SCOPED_TRACE(name.size());
        auto d = temp_dir();
        const auto p = d + "/" + name;
        ASSERT_TRUE(write_file_atomic(p, "old"));
        ASSERT_EQ(write_in_capped_child(p, std::string(1 << 20, 'x'), 4096, true), "killed");
        auto names = names_in(d);
        names.erase(name);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(is_write_temporary_name(*names.begin())) << *names.begin();

        const auto now = std::chrono::system_clock::now();
        remove_stale_temporaries(d, {}, now + std::chrono::hours(23));
        EXPECT_EQ(names_in(d).size(), 2u) << "a leftover younger than a day went";
        remove_stale_temporaries(d, {}, now + std::chrono::hours(25));
        EXPECT_EQ(names_in(d), std::set<std::string>{name});
        EXPECT_EQ(slurp(p), "old");
        fs::remove_all(d);
    }
}

namespace {

// Sets an entry's times (a link's own, not its target's) to `when`.
void set_mtime(const std::string& path, std::chrono::system_clock::time_point when) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(ns / 1000000000);
    ts[0].tv_nsec = ts[1].tv_nsec = static_cast<long>(ns % 1000000000);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

}  // namespace

// Only regular files of this user with the writer's names, older than a day and directly in
// the folders named, go; nothing is followed through a link, neither an entry nor a sub-folder.
TEST(StaleTemporaries, OnlyOldTemporariesOfOursDirectlyInsideGo) {
    using std::chrono::hours;
    using std::chrono::seconds;
    const std::string tmp = ".shot.png.0123456789abcdef01234567.tmp";
    const auto now = std::chrono::system_clock::now();
    const auto old = now - hours(48);
    auto d = temp_dir();
    auto elsewhere = temp_dir();
    const auto victim = elsewhere + "/" + tmp;  // an old file of the pattern a link leads to
    std::ofstream(victim) << "theirs";
    set_mtime(victim, old);
    for (const char* sub : {"/listed", "/listed/deeper", "/unlisted", "/far"}) fs::create_directory(d + sub);
    fs::create_directory(elsewhere + "/dir");
    std::ofstream(elsewhere + "/dir/" + tmp) << "theirs";
    set_mtime(elsewhere + "/dir/" + tmp, old);
    fs::create_directory_symlink(elsewhere + "/dir", d + "/far/linked");

    struct Case {
        const char* what;
        std::string path;  // below the folder swept
        std::function<void(const std::string& path)> make;
        std::chrono::system_clock::time_point mtime;
        bool goes;
        bool needs_root = false;
    } cases[] = {
        {"an old temporary", "/" + tmp, [](const std::string& p) { std::ofstream(p) << "x"; }, old, true},
        {"one just over a day old", "/.a.aaaaaaaaaaaaaaaaaaaaaaaa.tmp",
         [](const std::string& p) { std::ofstream(p) << "x"; }, now - hours(24) - seconds(1), true},
        {"one exactly a day old", "/.b.bbbbbbbbbbbbbbbbbbbbbbbb.tmp",
         [](const std::string& p) { std::ofstream(p) << "x"; }, now - hours(24), false},
        {"a fresh temporary", "/.c.cccccccccccccccccccccccc.tmp", [](const std::string& p) { std::ofstream(p) << "x"; },
         now - seconds(5), false},
        {"a user's old hidden .tmp", "/.notes.tmp", [](const std::string& p) { std::ofstream(p) << "x"; }, old, false},
        {"a user's old look-alike", "/.a.ABCDEF.tmp", [](const std::string& p) { std::ofstream(p) << "x"; }, old,
         false},
        {"an old folder of the name", "/.d.dddddddddddddddddddddddd.tmp",
         [](const std::string& p) { fs::create_directory(p); }, old, false},
        {"an old FIFO of the name", "/.e.eeeeeeeeeeeeeeeeeeeeeeee.tmp",
         [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, old, false},
        {"an old link of the name to an old temporary elsewhere", "/.f.ffffffffffffffffffffffff.tmp",
         [victim](const std::string& p) { fs::create_symlink(victim, p); }, old, false},
        {"another user's old temporary", "/.g.0000000000000000000000aa.tmp",
         [](const std::string& p) {
             std::ofstream(p) << "x";
             ASSERT_EQ(::lchown(p.c_str(), 65534, 65534), 0);
         },
         old, false, true},
        {"an old temporary in a listed sub-folder", "/listed/" + tmp,
         [](const std::string& p) { std::ofstream(p) << "x"; }, old, true},
        {"one a level below the listed sub-folder", "/listed/deeper/" + tmp,
         [](const std::string& p) { std::ofstream(p) << "x"; }, old, false},
        {"one in a sub-folder not listed", "/unlisted/" + tmp, [](const std::string& p) { std::ofstream(p) << "x"; },
         old, false},
    };
    for (const auto& c : cases) {
        if (c.needs_root && ::geteuid() != 0) continue;
        c.make(d + c.path);
        set_mtime(d + c.path, c.mtime);
    }

    remove_stale_temporaries(d, {"listed", "far/linked"}, now);

    for (const auto& c : cases) {
        if (c.needs_root && ::geteuid() != 0) continue;
        EXPECT_EQ(fs::exists(fs::symlink_status(d + c.path)), !c.goes) << c.what;
    }
    EXPECT_EQ(slurp(victim), "theirs");
    EXPECT_EQ(slurp(elsewhere + "/dir/" + tmp), "theirs") << "a linked sub-folder was followed";
    fs::remove_all(d);
    fs::remove_all(elsewhere);
}
