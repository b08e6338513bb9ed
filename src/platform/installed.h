// The one implementation of a platform facility in force: the Linux one unless start-up or a
// test installed another. Replaced implementations are kept alive, because callers may still
// hold references obtained before the swap.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace glimmora::platform::detail {

template <class Facility>
class Installed {
public:
    template <class MakeDefault>
    Facility& get(MakeDefault&& make_default) {
        std::shared_ptr<Facility> p;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (!current_) current_ = make_default();
            p = current_;
        }
        return *p;
    }

    void set(std::shared_ptr<Facility> p) {
        std::lock_guard<std::mutex> g(mu_);
        if (current_) retired_.push_back(std::move(current_));
        current_ = std::move(p);
    }

private:
    std::mutex mu_;
    std::shared_ptr<Facility> current_;
    std::vector<std::shared_ptr<Facility>> retired_;
};

}  // namespace glimmora::platform::detail
