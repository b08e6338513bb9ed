#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <climits>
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
constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";

struct Guard {
    std::mutex mu;
    std::map<std::string, int> locks;  // folder -> lock fd, held for the process's life
    int listen_fd = -1;
    std::string socket_path;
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

std::string socket_path_of(const std::string& dir) { return dir + "/" + kSocketName; }

std::string io_text(int err) { return std::string("error de entrada/salida: ") + std::strerror(err); }

// The folder holds the lock and the socket: it must be ours alone. Answers it open, or why not.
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

// Takes the lock when it is free and keeps it for the process's life.
Lock try_lock(const std::string& dir, int dir_fd, std::string& why) {
    auto& g = guard();
    std::lock_guard<std::mutex> lk(g.mu);
    if (g.locks.count(dir)) return Lock::Held;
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
        g.locks[dir] = fd.release();
        return Lock::Held;
    }
    if (errno == EWOULDBLOCK) return Lock::Busy;
    why = "no se ha podido bloquear " + path + ": " + io_text(errno);
    return Lock::Failed;
}

bool fill_address(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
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

void serve_connection(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) return;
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

void accept_loop(int listen_fd) {
    for (;;) {
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors or memory for a moment: later launches must still be heard.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            return;  // shut down at exit
        }
        serve_connection(fd);
        close(fd);
    }
}

HandOff undeliverable(const std::string& why) {
    return {HandOff::Outcome::Undeliverable, "no se han podido pasar los argumentos a la instancia en marcha: " + why};
}

HandOff guard_failed(const std::string& why) {
    return {HandOff::Outcome::GuardFailed, "no se ha podido tomar el bloqueo de instancia única: " + why};
}

// One attempt at the instance that holds the lock. Nothing when it is not listening yet.
std::optional<HandOff> deliver(int dir_fd, const sockaddr_un& addr, const std::string& path,
                               const std::string& message) {
    struct stat st {};
    if (fstatat(dir_fd, kSocketName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return undeliverable(path + ": " + io_text(errno));
    }
    if (!S_ISSOCK(st.st_mode)) return undeliverable(path + " no es un socket");
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return undeliverable(io_text(errno));
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // A socket left by a crashed run, or a holder between binding and listening.
        if (errno == ECONNREFUSED || errno == ENOENT || errno == EAGAIN) return std::nullopt;
        return undeliverable(path + ": " + io_text(errno));
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid())
        return undeliverable(path + " pertenece a otro usuario");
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

bool start_instance_listener(const std::string& dir) {
    auto& g = guard();
    std::lock_guard<std::mutex> lk(g.mu);
    if (g.listen_fd >= 0 || !g.locks.count(dir)) return false;
    std::string path = socket_path_of(dir);
    sockaddr_un addr;
    if (!fill_address(path, addr)) {
        log_line("shell: the instance socket path is too long: " + path);
        return false;
    }
    unlink(path.c_str());  // stale from a crashed run; we hold the lock, so it is not live
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
        log_line("shell: cannot listen on " + path + ": " + std::strerror(errno));
        if (fd >= 0) close(fd);
        return false;
    }
    chmod(path.c_str(), 0600);
    g.listen_fd = fd;
    g.socket_path = path;
    std::thread(accept_loop, fd).detach();
    return true;
}

void stop_instance_listener() {
    auto& g = guard();
    std::lock_guard<std::mutex> lk(g.mu);
    if (g.listen_fd < 0) return;
    unlink(g.socket_path.c_str());
    // Wakes the accept loop; the descriptor itself stays open so its number is never reused
    // under the loop's feet.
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
    const std::string path = detail::socket_path_of(dir);
    const std::string message = detail::encode_instance_message(argv, detail::current_dir());
    auto deadline = detail::Clock::now() + detail::kHandOffWait;
    for (;;) {
        switch (detail::try_lock(dir, dir_fd.get(), why)) {
            case detail::Lock::Held: return {HandOff::Outcome::FirstInstance, {}};
            case detail::Lock::Failed: return detail::guard_failed(why);
            case detail::Lock::Busy: break;
        }
        if (message.size() > detail::kMaxInstanceMessage)
            return detail::undeliverable("los argumentos ocupan más de 1 MiB");
        sockaddr_un addr;
        if (!detail::fill_address(path, addr))
            return detail::undeliverable("la ruta del socket es demasiado larga: " + path);
        if (auto done = detail::deliver(dir_fd.get(), addr, path, message)) return *done;
        if (detail::Clock::now() >= deadline)
            return detail::undeliverable("otra instancia tiene el bloqueo pero no responde");
        // The holder is still starting and has not bound its socket yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

}  // namespace shell
