#include "fakes/fake_http_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace glimmora::fakes {

namespace {

// The server parses a multipart body into its own part map and keeps none of the raw bytes; a
// request whose type is hidden under this name until its body is read arrives whole.
constexpr char kHiddenFormType[] = "X-Fake-Hidden-Form-Type";

bool is_form_type(const std::string& type) {
    static const std::string form = "multipart/form-data";
    if (type.size() < form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(type[i])) != form[i]) return false;
    return true;
}

}  // namespace

std::string closed_loopback_url() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("no socket for a closed port");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    ::close(fd);
    if (!bound) throw std::runtime_error("no loopback port for a closed port");
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

std::string RecordedRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

FakeHttpService::~FakeHttpService() { stop(); }

std::string FakeHttpService::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeHttpService::script(const std::string& route, ScriptedAnswer answer, int times) {
    if (times <= 0) return;
    std::lock_guard lock(mu_);
    scripts_[route].push_back({std::move(answer), times});
}

std::vector<RecordedRequest> FakeHttpService::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

std::vector<RecordedRequest> FakeHttpService::requests_to(const std::string& route) const {
    std::lock_guard lock(mu_);
    std::vector<RecordedRequest> out;
    for (const auto& r : requests_)
        if (r.route == route) out.push_back(r);
    return out;
}

void FakeHttpService::clear_requests() {
    std::lock_guard lock(mu_);
    requests_.clear();
}

void FakeHttpService::on(const std::string& method, const std::string& pattern, Handler handler) {
    on_unrecorded(method, pattern, [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        record_and_answer(req, res, handler);
    });
}

void FakeHttpService::on_unrecorded(const std::string& method, const std::string& pattern, Handler handler) {
    if (method == "GET")
        server_.Get(pattern, std::move(handler));
    else if (method == "POST")
        server_.Post(pattern, std::move(handler));
    else if (method == "PUT")
        server_.Put(pattern, std::move(handler));
    else if (method == "PATCH")
        server_.Patch(pattern, std::move(handler));
    else if (method == "DELETE")
        server_.Delete(pattern, std::move(handler));
    else
        throw std::invalid_argument("fake service: no route for method " + method);
}

void FakeHttpService::start() {
    // A request the service does not know is recorded too, so a test sees what was sent astray.
    for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"})
        on(method, ".*", [](const httplib::Request&, httplib::Response& res) {
            send_json(res, 404, R"({"code":404,"error_code":"not_found","msg":"Not found"})");
        });
    // The request the server hands to the routing is its own, not a constant: renaming one header
    // there is safe, and undone in record_and_answer before anything else looks at it.
    server_.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        auto& headers = const_cast<httplib::Headers&>(req.headers);
        auto it = headers.find("Content-Type");
        if (it != headers.end() && is_form_type(it->second)) {
            std::string type = it->second;
            headers.erase(it);
            headers.emplace(kHiddenFormType, std::move(type));
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Idle kept-alive connections hold a worker; a short wait bounds how long stopping takes.
    server_.set_keep_alive_timeout(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake service: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the accept loop runs would be lost and leave the thread serving forever.
    while (!server_.is_running()) std::this_thread::yield();
}

void FakeHttpService::stop() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    stopping_cv_.notify_all();
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}

std::string FakeHttpService::route_of(const httplib::Request& req) const { return req.method + " " + req.path; }

void FakeHttpService::send_json(httplib::Response& res, int status, const std::string& json) {
    res.status = status;
    res.set_content(json, "application/json");
}

bool FakeHttpService::wait_unless_stopped(std::chrono::milliseconds delay) {
    std::unique_lock lock(mu_);
    return !stopping_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

void FakeHttpService::record_and_answer(const httplib::Request& req, httplib::Response& res, const Handler& handler) {
    {
        auto& headers = const_cast<httplib::Headers&>(req.headers);
        auto it = headers.find(kHiddenFormType);
        if (it != headers.end()) {
            std::string type = it->second;
            headers.erase(it);
            headers.emplace("Content-Type", std::move(type));
        }
    }
    RecordedRequest rec;
    rec.route = route_of(req);
    rec.method = req.method;
    rec.target = req.target;
    rec.path = req.path;
    rec.headers = req.headers;
    // The server adds the peer's and its own address as pseudo-headers; they were never sent.
    for (const char* added : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) rec.headers.erase(added);
    rec.body = req.body;

    // Counted once the handler is done, before the server sends the answer: a client that got
    // the answer finds it counted.
    struct CountAnswer {
        FakeHttpService& service;
        ~CountAnswer() {
            std::lock_guard lock(service.mu_);
            ++service.answered_;
        }
    } count_answer{*this};

    std::optional<ScriptedAnswer> scripted;
    {
        std::lock_guard lock(mu_);
        rec.answered_before = answered_;
        requests_.push_back(rec);
        auto it = scripts_.find(rec.route);
        if (it != scripts_.end() && !it->second.empty()) {
            auto& front = it->second.front();
            scripted = front.answer;
            if (--front.remaining == 0) it->second.pop_front();
        }
    }
    if (!scripted) {
        handler(req, res);
        return;
    }
    if (scripted->delay.count() > 0 && !wait_unless_stopped(scripted->delay)) {
        send_json(res, 503, R"({"msg":"fake service stopping"})");
        return;
    }
    if (scripted->status == 0) {
        handler(req, res);
        return;
    }
    res.status = scripted->status;
    for (const auto& [name, value] : scripted->headers) res.set_header(name, value);
    if (!scripted->body.empty()) res.set_content(scripted->body, scripted->content_type);
}

}  // namespace glimmora::fakes
