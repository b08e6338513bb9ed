// A loopback HTTP server for tests that stands in for a hosted service: it records every request it
// receives and lets a test script the answers of a route for its next calls.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace glimmora::fakes {

struct RecordedRequest {
    std::string route;   // the service's name for the request, as `script` takes it
    std::string method;
    std::string target;  // path and query exactly as sent
    std::string path;
    httplib::Headers headers;  // names compare without case
    std::string body;          // the bytes as received, a multipart form's included
    // How many requests the service had answered when this one arrived: a request that had to
    // wait for another's answer shows it here.
    std::size_t answered_before = 0;

    // The first value of a header, or "" when the request has none.
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

struct ScriptedAnswer {
    // 0 answers as the route normally would, once the delay has passed.
    int status = 0;
    std::string body;
    std::string content_type = "application/json";
    httplib::Headers headers;
    // Waits before answering; stopping the service ends the wait, so a stall never holds a test up
    // longer than its fake lives.
    std::chrono::milliseconds delay{0};
};

inline ScriptedAnswer reply(int status, std::string body = {}, httplib::Headers headers = {}) {
    ScriptedAnswer a;
    a.status = status;
    a.body = std::move(body);
    a.headers = std::move(headers);
    return a;
}

// Holds the call for `delay`, then lets the route answer as usual.
inline ScriptedAnswer stall(std::chrono::milliseconds delay) {
    ScriptedAnswer a;
    a.delay = delay;
    return a;
}

// "http://127.0.0.1:<port>" of a loopback port that nobody listens on (it was free a moment ago).
std::string closed_loopback_url();

class FakeHttpService {
public:
    FakeHttpService(const FakeHttpService&) = delete;
    FakeHttpService& operator=(const FakeHttpService&) = delete;
    virtual ~FakeHttpService();

    // "http://127.0.0.1:<port>", without a trailing slash.
    std::string base_url() const;
    int port() const { return port_; }

    // The next `times` calls of `route` get `answer` instead of the route's own; scripts given for
    // the same route queue up in order. The calls are recorded all the same.
    void script(const std::string& route, ScriptedAnswer answer, int times = 1);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& route) const;
    void clear_requests();

protected:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    FakeHttpService() = default;

    // Registers a route of the service: its calls are recorded and scripts apply to them.
    void on(const std::string& method, const std::string& pattern, Handler handler);
    // Registers a helper route for the test's own use: neither recorded nor scriptable.
    void on_unrecorded(const std::string& method, const std::string& pattern, Handler handler);
    // Binds 127.0.0.1 on a free port and serves on a thread of its own. Call once, after the routes.
    void start();
    // Derived classes call it first in their destructor, before the state their handlers use goes.
    void stop();

    // The route name under which a request is recorded and scripted.
    virtual std::string route_of(const httplib::Request& req) const;

    static void send_json(httplib::Response& res, int status, const std::string& json);

private:
    struct Script {
        ScriptedAnswer answer;
        int remaining = 0;
    };
    void record_and_answer(const httplib::Request& req, httplib::Response& res, const Handler& handler);
    bool wait_unless_stopped(std::chrono::milliseconds delay);

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mu_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    std::vector<RecordedRequest> requests_;
    std::size_t answered_ = 0;
    std::map<std::string, std::deque<Script>> scripts_;
};

}  // namespace glimmora::fakes
