// The rule that tells a capture's page that has stopped from one that is only slow, over scripted
// pages looked at as the program looks at them: once at the Escape, then every 100 ms until the
// page answers or the rule gives up on it.
#include "app/page_watch.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace glimmora {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// What a page's main thread shows at a time after the Escape; none when it cannot be read.
using Page = std::function<std::optional<ThreadCpu>(milliseconds)>;

// A thread that gets a sixth of a core (two cores shared by twelve threads) while `working`
// says so, in state `state(t)`.
Page thread(std::function<bool(milliseconds)> working, std::function<char(milliseconds)> state) {
    return [=](milliseconds t) -> std::optional<ThreadCpu> {
        std::uint64_t ns = 0;
        for (milliseconds at = 0ms; at < t; at += 10ms)
            if (working(at)) ns += 10'000'000 / 6;
        return ThreadCpu{ns, state(t)};
    };
}
Page working_until(milliseconds end, char then) {
    return thread([=](milliseconds t) { return t < end; }, [=](milliseconds t) { return t < end ? 'R' : then; });
}
// At work for 20 ms of every `period`.
Page in_turns(milliseconds period) {
    return thread([=](milliseconds t) { return t % period < 20ms; }, [](milliseconds) { return 'R'; });
}
const Page kIdle = working_until(0ms, 'S');
const Page kAtWork = working_until(60s, 'R');

struct Outcome {
    bool kept;
    milliseconds at;  // when the page answered, or when the wait gave up on it
    bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << (o.kept ? "kept at " : "ended at ") << o.at.count() << " ms";
}
Outcome kept(milliseconds at) { return {true, at}; }
Outcome ended(milliseconds at) { return {false, at}; }

// The program's main thread takes the looks: none while it is held up.
struct Stall {
    milliseconds from{-1}, to{-1};
};

Outcome watch(const Page& page, std::optional<milliseconds> answer, Stall stall) {
    PageWatch w;
    (void)w.keep_waiting(0ms, page(0ms));
    for (milliseconds t = kPageLookPeriod; t <= 20s; t += kPageLookPeriod) {
        if (t >= stall.from && t < stall.to) continue;
        if (answer && *answer <= t) return kept(*answer);
        if (!w.keep_waiting(t, page(t))) return ended(t);
    }
    ADD_FAILURE() << "the wait never ended";
    return kept(0ms);
}

TEST(PageWatch, AStoppedPageIsLeftAfterASecondAndOneAtWorkIsWaitedFor) {
    struct Case {
        const char* what;
        Page page;
        std::optional<milliseconds> answer;
        Outcome outcome;
        Stall stall = {};
    };
    const Case cases[] = {
        {"answered in time", kIdle, 300ms, kept(300ms)},
        {"went quiet before the second was up and answered just after it", working_until(900ms, 'S'), 1100ms,
         kept(1100ms)},
        {"no answer and no work", kIdle, std::nullopt, ended(1000ms)},
        {"at work, answered at 4 s", kAtWork, 4000ms, kept(4000ms)},
        {"at work, then waiting for something from 3 s on", working_until(3000ms, 'S'), std::nullopt, ended(3300ms)},
        {"at work for good", kAtWork, std::nullopt, ended(10000ms)},
        {"a process that cannot be looked at", [](milliseconds) { return std::optional<ThreadCpu>(); }, 4000ms,
         ended(1000ms)},
        {"stopped after some work", working_until(800ms, 'T'), std::nullopt, ended(1000ms)},
        {"gone at 2 s", [](milliseconds t) { return t < 2s ? kAtWork(t) : std::nullopt; }, std::nullopt, ended(2000ms)},
        // Twelve threads on two cores: the page's turns come far apart, but never 300 ms apart.
        {"at work in turns 200 ms apart", in_turns(200ms), 3000ms, kept(3000ms)},
        {"at work in turns 500 ms apart", in_turns(500ms), std::nullopt, ended(1000ms)},
        // The program's own main thread was held up from 0.1 s to 1.3 s, with the page waiting on
        // it; once let go, the page works on.
        {"the program held up while the page waited on it",
         thread([](milliseconds t) { return t >= 1300ms; }, [](milliseconds t) { return t < 1300ms ? 'S' : 'R'; }),
         2000ms, kept(2000ms), {100ms, 1300ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(watch(c.page, c.answer, c.stall), c.outcome);
    }
}

TEST(PageWatch, ThreadFilesAreRead) {
    struct Case {
        const char* stat;
        std::optional<ThreadCpu> read;  // at 100 ticks a second
    } cases[] = {
        {"16766 (bash) S 16765 16766 16766 0 -1 4194560 9041 70482 1 8 27 62 251 368 20 0 1 0 74529",
         ThreadCpu{890'000'000, 'S'}},
        {"4242 (Web (Content) x) T 1 1 1 0 -1 0 0 0 0 0 300 5 0 0 20 0 1 0 1", ThreadCpu{3'050'000'000, 'T'}},
        {"4242 (WebKitWebProces) R 1 1 1 0 -1 0 0 0 0 0 -3 5", std::nullopt},
        {"4242 (WebKitWebProces) R 1 1 1", std::nullopt},
        {"no name at all", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_thread_stat(c.stat, 100), c.read) << c.stat;
    EXPECT_EQ(parse_thread_schedstat("898872049 2052821254 344\n"), std::optional<std::uint64_t>(898872049));
    EXPECT_EQ(parse_thread_schedstat("\n"), std::nullopt);
}

// A stopped process shows as stopped, and its CPU time is its own main thread's.
TEST(PageWatch, AProcessIsLookedAtThroughItsMainThread) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        volatile std::uint64_t spins = 0;
        for (;;) spins = spins + 1;
    }
    const auto used = [&] {
        const auto t = read_main_thread_cpu(child);
        return t ? t->cpu_ns : 0;
    };
    // It runs: its time grows.
    const auto first = used();
    bool grew = false;
    for (int i = 0; i < 500 && !grew; ++i) {
        ::usleep(10'000);
        grew = used() > first;
    }
    EXPECT_TRUE(grew);
    ASSERT_EQ(::kill(child, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    const auto stopped = read_main_thread_cpu(child);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->state, 'T');
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    EXPECT_EQ(read_main_thread_cpu(child), std::nullopt);
    EXPECT_EQ(read_main_thread_cpu(0), std::nullopt);
}

}  // namespace
}  // namespace glimmora
