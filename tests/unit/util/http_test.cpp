/*
 * Drives perform() against real loopback sockets and checks how each exchange is classified:
 * Answered, FailedAfterStatus, NoAnswer or NotSent. A typical test registers routes on a Loopback,
 * calls start(), builds a request with get(), changes what it is about and inspects the Response.
 * The server records each request before routing, under a mutex shared with the test thread, so
 * tests can also prove that something was not requested. Handlers that must stall wait on the
 * server's Gate, which its destructor opens before it stops the server and joins the thread.
 * Addresses hold the port, so url() is useful only after start().
 */
#include "util/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/raw_server.h"
#include "fakes/test_tls.h"

namespace glimmora::http {
namespace {

using namespace std::chrono_literals;

// Handlers that stall wait here until the fixture tears down (or a bound passes), so a server
// can always be stopped.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;

    // Returns when the gate opens or after 15s, without telling which; callers give up in both
    // cases. Once open, the gate stays open and later waits return at once.
    void wait() {
        std::unique_lock lock(m);
        cv.wait_for(lock, 15s, [&] { return open; });
    }
    void release() {
        {
            // The flag changes under the lock, so a waiter cannot miss it between testing the
            // condition and going to sleep.
            std::lock_guard lock(m);
            open = true;
        }
        cv.notify_all();
    }
};

// What the server saw of the last request that reached it, before its body was read.
struct Seen {
    std::string method, path;
    httplib::Headers headers;
};

// A loopback server in its own thread, counting every request that reaches it.
class Loopback {
public:
    explicit Loopback(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
        : server_(std::move(server)) {
        // Runs before routing, so requests that end in a 404 are counted too. Unhandled passes the
        // request on to the normal routes.
        server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(m_);
            ++hits_[req.path];
            seen_ = Seen{req.method, req.path, req.headers};
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }
    // The order matters: a handler still parked at the gate would hold up the join until its 15s
    // ran out, so the gate opens first. The thread is not joinable if start() was never called or
    // could not bind.
    ~Loopback() {
        gate.release();
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }

    httplib::Server& server() { return *server_; }

    // Bound before the thread starts, so connections made right away wait in the backlog.
    void start() {
        port_ = server_->bind_to_any_port("127.0.0.1");
        // A failed ASSERT only leaves this function, which is why start() returns void; the
        // calling test still goes on.
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_->listen_after_bind(); });
    }

    // The host can be changed so that a TLS test reaches the same server under a name its
    // certificate lacks.
    std::string url(const std::string& path, const char* scheme = "http", const char* host = "127.0.0.1") const {
        return std::string(scheme) + "://" + host + ":" + std::to_string(port_) + path;
    }
    int hits(const std::string& path) {
        std::lock_guard lock(m_);
        // operator[] adds a zero entry for a path never seen, so the answer is 0 and total_hits()
        // stays the same.
        return hits_[path];
    }
    int total_hits() {
        std::lock_guard lock(m_);
        int n = 0;
        for (const auto& [path, count] : hits_) n += count;
        return n;
    }
    // Hands out a copy taken under the lock, so the caller can read it while the server thread
    // records further requests.
    Seen seen() {
        std::lock_guard lock(m_);
        return seen_;
    }

    Gate gate;

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex m_;
    std::map<std::string, int> hits_;
    Seen seen_;
};

Request get(const std::string& url) {
    Request r;
    r.method = "GET";
    r.url = url;
    // Both limits are short, so a broken exchange fails its test within seconds instead of hanging
    // the run.
    r.connect_timeout = 2s;
    r.total_timeout = 5s;
    return r;
}

