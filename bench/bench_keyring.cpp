// The credential store on the session's keyring: one store of a 2560-byte value (the largest
// refresh token the sign-in keeps) followed by its lookup, each call timed on its own; the
// medians and the worst pair are printed as counters. The keyring answers over the session bus,
// so run it under `scripts/services run -- build/bench/bench_keyring`.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/credential_store.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_Keyring_StoreThenLookup_2560(benchmark::State& state) {
    auto store = glimmora::platform::make_linux_credential_store();
    const std::string target = "Glimmora/Bench/" + std::to_string(::getpid());
    std::vector<std::uint8_t> value(2560);
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i * 131 + 7);

    // The first call opens the bus connection and finds the service; a signed-in program has
    // done that long before.
    if (auto warm = store->write(target, value); !warm) {
        state.SkipWithError(warm.error().display().c_str());
        return;
    }
    std::vector<double> stores, lookups, pairs;
    for (auto _ : state) {
        ++value[0];
        const auto t0 = Clock::now();
        auto written = store->write(target, value);
        const auto t1 = Clock::now();
        auto read = store->read(target);
        const auto t2 = Clock::now();
        if (!written || !read || !read.value() || *read.value() != value) {
            state.SkipWithError("the value read back is not the one stored");
            break;
        }
        stores.push_back(std::chrono::duration<double>(t1 - t0).count());
        lookups.push_back(std::chrono::duration<double>(t2 - t1).count());
        pairs.push_back(std::chrono::duration<double>(t2 - t0).count());
        state.SetIterationTime(pairs.back());
    }
    (void)store->remove(target);
    if (pairs.empty()) return;
    state.counters["store_median_ms"] = median(stores) * 1e3;
    state.counters["lookup_median_ms"] = median(lookups) * 1e3;
    state.counters["pair_median_ms"] = median(pairs) * 1e3;
    state.counters["pair_worst_ms"] = *std::max_element(pairs.begin(), pairs.end()) * 1e3;
}

BENCHMARK(BM_Keyring_StoreThenLookup_2560)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
