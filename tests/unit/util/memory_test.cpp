/*
 * Checks the store of large byte buffers kept for reuse: which ones are kept, which request gets
 * one, and when they are freed. Buffers enter by being moved in and leave through a request or a
 * give-back of all. Reuse is shown by comparing storage addresses, and the count of kept bytes
 * shows what remains.
 */
#include "util/memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace glimmora {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The kept buffers outlive a single test, so the store is emptied on both sides of each; otherwise
// exact byte counts would depend on the order of the tests.
class KeptBuffers : public ::testing::Test {
protected:
    void SetUp() override { give_back_kept_memory(); }
    void TearDown() override { give_back_kept_memory(); }
};

TEST_F(KeptBuffers, AScreenGivenBackIsHandedToTheNextGrabOfItsSize) {
    // 8,294,400 bytes, just below the 8 MiB that the store holds at most.
    const std::size_t screen = std::size_t{1920} * 1080 * 4;
    std::vector<std::uint8_t> first = reused_bytes(screen);
    ASSERT_EQ(first.size(), screen);
    first[0] = 7;
    // Noted before the move, since the vector gives up its storage there.
    const std::uint8_t* storage = first.data();
    give_back_bytes(std::move(first));
    EXPECT_GE(kept_bytes(), screen);

    // A bigger screen is not served by it, and leaves it kept.
    std::vector<std::uint8_t> bigger = reused_bytes(screen * 2);
    EXPECT_EQ(bigger.size(), screen * 2);
    EXPECT_NE(bigger.data(), storage);
    EXPECT_GE(kept_bytes(), screen);

    std::vector<std::uint8_t> again = reused_bytes(screen);
    EXPECT_EQ(again.size(), screen);
    EXPECT_EQ(again.data(), storage);
    EXPECT_EQ(kept_bytes(), 0u);
}

TEST_F(KeptBuffers, ASmallerScreenIsCutFromAKeptBufferWhenNoneHasItsSize) {
    std::vector<std::uint8_t> big = reused_bytes(4 * kMiB);
    const std::uint8_t* storage = big.data();
    give_back_bytes(std::move(big));
    std::vector<std::uint8_t> smaller = reused_bytes(3 * kMiB);
    EXPECT_EQ(smaller.size(), 3 * kMiB);
    EXPECT_EQ(smaller.data(), storage);
}

TEST_F(KeptBuffers, SmallBuffersAndAnyBeyondTheLimitAreFreed) {
    give_back_bytes(std::vector<std::uint8_t>(64 * 1024));
    EXPECT_EQ(kept_bytes(), 0u);
    // A small request is made afresh, zeroed as a vector is.
    const std::vector<std::uint8_t> small = reused_bytes(1000);
    ASSERT_EQ(small.size(), 1000u);
    for (const auto b : small) ASSERT_EQ(b, 0);

    // Twelve buffers of 1 MiB are offered; eight fill the limit and the other four are not kept.
    for (int i = 0; i < 12; ++i) give_back_bytes(std::vector<std::uint8_t>(kMiB));
    EXPECT_EQ(kept_bytes(), 8 * kMiB);
}

TEST_F(KeptBuffers, OnlyALongRestGivesEveryKeptBufferBack) {
    // Read before the give-backs, so the rest really starts slightly later than this; the one and
    // six minute marks leave room for that.
    const auto given = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) give_back_bytes(std::vector<std::uint8_t>(2 * kMiB));
    ASSERT_EQ(kept_bytes(), 6 * kMiB);

    EXPECT_FALSE(give_back_kept_memory_if_rested(given + std::chrono::minutes(1)));
    EXPECT_EQ(kept_bytes(), 6 * kMiB);
    EXPECT_TRUE(give_back_kept_memory_if_rested(given + std::chrono::minutes(6)));
    EXPECT_EQ(kept_bytes(), 0u);
    // Nothing is kept by now, so there is nothing to give back and the answer is false however
    // long the rest.
    EXPECT_FALSE(give_back_kept_memory_if_rested(given + std::chrono::minutes(7)));
    EXPECT_EQ(reused_bytes(2 * kMiB).size(), 2 * kMiB);
}

}  // namespace
}  // namespace glimmora
