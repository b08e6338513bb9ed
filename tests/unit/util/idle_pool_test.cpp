/*
 * Drives a pool of idle objects with made-up time points, so no test sleeps. A give-back answers
 * null when the object is kept and returns the object itself when its key is full. Resting then
 * hands out what exceeds the smaller resting number, once the wait since the last give-back has
 * run out.
 */
#include "util/idle_pool.h"

#include <gtest/gtest.h>

#include <string>

using namespace glimmora;
using namespace std::chrono_literals;

namespace {

using Pool = IdlePool<std::string, int>;
const Pool::Clock::time_point t0{};

TEST(IdlePool, LendsBackWhatWasGivenPerKeyUpToTheBusyLimit) {
    Pool pool(2, 1, 30s);
    EXPECT_EQ(pool.take("eng"), nullptr);
    EXPECT_EQ(pool.give_back("eng", std::make_unique<int>(1), t0), nullptr);
    EXPECT_EQ(pool.give_back("eng", std::make_unique<int>(2), t0), nullptr);
    auto third = pool.give_back("eng", std::make_unique<int>(3), t0);
    ASSERT_NE(third, nullptr) << "a third idle object is handed back to be ended";
    EXPECT_EQ(*third, 3);
    EXPECT_EQ(pool.take("spa"), nullptr) << "keys do not share";
    auto a = pool.take("eng"), b = pool.take("eng");
    ASSERT_TRUE(a && b);
    // The sum holds whichever of 1 and 2 is lent first, so the order of lending stays open.
    EXPECT_EQ(*a + *b, 3);
    EXPECT_EQ(pool.take("eng"), nullptr);
}

TEST(IdlePool, KeepsOnlyTheRestingNumberOnceNothingCameBackForAWhile) {
    Pool pool(4, 1, 30s);
    for (int i = 0; i < 4; ++i) pool.give_back("eng", std::make_unique<int>(i), t0);
    pool.give_back("chi", std::make_unique<int>(9), t0 + 10s);
    EXPECT_TRUE(pool.rest(t0 + 39s).empty()) << "the last give-back restarts the wait, whatever its key";
    EXPECT_EQ(pool.idle_count("eng"), 4u);
    // The wait counts from the give-back at 10 s: 10 + 30 = 40. Of four "eng" objects three go;
    // "chi" already holds just one.
    auto let_go = pool.rest(t0 + 40s);
    EXPECT_EQ(let_go.size(), 3u);
    EXPECT_EQ(pool.idle_count("eng"), 1u);
    EXPECT_EQ(pool.idle_count("chi"), 1u);
    EXPECT_TRUE(pool.rest(t0 + 100s).empty());
    // A new burst fills the pool up to its busy limit again.
    for (int i = 0; i < 3; ++i) pool.give_back("eng", std::make_unique<int>(i), t0 + 200s);
    EXPECT_EQ(pool.idle_count("eng"), 4u);
}

}  // namespace
