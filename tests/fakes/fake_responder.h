// Captures the one answer of a page call.
#pragma once

#include <chrono>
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

inline shell::Invoke make_invoke(std::string command, std::string body, std::string caller,
                                 std::shared_ptr<FakeResponder> r) {
    shell::Invoke inv;
    inv.command = std::move(command);
    inv.body = std::move(body);
    inv.caller_label = std::move(caller);
    inv.responder = std::move(r);
    return inv;
}

}  // namespace glimmora::fakes