std::string fd_contents(int fd) {
    std::string out;
    // Reading starts at byte 0 wherever the writer left the offset. A descriptor that cannot seek
    // gives a marker text, which shows up in the failed comparison.
    if (::lseek(fd, 0, SEEK_SET) != 0) return "<lseek failed>";
    char buf[65536];
    // A read error ends the loop just like the end of the file, so the result is then what was
    // read up to that point.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

TEST(Http, AnswersCarryStatusBodyAndContentType) {
    Loopback lb;
    lb.server().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hello", "text/plain; charset=utf-8");
    });
    lb.server().Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    lb.server().Get("/broken", [](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
        res.set_content(R"({"error_code":"x"})", "application/json");
    });
    lb.start();

    struct Case {
        const char* path;
        long status;
        const char* body;
        const char* content_type;
    };
    // Error statuses are Answered as well: the outcome tells that a reply came, not that it was a
    // good one. A null body, as for /missing, skips the body and type checks, because that page is
    // the server library's own.
    for (const Case& c : {Case{"/ok", 200, "hello", "text/plain; charset=utf-8"}, Case{"/empty", 204, "", ""},
                          Case{"/broken", 503, R"({"error_code":"x"})", "application/json"},
                          Case{"/missing", 404, nullptr, nullptr}}) {
        SCOPED_TRACE(c.path);
        const Response r = perform(get(lb.url(c.path)));
        EXPECT_EQ(r.outcome, Outcome::Answered) << r.error;
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(r.too_large);
        if (c.body) {
            EXPECT_EQ(r.body, c.body);
            EXPECT_EQ(r.body_bytes, std::string(c.body).size());
            EXPECT_EQ(r.content_type, c.content_type);
        }
    }
}

TEST(Http, RedirectIsAnAnswerAndItsLocationIsNeverRequested) {
    Loopback lb;
    // lb is captured by reference because the port in the Location is known only after start().
    lb.server().Get("/from", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(lb.url("/to"), 302);
        res.set_content("moved", "text/plain");
    });
    // The target really exists, so a client that followed the redirect would get 200 and "there",
    // and leave a hit.
    lb.server().Get("/to", [](const httplib::Request&, httplib::Response& res) { res.set_content("there", "text/plain"); });
    lb.start();

    const Response r = perform(get(lb.url("/from")));
    EXPECT_EQ(r.outcome, Outcome::Answered) << r.error;
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.body, "moved");
    EXPECT_EQ(lb.hits("/from"), 1);
    EXPECT_EQ(lb.hits("/to"), 0);
}

// Bodies around the cap, announced with a Content-Length or sent chunked without one, read
// into memory and into a file descriptor.
TEST(Http, BodyCapAcceptsTheCapAndRefusesOneMoreKeepingTheStatus) {
    constexpr std::uint64_t cap = 100000;
    Loopback lb;
    lb.server().Get(R"(/sized/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        // 203 differs from the usual 200, so finding it in the Response shows that the status was
        // kept from the reply, even for a refused body.
        res.status = 203;
        res.set_content(std::string(std::stoul(req.matches[1]), 'a'), "application/octet-stream");
    });
    lb.server().Get(R"(/chunked/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 203;
        // The provider is called once per piece and has to be copyable, so the remaining count
        // lives in a shared_ptr that all copies use.
        auto left = std::make_shared<std::size_t>(std::stoul(req.matches[1]));
        res.set_chunked_content_provider("application/octet-stream", [left](std::size_t, httplib::DataSink& sink) {
            // A body of 100000 goes out as 14 pieces of 7000 and one of 2000. For 100001 the last
            // piece has 2001 bytes, so the cap is crossed only at the very end.
            const std::string piece(std::min<std::size_t>(*left, 7000), 'b');
            *left -= piece.size();
            // A client that hangs up on reaching the cap makes the write fail; false then ends the
            // response.
            if (!piece.empty() && !sink.write(piece.data(), piece.size())) return false;
            if (*left == 0) sink.done();
            return true;
        });
    });
    // Announces more than the cap and never sends a byte: only the announcement can end this
    // before the time-out.
    lb.server().Get("/announced", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 203;
        // The length of 101000 goes out with the headers, before the provider is first called.
        res.set_content_provider(cap + 1000, "application/octet-stream",
                                 [&](std::size_t, std::size_t, httplib::DataSink&) {
                                     lb.gate.wait();
                                     return false;
                                 });
    });
    lb.start();

    struct Case {
        std::string path;
        bool too_large;
        std::uint64_t body_bytes;
    };
    // The last field is compared only for accepted bodies; the 0 of a refused one is a filler.
    const std::vector<Case> cases = {
        {"/sized/" + std::to_string(cap), false, cap},
        {"/sized/" + std::to_string(cap + 1), true, 0},
        {"/sized/0", false, 0},
        {"/chunked/" + std::to_string(cap), false, cap},
        {"/chunked/" + std::to_string(cap + 1), true, 0},
        {"/announced", true, 0},
    };
    for (const bool to_fd : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path + (to_fd ? " to a descriptor" : " in memory"));
            // A new memory file per case, so no bytes of an earlier body can be mistaken for this
            // one's. The -1 selects the in-memory path.
            const int fd = to_fd ? ::memfd_create("http-body", 0) : -1;
            if (to_fd) {
                ASSERT_GE(fd, 0);
            }
            Request req = get(lb.url(c.path));
            req.max_body = cap;
            req.body_fd = fd;
            const Response r = perform(req);
            EXPECT_EQ(r.outcome, Outcome::Answered) << r.error;
            EXPECT_EQ(r.status, 203);
            EXPECT_EQ(r.too_large, c.too_large);
            // With a descriptor the body must not be kept in memory as well.
            EXPECT_TRUE(r.body.empty() || !to_fd);
            if (!c.too_large) {
                EXPECT_EQ(r.body_bytes, c.body_bytes);
                EXPECT_EQ((to_fd ? fd_contents(fd) : r.body).size(), c.body_bytes);
            } else {
                // Some bytes may have been taken before the cap was crossed, so only the upper
                // bound is fixed; in memory the partial body is dropped.
                EXPECT_LE(r.body_bytes, cap);
                EXPECT_TRUE(r.body.empty());
            }
            if (fd >= 0) ::close(fd);
        }
    }
}

