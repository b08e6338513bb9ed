// A second launch hands its arguments to the running one and ends. The guard never lets a second
// full instance run, and a hand-off that cannot be delivered says why and ends non-zero.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "harness.h"
#include "shell/internal.h"

namespace shelltest {
namespace {

namespace fs = std::filesystem;

// Exit codes of the --hand-off helper.
constexpr int kDelivered = 0, kUndeliverable = 1, kFirstInstance = 3, kGuardFailed = 4;
constexpr uid_t kNobody = 65534;

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool has_record_with_arg(const std::vector<Recorded>& records, const std::string& arg) {
    for (const auto& r : records)
        if (r.kind == "second-instance")
            for (const auto& a : json::parse(r.detail))
                if (a == arg) return true;
    return false;
}

std::string socket_path(const std::string& dir) { return dir + "/instance.sock"; }

// The abstract name earlier builds guarded `dir` with: anyone could compute it, and bind it first.
socklen_t old_abstract_address(const std::string& dir, sockaddr_un& addr) {
    gchar* sum = g_compute_checksum_for_string(G_CHECKSUM_SHA256, dir.data(), static_cast<gssize>(dir.size()));
    const std::string name = "glimmora-instance-" + std::to_string(geteuid()) + "-" + std::string(sum, 32);
    g_free(sum);
    addr = {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

socklen_t path_address(const std::string& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

// A connection to the instance of `dir`; -1 when there is none.
int connect_to_instance(const std::string& dir) {
    sockaddr_un addr;
    socklen_t len = path_address(socket_path(dir), addr);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The parts of a folder's guard this test process holds, as a holder that is not (or not yet)
// answering would.
struct Hold {
    bool lock = false;
    enum class Socket { None, Listening, Silent } socket = Socket::None;  // silent: bound, not listening
    bool bus_name = false;  // owned by a connection that serves nothing
};

class HeldGuard {
public:
    HeldGuard(const std::string& dir, Hold hold) {
        fs::create_directories(dir);
        chmod(dir.c_str(), 0700);
        if (hold.lock) {
            lock_fd_ = open((dir + "/instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            EXPECT_EQ(flock(lock_fd_, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
        }
        if (hold.socket != Hold::Socket::None) {
            sockaddr_un addr;
            socklen_t len = path_address(socket_path(dir), addr);
            socket_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            EXPECT_EQ(bind(socket_fd_, reinterpret_cast<sockaddr*>(&addr), len), 0) << std::strerror(errno);
            if (hold.socket == Hold::Socket::Listening) {
                EXPECT_EQ(listen(socket_fd_, 4), 0) << std::strerror(errno);
            }
        }
        if (hold.bus_name) own_bus_name(dir);
    }
    HeldGuard(const HeldGuard&) = delete;
    HeldGuard& operator=(const HeldGuard&) = delete;
    ~HeldGuard() {
        if (lock_fd_ >= 0) close(lock_fd_);
        if (socket_fd_ >= 0) close(socket_fd_);
        if (bus_) {
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
    }

private:
    void own_bus_name(const std::string& dir) {
        GError* err = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        ASSERT_TRUE(address) << err->message;
        bus_ = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        g_free(address);
        ASSERT_TRUE(bus_) << err->message;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", shell::detail::instance_bus_name(dir).c_str(), 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
        ASSERT_TRUE(reply) << err->message;
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
        EXPECT_EQ(answer, 1u);  // the primary owner
    }

    int lock_fd_ = -1, socket_fd_ = -1;
    GDBusConnection* bus_ = nullptr;
};

// A process of another user (nobody) that runs `work` and stays until dropped. It is a fork of
// this threaded process, so `work` makes raw system calls only.
class AsNobody {
public:
    explicit AsNobody(const std::function<bool()>& work) {
        int ready[2], hold[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(hold[1]);
            if (syscall(SYS_setgroups, 0, nullptr) == 0 && syscall(SYS_setresgid, kNobody, kNobody, kNobody) == 0 &&
                syscall(SYS_setresuid, kNobody, kNobody, kNobody) == 0 && work())
                (void)!write(ready[1], "r", 1);
            close(ready[1]);  // a failed `work` is told at once, not at the end of the hold
            char c;
            (void)!read(hold[0], &c, 1);
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        hold_fd_ = hold[1];
        char c;
        ready_ = pid_ > 0 && read(ready[0], &c, 1) == 1;
        close(ready[0]);
    }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;
    ~AsNobody() {
        if (hold_fd_ >= 0) close(hold_fd_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    int hold_fd_ = -1;
    bool ready_ = false;
};

// A scratch folder an unprivileged user can reach (the harness's root is the test user's alone).
struct OpenScratch {
    std::string path;
    OpenScratch() {
        char tmpl[] = "/tmp/instance-test.XXXXXX";
        path = mkdtemp(tmpl);
        chmod(path.c_str(), 0755);
    }
    ~OpenScratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The helper as `uid` when it is not ours (setpriv drops every privilege of the test's root).
Spawned hand_off_as(uid_t uid, const std::vector<std::string>& args) {
    if (uid == geteuid()) return spawn_self(args);
    std::vector<std::string> argv{"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                                  "--clear-groups", fs::read_symlink("/proc/self/exe").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn_program(argv);
}

// The helper as a launch from where no session bus is reachable.
Spawned hand_off_without_bus(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"env", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus",
                                  fs::read_symlink("/proc/self/exe").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn_program(argv);
}

TEST(SingleInstance, SecondLaunchHandsOffArgvAndCwd) {
    auto& h = Harness::get();
    const std::string cwd = h.root + "/launched from";
    fs::create_directories(cwd);
    Spawned s = spawn_self({"--hand-off", h.instance_dir, "--open", "ñandú file.png"}, cwd);
    EXPECT_EQ(s.exit_code, kDelivered) << s.err;

    json argv;
    std::string got_cwd;
    ASSERT_TRUE(h.wait_records([&](const std::vector<Recorded>& rs) {
        for (const auto& r : rs)
            if (r.kind == "second-instance") {
                argv = json::parse(r.detail);
                got_cwd = r.label;
                return true;
            }
        return false;
    }));
    ASSERT_EQ(argv.size(), 5u) << argv.dump();
    EXPECT_EQ(argv[1], "--hand-off");
    EXPECT_EQ(argv[3], "--open");
    EXPECT_EQ(argv[4], "ñandú file.png");
    EXPECT_EQ(got_cwd, fs::canonical(cwd).string());
}

// A launch that meets only the instance's second guard (one whose runtime folder differs, say)
// reaches the instance all the same.
TEST(SingleInstance, ALaunchMeetingTheSecondGuardHandsOffToo) {
    auto& h = Harness::get();
    Spawned s = spawn_self({"--hand-off", h.more_instance_dir, "--by-the-second-guard"});
    EXPECT_EQ(s.exit_code, kDelivered) << s.err;
    EXPECT_TRUE(h.wait_records(
        [](const std::vector<Recorded>& rs) { return has_record_with_arg(rs, "--by-the-second-guard"); }));
}

// Connections that never speak hold no hand-off back.
TEST(SingleInstance, SilentConnectionsDoNotHoldBackAHandOff) {
    auto& h = Harness::get();
    std::vector<int> silent;
    for (int i = 0; i < 5; ++i) {
        silent.push_back(connect_to_instance(h.instance_dir));
        ASSERT_GE(silent.back(), 0) << std::strerror(errno);
    }
    Spawned s = spawn_self({"--hand-off", h.instance_dir, "--past-silent"});
    EXPECT_EQ(s.exit_code, kDelivered) << s.err;
    EXPECT_TRUE(
        h.wait_records([](const std::vector<Recorded>& rs) { return has_record_with_arg(rs, "--past-silent"); }));
    for (int fd : silent) close(fd);
}

// Whatever happens to the files of the instance folder, a later launch reaches the running
// instance and never becomes a second one: a new lock file is free to lock, so the lock alone
// proves nothing. With no session bus, the socket beside the lock still finds the instance; once
// the socket is gone too, only the bus can. The harness's socket goes with the last cases, so
// tests that connect to it come before this one.
TEST(SingleInstance, NoFileOperationLetsASecondInstanceStart) {
    auto& h = Harness::get();
    const std::string lock = h.instance_dir + "/instance.lock";
    struct Case {
        std::string name;
        std::function<void()> change;
        bool needs_bus;
    } cases[] = {
        {"lock file deleted", [&] { fs::remove(lock); }, false},
        {"lock file replaced by a fresh one",
         [&] {
             fs::remove(lock);
             std::ofstream(lock) << "";
         },
         false},
        {"lock file replaced by a dangling link",
         [&] {
             fs::remove(lock);
             fs::create_symlink(h.root + "/nowhere", lock);
         },
         false},
        {"socket deleted", [&] { fs::remove(socket_path(h.instance_dir)); }, true},
        {"instance folder removed", [&] { fs::remove_all(h.instance_dir); }, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        for (bool bus : {false, true}) {
            if (c.needs_bus && !bus) continue;
            SCOPED_TRACE(c.name + (bus ? ", with the session bus" : ", with no session bus"));
            c.change();
            const std::string mark = "--after-change-" + std::to_string(n++);
            Spawned s = bus ? spawn_self({"--hand-off", h.instance_dir, mark})
                            : hand_off_without_bus({"--hand-off", h.instance_dir, mark});
            EXPECT_EQ(s.exit_code, kDelivered) << s.err;
            EXPECT_TRUE(h.wait_records([&](const std::vector<Recorded>& rs) { return has_record_with_arg(rs, mark); }));
        }
    }
    EXPECT_FALSE(fs::exists(h.root + "/nowhere"));
}

// Another user could bind the abstract name earlier builds used before the user's first launch,
// and so keep the program from starting. The guard now lives where only the user reaches: that
// name stops no start and receives no hand-off, and another user can neither connect to the
// instance nor open its lock.
TEST(SingleInstance, AnotherUserCanNeitherStopNorReachTheInstance) {
    auto& h = Harness::get();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    OpenScratch scratch;  // only the instance folder's own mode keeps others out of it
    const std::string fresh = scratch.path + "/instance";
    sockaddr_un fresh_addr, running_addr;
    socklen_t fresh_len = old_abstract_address(fresh, fresh_addr);
    socklen_t running_len = old_abstract_address(h.instance_dir, running_addr);
    AsNobody squatter([&] {
        for (auto [addr, len] : {std::pair{&fresh_addr, fresh_len}, std::pair{&running_addr, running_len}}) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(addr), len) != 0 || listen(fd, 4) != 0)
                return false;
        }
        return true;
    });
    ASSERT_TRUE(squatter.ready());

    Spawned first = spawn_self({"--hand-off", fresh});
    EXPECT_EQ(first.exit_code, kFirstInstance) << first.err;
    Spawned second = spawn_self({"--hand-off", h.instance_dir, "--past-the-squatter"});
    EXPECT_EQ(second.exit_code, kDelivered) << second.err;
    EXPECT_TRUE(
        h.wait_records([](const std::vector<Recorded>& rs) { return has_record_with_arg(rs, "--past-the-squatter"); }));

    // Held here now, the fresh folder's guard is out of the other user's reach.
    shell::Config config;
    config.single_instance_dir = fresh;
    ASSERT_EQ(shell::hand_off_to_running_instance(config, {"test"}).outcome, shell::HandOff::Outcome::FirstInstance);
    ASSERT_TRUE(fs::is_socket(socket_path(fresh)));
    sockaddr_un sock_addr;
    socklen_t sock_len = path_address(socket_path(fresh), sock_addr);
    const std::string lock = fresh + "/instance.lock";
    AsNobody prober([&] {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool refused = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&sock_addr), sock_len) != 0 &&
                             errno == EACCES;
        return refused && open(lock.c_str(), O_RDONLY | O_CLOEXEC) < 0 && errno == EACCES;
    });
    EXPECT_TRUE(prober.ready());
}

TEST(SingleInstance, FreeGuardInAPrivateFolderMakesTheFirstInstance) {
    auto& h = Harness::get();
    const std::string fresh = h.root + "/fresh-instance", loose = h.root + "/loose-instance";
    fs::create_directories(loose);
    chmod(loose.c_str(), 0755);
    for (const auto& dir : {fresh, loose}) {
        SCOPED_TRACE(dir);
        Spawned s = spawn_self({"--hand-off", dir});
        EXPECT_EQ(s.exit_code, kFirstInstance) << s.err;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fs::path(dir) / "instance.lock")));
        EXPECT_TRUE(fs::is_socket(fs::symlink_status(socket_path(dir))));
        EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    }
}

// Only this program makes the lock file and the socket, and never as a link: a link at either
// name was planted and goes, without its target being created, written or connected to.
TEST(SingleInstance, PlantedLinkIsReplacedAndTheGuardStillExcludes) {
    auto& h = Harness::get();
    const std::string kept = h.root + "/someone else's file";
    std::ofstream(kept) << "keep me";
    struct Case {
        std::string name, at, target;
    } cases[] = {
        {"dangling lock", "instance.lock", h.root + "/nowhere"},
        {"planted lock", "instance.lock", kept},
        {"dangling socket", "instance.sock", h.root + "/nowhere"},
        {"planted socket", "instance.sock", kept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = h.root + "/" + c.name + "-instance";
        fs::create_directories(dir);
        chmod(dir.c_str(), 0700);
        fs::create_symlink(c.target, dir + "/" + c.at);

        Spawned first = spawn_self({"--hand-off", dir});
        EXPECT_EQ(first.exit_code, kFirstInstance) << first.err;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/instance.lock")));
        EXPECT_TRUE(fs::is_socket(fs::symlink_status(socket_path(dir))));
        EXPECT_FALSE(fs::exists(h.root + "/nowhere"));
        EXPECT_EQ(read_text(kept), "keep me");

        // The recovered guard is a real one: held here, a later launch is not a first instance.
        shell::Config config;
        config.single_instance_dir = dir;
        EXPECT_EQ(shell::hand_off_to_running_instance(config, {"test"}).outcome,
                  shell::HandOff::Outcome::FirstInstance);
        Spawned second = spawn_self({"--hand-off", dir});
        EXPECT_EQ(second.exit_code, kUndeliverable) << second.err;
    }
}

TEST(SingleInstance, GuardThatCannotBeTakenRefusesToStart) {
    auto& h = Harness::get();
    OpenScratch open_scratch;
    const bool root = geteuid() == 0;
    struct Case {
        std::string name;
        bool needs_root;
        uid_t run_as;
        std::function<std::string()> prepare;  // answers the instance folder
        std::string said = {};
    } cases[] = {
        {"a link to a folder", false, geteuid(),
         [&] {
             fs::create_directories(h.root + "/real-folder");
             fs::create_directory_symlink(h.root + "/real-folder", h.root + "/linked-instance");
             return h.root + "/linked-instance";
         }},
        {"a folder of another owner", true, geteuid(),
         [&] {
             std::string dir = h.root + "/foreign-instance";
             fs::create_directories(dir);
             chmod(dir.c_str(), 0700);
             EXPECT_EQ(chown(dir.c_str(), kNobody, kNobody), 0);
             return dir;
         }},
        {"the user's folder owned by another (run unprivileged)", true, kNobody,
         [&] {
             std::string dir = open_scratch.path + "/root-instance";
             fs::create_directories(dir);
             chmod(dir.c_str(), 0755);
             return dir;
         }},
        {"a lock the user may not open (run unprivileged)", true, kNobody,
         [&] {
             std::string dir = open_scratch.path + "/sealed-instance";
             fs::create_directories(dir);
             chmod(dir.c_str(), 0700);
             std::ofstream(dir + "/instance.lock");
             chmod((dir + "/instance.lock").c_str(), 0);
             EXPECT_EQ(chown((dir + "/instance.lock").c_str(), kNobody, kNobody), 0);
             EXPECT_EQ(chown(dir.c_str(), kNobody, kNobody), 0);
             return dir;
         }},
        {"a folder at the lock's name", false, geteuid(),
         [&] {
             std::string dir = h.root + "/lock-is-folder-instance";
             fs::create_directories(dir + "/instance.lock");
             chmod(dir.c_str(), 0700);
             return dir;
         }},
        // A previous run's lock file, and a folder where the socket goes.
        {"a folder at the socket's name", false, geteuid(),
         [&] {
             std::string dir = h.root + "/socket-is-folder-instance";
             fs::create_directories(dir + "/instance.sock");
             chmod(dir.c_str(), 0700);
             std::ofstream(dir + "/instance.lock");
             return dir;
         },
         "instance.sock no es un socket propio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && !root) {
            std::printf("skipped \"%s\": needs root to make another owner's files\n", c.name.c_str());
            continue;
        }
        const std::string dir = c.prepare();
        const bool had_lock = fs::exists(fs::symlink_status(dir + "/instance.lock"));
        Spawned s = hand_off_as(c.run_as, {"--hand-off", dir});
        EXPECT_EQ(s.exit_code, kGuardFailed) << s.err;
        EXPECT_NE(s.err.find("no se ha podido tomar el bloqueo de instancia única"), std::string::npos) << s.err;
        if (!c.said.empty()) {
            EXPECT_NE(s.err.find(c.said), std::string::npos) << s.err;
        }
        EXPECT_EQ(fs::exists(fs::symlink_status(dir + "/instance.lock")), had_lock);
    }
    EXPECT_TRUE(fs::is_empty(h.root + "/real-folder"));
}

TEST(SingleInstance, UndeliverableHandOffSaysWhyAndEndsNonZero) {
    auto& h = Harness::get();
    // Each control character encodes as six bytes: 200 000 of them make a 1.2 MB message out of
    // an argument list far under the limit.
    const std::string wide(100000, '\x01');
    using Socket = Hold::Socket;
    struct Case {
        std::string name, dir;
        std::optional<Hold> hold;  // none: the harness's running instance
        std::vector<std::string> extra;
        std::string said;
    } cases[] = {
        {"arguments encoding to over 1 MiB", h.instance_dir, std::nullopt, {wide, wide}, "ocupan más de 1 MiB"},
        {"a listener that never acknowledges", h.root + "/deaf-instance", Hold{true, Socket::Listening}, {},
         "no ha confirmado la entrega"},
        {"a holder whose socket does not listen yet", h.root + "/silent-instance", Hold{true, Socket::Silent}, {},
         "tiene el bloqueo pero no responde"},
        {"a lock file held alone", h.root + "/earlier-instance", Hold{true}, {}, "tiene el bloqueo pero no responde"},
        // The lock is free: only the bus name shows that an instance holds the folder.
        {"the bus name owned by one that serves nothing", h.root + "/unserved-instance",
         Hold{false, Socket::None, true}, {}, "tiene el bloqueo pero no responde"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<HeldGuard> held;
        if (c.hold) held.emplace(c.dir, *c.hold);
        std::vector<std::string> args{"--hand-off", c.dir};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Spawned s = spawn_self(args);
        EXPECT_EQ(s.exit_code, kUndeliverable) << s.err;
        EXPECT_NE(s.err.find("no se han podido pasar los argumentos a la instancia en marcha: "), std::string::npos)
            << s.err;
        EXPECT_NE(s.err.find(c.said), std::string::npos) << s.err;
    }
    EXPECT_FALSE(has_record_with_arg(h.records(), wide));
    // The running instance was left alone: it still takes hand-offs.
    Spawned after = spawn_self({"--hand-off", h.instance_dir, "--after-refusals"});
    EXPECT_EQ(after.exit_code, kDelivered) << after.err;
    EXPECT_TRUE(h.wait_records([](const std::vector<Recorded>& rs) { return has_record_with_arg(rs, "--after-refusals"); }));
}

TEST(SingleInstance, MessageReaderTakesOnlyWellFormedHandOffs) {
    using shell::detail::kMaxInstanceMessage;
    using shell::detail::parse_instance_message;
    const std::vector<std::string> argv{"/usr/bin/x", "ñandú", "", "quote \" back\\slash\nline"};
    auto round = parse_instance_message(shell::detail::encode_instance_message(argv, "/tmp/é"));
    ASSERT_TRUE(round);
    EXPECT_EQ(round->argv, argv);
    EXPECT_EQ(round->cwd, "/tmp/é");
    auto swapped = parse_instance_message(R"( {"cwd":"/","argv":[]} )");
    ASSERT_TRUE(swapped);
    EXPECT_TRUE(swapped->argv.empty());

    // The size limit holds to the byte.
    const std::string head = R"({"argv":[")", tail = R"("],"cwd":"/"})";
    const std::string at_limit = head + std::string(kMaxInstanceMessage - head.size() - tail.size(), 'a') + tail;
    ASSERT_EQ(at_limit.size(), kMaxInstanceMessage);
    EXPECT_TRUE(parse_instance_message(at_limit));

    const std::string valid = R"({"argv":["a"],"cwd":"/"})";
    const std::string malformed[] = {
        "",
        "null",
        R"("text")",
        "[]",
        "{}",
        R"({"argv":["a"]})",
        R"({"cwd":"/"})",
        R"({"argv":"a","cwd":"/"})",
        R"({"argv":[1],"cwd":"/"})",
        R"({"argv":[["a"]],"cwd":"/"})",
        R"({"argv":[{"a":1}],"cwd":"/"})",
        R"({"argv":["a"],"cwd":null})",
        R"({"argv":["a"],"cwd":["/"]})",
        R"({"argv":["a"],"cwd":"/","more":1})",
        R"({"argv":["a"],"argv":["b"],"cwd":"/"})",
        R"({"argv":["a\u0000b"],"cwd":"/"})",
        R"({"argv":["a"],"cwd":"/\u0000"})",
        std::string(R"({"argv":["a)") + '\0' + R"("],"cwd":"/"})",
        valid + std::string(1, '\0'),
        valid + "x",
        valid + valid,
        "{\"argv\":[\"\xff\"],\"cwd\":\"/\"}",
        R"({"argv":["a"],"cwd":"/")",
        R"({"argv":["a)",
        R"({"argv":[)" + std::string(200000, '['),
        std::string(200000, '['),
        at_limit + " ",
    };
    for (const auto& m : malformed) {
        SCOPED_TRACE(m.substr(0, 60));
        EXPECT_FALSE(parse_instance_message(m));
    }
}

}  // namespace
}  // namespace shelltest
