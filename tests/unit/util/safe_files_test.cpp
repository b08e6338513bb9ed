// The file layer against names planted by someone else sharing the machine, and against files
// the user has made read-only. The program side of every case runs in a child process under the
// identity being tried (root and an unprivileged user), because root passes permission checks
// that would hide a fault an ordinary user meets.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fakes/tree_snapshot.h"
#include "util/files.h"

using namespace glimmora;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

struct Identity {
    const char* name;
    uid_t uid;
    uid_t other;  // owner of "another user's" entries
};

// Root and an unprivileged user when the tests run as root; otherwise only the user running
// them, who cannot make entries of another owner.
std::vector<Identity> identities() {
    if (::geteuid() == 0) return {{"root", 0, kNobody}, {"uid 65534", kNobody, 0}};
    std::printf("not root: the cases run as uid %u only, other owners are skipped\n", ::geteuid());
    return {{"this user", ::geteuid(), ::geteuid()}};
}

std::string drain(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

struct ChildAnswer {
    std::string answer;  // what the body answered
    std::string err;     // what it wrote to stderr
};

// Runs `body` in a child process as `uid` (with that uid as group and no other groups).
ChildAnswer run_as(uid_t uid, const std::function<std::string()>& body) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return {"pipe failed", ""};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        ::close(err[0]);
        ::dup2(err[1], 2);
        if (uid != ::geteuid() &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0))
            ::_exit(3);
        const std::string a = body();
        if (::write(out[1], a.data(), a.size()) < 0) ::_exit(4);
        ::_exit(0);
    }
    ::close(out[1]);
    ::close(err[1]);
    ChildAnswer r{drain(out[0]), drain(err[0])};
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) r.answer = "child failed: " + std::to_string(status);
    return r;
}

std::string answer_of(const VoidRes& r) { return r ? "ok" : r.error().display(); }
std::string answer_of(const Res<UniqueFd>& r) { return r ? "ok" : r.error().display(); }

using fakes::tree_snapshot;

void put(const std::string& path, const std::string& text, mode_t mode = 0644) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    ::chmod(path.c_str(), mode);
}

void own(const std::string& path, uid_t uid) { ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path; }

mode_t type_of(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & S_IFMT;
}

// A root folder the identity owns (where the program writes) and, apart from it, a folder
// anyone may write holding the victim: were a link followed, the write would get through, so
// a victim left unchanged shows the link was not followed.
class Scratch {
public:
    explicit Scratch(uid_t uid) {
        char a[] = "/tmp/glimmora-safe-XXXXXX";
        char b[] = "/tmp/glimmora-victim-XXXXXX";
        root = ::mkdtemp(a);
        outside = ::mkdtemp(b);
        ::chown(root.c_str(), uid, uid);
        ::chmod(outside.c_str(), 0777);
        put(victim(), "precious", 0666);
        ::mkdir((outside + "/dir").c_str(), 0777);
        put(outside + "/dir/old.png", "old picture", 0666);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::remove_all(outside, ec);
    }
    std::string victim() const { return outside + "/victim"; }
    std::string root, outside;
};

}  // namespace