// A refusal's body has a cap of its own; a success's does not take it.
TEST(Http, ErrorBodyCapAppliesOnlyOutsideTheSuccessStatuses) {
    Loopback lb;
    // The path sets the reply: /404/101 answers 404 with 101 bytes.
    lb.server().Get(R"(/(\d+)/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.matches[1]);
        res.set_content(std::string(std::stoul(req.matches[2]), 'e'), "text/plain");
    });
    lb.start();
    struct Case {
        const char* path;
        long status;
        bool too_large;
    };
    // With caps of 5000 and 100, the pairs 100/101 and 5000/5001 test both edges. 299 still gets
    // the large cap, while 302 already falls under the small one although it is no error status.
    for (const Case& c : {Case{"/404/100", 404, false}, Case{"/404/101", 404, true}, Case{"/302/101", 302, true},
                          Case{"/503/101", 503, true}, Case{"/200/5000", 200, false}, Case{"/299/5000", 299, false},
                          Case{"/200/5001", 200, true}}) {
        SCOPED_TRACE(c.path);
        Request req = get(lb.url(c.path));
        req.max_body = 5000;
        req.max_error_body = 100;
        const Response r = perform(req);
        EXPECT_EQ(r.outcome, Outcome::Answered) << r.error;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.too_large, c.too_large);
    }
}

TEST(Http, BodyGoesToTheDescriptorIntact) {
    std::string payload;
    // The pattern repeats every 251 bytes, a prime, so a block of a power-of-two size that is
    // lost, doubled or swapped changes the contents. It also holds zero bytes, which would cut a
    // body handled as a C string.
    for (int i = 0; i < 300000; ++i) payload.push_back(static_cast<char>(i * 31 % 251));
    Loopback lb;
    lb.server().Get("/file", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(payload, "application/octet-stream");
    });
    lb.start();

    const int fd = ::memfd_create("http-body", 0);
    ASSERT_GE(fd, 0);
    Request req = get(lb.url("/file"));
    req.body_fd = fd;
    const Response r = perform(req);
    EXPECT_EQ(r.outcome, Outcome::Answered) << r.error;
    // The count covers bytes written to the descriptor, although body itself stays empty.
    EXPECT_EQ(r.body_bytes, payload.size());
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(fd_contents(fd), payload);
    ::close(fd);
}

TEST(Http, DescriptorThatCannotBeWrittenFailsAfterTheStatus) {
    Loopback lb;
    lb.server().Get("/file", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("some bytes", "application/octet-stream");
    });
    lb.start();

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    Request req = get(lb.url("/file"));
    req.body_fd = pipe_fds[0];  // the read end: every write fails
    const Response r = perform(req);
    // The fault is on the client's side, yet the status line had already arrived, so the outcome
    // is not NoAnswer and the 200 is kept.
    EXPECT_EQ(r.outcome, Outcome::FailedAfterStatus);
    EXPECT_EQ(r.status, 200);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

