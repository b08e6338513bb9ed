#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/internal.h"

namespace shell {
namespace detail {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kHandOffWait = std::chrono::seconds(2);
// Hand-offs served at once; a launch past them is turned away at once rather than queued
// behind connections that may never speak.
constexpr int kMaxServed = 16;
constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
constexpr const char* kBusPath = "/org/glimmora/Instance";
constexpr const char* kBusInterface = "org.glimmora.Instance";
constexpr int kBusWaitMs = static_cast<int>(std::chrono::milliseconds(kHandOffWait).count());

// What a process holds for a folder, for the process's life: the lock file, which decides who
// starts; the socket beside it, where later launches find the instance; and, when there is a
// session bus, a connection owning the folder's name on it, where a launch still finds the
// instance after the folder's files are gone. Only the user can reach any of them: the folder is
// the user's alone (0700), and the session bus admits no other user.
struct Held {
    int lock_fd = -1;
    int listen_fd = -1;
    GDBusConnection* bus = nullptr;
};

struct Guard {
    std::mutex mu;
    std::map<std::string, Held> held;  // folder -> its guard
    struct Served {
        int listen_fd = -1;  // the held socket whose hand-offs are served
        GDBusConnection* bus = nullptr;
        guint bus_object = 0;
    };
    std::map<std::string, Served> served;  // folder -> what serves its hand-offs
    std::atomic<int> serving{0};
};

Guard& guard() {
    static auto* g = new Guard;
    return *g;
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// The session bus on a connection of the guard's own, opened at first use: closing it gives the
// folder's name up, and nothing else in the process shares it. Null when there is no session bus.
class Bus {
public:
    Bus() = default;
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    ~Bus() { reset(); }
    GDBusConnection* get() {
        if (!tried_) {
            tried_ = true;
            conn_ = connect();
        }
        return conn_;
    }
    GDBusConnection* release() { return std::exchange(conn_, nullptr); }
    void reset() {
        if (!conn_) return;
        g_dbus_connection_close_sync(conn_, nullptr, nullptr);
        g_object_unref(conn_);
        conn_ = nullptr;
    }

private:
    static GDBusConnection* connect() {
        GError* err = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (!address) {
            g_clear_error(&err);
            return nullptr;
        }
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        g_free(address);
        g_clear_error(&err);
        return c;
    }

    bool tried_ = false;
    GDBusConnection* conn_ = nullptr;
};

std::string io_text(int err) { return std::string("error de entrada/salida: ") + std::strerror(err); }

// The folder holds the lock file and the socket: it must be ours alone. Answers it open, or why
// not.
int open_private_folder(const std::string& dir, std::string& why) {
    const std::string not_ours = "la carpeta " + dir + " no es una carpeta propia";
    std::string parent = dir.substr(0, dir.find_last_of('/'));
    if (!parent.empty()) g_mkdir_with_parents(parent.c_str(), 0700);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        why = "no se ha podido crear la carpeta " + dir + ": " + io_text(errno);
        return -1;
    }
    Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        why = errno == ELOOP || errno == ENOTDIR ? not_ours : "no se ha podido abrir la carpeta " + dir + ": " + io_text(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        why = io_text(errno);
        return -1;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        why = not_ours;
        return -1;
    }
    if ((st.st_mode & 07777) != 0700 && fchmod(fd.get(), 0700) != 0) {
        why = "no se ha podido hacer privada la carpeta " + dir + ": " + io_text(errno);
        return -1;
    }
    return fd.release();
}

enum class Lock { Held, Busy, Failed };

// The socket's address through the descriptor of the checked folder: never through a folder
// swapped in since, and short whatever the folder's own path.
socklen_t socket_address(int dir_fd, sockaddr_un& addr) {
    const std::string path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + kSocketName;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

// The lock file in the folder, taken when it is free.
Lock lock_file(const std::string& dir, int dir_fd, Fd& out, std::string& why) {
    const std::string path = dir + "/" + kLockName;
    // Launches take turns here, so that one launch removing a planted link never removes the
    // lock file another launch has just made and locked.
    while (flock(dir_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            why = "no se ha podido bloquear la carpeta " + dir + ": " + io_text(errno);
            return Lock::Failed;
        }
    }
    struct Turn {
        int fd;
        ~Turn() { flock(fd, LOCK_UN); }
    } turn{dir_fd};

    const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    Fd fd(openat(dir_fd, kLockName, flags, 0600));
    if (fd.get() < 0 && errno == ELOOP) {
        // We never make a link there: it was planted. It goes as a link, never followed.
        if (unlinkat(dir_fd, kLockName, 0) != 0 && errno != ENOENT) {
            why = "no se ha podido quitar el enlace " + path + ": " + io_text(errno);
            return Lock::Failed;
        }
        log_line("shell: replaced the link at " + path + " with a lock file");
        fd.reset(openat(dir_fd, kLockName, flags | O_EXCL, 0600));
    }
    if (fd.get() < 0) {
        why = "no se ha podido abrir " + path + ": " + io_text(errno);
        return Lock::Failed;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        why = path + " no es un archivo propio";
        return Lock::Failed;
    }
    int r;
    while ((r = flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r == 0) {
        out.reset(fd.release());
        return Lock::Held;
    }
    if (errno == EWOULDBLOCK) return Lock::Busy;
    why = "no se ha podido bloquear " + path + ": " + io_text(errno);
    return Lock::Failed;
}

// Binds the folder's socket and listens on it at once, so that a launch never finds it refusing
// connections while its holder runs. Called holding the lock, once nothing answered at the
// socket: what stands at its name is a dead instance's socket, or a link someone planted; either
// goes, never followed.
Lock bind_socket(const std::string& dir, int dir_fd, Fd& out, std::string& why) {
    const std::string path = dir + "/" + kSocketName;
    sockaddr_un addr;
    socklen_t len = socket_address(dir_fd, addr);
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        why = "no se ha podido crear el socket de la instancia: " + io_text(errno);
        return Lock::Failed;
    }
    int r = bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len);
    if (r != 0 && errno == EADDRINUSE) {
        struct stat st {};
        if (fstatat(dir_fd, kSocketName, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISSOCK(st.st_mode) &&
            !S_ISLNK(st.st_mode)) {
            why = path + " no es un socket propio";
            return Lock::Failed;
        }
        if (unlinkat(dir_fd, kSocketName, 0) != 0 && errno != ENOENT) {
            why = "no se ha podido quitar " + path + ": " + io_text(errno);
            return Lock::Failed;
        }
        r = bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len);
    }
    if (r != 0) {
        why = "no se ha podido crear el socket " + path + ": " + io_text(errno);
        return Lock::Failed;
    }
    if (listen(fd.get(), 16) != 0) {
        why = "no se ha podido escuchar en el socket de la instancia: " + io_text(errno);
        return Lock::Failed;
    }
    out.reset(fd.release());
    return Lock::Held;
}

GVariant* call_bus(GDBusConnection* bus, const char* dest, const char* path, const char* iface, const char* method,
                   GVariant* args, const GVariantType* reply, GError** err) {
    return g_dbus_connection_call_sync(bus, dest, path, iface, method, args, reply, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                       kBusWaitMs, nullptr, err);
}

// Busy when another connection owns the name: an instance whose folder lost its files, or a
// launch that got there first.
Lock own_bus_name(GDBusConnection* bus, const std::string& dir) {
    GError* err = nullptr;
    constexpr guint32 kDoNotQueue = 4, kPrimaryOwner = 1, kAlreadyOwner = 4;
    GVariant* reply = call_bus(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "RequestName", g_variant_new("(su)", instance_bus_name(dir).c_str(), kDoNotQueue),
                               G_VARIANT_TYPE("(u)"), &err);
    if (!reply) {
        log_line(std::string("shell: the instance's bus name cannot be owned: ") + (err ? err->message : "?"));
        g_clear_error(&err);
        return Lock::Failed;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    return answer == kPrimaryOwner || answer == kAlreadyOwner ? Lock::Held : Lock::Busy;
}

// With the lock taken and no instance answering, this process becomes the instance: it owns
// the bus name, when there is a bus, and binds the socket. A bus that does not give the name
// leaves the lock and the socket to guard alone, as with no bus.
Lock claim(const std::string& dir, int dir_fd, Bus& bus, Fd& lock, std::string& why) {
    if (GDBusConnection* c = bus.get()) {
        switch (own_bus_name(c, dir)) {
            case Lock::Held: break;
            case Lock::Busy: return Lock::Busy;
            case Lock::Failed: bus.reset(); break;
        }
    }
    Fd listener;
    if (Lock l = bind_socket(dir, dir_fd, listener, why); l != Lock::Held) return l;
    auto& g = guard();
    std::lock_guard<std::mutex> lk(g.mu);
    g.held[dir] = Held{lock.release(), listener.release(), bus.release()};
    return Lock::Held;
}

bool is_held(const std::string& dir) {
    auto& g = guard();
    std::lock_guard<std::mutex> lk(g.mu);
    return g.held.count(dir) > 0;
}

bool write_all(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
        ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one newline-terminated line of at most kMaxInstanceMessage bytes before the deadline.
std::optional<std::string> read_line(int fd, Clock::time_point deadline) {
    std::string out;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        out.append(buf, static_cast<std::size_t>(n));
        auto nl = out.find('\n');
        if (nl != std::string::npos) return out.substr(0, nl);
        if (out.size() > kMaxInstanceMessage) return std::nullopt;
    }
}

std::string current_dir() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// Accepts exactly {"argv": [string, ...], "cwd": string}, keys in either order and each once.
// It stops at the first thing that does not fit, so no input, however deep, builds anything.
struct MessageReader {
    enum class At { Top, Keys, ArgvValue, Argv, CwdValue, End } at = At::Top;
    bool has_argv = false, has_cwd = false;
    InstanceMessage out;

    bool null() { return false; }
    bool boolean(bool) { return false; }
    bool number_integer(json::number_integer_t) { return false; }
    bool number_unsigned(json::number_unsigned_t) { return false; }
    bool number_float(json::number_float_t, const std::string&) { return false; }
    bool binary(json::binary_t&) { return false; }
    bool string(std::string& s) {
        // No real argument or folder holds a NUL; one here would cut the text short later.
        if (s.find('\0') != std::string::npos) return false;
        if (at == At::Argv) {
            out.argv.push_back(std::move(s));
            return true;
        }
        if (at != At::CwdValue) return false;
        out.cwd = std::move(s);
        at = At::Keys;
        return true;
    }
    bool start_object(std::size_t) {
        if (at != At::Top) return false;
        at = At::Keys;
        return true;
    }
    bool key(std::string& k) {
        if (at != At::Keys) return false;
        if (k == "argv" && !has_argv) {
            has_argv = true;
            at = At::ArgvValue;
            return true;
        }
        if (k == "cwd" && !has_cwd) {
            has_cwd = true;
            at = At::CwdValue;
            return true;
        }
        return false;
    }
    bool end_object() {
        if (at != At::Keys || !has_argv || !has_cwd) return false;
        at = At::End;
        return true;
    }
    bool start_array(std::size_t) {
        if (at != At::ArgvValue) return false;
        at = At::Argv;
        return true;
    }
    bool end_array() {
        if (at != At::Argv) return false;
        at = At::Keys;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

// Hands a received line to the app on the main thread; true once it is queued there, which is
// what the sender is told.
bool take_hand_off(std::string_view line) {
    auto msg = parse_instance_message(line);
    if (!msg) return false;  // no acknowledgement: the sender reports it
    return post_main([msg = std::move(*msg)]() mutable {
        auto& hooks = app().hooks;
        if (hooks.on_second_instance) hooks.on_second_instance(std::move(msg.argv), std::move(msg.cwd));
    });
}

void serve_connection(int fd) {
    auto line = read_line(fd, Clock::now() + kHandOffWait);
    if (line && take_hand_off(*line)) write_all(fd, "ok\n");
}

// Each connection is read on a thread of its own, so one that never speaks holds back no other.
void serve_apart(Fd& conn) {
    auto& g = guard();
    if (g.serving.fetch_add(1) >= kMaxServed) {
        g.serving.fetch_sub(1);
        return;
    }
    const int fd = conn.get();
    try {
        std::thread([fd] {
            try {
                serve_connection(fd);
            } catch (...) {
                log_line("shell: a hand-off could not be read");
            }
            close(fd);
            guard().serving.fetch_sub(1);
        }).detach();
        conn.release();
    } catch (...) {
        g.serving.fetch_sub(1);
    }
}

void accept_loop(int listen_fd) {
    for (;;) {
        Fd conn(accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (conn.get() < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors or memory for a moment: later launches must still be heard.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            return;  // shut down at exit
        }
        // A connection that could not be served is closed; later launches are still heard.
        try {
            serve_apart(conn);
        } catch (...) {
            log_line("shell: a hand-off could not be read");
        }
    }
}

void on_bus_hand_off(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
                     GDBusMethodInvocation* call, gpointer) {
    const gchar* line = nullptr;
    g_variant_get(args, "(&s)", &line);
    bool taken = false;
    try {
        taken = take_hand_off(line);
    } catch (...) {
        log_line("shell: a hand-off could not be read");
    }
    if (taken)
        g_dbus_method_invocation_return_value(call, nullptr);
    else
        g_dbus_method_invocation_return_dbus_error(call, "org.glimmora.Instance.Error.NotTaken",
                                                   "the hand-off was not taken");
}

GDBusInterfaceInfo* bus_interface() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.glimmora.Instance'>"
        "<method name='HandOff'><arg type='s' name='message' direction='in'/></method>"
        "</interface></node>",
        nullptr);
    return node ? g_dbus_node_info_lookup_interface(node, kBusInterface) : nullptr;
}

// Calls arrive on a thread of their own, so they are acknowledged as soon as they are queued for
// the main thread, as the socket's are, however long the main thread is busy.
guint serve_bus(GDBusConnection* bus) {
    static const GDBusInterfaceVTable vtable{on_bus_hand_off, nullptr, nullptr, {}};
    GDBusInterfaceInfo* iface = bus_interface();
    if (!iface) return 0;
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    GError* err = nullptr;
    guint id = g_dbus_connection_register_object(bus, kBusPath, iface, &vtable, nullptr, nullptr, &err);
    g_main_context_pop_thread_default(ctx);
    if (id == 0) {
        log_line(std::string("shell: cannot serve hand-offs on the bus: ") + (err ? err->message : "?"));
        g_clear_error(&err);
        g_main_context_unref(ctx);
        return 0;
    }
    try {
        std::thread([ctx] {
            // One hand-off that fails leaves the bus serving the next.
            for (;;) {
                try {
                    g_main_context_iteration(ctx, TRUE);
                } catch (...) {
                    log_line("shell: a hand-off could not be read");
                }
            }
        }).detach();
    } catch (const std::exception& e) {
        log_line(std::string("shell: cannot serve hand-offs on the bus: ") + e.what());
        g_dbus_connection_unregister_object(bus, id);
        return 0;
    }
    return id;
}

HandOff undeliverable(const std::string& why) {
    return {HandOff::Outcome::Undeliverable, "no se han podido pasar los argumentos a la instancia en marcha: " + why};
}

// The reason alone: the caller says what it could not do.
HandOff guard_failed(const std::string& why) { return {HandOff::Outcome::GuardFailed, why}; }

// What one look for a running instance found.
struct Attempt {
    enum class Found {
        Nobody,   // nothing there: with the lock taken, this launch is the instance
        Waiting,  // an instance that does not take hand-offs now: it is starting or ending
        Done,     // an instance, and the hand-off's outcome (a look without a message stops here)
    } found;
    HandOff result{};
};

HandOff too_long() { return undeliverable("los argumentos ocupan más de 1 MiB"); }

// The instance at the folder's socket, when there is one. No message: only looks.
Attempt deliver_by_socket(int dir_fd, const std::string* message) {
    using Found = Attempt::Found;
    // Only a socket is connected to: a link there was planted, and goes once the lock is taken.
    struct stat st {};
    if (fstatat(dir_fd, kSocketName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode)) return {Found::Nobody};
    sockaddr_un addr;
    socklen_t addr_len = socket_address(dir_fd, addr);
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return {Found::Done, undeliverable(io_text(errno))};
    // Bounds the connect when the holder's queue is full, and the send when it reads nothing.
    timeval wait{std::chrono::duration_cast<std::chrono::seconds>(kHandOffWait).count(), 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), addr_len) != 0) {
        // Refused: a dead instance's socket, or one whose holder is ending.
        if (errno == ECONNREFUSED || errno == ENOENT) return {Found::Nobody};
        if (errno == EAGAIN || errno == EINTR) return {Found::Waiting};
        return {Found::Done, undeliverable(io_text(errno))};
    }
    if (!message) return {Found::Done};
    if (message->size() > kMaxInstanceMessage) return {Found::Done, too_long()};
    if (!write_all(fd.get(), *message + "\n") ||
        read_line(fd.get(), Clock::now() + kHandOffWait) != std::string("ok"))
        return {Found::Done, undeliverable("la instancia en marcha no ha confirmado la entrega")};
    return {Found::Done, {HandOff::Outcome::Delivered, {}}};
}

// The instance owning the folder's bus name, when there is a bus and an owner.
Attempt deliver_by_bus(Bus& bus, const std::string& dir, const std::string* message) {
    using Found = Attempt::Found;
    GDBusConnection* c = bus.get();
    if (!c) return {Found::Nobody};
    const std::string name = instance_bus_name(dir);
    GError* err = nullptr;
    GVariant* reply = call_bus(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), &err);
    if (!reply) {
        // A bus that cannot be asked is no bus: the lock and the socket decide alone.
        g_clear_error(&err);
        return {Found::Nobody};
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    if (!owned) return {Found::Nobody};
    if (!message) return {Found::Done};
    if (message->size() > kMaxInstanceMessage) return {Found::Done, too_long()};
    reply = call_bus(c, name.c_str(), kBusPath, kBusInterface, "HandOff", g_variant_new("(s)", message->c_str()),
                     G_VARIANT_TYPE_UNIT, &err);
    if (reply) {
        g_variant_unref(reply);
        return {Found::Done, {HandOff::Outcome::Delivered, {}}};
    }
    Attempt out{Found::Done, undeliverable("la instancia en marcha no ha confirmado la entrega")};
    if (g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
        g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN))
        out = {Found::Nobody};
    else if (g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
             g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
             g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE))
        out = {Found::Waiting};  // the name is owned, and nothing serves it yet or any more
    g_clear_error(&err);
    return out;
}