// Whatever is planted beside the target or at it, the write either lands whole in a regular file
// at the target or answers the I/O error and leaves the target as it was; nothing outside the
// root changes, every other entry of the root stays as it was (a `<name>.tmp` of the user's
// included) and no temporary stays behind.
TEST(SafeWrite, PlantedNamesAndProtectedTargets) {
    struct Case {
        const char* name;
        std::function<void(const Scratch&, const std::string& target, const Identity&)> plant;
        const char* target;     // below the root
        const char* answer;     // "ok" or the error's text
        mode_t type_after;      // of the target
        const char* content;    // of the target afterwards, when a regular file
        bool needs_other_owner;
    } cases[] = {
        {"link at <name>.tmp",
         [](const Scratch& s, const std::string& t, const Identity& id) {
             put(t, "old");
             own(t, id.uid);
             fs::create_symlink(s.victim(), t + ".tmp");
         },
         "settings.json", "ok", S_IFREG, "new", false},
        {"dangling link at <name>.tmp",
         [](const Scratch& s, const std::string& t, const Identity&) {
             fs::create_symlink(s.outside + "/made-through-the-link", t + ".tmp");
         },
         "settings.json", "ok", S_IFREG, "new", false},
        {"link at the target",
         [](const Scratch& s, const std::string& t, const Identity&) { fs::create_symlink(s.victim(), t); },
         "settings.json", "ok", S_IFREG, "new", false},
        {"another user's link at the target",
         [](const Scratch& s, const std::string& t, const Identity& id) {
             fs::create_symlink(s.victim(), t);
             own(t, id.other);
         },
         "settings.json", "ok", S_IFREG, "new", true},
        {"the user's own <name>.tmp and .<name>.tmp",
         [](const Scratch& s, const std::string& t, const Identity& id) {
             put(t, "old");
             put(t + ".tmp", "the user's", 0600);
             put(s.root + "/.mine.png.tmp", "the user's too", 0600);
             for (const auto& p : {t, t + ".tmp", s.root + "/.mine.png.tmp"}) own(p, id.uid);
         },
         "mine.png", "ok", S_IFREG, "new", false},
        {"FIFO at <name>.tmp",
         [](const Scratch&, const std::string& t, const Identity&) { ASSERT_EQ(::mkfifo((t + ".tmp").c_str(), 0666), 0); },
         "settings.json", "ok", S_IFREG, "new", false},
        {"FIFO at the target",
         [](const Scratch&, const std::string& t, const Identity&) { ASSERT_EQ(::mkfifo(t.c_str(), 0666), 0); },
         "settings.json", "error de entrada/salida: File exists", S_IFIFO, nullptr, false},
        {"folder at the target",
         [](const Scratch&, const std::string& t, const Identity&) { ASSERT_EQ(::mkdir(t.c_str(), 0777), 0); },
         "settings.json", "error de entrada/salida: Is a directory", S_IFDIR, nullptr, false},
        {"read-only target",
         [](const Scratch&, const std::string& t, const Identity& id) {
             put(t, "old", 0444);
             own(t, id.uid);
         },
         "settings.json", "error de entrada/salida: Permission denied", S_IFREG, "old", false},
        {"mode-000 target",
         [](const Scratch&, const std::string& t, const Identity& id) {
             put(t, "old", 0);
             own(t, id.uid);
         },
         "settings.json", "error de entrada/salida: Permission denied", S_IFREG, "old", false},
        {"another user's file anyone may write",
         [](const Scratch&, const std::string& t, const Identity& id) {
             put(t, "old", 0666);
             own(t, id.other);
         },
         "settings.json", "error de entrada/salida: Permission denied", S_IFREG, "old", true},
        {"the user's Pictures is a link to a folder inside the root",
         [](const Scratch& s, const std::string&, const Identity& id) {
             ASSERT_EQ(::mkdir((s.root + "/real").c_str(), 0700), 0);
             own(s.root + "/real", id.uid);
             fs::create_symlink(s.root + "/real", s.root + "/Pictures");
         },
         "Pictures/shot.png", "ok", S_IFREG, "new", false},
    };
    // The root as it stands, but for the target itself (reached through a link in one case).
    const auto around = [](const Scratch& s, const std::string& target) {
        auto all = tree_snapshot(s.root);
        const std::string name = fs::path(target).filename().string();
        std::erase_if(all, [&](const auto& e) { return fs::path(e.first).filename() == name; });
        return all;
    };
    for (const auto& id : identities()) {
        for (const auto& c : cases) {
            if (c.needs_other_owner && id.other == id.uid) continue;
            SCOPED_TRACE(std::string(c.name) + ", as " + id.name);
            Scratch s(id.uid);
            const std::string target = s.root + "/" + c.target;
            c.plant(s, target, id);
            const auto before = tree_snapshot(s.outside);
            const auto beside = around(s, target);

            const auto got = run_as(id.uid, [&] { return answer_of(write_file_atomic(target, "new")); });

            EXPECT_EQ(got.answer, c.answer);
            EXPECT_EQ(tree_snapshot(s.outside), before);
            EXPECT_EQ(around(s, target), beside) << "an entry beside the target changed or a temporary was left";
            EXPECT_EQ(type_of(target), c.type_after);
            if (c.content) {
                ::chmod(target.c_str(), 0600);  // a mode-000 file is read back by its owner too
                EXPECT_EQ(std::get<std::string>(read_file(target)), c.content);
            }
        }
    }
}

