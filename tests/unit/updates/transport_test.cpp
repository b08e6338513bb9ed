// The update service over HTTPS, against a loopback server with an authority made for the test.
#include "updates/transport.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "fakes/test_tls.h"

namespace glimmora {
namespace {

using namespace std::chrono_literals;

// A test adds its handlers through routes(), calls start() once, and only then uses url() and
// settings(). The port is unknown before start(), and the listening thread reads the routes from
// then on.
class TlsServer {
public:
    TlsServer() {
        char tmpl[] = "/tmp/glimmora-updates-XXXXXX";
        if (::mkdtemp(tmpl)) dir_ = tmpl;
        ca_file_ = dir_ + "/ca.pem";
        // A failure here is kept in `ok_` and makes start() return false, so the test's ASSERT
        // reports it.
        ok_ = authority_.valid() && testtls::write_pem(ca_file_, authority_.ca.get());
        server_ = std::make_unique<httplib::SSLServer>(authority_.server.get(), authority_.server_key.get());
        // Runs on the server's threads before a route is looked up, so paths without a route are
        // counted too; Unhandled lets the routing go on. The lock is shared with hits(), which the
        // test's thread calls.
        server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard g(mu_);
            ++hits_[req.path];
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }
    ~TlsServer() {
        // The order matters: `release` lets a stalled handler return, stop() ends the listening,
        // and the join waits for the thread before the members it uses are destroyed. The thread
        // is not joinable when start() was never called or returned false.
        release = true;
        server_->stop();
        if (thread_.joinable()) thread_.join();
        std::filesystem::remove_all(dir_);
    }
    httplib::Server& routes() { return *server_; }
    bool start() {
        // Binding happens here and not in the thread, so the port is known and early connections
        // can wait in the socket's queue by the time start() returns.
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (!ok_ || !server_->is_valid() || port_ <= 0) return false;
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        return true;
    }
    // Passing "http" gives a plain address on the same port, for the tests of refused schemes.
    std::string url(const std::string& path, const char* scheme = "https") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    int hits(const std::string& path) {
        std::lock_guard g(mu_);
        // A path never asked for reads as 0, since the map adds it with a zero count.
        return hits_[path];
    }
    // Trusts the test's authority through its file, and keeps each limit at two seconds so that a
    // hang fails the test quickly. Tests change their own copy.
    TransportSettings settings() const {
        TransportSettings s;
        s.ca_file = ca_file_;
        s.connect_timeout = 2s;
        s.check_timeout = 2s;
        s.download_timeout = 2s;
        return s;
    }
    // Handlers that stall wait on this, so the server can always be stopped.
    std::atomic<bool> release{false};

private:
    // Declared before `server_`, which is built from its certificate and key. Members are
    // destroyed in reverse order, so the authority outlives the server.
    testtls::TestAuthority authority_;
    std::string dir_, ca_file_;
    bool ok_ = false;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mu_;
    std::map<std::string, int> hits_;
};

// The version taken as installed: 0.2.30 is newer, 0.1.0 is older, and 0.2.29-rc.1 ranks below it
// because a pre-release comes before its release.
const SemVer kCurrent = parse_semver("0.2.29").value();

TEST(UpdateTransport, TheEndpointsAnswerIsNothingNewerAnOfferOrAFailure) {
    TlsServer server;
    const std::string offer = R"({"version":"0.2.30","url":"https://updates.test/v1/updates/artifacts/a/../g.tar.gz",)"
                              R"("signature":"c2ln"})";
    // Only /none and /newer may succeed. A 200 with the same or an older version is a failure, not
    // "nothing newer". /huge puts 70 * 1024 = 71680 spaces, which JSON allows, before a good
    // offer, so only its size speaks against it.
    const std::map<std::string, std::pair<int, std::string>> answers = {
        {"/none", {204, ""}},
        {"/newer", {200, offer}},
        {"/same", {200, R"({"version":"0.2.29","url":"https://updates.test/v1/updates/artifacts/g","signature":"s"})"}},
        {"/older", {200, R"({"version":"0.1.0","url":"https://updates.test/v1/updates/artifacts/g","signature":"s"})"}},
        {"/prerelease", {200, R"({"version":"0.2.29-rc.1","url":"https://u/v1/updates/artifacts/g","signature":"s"})"}},
        {"/not-semver", {200, R"({"version":"0.2.30.1","url":"https://u/v1/updates/artifacts/g","signature":"s"})"}},
        {"/no-signature", {200, R"({"version":"0.2.30","url":"https://u/v1/updates/artifacts/g"})"}},
        {"/number", {200, R"({"version":"0.2.30","url":"https://u/v1/updates/artifacts/g","signature":5})"}},
        {"/not-json", {200, "version=0.2.30"}},
        {"/trailing", {200, offer + "x"}},
        {"/server-error", {500, ""}},
        {"/huge", {200, std::string(70 * 1024, ' ') + offer}},
        {"/redirect", {302, ""}},
    };
    for (const auto& [path, answer] : answers) {
        // Copied for the handler to keep: `answers` is declared after `server` and is destroyed
        // first, while the handlers still exist.
        const int status = answer.first;
        const std::string body = answer.second;
        server.routes().Get(path, [status, body](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            // Leads to a route that answers 204, so a client that followed it would report success
            // and add a second hit to /none.
            if (status == 302) res.set_header("Location", "/none");
            if (!body.empty()) res.set_content(body, "application/json");
        });
    }
    ASSERT_TRUE(server.start());

    for (const auto& [path, answer] : answers) {
        SCOPED_TRACE(path);
        auto r = fetch_update_offer(server.settings(), server.url(path), kCurrent);
        if (path == "/none") {
            ASSERT_TRUE(r);
            // A 204 is a success holding an empty optional, which callers must tell apart from an
            // error.
            EXPECT_FALSE(r.value().has_value());
        } else if (path == "/newer") {
            ASSERT_TRUE(r);
            ASSERT_TRUE(r.value().has_value());
            EXPECT_EQ(r.value()->version, "0.2.30");
            EXPECT_EQ(r.value()->signature, "c2ln");
            // The dot segment is gone from the text the check, the manifest and the download share.
            EXPECT_EQ(r.value()->url, "https://updates.test/v1/updates/artifacts/g.tar.gz");
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().display(), kCheckFailed);
        }
    }
    // The one hit is the loop's own request for /none.
    EXPECT_EQ(server.hits("/none"), 1) << "a redirect was followed";
}

TEST(UpdateTransport, OnlyHttpsIsAskedAndAStalledServerIsGivenUp) {
    TlsServer server;
    server.routes().Get("/stall", [&server](const httplib::Request&, httplib::Response& res) {
        // Holds the request for up to 100 * 50 ms = 5 s, well past the client's limit, yet ends
        // within about 50 ms once the destructor sets `release`.
        for (int i = 0; i < 100 && !server.release; ++i) std::this_thread::sleep_for(50ms);
        res.status = 204;
    });
    server.routes().Get("/none", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    ASSERT_TRUE(server.start());

    auto plain = fetch_update_offer(server.settings(), server.url("/none", "http"), kCurrent);
    ASSERT_FALSE(plain);
    EXPECT_EQ(server.hits("/none"), 0);

    TransportSettings quick = server.settings();
    // Only the check's limit is shortened, so it is this one that ends the stalled request.
    quick.check_timeout = 300ms;
    auto stalled = fetch_update_offer(quick, server.url("/stall"), kCurrent);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().display(), kCheckFailed);
    // The next check is not held up by the stalled one.
    auto next = fetch_update_offer(server.settings(), server.url("/none"), kCurrent);
    EXPECT_TRUE(next && !next.value());
}

TEST(UpdateTransport, ThePackageComesWholeWithinItsCapOrNotAtAll) {
    TlsServer server;
    const std::string package(4096, 'p');
    server.routes().Get("/v1/updates/artifacts/ok", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(package, "application/octet-stream");
    });
    server.routes().Get("/v1/updates/artifacts/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("no such package", "text/plain");
    });
    server.routes().Get("/v1/updates/artifacts/streamed", [&](const httplib::Request&, httplib::Response& res) {
        // No Content-Length: the cap is met while reading.
        res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
            sink.write(package.data(), package.size());
            sink.done();
            return true;
        });
    });
    ASSERT_TRUE(server.start());

    auto whole = download_update_package(server.settings(), server.url("/v1/updates/artifacts/ok"));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole.value(), package);

    // The cap is inclusive: with a cap of 4096 the package of 4096 bytes is accepted, and with
    // 4095, below, it is refused.
    TransportSettings at_cap = server.settings();
    at_cap.max_package = package.size();
    EXPECT_TRUE(download_update_package(at_cap, server.url("/v1/updates/artifacts/ok")));
    EXPECT_TRUE(download_update_package(at_cap, server.url("/v1/updates/artifacts/streamed")));

    TransportSettings under = server.settings();
    under.max_package = package.size() - 1;
    // The first route announces its length in a header, while the second shows it only as the
    // bytes arrive; both must end in the same error.
    for (const char* path : {"/v1/updates/artifacts/ok", "/v1/updates/artifacts/streamed"}) {
        auto r = download_update_package(under, server.url(path));
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error().display(), kDownloadFailed);
    }
    // The 404 carries a body, which must not be handed over as if it were a package.
    EXPECT_FALSE(download_update_package(server.settings(), server.url("/v1/updates/artifacts/missing")));
    // Earlier downloads in this test already counted for this path, so the check is that the
    // number does not change, not that it is zero.
    const int before = server.hits("/v1/updates/artifacts/ok");
    EXPECT_FALSE(download_update_package(server.settings(), server.url("/v1/updates/artifacts/ok", "http")));
    EXPECT_EQ(server.hits("/v1/updates/artifacts/ok"), before);
}

TEST(UpdateTransport, AddressesAreNormalisedOnce) {
    // A ".." takes the segment before it away: artifacts/../x leaves x, and a/b/../g leaves a/g. A
    // "." simply goes, while the port and the query are kept as given.
    const std::pair<const char*, const char*> cases[] = {
        {"https://updates.test/v1/updates/artifacts/../x", "https://updates.test/v1/updates/x"},
        {"https://updates.test/v1/updates/artifacts/./a/b/../g", "https://updates.test/v1/updates/artifacts/a/g"},
        {"https://updates.test:8443/v1/updates/artifacts/g?x=1", "https://updates.test:8443/v1/updates/artifacts/g?x=1"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalised_url(in).value_or("<none>"), out) << in;
    EXPECT_FALSE(normalised_url("not a url at all"));
}

}  // namespace
}  // namespace glimmora
