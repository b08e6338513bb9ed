/*
 * Runs the screen-freezing worker with recording hooks in place of real grabbing, encoding,
 * storage and page messages. A job freezes the cursor monitor in a first pass and the others in a
 * second; within a pass, pictures are grabbed, curtained, encoded, stored and then announced. The
 * tests check that order, the wait between the passes, and that failures, exceptions and threads
 * that cannot start cost only the pass they hit. An OpeningGuard travels with the worker, and its
 * flag must be down however the worker ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>

#include "capture/freeze.h"

using namespace glimmora;

namespace {

// In these jobs a monitor's id equals its index in the list, so recorded indices and recorded ids
// can be compared directly.
MonitorInfo mon(std::uint32_t id, int x) {
    MonitorInfo m;
    m.id = id;
    m.label = "M" + std::to_string(id);
    m.x = x;
    m.width = 4;
    m.height = 2;
    return m;
}

// Records what the worker does; individual monitors can be made to fail or throw.
struct Recorder {
    // Guards grabbed, stored, count and curtains. The other lists are written without it, so the
    // hooks that fill them must not be called from two threads at once.
    std::mutex mu;
    std::vector<std::size_t> grabbed;
    std::vector<std::vector<std::uint32_t>> stored;    // ids per store call
    std::vector<std::vector<std::uint32_t>> prepared;  // ids per prepare post
    std::vector<std::uint64_t> prepared_generations;
    std::vector<std::string> errors, timing;
    std::vector<std::uint64_t> shown;
    // Curtains put up, with the generation and whether that monitor was already stored then.
    std::vector<std::tuple<std::uint32_t, std::uint64_t, bool>> curtains;
    int refreshes = 0;
    // 99 lies past the index of every monitor used here and so means that nothing fails.
    // fail_index and throw_index hit one monitor; vanished_from hits that index and those after
    // it.
    std::size_t fail_index = 99, throw_index = 99, vanished_from = 99;
    bool encode_throws = false;
    std::size_t count = 0;

    // The hooks capture this recorder by address, so it must outlive the worker that runs them.
    // The monitor list is copied into the grab hook.
    FreezeHooks hooks(const std::vector<MonitorInfo>& mons) {
        FreezeHooks h;
        // The index is noted before a failure is simulated, so grabbed lists attempts as well as
        // successes. The lock is released before the throw and the picture work, which leaves
        // grabs free to run side by side.
        h.grab = [this, mons](std::size_t i) -> Res<std::pair<MonitorInfo, RgbaImage>> {
            {
                std::lock_guard<std::mutex> g(mu);
                grabbed.push_back(i);
            }
            if (i == throw_index) throw std::runtime_error("boom");
            if (i >= vanished_from) return AppError::msg("una pantalla ha desaparecido");
            if (i == fail_index) return AppError::msg("Get RGBA data failed");
            RgbaImage img(4, 2);
            // The first byte carries id + 1 as a mark. encode passes it on as its whole output and
            // show_curtain compares it with the monitor it is given, so a picture paired with the
            // wrong monitor is noticed.
            img.pixels[0] = static_cast<std::uint8_t>(mons[i].id + 1);
            return std::make_pair(mons[i], std::move(img));
        };
        h.encode = [this](const RgbaImage& img) -> Res<std::vector<std::uint8_t>> {
            if (encode_throws) throw std::runtime_error("encode");
            return std::vector<std::uint8_t>{img.pixels[0]};
        };
        h.show_curtain = [this](std::uint64_t gen, const MonitorInfo& m, const RgbaImage& img) {
            std::lock_guard<std::mutex> g(mu);
            EXPECT_EQ(img.pixels[0], m.id + 1) << "another monitor's picture";
            // Looks through the ids of the store calls made so far, which records whether this
            // curtain went up before or after its monitor was stored.
            bool stored_already = false;
            for (const auto& ids : stored) stored_already |= std::find(ids.begin(), ids.end(), m.id) != ids.end();
            curtains.emplace_back(m.id, gen, stored_already);
        };
        h.collection_active = [] { return false; };
        h.store = [this](std::vector<FrozenScreen> s) {
            std::lock_guard<std::mutex> g(mu);
            std::vector<std::uint32_t> ids;
            for (auto& f : s) ids.push_back(f.monitor.id);
            count += s.size();
            stored.push_back(ids);
        };
        h.frozen_count = [this] {
            std::lock_guard<std::mutex> g(mu);
            return count;
        };
        h.overlay_pending = [](std::uint64_t, std::uint32_t) { return false; };
        h.post_prepare = [this](std::uint64_t gen, std::vector<MonitorInfo> m) {
            prepared_generations.push_back(gen);
            std::vector<std::uint32_t> ids;
            for (auto& x : m) ids.push_back(x.id);
            prepared.push_back(ids);
        };
        h.post_refresh_collection = [this] { ++refreshes; };
        h.post_show_pending = [this](std::uint64_t g) { shown.push_back(g); };
        h.log_timing = [this](const std::string& t) { timing.push_back(t); };
        h.log_error = [this](const std::string& e) { errors.push_back(e); };
        // Sleeping does nothing, so a test that makes the worker wait is driven by the number of
        // questions asked and not by the clock.
        h.sleep_ms = [](int) {};
        return h;
    }
};

// The cursor is on the middle monitor, so the freezing order 1, 0, 2 differs from the list order
// and a worker that just followed the list would be caught.
FreezeJob job3() {
    FreezeJob j;
    j.monitors = {mon(0, 0), mon(1, 4), mon(2, 8)};
    j.cursor_index = 1;
    j.other_indices = {0, 2};
    j.generation = 7;
    return j;
}

}  // namespace

TEST(FreezeWorker, CursorMonitorIsFrozenAndPreparedFirst) {
    Recorder r;
    auto flag = std::make_shared<std::atomic<bool>>(true);
    auto job = job3();
    freeze_screens(job, r.hooks(job.monitors), OpeningGuard(flag));
    // Only the first grab has a fixed place; monitors 0 and 2 are grabbed side by side. Their
    // store call must still list them in the order of other_indices.
    EXPECT_EQ(r.grabbed.front(), 1u);
    ASSERT_EQ(r.stored.size(), 2u);
    EXPECT_EQ(r.stored[0], (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(r.stored[1], (std::vector<std::uint32_t>{0, 2}));
    EXPECT_EQ(r.prepared, r.stored);
    EXPECT_EQ(r.prepared_generations, (std::vector<std::uint64_t>{7, 7}));
    EXPECT_EQ(r.timing, (std::vector<std::string>{"congelado-1", "congelado-2"}));
    EXPECT_EQ(r.shown, (std::vector<std::uint64_t>{7}));
    EXPECT_FALSE(flag->load());
    EXPECT_TRUE(r.errors.empty());
    // Each monitor's curtain goes up with its own picture as soon as it is grabbed, before the
    // encoded picture is stored: the cursor monitor's first.
    ASSERT_EQ(r.curtains.size(), 3u);
    EXPECT_EQ(r.curtains[0], std::make_tuple(1u, std::uint64_t{7}, false));
    for (const auto& [id, gen, stored_already] : r.curtains) {
        EXPECT_EQ(gen, 7u);
        EXPECT_FALSE(stored_already) << id;
    }
}

TEST(FreezeWorker, AFailingPassDoesNotStopTheOther) {
    struct Case {
        const char* name;
        std::size_t fail, thr, vanish;
        bool encode_throws;
        // Number of store calls expected. A failure in one pass leaves one store from the other.
        // The throwing encoder spoils both passes, so nothing is stored, and that is the one case
        // where a collection refresh is expected.
        std::size_t stores;
        std::string error;
        int refreshes;
    } cases[] = {
        {"cursor pass fails", 1, 99, 99, false, 1, "no se ha podido congelar la pantalla: Get RGBA data failed", 0},
        {"other pass fails", 2, 99, 99, false, 1, "no se ha podido congelar la pantalla: Get RGBA data failed", 0},
        {"a grab thread throws", 99, 0, 99, false, 1,
         "no se ha podido congelar la pantalla: una pantalla ha fallado al congelarse", 0},
        {"monitor unplugged", 99, 99, 2, false, 1, "no se ha podido congelar la pantalla: una pantalla ha desaparecido", 0},
        {"encoder throws", 99, 99, 99, true, 0,
         "no se ha podido congelar la pantalla: un hilo de compresion ha fallado", 1},
    };
    for (const auto& c : cases) {
        Recorder r;
        r.fail_index = c.fail;
        r.throw_index = c.thr;
        r.vanished_from = c.vanish;
        r.encode_throws = c.encode_throws;
        auto flag = std::make_shared<std::atomic<bool>>(true);
        auto job = job3();
        freeze_screens(job, r.hooks(job.monitors), OpeningGuard(flag));
        EXPECT_EQ(r.stored.size(), c.stores) << c.name;
        ASSERT_FALSE(r.errors.empty()) << c.name;
        EXPECT_EQ(r.errors.front(), c.error) << c.name;
        EXPECT_EQ(r.refreshes, c.refreshes) << c.name;
        EXPECT_FALSE(flag->load()) << c.name;
        EXPECT_EQ(r.shown.size(), 1u) << c.name;
        // No curtain for a monitor whose grab failed.
        if (c.fail < job.monitors.size()) {
            for (const auto& curtain : r.curtains) EXPECT_NE(std::get<0>(curtain), job.monitors[c.fail].id) << c.name;
        }
    }
}

TEST(FreezeWorker, OpeningFlagIsReleasedOnEveryExit) {
    // A worker whose thread dies with an exception still releases the flag and the icons.
    auto flag = std::make_shared<std::atomic<bool>>(true);
    int icons_back = 0;
    {
        Recorder r;
        auto job = job3();
        auto hooks = r.hooks(job.monitors);
        // Replaces the recording store with one that throws, to end the worker in the middle of a
        // pass.
        hooks.store = [](std::vector<FrozenScreen>) { throw std::runtime_error("store"); };
        std::thread t([&, job] {
            // An exception that leaves a thread's function ends the whole process, so it is
            // swallowed here. The guard is passed to the worker by then, and the flag and icon
            // checks after the join show that it was released.
            try {
                freeze_screens(job, hooks, OpeningGuard(flag, [&] { ++icons_back; }));
            } catch (...) {
            }
        });
        t.join();
    }
    EXPECT_FALSE(flag->load());
    EXPECT_EQ(icons_back, 1);
    // A worker that never starts: dropping its guard is enough.
    flag->store(true);
    { OpeningGuard never(flag, [&] { ++icons_back; }); }
    EXPECT_FALSE(flag->load());
    EXPECT_EQ(icons_back, 2);
}

TEST(FreezeWorker, OneMonitorRunsOnePassAndNoWait) {
    Recorder r;
    auto flag = std::make_shared<std::atomic<bool>>(true);
    FreezeJob job;
    job.monitors = {mon(0, 0)};
    job.generation = 3;
    int waits = 0;
    auto hooks = r.hooks(job.monitors);
    // Answers that the overlay is still pending, so that a worker with a single monitor would
    // betray a needless wait by raising the count.
    hooks.overlay_pending = [&](std::uint64_t, std::uint32_t) {
        ++waits;
        return true;
    };
    freeze_screens(job, hooks, OpeningGuard(flag));
    EXPECT_EQ(r.stored.size(), 1u);
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(r.shown, (std::vector<std::uint64_t>{3}));
}

TEST(FreezeWorker, SecondPassWaitsForTheCursorOverlayUntilShown) {
    Recorder r;
    auto flag = std::make_shared<std::atomic<bool>>(true);
    auto job = job3();
    auto hooks = r.hooks(job.monitors);
    int asks = 0;
    hooks.overlay_pending = [&](std::uint64_t gen, std::uint32_t id) {
        EXPECT_EQ(gen, 7u);
        EXPECT_EQ(id, 1u);
        // The first two questions get true and the third gets false, so exactly three questions
        // are expected.
        return ++asks < 3;  // shown after the third look
    };
    // The later pass's pages hear that their pictures are stored before the wait, not after.
    std::vector<std::uint32_t> warmed;
    // Stays -1 if post_warm is not called, which the later comparison with 0 would report.
    int asks_when_warmed = -1;
    std::size_t prepared_when_warmed = 0;
    hooks.post_warm = [&](std::uint64_t gen, std::vector<MonitorInfo> m) {
        EXPECT_EQ(gen, 7u);
        for (auto& x : m) warmed.push_back(x.id);
        asks_when_warmed = asks;
        prepared_when_warmed = r.prepared.size();
    };
    freeze_screens(job, hooks, OpeningGuard(flag));
    EXPECT_EQ(asks, 3);
    EXPECT_EQ(r.prepared.size(), 2u);
    EXPECT_EQ(warmed, (std::vector<std::uint32_t>{0, 2}));
    EXPECT_EQ(asks_when_warmed, 0);
    EXPECT_EQ(prepared_when_warmed, 1u);
}

// No thread to be had (the process's thread limit): the threads of the pass that did start
// are joined, that pass alone is dropped with the system's text, and the worker ends as usual.
TEST(FreezeWorker, AThreadThatCannotStartDropsOnlyItsPass) {
    struct Case {
        const char* name;
        // With three monitors, start 1 grabs the cursor monitor and 2 encodes it; 3 and 4 grab
        // monitors 0 and 2; 5 and 6 encode them. Failing start 4 therefore leaves grabs 1 and 0
        // done and only the first pass stored.
        int failing_start;  // 1-based, counted over both passes: grab, encode, grab, grab, ...
        std::vector<std::vector<std::uint32_t>> stored;
        std::vector<std::size_t> grabbed;  // sorted: a pass's grabs run side by side
    } cases[] = {
        {"the cursor monitor's grab", 1, {{0, 2}}, {0, 2}},
        {"the cursor monitor's encoder", 2, {{0, 2}}, {0, 1, 2}},
        {"the second grab of the other pass", 4, {{1}}, {0, 1}},
        {"the last encoder", 6, {{1}}, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        Recorder r;
        auto flag = std::make_shared<std::atomic<bool>>(true);
        auto job = job3();
        auto hooks = r.hooks(job.monitors);
        int starts = 0;
        hooks.start_thread = [&](std::function<void()> body) {
            // The comparison is for equality, so one start fails and the later ones succeed; a
            // worker that gave up after the first failure would miss the other pass.
            if (++starts == c.failing_start)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(std::move(body));
        };
        freeze_screens(job, hooks, OpeningGuard(flag));
        EXPECT_EQ(r.stored, c.stored) << c.name;
        EXPECT_EQ(r.prepared, c.stored) << c.name;
        auto grabbed = r.grabbed;
        std::sort(grabbed.begin(), grabbed.end());
        EXPECT_EQ(grabbed, c.grabbed) << c.name;
        // The text after the colon is the system's own wording for the error code thrown above, as
        // Linux gives it.
        EXPECT_EQ(r.errors, (std::vector<std::string>{
                                "no se ha podido congelar la pantalla: Resource temporarily unavailable"}))
            << c.name;
        EXPECT_FALSE(flag->load()) << c.name;
        EXPECT_EQ(r.shown, (std::vector<std::uint64_t>{7})) << c.name;
    }
}
