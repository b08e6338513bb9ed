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

// What a process holds for a folder: the socket bound to the folder's abstract name, which
// decides, and the lock file, kept as a second guard. Both last as long as the process.
struct Held {
    int name_fd = -1;
    int lock_fd = -1;
};

struct Guard {
    std::mutex mu;
    std::map<std::string, Held> held;  // folder -> its guard
    int listen_fd = -1;                // the held name whose hand-offs are served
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

std::string io_text(int err) { return std::string("error de entrada/salida: ") + std::strerror(err); }

// The folder holds the lock file and names the instance: it must be ours alone. Answers it open,
// or why not.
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

socklen_t abstract_address(const std::string& name, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// Binds the folder's name and listens on it at once, so that the name is never held by an
// instance that turns connections away before its end.
Lock bind_name(const std::string& dir, Fd& out, std::string& why) {
    sockaddr_un addr;
    socklen_t len = abstract_address(instance_name(dir), addr);
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        why = "no se ha podido crear el socket de la instancia: " + io_text(errno);
        return Lock::Failed;
    }
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        if (errno == EADDRINUSE) return Lock::Busy;
        why = "no se ha podido reservar el nombre de la instancia: " + io_text(errno);
        return Lock::Failed;
    }
    if (listen(fd.get(), 16) != 0) {
        why = "no se ha podido escuchar en el socket de la instancia: " + io_text(errno);
        return Lock::Failed;
    }
    out.reset(fd.release());
    return Lock::Held;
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

// Takes the folder's guard when it is free and keeps it for the process's life. The name
// decides: no file operation frees it while its holder lives, and the kernel frees it when the
// holder dies, however it dies.
Lock try_guard(const std::string& dir, int dir_fd, std::string& why) {
    auto& g = guard();
    {
        std::lock_guard<std::mutex> lk(g.mu);
        if (g.held.count(dir)) return Lock::Held;
    }
    Fd name, lock;
    if (Lock l = bind_name(dir, name, why); l != Lock::Held) return l;
    // A lock file held by a process without the name: no instance of this build, yet one that
    // holds the folder, as an earlier build would. It is waited for like a busy name.
    if (Lock l = lock_file(dir, dir_fd, lock, why); l != Lock::Held) return l;
    std::lock_guard<std::mutex> lk(g.mu);
    g.held[dir] = Held{name.release(), lock.release()};
    return Lock::Held;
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

std::optional<uid_t> peer_uid(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return cred.uid;
}

void serve_connection(int fd) {
    auto line = read_line(fd, Clock::now() + kHandOffWait);
    if (!line) return;
    auto msg = parse_instance_message(*line);
    if (!msg) return;  // no acknowledgement: the sender reports it
    bool queued = post_main([msg = std::move(*msg)]() mutable {
        auto& hooks = app().hooks;
        if (hooks.on_second_instance) hooks.on_second_instance(std::move(msg.argv), std::move(msg.cwd));
    });
    if (queued) write_all(fd, "ok\n");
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
        // Any local user can reach an abstract name: only our own launches are heard, and a
        // stranger's connection is closed before it takes a place.
        if (peer_uid(conn.get()) != geteuid()) continue;
        serve_apart(conn);
    }
}

HandOff undeliverable(const std::string& why) {
    return {HandOff::Outcome::Undeliverable, "no se han podido pasar los argumentos a la instancia en marcha: " + why};
}

HandOff guard_failed(const std::string& why) {
    return {HandOff::Outcome::GuardFailed, "no se ha podido tomar el bloqueo de instancia única: " + why};
}

// One attempt at the holder of the folder's name. Nothing when it does not take connections now:
// it is ending, or the name is free again.
std::optional<HandOff> deliver(const std::string& dir, const std::string& message) {
    sockaddr_un addr;
    socklen_t addr_len = abstract_address(instance_name(dir), addr);
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return undeliverable(io_text(errno));
    // Bounds the connect when the holder's queue is full, and the send when it reads nothing.
    timeval wait{std::chrono::duration_cast<std::chrono::seconds>(kHandOffWait).count(), 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), addr_len) != 0) {
        if (errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR) return std::nullopt;
        return undeliverable(io_text(errno));
    }
    // Anyone may bind an abstract name: a holder of another user is no instance of ours, and the
    // arguments are never handed to it.
    auto uid = peer_uid(fd.get());
    if (!uid) return undeliverable(io_text(errno));
    if (*uid != geteuid()) return guard_failed("lo tiene otro usuario (uid " + std::to_string(*uid) + ")");
    if (!write_all(fd.get(), message + "\n") ||
        read_line(fd.get(), Clock::now() + kHandOffWait) != std::string("ok"))
        return undeliverable("la instancia en marcha no ha confirmado la entrega");
    return HandOff{HandOff::Outcome::Delivered, {}};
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

