// A loopback server that answers one connection with exactly the bytes given, then hangs up:
// answers no well-behaved server library would send (cut short, without a status line).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace glimmora::fakes {

class RawServer {
public:
    explicit RawServer(std::string answer) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The port in addr is still zero, so the kernel picks a free one; getsockname writes it
        // back for port_.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("raw server: cannot listen");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this, answer = std::move(answer)] {
            const int conn = ::accept(fd_, nullptr, nullptr);
            if (conn < 0) return;
            std::string request;
            char buf[4096];
            // The blank line may arrive split over two reads, so the search covers everything
            // received so far.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            (void)::send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(conn);
        });
    }
    // On Linux the shutdown makes a blocked accept fail, so join returns even when no client ever
    // connected.
    ~RawServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace glimmora::fakes