// The copy onto a reserved name goes through the same write: a link put at the name is
// replaced, and the source is never read through a link or from a FIFO.
TEST(SafeWrite, CopyOntoAReservedName) {
    struct Case {
        const char* name;
        std::function<void(const Scratch&, const std::string& from, const std::string& to)> plant;
        const char* answer;
        const char* content;  // of the destination afterwards, when a regular file
    } cases[] = {
        {"reserved empty file",
         [](const Scratch&, const std::string& from, const std::string& to) {
             put(from, "picture");
             put(to, "");
         },
         "ok", "picture"},
        {"link planted at the reserved name",
         [](const Scratch& s, const std::string& from, const std::string& to) {
             put(from, "picture");
             fs::create_symlink(s.victim(), to);
         },
         "ok", "picture"},
        {"source is a link",
         [](const Scratch& s, const std::string& from, const std::string& to) {
             fs::create_symlink(s.victim(), from);
             put(to, "");
         },
         "error de entrada/salida: Too many levels of symbolic links", ""},
        {"source is a FIFO",
         [](const Scratch&, const std::string& from, const std::string& to) {
             ASSERT_EQ(::mkfifo(from.c_str(), 0600), 0);
             put(to, "");
         },
         "error de entrada/salida: Invalid argument", ""},
        {"source is gone",
         [](const Scratch&, const std::string&, const std::string& to) { put(to, ""); },
         "error de entrada/salida: No such file or directory", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s(::geteuid());
        const std::string from = s.root + "/pin-1.png", to = s.root + "/pavolkin-1.png";
        c.plant(s, from, to);
        const auto before = tree_snapshot(s.outside);
        EXPECT_EQ(answer_of(copy_file_atomic(from, to)), c.answer);
        EXPECT_EQ(tree_snapshot(s.outside), before);
        EXPECT_EQ(type_of(to), static_cast<mode_t>(S_IFREG));
        EXPECT_EQ(std::get<std::string>(read_file(to)), c.content);
    }
}

// Appends (the timing log) never go through a planted name and never wait on a FIFO.
TEST(SafeAppend, PlantedNamesAreRefused) {
    struct Case {
        const char* name;
        std::function<void(const Scratch&, const std::string& log)> plant;
        const char* answer;
        const char* content;  // of the log afterwards; none: not a regular file
    } cases[] = {
        {"no log yet", [](const Scratch&, const std::string&) {}, "ok", "line\n"},
        {"log with lines", [](const Scratch&, const std::string& log) { put(log, "first\n", 0600); }, "ok",
         "first\nline\n"},
        {"link to a file outside",
         [](const Scratch& s, const std::string& log) { fs::create_symlink(s.victim(), log); },
         "error de entrada/salida: Too many levels of symbolic links", nullptr},
        {"dangling link",
         [](const Scratch& s, const std::string& log) { fs::create_symlink(s.outside + "/new-log", log); },
         "error de entrada/salida: Too many levels of symbolic links", nullptr},
        {"FIFO without a reader",
         [](const Scratch&, const std::string& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); },
         "error de entrada/salida: No such device or address", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s(::geteuid());
        const std::string log = s.root + "/crono.log";
        c.plant(s, log);
        const auto before = tree_snapshot(s.outside);
        EXPECT_EQ(answer_of(append_file(log, "line\n")), c.answer);
        EXPECT_EQ(tree_snapshot(s.outside), before);
        if (c.content) {
            EXPECT_EQ(std::get<std::string>(read_file(log)), c.content);
            struct stat st{};
            ::lstat(log.c_str(), &st);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
}

// A removal walks the tree itself and never leaves it through a link, wherever the link is.
TEST(SafeRemoval, LinksAreRemovedNeverFollowed) {
    struct Case {
        const char* name;
        std::function<void(const Scratch&, const std::string& tree)> plant;
    } cases[] = {
        {"the path itself a link to a folder",
         [](const Scratch& s, const std::string& tree) { fs::create_directory_symlink(s.outside + "/dir", tree); }},
        {"the path itself a link to a file",
         [](const Scratch& s, const std::string& tree) { fs::create_symlink(s.victim(), tree); }},
        {"links to folders and files at every depth",
         [](const Scratch& s, const std::string& tree) {
             fs::create_directories(tree + "/session/deeper");
             put(tree + "/session/capture.png", "mine");
             put(tree + "/session/deeper/state.json", "mine");
             fs::create_directory_symlink(s.outside + "/dir", tree + "/out-dir");
             fs::create_directory_symlink(s.outside, tree + "/session/out-root");
             fs::create_symlink(s.victim(), tree + "/session/deeper/out-file");
             fs::create_symlink(s.outside + "/dir/", tree + "/session/deeper/out-slash");
             ASSERT_EQ(::mkfifo((tree + "/session/fifo").c_str(), 0600), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s(::geteuid());
        const std::string tree = s.root + "/sessions";
        c.plant(s, tree);
        const auto before = tree_snapshot(s.outside);
        remove_all_quiet(tree);
        EXPECT_EQ(type_of(tree), 0u) << "not removed";
        EXPECT_EQ(tree_snapshot(s.outside), before);
    }
}

// The data root's folders are used only when they are real folders of the user. Anything but a
// folder in their place (a file, a FIFO, a link, whoever's) is moved aside as itself, never
// followed; another user's empty folder goes; one line says so. Whoever runs the program gets
// the same answers, root included.
TEST(ClaimPrivateDir, OnlyARealFolderOfTheUserIsUsed) {
    struct Case {
        const char* name;
        std::function<void(const Scratch&, const std::string& dir, const Identity&)> plant;
        const char* answer;
        bool replaced;       // a line on stderr
        const char* inside;  // an entry that must still be inside afterwards, if any
        bool needs_other_owner;
        mode_t aside;  // the type of what stands at `<dir>.roto` afterwards; 0: nothing
    } cases[] = {
        {"missing", [](const Scratch&, const std::string&, const Identity&) {}, "ok", false, nullptr, false, 0},
        {"own folder with loose mode",
         [](const Scratch&, const std::string& d, const Identity& id) {
             ASSERT_EQ(::mkdir(d.c_str(), 0777), 0);
             ::chmod(d.c_str(), 0777);
             put(d + "/kept.png", "x");
             own(d, id.uid);
         },
         "ok", false, "kept.png", false, 0},
        {"link to a folder outside",
         [](const Scratch& s, const std::string& d, const Identity&) {
             fs::create_directory_symlink(s.outside + "/dir", d);
         },
         "ok", true, nullptr, false, S_IFLNK},
        {"dangling link",
         [](const Scratch& s, const std::string& d, const Identity&) {
             fs::create_directory_symlink(s.outside + "/nothing", d);
         },
         "ok", true, nullptr, false, S_IFLNK},
        {"another user's link",
         [](const Scratch& s, const std::string& d, const Identity& id) {
             fs::create_directory_symlink(s.outside + "/dir", d);
             own(d, id.other);
         },
         "ok", true, nullptr, true, S_IFLNK},
        {"another user's empty folder",
         [](const Scratch&, const std::string& d, const Identity& id) {
             ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
             own(d, id.other);
         },
         "ok", true, nullptr, true, 0},
        {"another user's folder with files",
         [](const Scratch&, const std::string& d, const Identity& id) {
             ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
             put(d + "/theirs.png", "x");
             own(d + "/theirs.png", id.other);
             own(d, id.other);
         },
         "error de entrada/salida: Directory not empty", false, "theirs.png", true, 0},
        {"another user's file",
         [](const Scratch&, const std::string& d, const Identity& id) {
             put(d, "x");
             own(d, id.other);
         },
         "ok", true, nullptr, true, S_IFREG},
        {"own file in the way",
         [](const Scratch&, const std::string& d, const Identity& id) {
             put(d, "x");
             own(d, id.uid);
         },
         "ok", true, nullptr, false, S_IFREG},
        {"own read-only file in the way",
         [](const Scratch&, const std::string& d, const Identity& id) {
             put(d, "x", 0444);
             own(d, id.uid);
         },
         "ok", true, nullptr, false, S_IFREG},
        {"a FIFO nobody writes to",
         [](const Scratch&, const std::string& d, const Identity& id) {
             ASSERT_EQ(::mkfifo(d.c_str(), 0600), 0);
             own(d, id.uid);
         },
         "ok", true, nullptr, false, S_IFIFO},
    };
    for (const auto& id : identities()) {
        for (const auto& c : cases) {
            if (c.needs_other_owner && id.other == id.uid) continue;
            SCOPED_TRACE(std::string(c.name) + ", as " + id.name);
            Scratch s(id.uid);
            const std::string dir = s.root + "/sessions";
            c.plant(s, dir, id);
            const auto before = tree_snapshot(s.outside);
            struct stat planted{};
            const bool was_there = ::lstat(dir.c_str(), &planted) == 0;

            const auto got = run_as(id.uid, [&] { return answer_of(claim_private_dir(dir)); });

            EXPECT_EQ(got.answer, c.answer);
            EXPECT_EQ(got.err, c.replaced ? "carpeta sustituida: " + dir + "\n" : "");
            EXPECT_EQ(tree_snapshot(s.outside), before);
            if (c.inside) {
                EXPECT_EQ(type_of(dir + "/" + c.inside), static_cast<mode_t>(S_IFREG));
            }
            EXPECT_EQ(type_of(dir + ".roto"), c.aside);
            if (c.aside) {
                // The very entry that stood in the way, not a copy of it.
                struct stat aside{};
                ASSERT_TRUE(was_there);
                ASSERT_EQ(::lstat((dir + ".roto").c_str(), &aside), 0);
                EXPECT_EQ(aside.st_ino, planted.st_ino);
                EXPECT_EQ(aside.st_uid, planted.st_uid);
            }
            if (std::string(c.answer) == "ok") {
                struct stat st{};
                ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
                EXPECT_TRUE(S_ISDIR(st.st_mode));
                EXPECT_EQ(st.st_uid, id.uid);
                EXPECT_EQ(st.st_mode & 07777, 0700u);
            }
        }
    }
}

// The data root removed while the program runs: the folders above the claimed one are made
// again, privately, and the answer is the claimed folder itself, open.
TEST(ClaimPrivateDir, MissingFoldersAboveAreMadePrivately) {
    struct Case {
        const char* name;
        std::function<void(const std::string& top)> plant;  // `top` exists and is empty
        std::vector<std::string> made;                      // relative to `top`, outermost first
    };
    const Case cases[] = {
        {"the whole data root gone", [](const std::string&) {}, {"root", "root/recordings", "root/recordings/id"}},
        {"only the recordings folder gone", [](const std::string& top) { ASSERT_EQ(::mkdir((top + "/root").c_str(), 0700), 0); },
         {"root/recordings", "root/recordings/id"}},
        {"the data root reached through the user's own link",
         [](const std::string& top) {
             ASSERT_EQ(::mkdir((top + "/real").c_str(), 0700), 0);
             fs::create_directory_symlink(top + "/real", top + "/root");
         },
         {"real/recordings", "real/recordings/id"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char tmpl[] = "/tmp/glimmora-claim-XXXXXX";
        const std::string top = ::mkdtemp(tmpl);
        c.plant(top);
        const ::mode_t old_mask = ::umask(0);  // what the program made is 0700 whatever the umask
        auto claimed = claim_private_dir(top + "/root/recordings/id");
        ::umask(old_mask);
        ASSERT_TRUE(claimed) << answer_of(claimed);
        for (const auto& rel : c.made) {
            struct stat st{};
            ASSERT_EQ(::lstat((top + "/" + rel).c_str(), &st), 0) << rel;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << rel;
            EXPECT_EQ(st.st_mode & 07777, 0700u) << rel;
        }
        struct stat named{}, held{};
        ASSERT_EQ(::stat((top + "/root/recordings/id").c_str(), &named), 0);
        ASSERT_EQ(::fstat(claimed.value().get(), &held), 0);
        EXPECT_EQ(held.st_ino, named.st_ino) << "the descriptor is the claimed folder";
        fs::remove_all(top);
    }
}