// The status line and headers arrive, then (part of) the body never does.
TEST(Http, StallAfterTheStatusFailsAfterTheStatus) {
    Loopback lb;
    lb.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 200;
        res.set_chunked_content_provider("text/plain", [&](std::size_t offset, httplib::DataSink& sink) {
            // offset is the number of bytes sent so far: 0 on the first call, which sends
            // "partial", then 7, which parks at the gate.
            if (offset == 0) return sink.write("partial", 7);
            lb.gate.wait();
            return false;
        });
    });
    lb.start();

    struct Case {
        const char* name;
        std::chrono::milliseconds total;
        std::optional<LowSpeed> low_speed;
    };
    // Each case leaves one limit to act: the first sets no low-speed rule, and the second has a
    // total of 30s, far beyond the 1s of its low-speed rule.
    for (const Case& c : {Case{"total time-out", 700ms, std::nullopt},
                          Case{"low speed", 30s, LowSpeed{1000, 1s}}}) {
        SCOPED_TRACE(c.name);
        Request req = get(lb.url("/stall"));
        req.total_timeout = c.total;
        req.low_speed = c.low_speed;
        const Response r = perform(req);
        EXPECT_EQ(r.outcome, Outcome::FailedAfterStatus) << r.error;
        EXPECT_EQ(r.status, 200);
        // The body is incomplete, not over the cap; callers can tell the two apart by this flag
        // and the outcome.
        EXPECT_FALSE(r.too_large);
        EXPECT_FALSE(r.error.empty());
    }
}

// A socket bound to a loopback port; listening or not.
struct RawSocket {
    int fd = -1;
    int port = 0;
    // A constructor cannot report failure to the test by itself, so on any failed call port stays
    // 0 and the tests assert that it is positive.
    explicit RawSocket(bool listening) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address asks for port 0, which lets the kernel choose a free one; getsockname
        // then reads back which it was.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            (listening && ::listen(fd, 4) != 0) || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return;
        }
        port = ntohs(addr.sin_port);
    }
    // The socket stays bound for the object's lifetime, which keeps the port from going to another
    // program during the test.
    ~RawSocket() {
        if (fd >= 0) ::close(fd);
    }
};

TEST(Http, NoStatusLineIsNoAnswer) {
    RawSocket refusing(false);  // bound, not listening: connections are refused
    RawSocket silent(true);     // listening, never accepts nor answers
    ASSERT_GT(refusing.port, 0);
    ASSERT_GT(silent.port, 0);
    for (const int port : {refusing.port, silent.port}) {
        SCOPED_TRACE(port);
        Request req = get("http://127.0.0.1:" + std::to_string(port) + "/");
        // Ends the silent case: the kernel completes the connection from the backlog without an
        // accept, so connecting succeeds and only the total time-out can stop the wait.
        req.total_timeout = 700ms;
        const Response r = perform(req);
        EXPECT_EQ(r.outcome, Outcome::NoAnswer);
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(r.error.empty());
    }
}

// A reply libcurl cannot read as HTTP went out as a request: the server was reached, so it is
// no answer, not a request refused before sending.
TEST(Http, AnUnreadableStatusLineIsNoAnswer) {
    // "status 000" has the full shape of a status line, but 0 is also what Response.status holds
    // when no status came, so it must not count as an answer.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"garbage", "garbage\r\n\r\n"},
        {"status 000", "HTTP/1.1 000 Nothing\r\nContent-Length: 0\r\n\r\n"},
        {"status line without a status", "HTTP/1.1\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::RawServer server(c.bytes);
        const Response r = perform(get(server.base_url() + "/"));
        EXPECT_EQ(r.outcome, Outcome::NoAnswer) << r.error;
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(r.error.empty());
    }
}

