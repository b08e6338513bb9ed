// Captures the one answer of a page call.
#pragma once

#include <chrono>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace glimmora::fakes {

struct Answer {
    enum Kind { Json, Bytes, Rejected, None } kind = None;
    std::string text;  // JSON text, or the rejection's JSON value
    std::vector<std::uint8_t> bytes;
};

class FakeResponder : public shell::Responder {
public:
    void resolve_json(std::string json) override { set({Answer::Json, std::move(json), {}}); }
    void resolve_bytes(std::vector<std::uint8_t> b) override { set({Answer::Bytes, {}, std::move(b)}); }
    void reject(std::string e) override { set({Answer::Rejected, std::move(e), {}}); }
    Answer wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        if (fut_.wait_for(limit) != std::future_status::ready) return {};
        return fut_.get();
    }

private:
    void set(Answer a) {
        if (!done_.exchange(true)) prom_.set_value(std::move(a));
    }
    std::atomic<bool> done_{false};
    std::promise<Answer> prom_;
    std::future<Answer> fut_ = prom_.get_future();
};

// What the shell hands a command: like the page's own channel, a call whose every holder lets it go
// unanswered is answered with a failure, so a dropped call shows as such rather than as a timeout.
class DropAnswering final : public shell::Responder {
public:
    explicit DropAnswering(std::shared_ptr<FakeResponder> to) : to_(std::move(to)) {}
    ~DropAnswering() override { to_->reject("\"no answer\""); }
    void resolve_json(std::string json) override { to_->resolve_json(std::move(json)); }
    void resolve_bytes(std::vector<std::uint8_t> b) override { to_->resolve_bytes(std::move(b)); }
    void reject(std::string e) override { to_->reject(std::move(e)); }

private:
    std::shared_ptr<FakeResponder> to_;
};

inline shell::Invoke make_invoke(std::string command, std::string body, std::string caller,
                                 std::shared_ptr<FakeResponder> r) {
    shell::Invoke inv;
    inv.command = std::move(command);
    inv.body = std::move(body);
    inv.caller_label = std::move(caller);
    if (r) inv.responder = std::make_shared<DropAnswering>(std::move(r));
    return inv;
}

}  // namespace glimmora::fakes
