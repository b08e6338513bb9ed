/*
 * Feeds a step function one processor-time figure per watched second and collects the seconds at
 * which it asks for a trim. The state carries work and quiet from one step to the next, so each
 * case starts with a fresh one and its seconds must be fed in order.
 */
#include "util/idle_trim.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Milliseconds to nanoseconds, the scale the step is fed in.
constexpr std::uint64_t ms(std::uint64_t n) { return n * 1000 * 1000; }

struct Case {
    const char* what;
    unsigned quiet_needed;
    std::vector<std::uint64_t> seconds;  // processor time of each watched second
    // Counted from 0: with three quiet seconds needed and work last seen at second 3, seconds 4, 5
    // and 6 are quiet and the trim falls on 6.
    std::vector<int> trims;              // the seconds after which memory is handed back
};

TEST(IdleTrim, HandsMemoryBackOnceAfterWorkWhenTheProcessGoesQuiet) {
    const Case cases[] = {
        {"a resting process is left alone", 1, {ms(2), ms(5), 0, ms(19)}, {}},
        {"a capture's work, then a quiet second", 1, {ms(300), ms(2), ms(1), ms(3)}, {1}},
        {"nothing while the work goes on", 1, {ms(200), ms(250), ms(400), ms(1)}, {3}},
        {"small bursts add up until they are worth a trim", 1, {ms(25), ms(1), ms(25), ms(1), ms(25), ms(1)}, {5}},
        {"each burst after the last trim gets its own", 1, {ms(100), 0, ms(100), 0, 0}, {1, 3}},
        {"a second at the quiet limit counts as work", 1, {ms(20), ms(20), ms(20), 0}, {3}},
        {"a longer rest is waited for in full", 3, {ms(300), 0, 0, 0, 0}, {3}},
        {"work within the rest starts it again", 3, {ms(300), 0, 0, ms(80), 0, 0, 0}, {6}},
    };
    for (const auto& c : cases) {
        glimmora_idle_trim state{c.quiet_needed, 0, 0};
        std::vector<int> trims;
        for (std::size_t i = 0; i < c.seconds.size(); ++i)
            if (glimmora_idle_trim_step(&state, c.seconds[i])) trims.push_back(static_cast<int>(i));
        EXPECT_EQ(trims, c.trims) << c.what;
    }
}

}  // namespace
