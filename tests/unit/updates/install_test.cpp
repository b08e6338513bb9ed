// Installing update packages into the layout: what a good package leaves, and that every
// refused one leaves the installed program exactly as it was.
#include "updates/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/bounded_child.h"
#include "fakes/tree_snapshot.h"
#include "platform/layout.h"
#include "platform/self_path.h"
#include "updates/relaunch.h"

namespace glimmora {
namespace {

namespace fs = std::filesystem;
using fakes::folder_entries;
using fakes::tree_snapshot;

// Started with this variable set, the test program only prints its own path, as the installed
// program would see it, and ends: a copy placed in a layout answers for that layout.
[[maybe_unused]] const bool kPrintsOwnPath = [] {
    // This runs while the variable is initialised, before main and so before any test. Returning
    // false lets an ordinary test run go on.
    if (!::getenv("GLIMMORA_TEST_PRINT_SELF_PATH")) return false;
    auto p = platform::self_executable_path();
    std::printf("%s", p ? p.value().c_str() : "<error>");
    // _exit does not flush stdio, and output to a pipe is buffered, so without this the parent
    // would read nothing.
    std::fflush(stdout);
    ::_exit(0);
}();

// Started with GLIMMORA_TEST_INSTALL_DRIVER set to "restart" or "quit", a copy of the test
// program placed in a layout installs the package named by GLIMMORA_TEST_PACKAGE as the
// running program does: for a restart it hands over to the new version and ends; at quit the
// exit simply goes on. It notes its pid first, so the new version can tell whether it is gone.
[[maybe_unused]] const bool kDrivesAnInstall = [] {
    const char* mode = ::getenv("GLIMMORA_TEST_INSTALL_DRIVER");
    if (!mode) return false;
    // Resolving /proc/self/exe gives the real path under versions/ even when the copy was started
    // through `current`. The exit codes tell the parent what happened: 3 for no layout, 4 for a
    // failed install, 0 otherwise.
    const auto place = platform::layout_place_of(std::filesystem::canonical("/proc/self/exe").string());
    if (!place) ::_exit(3);
    // The temporary stream is closed at the end of this statement, so the pid is on disk before
    // the install can start a new version that reads it.
    std::ofstream(place->root + "/driver.pid") << ::getpid();
    std::ifstream in(::getenv("GLIMMORA_TEST_PACKAGE"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static std::vector<std::string> args;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    // The kernel ends each argument with a NUL byte, so splitting there keeps an argument with
    // spaces, such as "two words", in one piece. main's argv is not available this early.
    for (std::string a; std::getline(cmdline, a, '\0');) args.push_back(a);
    // Stays empty at quit, which is how install_and_relaunch is told to start nothing. For a
    // restart the program is named through `current`, so the path leads to the new version once
    // the link has been switched. The listed variable is one the new version must not inherit.
    std::optional<Relaunch> relaunch;
    if (std::string(mode) == "restart")
        relaunch = prepare_relaunch(place->root + "/current/bin/glimmora", args, environ, {"GLIMMORA_TEST_WEB_ONLY"});
    InstallHooks hooks;
    // Without this the folder this process runs from would be pruned as an old version.
    hooks.running_folder = place->folder;
    auto r = install_and_relaunch(place->root, "0.2.30", bytes, hooks, relaunch, [] { ::_exit(0); });
    ::_exit(r ? 0 : 4);
}();

enum class Kind { File, Dir, Symlink, HardLink, CharDevice, Fifo };

// The defaults describe an empty regular file with mode 0644, so a table row spells out only what
// matters to its case.
struct Entry {
    Entry(std::string p, Kind k = Kind::File, std::string c = {}, unsigned m = 0644, std::string l = {})
        : path(std::move(p)), kind(k), content(std::move(c)), perm(m), link(std::move(l)) {}
    std::string path;
    Kind kind;
    std::string content;
    unsigned perm;
    std::string link;  // link target for Symlink and HardLink
};

// On its own this makes the smallest package that installs: bin/glimmora as an executable regular
// file. Refused packages start from it so that the added entry is the only reason to refuse them.
Entry exe(std::string content = "#!/bin/sh\necho new\n") { return {"bin/glimmora", Kind::File, std::move(content), 0755}; }

// A gzip tar of `entries` exactly as given: the writer neither drops nor rewrites names.
std::string tar_gz(const std::vector<Entry>& entries) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // Turns off the padding of the last output block, so the string ends where the gzip stream
    // ends.
    archive_write_set_bytes_in_last_block(a, 1);
    archive_write_open(
        a, &out, nullptr,
        [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
            // Returning the full count tells libarchive that the whole block was taken.
            static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    for (const auto& en : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, en.path.c_str());
        archive_entry_set_perm(e, en.perm);
        // Only regular files carry data; links, folders, devices and pipes keep size 0. A size
        // larger than the data written would make the archive wrong in a way the case is not
        // about.
        archive_entry_set_size(e, 0);
        switch (en.kind) {
            case Kind::File:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_size(e, static_cast<la_int64_t>(en.content.size()));
                break;
            case Kind::Dir: archive_entry_set_filetype(e, AE_IFDIR); break;
            case Kind::Symlink:
                archive_entry_set_filetype(e, AE_IFLNK);
                archive_entry_set_symlink(e, en.link.c_str());
                break;
            case Kind::HardLink:
                // In a tar a hard link is a regular entry with a link target and no content of its
                // own, which is why it is a separate kind here.
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_hardlink(e, en.link.c_str());
                break;
            case Kind::CharDevice:
                archive_entry_set_filetype(e, AE_IFCHR);
                // The device number only goes into the entry's header. No device is created, so
                // building this package needs no privileges.
                archive_entry_set_rdev(e, makedev(1, 3));
                break;
            case Kind::Fifo: archive_entry_set_filetype(e, AE_IFIFO); break;
        }
        // A warning fails here as well as an error, because a name the writer had trouble with
        // might not be stored as the case gave it.
        EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << en.path << ": " << archive_error_string(a);
        if (en.kind == Kind::File && !en.content.empty())
            archive_write_data(a, en.content.data(), en.content.size());
        archive_entry_free(e);
    }
    // Closing writes the end of the tar and of the gzip stream through the callback, so `out` is
    // complete only after this.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// Bytes that do not compress, so a cut through the archive falls inside this file's data.
std::string noise(std::size_t n) {
    std::string s(n, '\0');
    // A fixed start value gives the same bytes on every run. It must not be 0, since shifts and
    // xors of 0 give 0 again and the result would compress to almost nothing.
    std::uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// Makes the parent folders, replaces the file's content and then sets the mode with chmod, because
// the mode a stream creates a file with is cut down by the umask.
void put(const std::string& path, const std::string& text, mode_t mode = 0755) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// Gives a marker text instead of throwing when the path is missing or is no link, so a comparison
// with an expected target simply fails and shows why.
std::string link_of(const std::string& path) {
    std::error_code ec;
    auto t = fs::read_symlink(path, ec);
    return ec ? "<no link>" : t.string();
}

// Looks at the entry itself without following a link. A missing path gives 0, which matches no
// file type.
mode_t mode_of(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode;
}

std::vector<std::string> names_starting(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& n : folder_entries(dir))
        if (n.rfind(prefix, 0) == 0) out.push_back(n);
    return out;
}

// A layout as an installed 0.2.29 leaves it: its version folder and `current` naming it.
class Install : public ::testing::Test {
protected:
    // mkdtemp writes the chosen name into its argument, so the template has to be a writable
    // array. The link target is relative, as a layout requires; LayoutRootOfAPath shows an
    // absolute one being refused.
    void SetUp() override {
        char t[] = "/tmp/glimmora-install-XXXXXX";
        ASSERT_NE(::mkdtemp(t), nullptr);
        base = t;
        root = base + "/root";
        put(root + "/versions/0.2.29-aaaaaa/bin/glimmora", "#!/bin/sh\necho old\n");
        fs::create_directory_symlink("versions/0.2.29-aaaaaa", root + "/current");
    }
    // A test may leave the root read-only, and then an ordinary user could not remove what is in
    // it, so the mode is put back first.
    void TearDown() override {
        ::chmod(root.c_str(), 0755);
        fs::remove_all(base);
    }
    std::string base, root;
};

TEST_F(Install, AGoodPackageIsUnpackedSwitchedInAndTheOthersPruned) {
    // Three old folders meet three rules: 0.2.28-runnin stays because the hooks name it as
    // running, while 0.2.27-oldold and 0.2.29-aaaaaa go, the latter although `current` named it
    // until the switch.
    put(root + "/versions/0.2.28-runnin/bin/glimmora", "#!/bin/sh\necho running\n");
    put(root + "/versions/0.2.27-oldold/bin/glimmora", "#!/bin/sh\n");
    // The modes 0700, 0600 and 0444 are not kept: the installed tree has 755 for folders and
    // executables and 644 for other files. The package has no entries for share/ and the folders
    // below it, so the installer must make them itself.
    const std::string pkg = tar_gz({{"./bin/", Kind::Dir, "", 0700},
                                    exe(),
                                    {"bin/libglimmora-webprefault.so", Kind::File, "ELF..", 0600},
                                    {"share/deep/er/data.txt", Kind::File, "data", 0444}});
    std::string link_seen_after_switch;
    int idle_asked = 0;
    InstallHooks hooks;
    hooks.running_folder = "0.2.28-runnin";
    hooks.still_idle = [&] {
        ++idle_asked;
        // Asked once the package is in place and before anything the next start uses changes.
        EXPECT_EQ(names_starting(root + "/versions", "0.2.30-").size(), 1u);
        EXPECT_EQ(link_of(root + "/current"), "versions/0.2.29-aaaaaa");
        return true;
    };
    hooks.after_switch = [&] { link_seen_after_switch = link_of(root + "/current"); };

    const mode_t old_mask = ::umask(077);  // modes must not depend on the caller's umask
    // The umask belongs to the whole process, so it is put back straight after the call, before an
    // ASSERT can leave the test early.
    auto r = install_update_package(root, "0.2.30", pkg, hooks);
    ::umask(old_mask);
    ASSERT_TRUE(r) << r.error().display();

    const std::string folder = r.value();
    EXPECT_EQ(folder.rfind("0.2.30-", 0), 0u);
    // Only the length of the suffix is fixed: the version, a dash and six characters.
    EXPECT_EQ(folder.size(), std::string("0.2.30-XXXXXX").size());
    EXPECT_EQ(idle_asked, 1);
    EXPECT_EQ(link_of(root + "/current"), "versions/" + folder);
    EXPECT_EQ(link_seen_after_switch, "versions/" + folder);
    EXPECT_EQ(folder_entries(root), (std::vector<std::string>{"current", "versions"}));
    EXPECT_EQ(folder_entries(root + "/versions"), (std::vector<std::string>{"0.2.28-runnin", folder}));

    const std::string v = root + "/versions/" + folder;
    const std::map<std::string, std::string> want = {
        {"/bin", "dir 755"},
        {"/bin/glimmora", "file 755 #!/bin/sh\necho new\n"},
        {"/bin/libglimmora-webprefault.so", "file 644 ELF.."},
        {"/share", "dir 755"},
        {"/share/deep", "dir 755"},
        {"/share/deep/er", "dir 755"},
        {"/share/deep/er/data.txt", "file 644 data"},
    };
    std::map<std::string, std::string> got;
    for (const auto& [p, snap] : tree_snapshot(v)) {
        const mode_t m = mode_of(v + p);
        std::string d = S_ISDIR(m) ? "dir " : S_ISREG(m) ? "file " : "other ";
        char oct[8];
        // The mask keeps the set-id and sticky bits too, so a stray one would show as a fourth
        // digit and fail the comparison.
        std::snprintf(oct, sizeof oct, "%o", m & 07777);
        d += oct;
        // The content is what follows the first colon of the snapshot text; type and mode are
        // built here from lstat instead.
        if (S_ISREG(m)) d += " " + snap.substr(snap.find(':') + 1);
        got[p] = d;
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(mode_of(v) & 07777, 0755u);
}

TEST_F(Install, InstallingTheSameVersionTwiceLeavesOneFolderOfIt) {
    const std::string pkg = tar_gz({exe()});
    auto first = install_update_package(root, "0.2.30", pkg, {});
    ASSERT_TRUE(first) << first.error().display();
    // A second install of the same version gets a folder of its own, so the one in use is not
    // written over. No running folder is named in the hooks, so the first folder is then pruned.
    auto second = install_update_package(root, "0.2.30", pkg, {});
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_NE(first.value(), second.value());
    EXPECT_EQ(folder_entries(root + "/versions"), std::vector<std::string>{second.value()});
    EXPECT_EQ(link_of(root + "/current"), "versions/" + second.value());
}

TEST_F(Install, AFirstInstallMakesTheVersionsFolderAndCurrent) {
    // Starts from an empty root, without versions/ or `current`, to show that the installer
    // creates both.
    fs::remove_all(root);
    fs::create_directory(root);
    auto r = install_update_package(root, "0.2.29", tar_gz({exe()}), {});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(link_of(root + "/current"), "versions/" + r.value());
    EXPECT_EQ(mode_of(root + "/versions") & 07777, 0755u);
}

TEST_F(Install, BusyAtTheGateRefusesAndLeavesEverything) {
    // The snapshot covers the folder above the root as well, so a file left beside the root would
    // also be noticed.
    const auto before = tree_snapshot(base);
    bool after_switch_ran = false;
    InstallHooks hooks;
    hooks.still_idle = [] { return false; };
    hooks.after_switch = [&] { after_switch_ran = true; };
    auto r = install_update_package(root, "0.2.30", tar_gz({exe()}), hooks);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AppError::Kind::Msg);
    EXPECT_EQ(r.error().detail, "软件更新安装失败，保留原版本");
    EXPECT_FALSE(after_switch_ran);
    EXPECT_EQ(tree_snapshot(base), before);
}

// Every refused package: the install error, and `current` and versions/ (the whole root, in
// fact) exactly as before, with nothing left of the unpacking.
TEST_F(Install, RefusedPackagesLeaveTheInstalledProgramAsItWas) {
    std::vector<Entry> many = {exe()};
    // Together with bin/glimmora this makes 20,001 entries, tried against the default limits.
    for (int i = 1; i <= 20000; ++i) many.push_back({"f/" + std::to_string(i), Kind::File, "", 0644});
    // The cut at half the length falls inside this blob, after bin/glimmora has been read whole.
    // The refusal therefore comes when part of the package may already be unpacked, and that part
    // has to go again.
    const std::string big = noise(256 * 1024);
    const std::string whole = tar_gz({exe(), {"bin/blob", Kind::File, big, 0644}});
    struct Case {
        Case(const char* n, std::string p, std::string v = "0.2.30", UnpackLimits l = {})
            : name(n), pkg(std::move(p)), version(std::move(v)), limits(l) {}
        const char* name;
        std::string pkg;
        std::string version;
        UnpackLimits limits;
    } cases[] = {
        {"a ../ entry", tar_gz({exe(), {"../x", Kind::File, "x"}})},
        {"a .. inside a path", tar_gz({exe(), {"bin/../../x", Kind::File, "x"}})},
        {"an absolute path", tar_gz({exe(), {"/tmp/x", Kind::File, "x"}})},
        {"a symlink", tar_gz({exe(), {"bin/link", Kind::Symlink, "", 0777, "/etc/passwd"}})},
        {"a hard link", tar_gz({exe(), {"bin/other", Kind::HardLink, "", 0755, "bin/glimmora"}})},
        {"a character device", tar_gz({exe(), {"bin/null", Kind::CharDevice}})},
        {"a fifo", tar_gz({exe(), {"bin/pipe", Kind::Fifo}})},
        {"truncated bytes", whole.substr(0, whole.size() / 2)},
        {"a plain tar, not gzip", [] {
             // No gzip filter is added here. The program inside is otherwise acceptable, so the
             // missing compression is the only reason to refuse it.
             std::string out;
             archive* a = archive_write_new();
             archive_write_set_format_pax_restricted(a);
             std::vector<char> buf(64 * 1024);
             // Holds the number of bytes written into the larger buffer. The string is cut to it
             // after the close, which writes the end of the archive.
             size_t used = 0;
             archive_write_open_memory(a, buf.data(), buf.size(), &used);
             archive_entry* e = archive_entry_new();
             archive_entry_set_pathname(e, "bin/glimmora");
             archive_entry_set_filetype(e, AE_IFREG);
             archive_entry_set_perm(e, 0755);
             archive_entry_set_size(e, 2);
             archive_write_header(a, e);
             archive_write_data(a, "hi", 2);
             archive_entry_free(e);
             archive_write_close(a);
             archive_write_free(a);
             return std::string(buf.data(), used);
         }()},
        {"no bin/glimmora", tar_gz({{"bin/glimmora-other", Kind::File, "x", 0755}})},
        {"bin/glimmora not executable", tar_gz({{"bin/glimmora", Kind::File, "x", 0644}})},
        {"bin/glimmora a folder", tar_gz({{"bin/glimmora/", Kind::Dir, "", 0755}, {"bin/glimmora/x", Kind::File, "x", 0755}})},
        {"a file given twice", tar_gz({exe(), exe()})},
        {"20,001 entries", tar_gz(many)},
        {"more entries than allowed", tar_gz({exe(), {"a", Kind::File}, {"b", Kind::File}}), "0.2.30", {2, 1u << 30}},
        {"more bytes than allowed", tar_gz({exe("12345"), {"a", Kind::File, "678901"}}), "0.2.30", {20000, 10}},
        {"not a semantic version", tar_gz({exe()}), "0.2"},
        {"a version that is a path", tar_gz({exe()}), "../0.2.30"},
        {"no bytes", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, so a package that was installed by mistake does not make the
        // cases after it fail too.
        const auto before = tree_snapshot(base);
        bool after_switch_ran = false;
        InstallHooks hooks;
        hooks.after_switch = [&] { after_switch_ran = true; };
        auto r = install_update_package(root, c.version, c.pkg, hooks, c.limits);
        if (r) {
            ADD_FAILURE() << "installed as " << r.value();
            // A successful result has no error to look at, so the remaining checks are skipped.
            continue;
        }
        EXPECT_EQ(r.error().display(), "软件更新安装失败，保留原版本");
        EXPECT_FALSE(after_switch_ran);
        EXPECT_EQ(tree_snapshot(base), before);
    }
}

// The limits hold at their edge, not one entry or byte earlier.
TEST_F(Install, PackagesAtTheLimitsAreTaken) {
    // Two entries with 5 + 5 = 10 bytes meet both limits exactly. The refused cases above go one
    // past them: three entries where 2 are allowed, and 5 + 6 = 11 bytes where 10 are.
    auto r = install_update_package(root, "0.2.30", tar_gz({exe("12345"), {"a", Kind::File, "67890"}}), {},
                                    {2, 10});
    EXPECT_TRUE(r) << r.error().display();
}

// Root (and the folders below it) of another user, or a root this user may not write.
TEST_F(Install, ARootNotOursOrNotWritableIsRefused) {
    constexpr uid_t kNobody = 65534;
    const std::string pkg = tar_gz({exe(), {"bin/lib.so", Kind::File, "x"}});
    struct Case {
        const char* name;
        uid_t owner;    // of the whole tree
        uid_t runner;   // who installs
        mode_t root_mode;
    };
    std::vector<Case> cases;
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);  // the other user reaches the root
    if (::geteuid() == 0) {
        // In the first case the runner is root, who could write there anyway, so the refusal must
        // come from the ownership. In the second the runner owns the tree but may not write the
        // root; it cannot be root, whom mode 0555 would not stop.
        cases = {{"another user's root", kNobody, 0, 0755}, {"a read-only root", kNobody, kNobody, 0555}};
    } else {
        std::printf("not root: only the read-only root is tried\n");
        cases = {{"a read-only root", ::geteuid(), ::geteuid(), 0555}};
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(root.c_str(), 0755);
        // lchown changes `current` itself and not the folder it names. The mode is set to 0755
        // before this walk because the previous case may have left the root read-only.
        for (const auto& e : fs::recursive_directory_iterator(base))
            ASSERT_EQ(::lchown(e.path().c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(root.c_str(), c.root_mode), 0);
        const auto before = tree_snapshot(base);
        // Giving up root cannot be undone, so it happens in a child. The order matters: the groups
        // go first and the user id last, since without root the process could no longer change its
        // groups.
        const int code = fakes::run_in_bounded_child([&] {
            if (c.runner != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setresgid(c.runner, c.runner, c.runner) != 0 ||
                                            ::setresuid(c.runner, c.runner, c.runner) != 0))
                return 10;
            auto r = install_update_package(root, "0.2.30", pkg, {});
            if (r) return 1;
            return r.error().display() == "软件更新安装失败，保留原版本" ? 0 : 2;
        });
        EXPECT_EQ(code, 0) << "1: installed, 2: another error, 10: could not become the runner";
        EXPECT_EQ(tree_snapshot(base), before);
    }
}

// `current` as a user or another program may have left it: never replaced by the switch.
TEST_F(Install, AnEntryAtCurrentThatIsNoLinkIsNeverReplaced) {
    struct Case {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"a file", [&] { put(root + "/current", "#!/bin/sh\n"); }},
        {"a folder", [&] { put(root + "/current/bin/glimmora", "#!/bin/sh\n"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // On a link this removes only the link, so the version folder it named stays. From the
        // second case on it removes what the case before had made.
        fs::remove_all(root + "/current");
        c.make();
        const auto before = tree_snapshot(base);
        auto r = install_update_package(root, "0.2.30", tar_gz({exe()}), {});
        EXPECT_FALSE(r);
        EXPECT_EQ(tree_snapshot(base), before);
    }
}

// A first install that is refused, in the unpacking or at the gate, leaves the root empty.
TEST_F(Install, ARefusedFirstInstallLeavesAnEmptyRoot) {
    struct Case {
        const char* name;
        std::string pkg;
        bool idle;
    } cases[] = {
        {"a bad package", tar_gz({exe(), {"../x", Kind::File, "x"}}), true},
        {"busy at the gate", tar_gz({exe()}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directory(root);
        InstallHooks hooks;
        // The bad package is refused while unpacking, the good one only when this answers false.
        // By then a versions/ folder may exist, and it must be gone again too.
        hooks.still_idle = [&] { return c.idle; };
        EXPECT_FALSE(install_update_package(root, "0.2.29", c.pkg, hooks));
        EXPECT_EQ(folder_entries(root), std::vector<std::string>{});
    }
}

TEST_F(Install, PruningKeepsTheNewAndTheRunningVersion) {
    for (const char* f : {"0.2.27-a", "0.2.28-b", "0.2.30-c"}) put(root + "/versions/" + f + "/bin/glimmora", "x");
    // A link to the file system's root stands among the versions. Pruning has to remove the link
    // itself and not follow it, which the check for /etc/passwd below confirms.
    fs::create_directory_symlink("/", root + "/versions/0.2.26-link");
    // Pruning goes by the two names it is given and does not look at `current`: 0.2.29-aaaaaa is
    // removed here although the link still names it. The link must therefore be switched before
    // this is called.
    prune_versions(root, "0.2.30-c", "0.2.28-b");
    EXPECT_EQ(folder_entries(root + "/versions"), (std::vector<std::string>{"0.2.28-b", "0.2.30-c"}));
    EXPECT_TRUE(fs::exists("/etc/passwd"));
}

TEST_F(Install, AtStartWhatInterruptedInstallsLeftIsRemovedButNeverWhatStarts) {
    // A half-unpacked folder (no program yet) and a whole one never switched in, beside the
    // version `current` names and the one running.
    put(root + "/versions/0.2.30-halfdn/share/part.bin", "x");
    put(root + "/versions/0.2.30-whole1/bin/glimmora", "x");
    put(root + "/versions/0.2.28-runnin/bin/glimmora", "x");
    // Keeps what `current` names and what is running. A complete folder goes as well as a
    // half-unpacked one, because the link and not the content decides which version starts.
    remove_unfinished_versions(root, "0.2.28-runnin");
    EXPECT_EQ(folder_entries(root + "/versions"), (std::vector<std::string>{"0.2.28-runnin", "0.2.29-aaaaaa"}));

    // The running folder may be the current one; nothing else is needed to start.
    put(root + "/versions/0.2.30-again1/bin/glimmora", "x");
    remove_unfinished_versions(root, "0.2.29-aaaaaa");
    EXPECT_EQ(folder_entries(root + "/versions"), (std::vector<std::string>{"0.2.29-aaaaaa"}));

    // Without a readable `current` which folder starts is not known: nothing goes.
    put(root + "/versions/0.2.30-kept01/bin/glimmora", "x");
    // One target outside versions/, one without a folder name and one that climbs out with a dot
    // segment. Each counts as unreadable, so nothing is removed, just as with no link at all
    // further down.
    for (const char* target : {"elsewhere/0.2.29-aaaaaa", "versions/", "versions/../x"}) {
        SCOPED_TRACE(target);
        fs::remove(root + "/current");
        fs::create_directory_symlink(target, root + "/current");
        remove_unfinished_versions(root, "");
        EXPECT_EQ(folder_entries(root + "/versions"), (std::vector<std::string>{"0.2.29-aaaaaa", "0.2.30-kept01"}));
    }
    fs::remove(root + "/current");
    remove_unfinished_versions(root, "");
    EXPECT_EQ(folder_entries(root + "/versions"), (std::vector<std::string>{"0.2.29-aaaaaa", "0.2.30-kept01"}));
}

// Where a program path lies in a layout.
TEST_F(Install, LayoutRootOfAPath) {
    // The temporary folder may itself be reached through a link, and such paths are refused, so
    // the expected paths are built from the resolved one.
    const std::string real_root = fs::canonical(root).string();
    put(real_root + "/build/glimmora", "x");
    put(real_root + "/versions/0.2.28-bbbbbb/bin/glimmora", "x");
    put(real_root + "/elsewhere/0.2.29-cccccc/bin/glimmora", "x");
    // The program can be reached through this link, yet its version folder is not a real one under
    // versions/, so the path is not part of the layout.
    fs::create_directory_symlink(real_root + "/elsewhere/0.2.29-cccccc", real_root + "/versions/0.2.29-linked");
    fs::create_directory_symlink(real_root, base + "/root-link");
    // Other layouts, each with one fault in `current`.
    auto layout = [&](const std::string& name, const std::function<void(const std::string&)>& make_current) {
        // Each extra layout stands beside the root and has a proper version folder with its
        // program in it, which leaves `current` as the only difference.
        const std::string r = fs::canonical(base).string() + "/" + name;
        put(r + "/versions/1.0.0-x/bin/glimmora", "x");
        make_current(r + "/current");
        return r + "/versions/1.0.0-x/bin/glimmora";
    };
    const std::string current_dir = layout("dir", [](const std::string& c) { fs::create_directory(c); });
    const std::string no_current = layout("none", [](const std::string&) {});
    // This link does lead to the right version folder, but by an absolute path; only a relative
    // target under versions/ makes a layout.
    const std::string absolute = layout("abs", [](const std::string& c) {
        fs::create_directory_symlink(fs::path(c).parent_path() / "versions/1.0.0-x", c);
    });
    const std::string outside = layout("out", [](const std::string& c) { fs::create_directory_symlink("../root", c); });

    struct Case {
        const char* name;
        std::string path;
        std::optional<std::string> root;
    } cases[] = {
        {"the version current names", real_root + "/versions/0.2.29-aaaaaa/bin/glimmora", real_root},
        {"an older version, still running", real_root + "/versions/0.2.28-bbbbbb/bin/glimmora", real_root},
        {"a build tree", real_root + "/build/glimmora", std::nullopt},
        {"not bin/glimmora", real_root + "/versions/0.2.29-aaaaaa/bin/other", std::nullopt},
        {"not under versions/", real_root + "/elsewhere/0.2.29-cccccc/bin/glimmora", std::nullopt},
        {"a version folder that is a link", real_root + "/versions/0.2.29-linked/bin/glimmora", std::nullopt},
        {"a root reached through a link", base + "/root-link/versions/0.2.29-aaaaaa/bin/glimmora", std::nullopt},
        {"a relative path", "root/versions/0.2.29-aaaaaa/bin/glimmora", std::nullopt},
        {"current a folder", current_dir, std::nullopt},
        {"no current", no_current, std::nullopt},
        {"current an absolute link", absolute, std::nullopt},
        {"current a link out of versions/", outside, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::layout_root_of(c.path), c.root);
    }
}

// The program's own path (what autostart writes) names `current` inside a layout, so an entry
// written before an update starts the new version; elsewhere it is the real path.
TEST_F(Install, OwnPathInAndOutOfALayout) {
    // Starts the program at exe_path with the variable set that makes it print its own path, and
    // returns what it wrote to the pipe.
    auto run_copy = [](const std::string& exe_path) {
        int out[2];
        if (::pipe(out) != 0) return std::string("<pipe>");
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::setenv("GLIMMORA_TEST_PRINT_SELF_PATH", "1", 1);
            char* argv[] = {const_cast<char*>(exe_path.c_str()), nullptr};
            ::execv(exe_path.c_str(), argv);
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent's copy of the write end has to be closed before reading; otherwise the read
        // below would wait for ever, as the pipe would still have a writer.
        std::string text;
        char buf[512];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return text;
    };
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string real_root = fs::canonical(root).string();
    const std::string in_layout = real_root + "/versions/0.2.29-aaaaaa/bin/glimmora";
    const std::string outside = fs::canonical(base).string() + "/build/glimmora";
    fs::remove(in_layout);
    fs::create_directories(fs::path(outside).parent_path());
    // A hard link runs under the name it was started by, as a copy would, without the copying.
    for (const auto& p : {in_layout, outside}) {
        // Hard links do not work across file systems; in that case the program is copied instead.
        std::error_code ec;
        fs::create_hard_link(self, p, ec);
        if (ec) fs::copy_file(self, p);
    }

    // Started by its versions/ path, the copy still answers with the path through `current`.
    // Outside a layout the answer is the path it was started by.
    EXPECT_EQ(run_copy(in_layout), real_root + "/current/bin/glimmora");
    EXPECT_EQ(run_copy(outside), outside);
}

}  // namespace
}  // namespace glimmora

namespace glimmora {
namespace {

// The new version, started after an install, records how it was started: its arguments, its
// environment and whether the process that installed it was still there.
const char kRecordingStart[] = R"sh(#!/bin/sh
root="$(cd -P "$(dirname "$0")/../../.." && pwd)"  # bin, its version folder, versions
pid=$(cat "$root/driver.pid")
state=$(awk '{print $3}' /proc/$pid/stat 2>/dev/null)
{ echo "args:$*"; if [ -z "$state" ] || [ "$state" = Z ]; then echo "driver:gone"; else echo "driver:alive"; fi; env; } > "$root/ran.tmp"
mv "$root/ran.tmp" "$root/ran"
)sh";

// `root` is the resolved path, and `status` is the raw value from waitpid, to be read with
// WIFEXITED and WEXITSTATUS. `ran` is not filled in by drive; the tests read that file themselves.
struct DriverRun {
    std::string root, ran;
    int status = -1;
};

// Puts a copy of this test program in place of the installed version, starts it through `current`
// in the given mode and waits for it to end. In the child kDrivesAnInstall takes over before any
// test runs, and the package it installs has the recording script as its bin/glimmora.
DriverRun drive(const std::string& root, const char* mode) {
    DriverRun run;
    run.root = fs::canonical(root).string();
    const std::string old_exe = run.root + "/versions/0.2.29-aaaaaa/bin/glimmora";
    // copy_file refuses to write over an existing file, so the old script is removed first.
    fs::remove(old_exe);
    fs::copy_file("/proc/self/exe", old_exe);
    const std::string package = run.root + "/package.tar.gz";
    std::ofstream(package, std::ios::binary) << tar_gz({exe(kRecordingStart)});

    const std::string exe_path = run.root + "/current/bin/glimmora";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("GLIMMORA_TEST_INSTALL_DRIVER", mode, 1);
        ::setenv("GLIMMORA_TEST_PACKAGE", package.c_str(), 1);
        ::setenv("GLIMMORA_TEST_WEB_ONLY", "old", 1);
        ::setenv("GLIMMORA_TEST_KEPT", "kept value", 1);
        // The second argument contains a space, so it also tests that the old command line is
        // taken apart and passed on correctly.
        char* argv[] = {const_cast<char*>(exe_path.c_str()), const_cast<char*>("--settings"),
                        const_cast<char*>("two words"), nullptr};
        ::execv(exe_path.c_str(), argv);
        ::_exit(127);
    }
    ::waitpid(pid, &run.status, 0);
    return run;
}

std::string wait_for_file(const std::string& path, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        // The script writes ran.tmp and then renames it, so once this name exists the file is
        // complete and can be read at once.
        if (fs::exists(path)) {
            std::ifstream in(path);
            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // An empty string means the time ran out, which is a failure for the restart test and the
    // expected result for the quit test.
    return {};
}

TEST_F(Install, ARestartStartsTheNewVersionAsTheOldOneWasStartedOnceItIsGone) {
    const DriverRun run = drive(root, "restart");
    ASSERT_TRUE(WIFEXITED(run.status));
    // Anything but 0 means the driver did not finish: 3 and 4 are its own codes, and 127 means it
    // could not be started.
    ASSERT_EQ(WEXITSTATUS(run.status), 0);
    const std::string ran = wait_for_file(run.root + "/ran", std::chrono::seconds(15));
    ASSERT_FALSE(ran.empty()) << "the new version did not start";
    EXPECT_NE(ran.find("args:--settings two words\n"), std::string::npos) << ran;
    // The script reports the old process as gone when its pid has no state any more or is a
    // zombie, one that has ended but has not yet been waited for.
    EXPECT_NE(ran.find("driver:gone\n"), std::string::npos) << ran;
    EXPECT_NE(ran.find("GLIMMORA_TEST_KEPT=kept value\n"), std::string::npos) << ran;
    // Given to prepare_relaunch as a variable to leave out, while GLIMMORA_TEST_KEPT from the same
    // environment must get through.
    EXPECT_EQ(ran.find("GLIMMORA_TEST_WEB_ONLY"), std::string::npos) << ran;
    // `current` names the new version; the one that was running stays until a later install.
    EXPECT_EQ(fs::read_symlink(run.root + "/current").string().rfind("versions/0.2.30-", 0), 0u);
    // The driver named its own folder as running, so pruning left it in place even though
    // `current` has moved on.
    EXPECT_TRUE(fs::exists(run.root + "/versions/0.2.29-aaaaaa"));
}

TEST_F(Install, AnInstallAtQuitStartsNothing) {
    const DriverRun run = drive(root, "quit");
    ASSERT_TRUE(WIFEXITED(run.status));
    ASSERT_EQ(WEXITSTATUS(run.status), 0);
    // The install itself must have happened; otherwise the missing `ran` file below would prove
    // nothing about the relaunch.
    EXPECT_EQ(fs::read_symlink(run.root + "/current").string().rfind("versions/0.2.30-", 0), 0u);
    // A restart's new version writes within a few milliseconds of the old one's end.
    EXPECT_TRUE(wait_for_file(run.root + "/ran", std::chrono::seconds(2)).empty());
}

}  // namespace
}  // namespace glimmora
