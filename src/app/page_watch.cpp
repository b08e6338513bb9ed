#include "app/page_watch.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace glimmora {

namespace {

// A page whose main thread has not used the CPU for this long, looked at all along, is not at
// work: it is stopped, or it waits for something. The kernel's fair scheduler gives every thread
// that wants the CPU a turn of a few milliseconds at most before the others have had theirs:
// with ten busy loops, the page and the program on two cores, twelve threads take turns, so a
// thread at work runs at least every few tens of milliseconds, and 300 ms is ten times that.
// With a look every 100 ms the newest look is compared with one 300 to 400 ms older. Read to the
// clock tick (10 ms) rather than the nanosecond, a thread with a sixth of a core still gains five
// ticks over the span; only one with less than a thirtieth of a core could show none.
constexpr std::chrono::milliseconds kStillSpan{300};
// The looks are taken by the program's main thread. Looks further apart than this mean it was
// held up itself, and the page may have been waiting on it meanwhile (its answer, or a message
// of its own): what the page did across that gap tells nothing, so the span starts after it.
constexpr std::chrono::milliseconds kLookGap{250};

bool gone_or_stopped(char state) { return state == 'T' || state == 't' || state == 'Z' || state == 'X'; }

std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<std::string> read_small_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

}  // namespace

bool PageWatch::keep_waiting(std::chrono::milliseconds waited, std::optional<ThreadCpu> now) {
    looks_.push_back({waited, now});
    if (waited < kPageAnswerLimit) return true;
    if (waited >= kPageWorkLimit) return false;
    // A page that cannot be looked at cannot show that it works: it gets what every page got
    // before its work could be seen, the first second.
    if (!now || gone_or_stopped(now->state)) return false;
    std::size_t first = looks_.size() - 1;
    while (first > 0 && looks_[first].at - looks_[first - 1].at <= kLookGap) --first;
    for (std::size_t i = looks_.size() - 1; i-- > first;) {
        const Look& before = looks_[i];
        if (waited - before.at < kStillSpan || !before.cpu) continue;
        return now->cpu_ns > before.cpu->cpu_ns;
    }
    // Not looked at long enough since the gap; the work limit still ends the wait.
    return true;
}

std::optional<ThreadCpu> parse_thread_stat(std::string_view stat, long ticks_per_second) {
    // "tid (name) state ppid ...": the name may hold spaces and parentheses of its own.
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos || ticks_per_second <= 0) return std::nullopt;
    std::istringstream fields{std::string(stat.substr(close + 1))};
    std::string field;
    ThreadCpu t;
    std::uint64_t ticks = 0;
    for (int i = 0; i <= 12; ++i) {
        if (!(fields >> field)) return std::nullopt;
        if (i == 0) {
            if (field.size() != 1) return std::nullopt;
            t.state = field[0];
        } else if (i == 11 || i == 12) {  // utime, stime
            const auto v = number(field);
            if (!v) return std::nullopt;
            ticks += *v;
        }
    }
    t.cpu_ns = ticks * (1'000'000'000ull / static_cast<std::uint64_t>(ticks_per_second));
    return t;
}

std::optional<std::uint64_t> parse_thread_schedstat(std::string_view schedstat) {
    const auto end = schedstat.find_first_of(" \n");
    return number(schedstat.substr(0, end));
}

std::optional<ThreadCpu> read_main_thread_cpu(int pid) {
    if (pid <= 0) return std::nullopt;
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/";
    const auto stat = read_small_file(task + "stat");
    if (!stat) return std::nullopt;
    auto t = parse_thread_stat(*stat, ::sysconf(_SC_CLK_TCK));
    if (!t) return std::nullopt;
    if (const auto schedstat = read_small_file(task + "schedstat"))
        if (const auto ns = parse_thread_schedstat(*schedstat)) t->cpu_ns = *ns;
    return t;
}

}  // namespace glimmora