TEST(Http, RefusedRequestsAreNeverSent) {
    Loopback lb;
    // GET, POST and DELETE all have a working route, so a refused case that slipped through would
    // come back as Answered.
    lb.server().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    lb.server().Post("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    lb.server().Delete("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    lb.start();

    struct Case {
        const char* name;
        Request request;
    };
    const auto with_header = [&](std::string name, std::string value) {
        Request r = get(lb.url("/x"));
        // The tested header comes second, after a valid one, so a check that stopped at the first
        // header would be noticed.
        r.headers = {{"X-Fine", "ok"}, {std::move(name), std::move(value)}};
        return r;
    };
    // Starts from a request that would be accepted and changes one thing, so the refusal can have
    // no other cause.
    const auto with = [&](auto change) {
        Request r = get(lb.url("/x"));
        change(r);
        return r;
    };
    // A line break in a value would start a header of its own, as "X-Injected: 1" shows. The NUL
    // case passes its length of 4, because a plain literal would end at the NUL and arrive as a
    // harmless "ab".
    const std::vector<Case> cases = {
        {"CR LF in a value", with_header("X-Token", "abc\r\nX-Injected: 1")},
        {"LF in a value", with_header("X-Token", "abc\nd")},
        {"CR in a value", with_header("X-Token", "abc\r")},
        {"NUL in a value", with_header("X-Token", std::string("ab\0c", 4))},
        {"DEL in a value", with_header("X-Token", "ab\x7f")},
        {"escape in a value", with_header("X-Token", "ab\x1b")},
        {"LF in a name", with_header("X-To\nken", "v")},
        {"colon in a name", with_header("X-Token: y", "v")},
        {"space in a name", with_header("X Token", "v")},
        {"empty name", with_header("", "v")},
        {"method DELETE", with([](Request& r) { r.method = "DELETE"; })},
        {"method in lower case", with([](Request& r) { r.method = "get"; })},
        {"GET with a body", with([](Request& r) { r.body = "x"; })},
        {"ftp address", with([](Request& r) { r.url = "ftp://127.0.0.1/x"; })},
        {"file address", with([](Request& r) { r.url = "file:///etc/hostname"; })},
        {"zero total time-out", with([](Request& r) { r.total_timeout = 0ms; })},
        {"zero connect time-out", with([](Request& r) { r.connect_timeout = 0ms; })},
        {"zero low speed", with([](Request& r) { r.low_speed = LowSpeed{0, 1s}; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Response r = perform(c.request);
        EXPECT_EQ(r.outcome, Outcome::NotSent);
        EXPECT_FALSE(r.error.empty());
        // The refused value never shows in the diagnostic.
        EXPECT_EQ(r.error.find("abc"), std::string::npos);
    }
    // Hits are recorded ahead of routing, so 0 means that no request arrived on any path or with
    // any method.
    EXPECT_EQ(lb.total_hits(), 0);

    // The same server answers a request that may go, so the count above means something.
    const Response ok = perform(with_header("X-Token", "tab\tinside is fine"));
    // A tab is the control character that a header value may contain, so the check must let it
    // through while it refuses the others.
    EXPECT_EQ(ok.outcome, Outcome::Answered) << ok.error;
    EXPECT_EQ(lb.seen().headers.find("X-Token")->second, "tab\tinside is fine");
}

// What reaches the server: the defaults, the caller's headers and body as given, and nothing
// libcurl would add of its own (a form content type, a 100-continue expectation).
TEST(Http, SendsTheCallersHeadersAndBodyWithTheDefaults) {
    Loopback lb;
    // One handler serves all three methods; for a GET the body is empty, so an empty reply is
    // expected.
    const auto echo = [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); };
    lb.server().Post("/echo", echo);
    lb.server().Put("/echo", echo);
    lb.server().Get("/echo", echo);
    lb.start();

    struct Case {
        const char* name;
        const char* method;
        std::optional<std::string> body;
        std::vector<Header> headers;
        const char* accept;
        const char* content_type;  // nullptr: none may arrive
    };
    const std::string big(1536 * 1024, 'z');  // large enough that libcurl would ask for a 100-continue
    const std::vector<Case> cases = {
        {"GET", "GET", std::nullopt, {{"apikey", "k"}}, "*/*", nullptr},
        {"POST json", "POST", R"({"a":1})", {{"Content-Type", "application/json"}}, "*/*", "application/json"},
        {"POST large, no type", "POST", big, {}, "*/*", nullptr},
        {"POST without body", "POST", std::nullopt, {}, "*/*", nullptr},
        {"PUT with own Accept", "PUT", "put body", {{"accept", "application/json"}}, "application/json", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request req = get(lb.url("/echo"));
        req.method = c.method;
        req.body = c.body;
        // Replaces whatever get() may have set, so each row alone decides which headers the caller
        // gives.
        req.headers = c.headers;
        req.max_body = 4u << 20;  // the echo of the large body
        const Response r = perform(req);
        ASSERT_EQ(r.outcome, Outcome::Answered) << r.error;
        EXPECT_EQ(r.status, 200);
        const Seen seen = lb.seen();
        EXPECT_EQ(seen.method, c.method);
        // The server echoes what it read (the pre-routing record runs before the body is read).
        EXPECT_TRUE(r.body == c.body.value_or("")) << r.body.size() << " bytes came back";
        EXPECT_EQ(seen.headers.count("Accept"), 1u);
        EXPECT_EQ(seen.headers.find("Accept")->second, c.accept);
        EXPECT_EQ(seen.headers.count("Expect"), 0u);
        // The body goes out with a known length, never in chunks.
        EXPECT_EQ(seen.headers.count("Transfer-Encoding"), 0u);
        if (c.content_type) {
            ASSERT_EQ(seen.headers.count("Content-Type"), 1u);
            EXPECT_EQ(seen.headers.find("Content-Type")->second, c.content_type);
        } else {
            // libcurl gives a POST body a form content type unless told otherwise; without a type
            // from the caller, none may appear.
            EXPECT_EQ(seen.headers.count("Content-Type"), 0u);
        }
        for (const Header& h : c.headers) {
            // Exactly one copy may arrive; the ASSERT also guards the lookup below, which would
            // otherwise dereference the end iterator.
            ASSERT_EQ(seen.headers.count(h.name), 1u) << h.name;
            EXPECT_EQ(seen.headers.find(h.name)->second, h.value);
        }
    }
}

// --- TLS with a certificate authority made for the test --------------------------------------

using testtls::Cert;
using testtls::Key;
using testtls::make_cert;
using testtls::write_pem;

TEST(Http, TlsIsVerifiedAgainstTheGivenAuthority) {
    const Key ca_key(EVP_EC_gen("P-256"));
    const Key server_key(EVP_EC_gen("P-256"));
    ASSERT_TRUE(ca_key && server_key);
    // The authority is signed with its own key and has no issuer; the server's certificate below
    // is signed with this key and made out to 127.0.0.1.
    const Cert ca = make_cert(ca_key.get(), "Loopback test authority", nullptr, ca_key.get(), true, 1);
    ASSERT_TRUE(ca);
    const Cert server_cert = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false, 2);
    ASSERT_TRUE(server_cert);
    char tmpl[] = "/tmp/glimmora-http-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string ca_file = dir + "/ca.pem";
    ASSERT_TRUE(write_pem(ca_file, ca.get()));

    // Certificate and key are declared outside the inner block, so they outlive the server that
    // uses them.
    auto ssl = std::make_unique<httplib::SSLServer>(server_cert.get(), server_key.get());
    ASSERT_TRUE(ssl->is_valid());
    {
        Loopback lb(std::move(ssl));
        lb.server().Get("/secret", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("over tls", "text/plain");
        });
        lb.start();

        struct Case {
            const char* name;
            std::string url;
            std::optional<std::string> ca;
            Outcome outcome;
        };
        // The server is the same in all four rows and only the client's view of it changes.
        // "localhost" also leads to the loopback interface, so that row connects and fails on the
        // name alone, although the authority is the right one.
        const std::vector<Case> cases = {
            {"system roots only", lb.url("/secret", "https"), std::nullopt, Outcome::NoAnswer},
            {"test authority", lb.url("/secret", "https"), ca_file, Outcome::Answered},
            {"name not in the certificate", lb.url("/secret", "https", "localhost"), ca_file, Outcome::NoAnswer},
            {"unreadable authority file", lb.url("/secret", "https"), dir + "/missing.pem", Outcome::NoAnswer},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Request req = get(c.url);
            // nullopt leaves the client with the system's roots, which do not know an authority
            // made a moment ago.
            req.ca_file = c.ca;
            const Response r = perform(req);
            EXPECT_EQ(r.outcome, c.outcome) << r.error;
            if (c.outcome == Outcome::Answered) {
                EXPECT_EQ(r.status, 200);
                EXPECT_EQ(r.body, "over tls");
            } else {
                // A failed verification ends before any HTTP is exchanged, hence no status and no
                // body.
                EXPECT_EQ(r.status, 0);
                EXPECT_TRUE(r.body.empty());
            }
        }
        // The three failing rows never got as far as a request, so the one hit belongs to the row
        // that was answered.
        EXPECT_EQ(lb.hits("/secret"), 1);
    }
    // Runs after the block has stopped the server and joined its thread.
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace glimmora::http
