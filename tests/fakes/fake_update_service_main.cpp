// A fake update service over HTTPS on loopback, for end-to-end scripts.
//
//   fake_update_service DIR PACKAGE SIGNATURE VERSION
//
// Makes a certificate authority and a 127.0.0.1 certificate signed by it, writes the authority
// to DIR/ca.pem and prints "updates https://127.0.0.1:<port>". Any GET under /v1/updates/ but
// the artifacts is the update check: the first one offers VERSION with PACKAGE's signature file
// SIGNATURE (sent as Base64, as the service publishes it), every later one answers 204. The
// package itself is at /v1/updates/artifacts/package.tar.gz. `GET /__test/requests` lists the
// paths asked for, one a line. Serves until SIGTERM or SIGINT, or until its standard input (a
// pipe or a terminal) is closed.
#include <httplib.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "fakes/serve_until_stopped.h"
#include "fakes/test_tls.h"

namespace {

std::string read_whole(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: fake_update_service DIR PACKAGE SIGNATURE VERSION\n");
        return 2;
    }
    const std::string dir = argv[1], version = argv[4];
    const std::string package = read_whole(argv[2]), signature = base64(read_whole(argv[3]));
    if (package.empty() || signature.empty()) {
        std::fprintf(stderr, "fake_update_service: the package or its signature is empty\n");
        return 1;
    }
    const int sig_fd = glimmora::fakes::block_stop_signals();
    if (sig_fd < 0) return 1;

    glimmora::testtls::TestAuthority authority;
    if (!authority.valid() || !glimmora::testtls::write_pem(dir + "/ca.pem", authority.ca.get())) {
        std::fprintf(stderr, "fake_update_service: cannot make the certificates\n");
        return 1;
    }
    httplib::SSLServer server(authority.server.get(), authority.server_key.get());
    std::mutex mu;
    std::string requests;
    std::atomic<bool> offered{false};
    int port = 0;
    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response&) {
        std::lock_guard g(mu);
        requests += req.path + "\n";
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get("/__test/requests", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard g(mu);
        res.set_content(requests, "text/plain");
    });
    server.Get("/v1/updates/artifacts/package.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(package, "application/gzip");
    });
    server.Get(R"(/v1/updates/.*)", [&](const httplib::Request&, httplib::Response& res) {
        if (offered.exchange(true)) {
            res.status = 204;
            return;
        }
        const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/v1/updates/artifacts/package.tar.gz";
        res.set_content(R"({"version":")" + version + R"(","url":")" + url + R"(","signature":")" + signature + R"("})",
                        "application/json");
    });
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    std::thread serving([&] { server.listen_after_bind(); });
    std::printf("updates https://127.0.0.1:%d\n", port);
    std::fflush(stdout);

    glimmora::fakes::wait_until_stopped(sig_fd);
    server.stop();
    serving.join();
    close(sig_fd);
    return 0;
}
