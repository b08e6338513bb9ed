// Whether a capture's page that has not answered an Escape yet has stopped, or is only slow.
//
// An Escape is the page's to act on, but a page that has stopped (its process stopped, or hung
// waiting on something that never comes) would keep the capture and the keyboard for good, so the
// program ends such a capture itself. A page busy with one long task (a few whole-screen mosaics
// on a loaded machine) looks the same from outside for seconds: what tells them apart is whether
// the main thread of the page's web process, which runs its scripts, is still using the CPU.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace glimmora {

// What the kernel tells of a thread at one moment.
struct ThreadCpu {
    std::uint64_t cpu_ns = 0;  // CPU time used so far
    char state = 'R';          // as /proc shows it: R running, S sleeping, D blocked, T/t stopped, Z dead...
    bool operator==(const ThreadCpu&) const = default;
};

// A page that answers within this time is kept, whatever it is doing.
inline constexpr std::chrono::milliseconds kPageAnswerLimit{1000};
// One that is still at work gets up to this long.
inline constexpr std::chrono::milliseconds kPageWorkLimit{10000};
// How often the page's thread is looked at.
inline constexpr std::chrono::milliseconds kPageLookPeriod{100};

// The looks at one page from the Escape on, and the rule over them. Each look is kept, and the
// answer is whether to go on waiting for the page's answer.
class PageWatch {
public:
    // `waited` since the Escape; `now` is the page's main thread as seen then, none when it could
    // not be read (the process is unknown, or gone).
    bool keep_waiting(std::chrono::milliseconds waited, std::optional<ThreadCpu> now);

private:
    struct Look {
        std::chrono::milliseconds at;
        std::optional<ThreadCpu> cpu;
    };
    std::vector<Look> looks_;
};

// /proc/<pid>/task/<tid>/stat: its state, and its user and system time in clock ticks.
std::optional<ThreadCpu> parse_thread_stat(std::string_view stat, long ticks_per_second);
// /proc/<pid>/task/<tid>/schedstat: the CPU time in nanoseconds (its first field).
std::optional<std::uint64_t> parse_thread_schedstat(std::string_view schedstat);
// The main thread of process `pid`, to the nanosecond where the kernel keeps scheduler
// statistics, else to the clock tick. None when it cannot be read.
std::optional<ThreadCpu> read_main_thread_cpu(int pid);

}  // namespace glimmora
