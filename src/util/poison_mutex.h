// A mutex that owns the value it guards and remembers when a holder left by an exception.
// Such a holder may have left the value half-changed; later holders still get the lock, but
// also the mark, and decide for themselves whether to trust the value.
#pragma once

#include <exception>
#include <mutex>
#include <utility>

namespace glimmora {

template <class T>
class PoisonMutex {
public:
    PoisonMutex() = default;
    explicit PoisonMutex(T value) : value_(std::move(value)) {}
    PoisonMutex(const PoisonMutex&) = delete;
    PoisonMutex& operator=(const PoisonMutex&) = delete;

    class Guard {
    public:
        explicit Guard(PoisonMutex& owner)
            : owner_(owner), lock_(owner.mu_), exceptions_at_start_(std::uncaught_exceptions()) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

        // Compared with the count at construction, not with zero: a guard taken inside a
        // destructor that runs during some other unwinding, and released normally, left the
        // value whole.
        ~Guard() {
            if (std::uncaught_exceptions() > exceptions_at_start_) owner_.poisoned_ = true;
        }

        // Whether some earlier holder was unwinding when it released the lock.
        bool poisoned() const { return owner_.poisoned_; }

        T& operator*() { return owner_.value_; }
        const T& operator*() const { return owner_.value_; }
        T* operator->() { return &owner_.value_; }
        const T* operator->() const { return &owner_.value_; }

    private:
        PoisonMutex& owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_start_;
    };

    // Blocks until the lock is free; the guard holds it until it is destroyed.
    Guard lock() { return Guard(*this); }

private:
    std::mutex mu_;
    // Read and written only while `mu_` is held.
    bool poisoned_ = false;
    T value_{};
};

}  // namespace glimmora
