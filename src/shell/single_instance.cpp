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

#include "shell/internal.h"

namespace shell {
namespace detail {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kHandOffWait = std::chrono::seconds(2);
constexpr std::size_t kMaxMessage = 1 << 20;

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

std::string socket_path_of(const std::string& dir) { return dir + "/instance.sock"; }

// The folder holds the lock and the socket: it must be ours alone.
bool private_folder(const std::string& dir) {
    if (dir.empty()) return false;
    std::string parent = dir.substr(0, dir.find_last_of('/'));
    if (!parent.empty()) g_mkdir_with_parents(parent.c_str(), 0700);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        log_line("shell: cannot create " + dir + ": " + std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        log_line("shell: refusing the instance folder " + dir + ": not a plain folder");
        return false;
    }
    if (st.st_uid != geteuid()) {
        log_line("shell: refusing the instance folder " + dir + ": owned by another user");
        return false;
    }
    if ((st.st_mode & 077) != 0) chmod(dir.c_str(), 0700);
    return true;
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

// Reads one newline-terminated line before the deadline.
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
        if (out.size() > kMaxMessage) return std::nullopt;
    }
}

int connect_to(const std::string& path) {
    sockaddr_un addr;
    if (!fill_address(path, addr)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string current_dir() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// Takes the lock when it is free; keeps it. True when this process holds it now.
bool try_lock(const std::string& dir, bool& failed) {
    auto& g = guard();
    std::lock_guard<std::mutex> lk(g.mu);
    if (g.locks.count(dir)) return true;
    std::string path = dir + "/instance.lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        log_line("shell: cannot open " + path + ": " + std::strerror(errno));
        failed = true;
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        g.locks[dir] = fd;
        return true;
    }
    int err = errno;
    close(fd);
    if (err != EWOULDBLOCK) {
        log_line("shell: cannot lock " + path + ": " + std::strerror(err));
        failed = true;
    }
    return false;
}

void serve_connection(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) return;
    auto line = read_line(fd, Clock::now() + kHandOffWait);
    if (!line) return;
    json msg = json::parse(*line, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) return;
    std::vector<std::string> argv;
    std::string cwd;
    auto a = msg.find("argv");
    if (a != msg.end() && a->is_array())
        for (auto& x : *a)
            if (x.is_string()) argv.push_back(x.get<std::string>());
    auto c = msg.find("cwd");
    if (c != msg.end() && c->is_string()) cwd = c->get<std::string>();
    post_main([argv = std::move(argv), cwd = std::move(cwd)]() mutable {
        auto& hooks = app().hooks;
        if (hooks.on_second_instance) hooks.on_second_instance(std::move(argv), std::move(cwd));
    });
    write_all(fd, "ok\n");
}

void accept_loop(int listen_fd) {
    for (;;) {
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // closed at exit
        }
        serve_connection(fd);
        close(fd);
    }
}

}  // namespace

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

bool hand_off_to_running_instance(const Config& config, const std::vector<std::string>& argv) {
    const std::string& dir = config.single_instance_dir;
    if (dir.empty() || !detail::private_folder(dir)) return false;
    std::string message = detail::json{{"argv", argv}, {"cwd", detail::current_dir()}}.dump(
                              -1, ' ', false, detail::json::error_handler_t::replace) +
                          "\n";
    auto deadline = detail::Clock::now() + detail::kHandOffWait;
    for (;;) {
        bool failed = false;
        if (detail::try_lock(dir, failed) || failed) return false;
        int fd = detail::connect_to(detail::socket_path_of(dir));
        if (fd >= 0) {
            bool acked = detail::write_all(fd, message) &&
                         detail::read_line(fd, detail::Clock::now() + detail::kHandOffWait) == std::string("ok");
            close(fd);
            if (!acked) detail::log_line("shell: the running instance did not acknowledge the hand-off");
            return true;
        }
        if (detail::Clock::now() >= deadline) {
            // The holder is alive but not listening: still not a second instance.
            detail::log_line("shell: another instance holds " + dir + " but does not answer");
            return true;
        }
        // The holder is still starting and has not bound its socket yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

}  // namespace shell
