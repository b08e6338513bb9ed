#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "util/poison_mutex.h"

using namespace glimmora;

namespace {

struct Pair {
    std::string first;
    std::string second;
};

// Changes the first half of the pair, then fails before the second half.
void half_update(PoisonMutex<Pair>& m) {
    auto g = m.lock();
    g->first = "new";
    throw std::runtime_error("interrupted");
}

}  // namespace

TEST(PoisonMutex, HoldsTheValueAndKeepsChangesAcrossHolders) {
    PoisonMutex<Pair> m(Pair{"a", "b"});
    {
        auto g = m.lock();
        EXPECT_FALSE(g.poisoned());
        EXPECT_EQ(g->first, "a");
        g->second = "c";
    }
    auto g = m.lock();
    EXPECT_FALSE(g.poisoned());
    EXPECT_EQ((*g).first, "a");
    EXPECT_EQ(g->second, "c");
}

TEST(PoisonMutex, AHolderLeftByAnExceptionPoisonsItForEveryLaterHolder) {
    PoisonMutex<Pair> m(Pair{"old", "old"});
    EXPECT_THROW(half_update(m), std::runtime_error);
    for (int i = 0; i < 3; ++i) {
        auto g = m.lock();
        EXPECT_TRUE(g.poisoned()) << "holder " << i;
        // The lock is still granted, and the half-done change is there to see.
        EXPECT_EQ(g->first, "new");
        EXPECT_EQ(g->second, "old");
    }
}

TEST(PoisonMutex, ExceptionsThatDoNotUnwindTheGuardLeaveItClean) {
    PoisonMutex<int> m(1);
    {
        // Thrown and caught while the guard is held: the guard itself is released normally.
        auto g = m.lock();
        try {
            throw std::runtime_error("handled");
        } catch (const std::runtime_error&) {
            *g = 2;
        }
    }
    {
        // A guard taken and released inside a destructor that runs during unwinding: the
        // exception was already in flight when the guard was made.
        struct LocksWhileUnwinding {
            PoisonMutex<int>& m;
            ~LocksWhileUnwinding() {
                auto g = m.lock();
                *g = 3;
            }
        };
        try {
            LocksWhileUnwinding l{m};
            throw std::runtime_error("unrelated");
        } catch (const std::runtime_error&) {
        }
    }
    auto g = m.lock();
    EXPECT_FALSE(g.poisoned());
    EXPECT_EQ(*g, 3);
}

TEST(PoisonMutex, AGuardMadeDuringUnwindingAndThenUnwoundItselfPoisons) {
    PoisonMutex<int> m(0);
    struct NestedFailure {
        PoisonMutex<int>& m;
        ~NestedFailure() {
            try {
                auto g = m.lock();
                *g = 1;
                throw std::logic_error("inner");
            } catch (const std::logic_error&) {
            }
        }
    };
    try {
        NestedFailure n{m};
        throw std::runtime_error("outer");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(m.lock().poisoned());
}

TEST(PoisonMutex, PoisonFromAnotherThreadIsSeenHere) {
    PoisonMutex<Pair> m;
    std::thread t([&] {
        try {
            half_update(m);
        } catch (const std::runtime_error&) {
        }
    });
    t.join();
    EXPECT_TRUE(m.lock().poisoned());
}

TEST(PoisonMutex, HoldersExcludeEachOther) {
    // Non-atomic read-modify-write of the guarded value: any two holders at once lose counts.
    PoisonMutex<long> m(0);
    constexpr int kThreads = 4, kRounds = 200000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                auto g = m.lock();
                const long seen = *g;
                *g = seen + 1;
            }
        });
    for (auto& t : threads) t.join();
    auto g = m.lock();
    EXPECT_EQ(*g, static_cast<long>(kThreads) * kRounds);
    EXPECT_FALSE(g.poisoned());
}
