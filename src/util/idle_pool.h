// Idle objects that are dear to start, kept by key and lent out again. Work comes in bursts: during
// one every object a burst used stays ready, and once the pool has rested a while only a few per key
// are kept, since each holds memory the rest of the program could use.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace glimmora {

template <class Key, class T>
class IdlePool {
public:
    using Clock = std::chrono::steady_clock;

    // Up to `busy` objects per key are kept while the pool is in use, and `resting` once nothing
    // has been given back for `rest_after`.
    IdlePool(std::size_t busy, std::size_t resting, Clock::duration rest_after)
        : busy_(busy), resting_(resting), rest_after_(rest_after) {}

    std::unique_ptr<T> take(const Key& key) {
        std::lock_guard<std::mutex> g(mu_);
        auto found = idle_.find(key);
        if (found == idle_.end() || found->second.empty()) return nullptr;
        auto item = std::move(found->second.back());
        found->second.pop_back();
        return item;
    }

    // The object is kept when there is room for it; otherwise it comes back, to be ended by
    // the caller outside the pool's lock.
    std::unique_ptr<T> give_back(const Key& key, std::unique_ptr<T> item, Clock::time_point now) {
        std::lock_guard<std::mutex> g(mu_);
        last_given_ = now;
        auto& slot = idle_[key];
        if (slot.size() >= busy_) return item;
        slot.push_back(std::move(item));
        return nullptr;
    }

    // What the pool lets go of at `now`: nothing while in use, the objects beyond the resting
    // number of each key once rested. The caller ends them outside the pool's lock.
    std::vector<std::unique_ptr<T>> rest(Clock::time_point now) {
        std::vector<std::unique_ptr<T>> out;
        std::lock_guard<std::mutex> g(mu_);
        if (now - last_given_ < rest_after_) return out;
        for (auto& [key, slot] : idle_)
            while (slot.size() > resting_) {
                out.push_back(std::move(slot.back()));
                slot.pop_back();
            }
        return out;
    }

    std::size_t idle_count(const Key& key) const {
        std::lock_guard<std::mutex> g(mu_);
        auto found = idle_.find(key);
        return found == idle_.end() ? 0 : found->second.size();
    }

private:
    const std::size_t busy_, resting_;
    const Clock::duration rest_after_;
    mutable std::mutex mu_;
    std::map<Key, std::vector<std::unique_ptr<T>>> idle_;
    Clock::time_point last_given_{};
};

}  // namespace glimmora