std::string instance_name(const std::string& dir) {
    gchar* sum = g_compute_checksum_for_string(G_CHECKSUM_SHA256, dir.data(), static_cast<gssize>(dir.size()));
    std::string name = "glimmora-instance-" + std::to_string(geteuid()) + "-" + std::string(sum, 32);
    g_free(sum);
    return name;
}

bool start_instance_listener(const std::string& dir) {
    auto& g = guard();
    std::lock_guard<std::mutex> lk(g.mu);
    auto it = g.held.find(dir);
    if (g.listen_fd >= 0 || it == g.held.end()) return false;
    try {
        std::thread(accept_loop, it->second.name_fd).detach();
    } catch (const std::exception& e) {
        log_line(std::string("shell: cannot serve hand-offs: ") + e.what());
        return false;
    }
    g.listen_fd = it->second.name_fd;
    return true;
}

void stop_instance_listener() {
    auto& g = guard();
    std::lock_guard<std::mutex> lk(g.mu);
    if (g.listen_fd < 0) return;
    // Wakes the accept loop and turns later launches away, so they wait for the name to be free
    // rather than for an acknowledgement that will not come. The descriptor stays open: the name
    // stays held until the process ends, and its number is never reused under the loop's feet.
    shutdown(g.listen_fd, SHUT_RDWR);
    g.listen_fd = -1;
}

}  // namespace detail

HandOff hand_off_to_running_instance(const Config& config, const std::vector<std::string>& argv) {
    const std::string& dir = config.single_instance_dir;
    if (dir.empty()) return {HandOff::Outcome::FirstInstance, {}};
    std::string why;
    detail::Fd dir_fd(detail::open_private_folder(dir, why));
    if (dir_fd.get() < 0) return detail::guard_failed(why);
    const std::string message = detail::encode_instance_message(argv, detail::current_dir());
    auto deadline = detail::Clock::now() + detail::kHandOffWait;
    for (;;) {
        switch (detail::try_guard(dir, dir_fd.get(), why)) {
            case detail::Lock::Held: return {HandOff::Outcome::FirstInstance, {}};
            case detail::Lock::Failed: return detail::guard_failed(why);
            case detail::Lock::Busy: break;
        }
        if (message.size() > detail::kMaxInstanceMessage)
            return detail::undeliverable("los argumentos ocupan más de 1 MiB");
        if (auto done = detail::deliver(dir, message)) return *done;
        if (detail::Clock::now() >= deadline)
            return detail::undeliverable("otra instancia tiene el bloqueo pero no responde");
        // The holder is ending, and its guard is this launch's once it has; or an earlier build
        // holds the lock file alone.
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

GuardTake take_single_instance_guard(const std::string& dir, std::string& why) {
    detail::Fd dir_fd(detail::open_private_folder(dir, why));
    if (dir_fd.get() < 0) return GuardTake::Failed;
    switch (detail::try_guard(dir, dir_fd.get(), why)) {
        case detail::Lock::Held: return GuardTake::Held;
        case detail::Lock::Busy: return GuardTake::Busy;
        case detail::Lock::Failed: break;
    }
    return GuardTake::Failed;
}

}  // namespace shell