// The lock alone proves nothing: the lock file of a running instance may have been deleted or
// replaced (a new file is free to lock), or its whole folder removed. So the socket, then the
// bus name, are looked at whether or not the lock was taken.
Attempt reach(int dir_fd, Bus& bus, const std::string& dir, const std::string* message) {
    Attempt a = deliver_by_socket(dir_fd, message);
    return a.found == Attempt::Found::Nobody ? deliver_by_bus(bus, dir, message) : a;
}

// Takes the folder's guard when no instance holds it, and keeps it for the process's life; with
// a message, hands it to the instance that holds it. Waits a bounded time for a holder that is
// starting (its lock taken, its socket not bound yet) or ending. Without a message, an instance
// that holds the guard answers Undeliverable at once.
HandOff take_or_hand_off(const std::string& dir, const std::string* message) {
    if (is_held(dir)) return {HandOff::Outcome::FirstInstance, {}};
    std::string why;
    Fd dir_fd(open_private_folder(dir, why));
    if (dir_fd.get() < 0) return guard_failed(why);
    const HandOff held_elsewhere{HandOff::Outcome::Undeliverable, {}};
    Bus bus;
    Fd lock;
    const auto deadline = Clock::now() + kHandOffWait;
    for (;;) {
        if (lock.get() < 0) {
            Lock l = lock_file(dir, dir_fd.get(), lock, why);
            if (l == Lock::Failed) return guard_failed(why);
            if (l == Lock::Busy && !message) return held_elsewhere;
        }
        Attempt found = reach(dir_fd.get(), bus, dir, message);
        if (found.found == Attempt::Found::Done) return message ? found.result : held_elsewhere;
        if (lock.get() >= 0 && found.found == Attempt::Found::Nobody) {
            switch (claim(dir, dir_fd.get(), bus, lock, why)) {
                case Lock::Held: return {HandOff::Outcome::FirstInstance, {}};
                case Lock::Failed: return guard_failed(why);
                case Lock::Busy: break;
            }
        }
        if (Clock::now() >= deadline) return undeliverable("otra instancia tiene el bloqueo pero no responde");
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

}  // namespace

std::string encode_instance_message(const std::vector<std::string>& argv, const std::string& cwd) {
    return json{{"argv", argv}, {"cwd", cwd}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<InstanceMessage> parse_instance_message(std::string_view bytes) {
    if (bytes.size() > kMaxInstanceMessage || bytes.find('\0') != std::string_view::npos) return std::nullopt;
    MessageReader reader;
    try {
        if (!json::sax_parse(bytes.begin(), bytes.end(), &reader, json::input_format_t::json, true) ||
            reader.at != MessageReader::At::End)
            return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    return std::move(reader.out);
}

std::string instance_bus_name(const std::string& dir) {
    gchar* sum = g_compute_checksum_for_string(G_CHECKSUM_SHA256, dir.data(), static_cast<gssize>(dir.size()));
    std::string name = std::string(kBusInterface) + ".d" + std::string(sum, 32);
    g_free(sum);
    return name;
}

bool start_instance_listener(const std::string& dir) {
    auto& g = guard();
    std::lock_guard<std::mutex> lk(g.mu);
    auto it = g.held.find(dir);
    if (g.served.count(dir) || it == g.held.end()) return false;
    try {
        std::thread(accept_loop, it->second.listen_fd).detach();
    } catch (const std::exception& e) {
        log_line(std::string("shell: cannot serve hand-offs: ") + e.what());
        return false;
    }
    Guard::Served& s = g.served[dir];
    s.listen_fd = it->second.listen_fd;
    // The socket serves every launch; the bus, those that come after the folder lost its files.
    if (it->second.bus && (s.bus_object = serve_bus(it->second.bus)) != 0) s.bus = it->second.bus;
    return true;
}

void stop_instance_listener() {
    auto& g = guard();
    std::lock_guard<std::mutex> lk(g.mu);
    // Wakes the accept loops and turns later launches away, so they wait for the guard to be free
    // rather than for an acknowledgement that will not come. The descriptors, the locks and the
    // bus names stay held until the process ends, and no descriptor's number is ever reused
    // under a loop's feet.
    for (auto& [dir, s] : g.served) {
        shutdown(s.listen_fd, SHUT_RDWR);
        if (s.bus) g_dbus_connection_unregister_object(s.bus, s.bus_object);
    }
    g.served.clear();
}

}  // namespace detail

HandOff hand_off_to_running_instance(const Config& config, const std::vector<std::string>& argv) {
    if (config.single_instance_dir.empty()) return {HandOff::Outcome::FirstInstance, {}};
    const std::string message = detail::encode_instance_message(argv, detail::current_dir());
    std::vector<std::string> dirs{config.single_instance_dir};
    dirs.insert(dirs.end(), config.more_instance_dirs.begin(), config.more_instance_dirs.end());
    for (const auto& dir : dirs) {
        HandOff handed = detail::take_or_hand_off(dir, &message);
        if (handed.outcome == HandOff::Outcome::GuardFailed)
            handed.reason = "no se ha podido tomar el bloqueo de instancia única: " + handed.reason;
        if (handed.outcome != HandOff::Outcome::FirstInstance) return handed;
    }
    return {HandOff::Outcome::FirstInstance, {}};
}

GuardTake take_single_instance_guard(const std::vector<std::string>& dirs, std::string& why) {
    for (const auto& dir : dirs) {
        HandOff taken = detail::take_or_hand_off(dir, nullptr);
        switch (taken.outcome) {
            case HandOff::Outcome::FirstInstance: continue;
            case HandOff::Outcome::Delivered:
            case HandOff::Outcome::Undeliverable: return GuardTake::Busy;
            case HandOff::Outcome::GuardFailed: break;
        }
        why = taken.reason;
        return GuardTake::Failed;
    }
    return GuardTake::Held;
}

}  // namespace shell
