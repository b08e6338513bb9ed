// The strict JSON reader over the worst shapes a settings file under its 1 MiB cap can take:
// one object of many members, long arrays, nesting to the limit over and over, long strings.
// Each shape is read by the strict reader and, beside it in the same run, by the library's own
// lenient reader (no duplicate check, no depth limit): absolute times on this machine vary from
// one run to the next, the two side by side much less. Most of either is the built value's
// fresh memory (16 bytes per element, more per object), not the reading of the text.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <variant>

#include "util/json.h"

namespace {

using glimmora::Json;

constexpr std::size_t kSize = 1u << 20;

// Items from `item(i)` between `open` and `close`, comma separated, up to about kSize bytes.
template <class Item>
std::string repeated(const char* open, Item item, const char* close) {
    std::string s = open;
    for (std::size_t i = 0; s.size() < kSize; ++i) {
        if (i > 0) s += ',';
        s += item(i);
    }
    s += close;
    return s;
}

std::string wide_object() {
    return repeated("{", [](std::size_t i) { return "\"k" + std::to_string(i) + "\":{}"; }, "}");
}

std::string wide_array_of_zeros() {
    return repeated("[", [](std::size_t) { return std::string("0"); }, "]");
}

std::string wide_array_of_objects() {
    return repeated("[", [](std::size_t) { return std::string("{}"); }, "]");
}

// Siblings nested as deep as the reader allows: 127 levels each inside the outer array.
std::string deep_siblings() {
    const std::string one = std::string(127, '[') + std::string(127, ']');
    return repeated("[", [&](std::size_t) { return one; }, "]");
}

std::string long_string() { return "\"" + std::string(kSize, 'a') + "\""; }

std::string long_escaped_string() {
    std::string s = "\"";
    while (s.size() < kSize) s += "ab\\n\\\"\\\\\\u00e9\\ud83d\\ude00";
    return s + "\"";
}

// Only the reading is timed: taking the value apart again is the library's own cost, paid
// wherever the value ends, and no part of reading it.
template <class Read>
void timed(benchmark::State& state, const std::string& text, Read read) {
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto value = read(text);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(value);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void strict(benchmark::State& state, std::string (*shape)()) {
    const std::string text = shape();
    if (auto r = glimmora::parse_json_strict(text); std::holds_alternative<std::string>(r)) {
        state.SkipWithError(std::get<std::string>(r).c_str());
        return;
    }
    timed(state, text, [](const std::string& t) { return glimmora::parse_json_strict(t); });
}

void lenient(benchmark::State& state, std::string (*shape)()) {
    timed(state, shape(), [](const std::string& t) { return Json::parse(t); });
}

#define JSON_SHAPE(name, shape)                                                                   \
    BENCHMARK_CAPTURE(strict, name, shape)->Unit(benchmark::kMillisecond)->UseManualTime();      \
    BENCHMARK_CAPTURE(lenient, name, shape)->Unit(benchmark::kMillisecond)->UseManualTime();

JSON_SHAPE(WideObjectOfEmptyObjects, wide_object)
JSON_SHAPE(WideArrayOfZeros, wide_array_of_zeros)
JSON_SHAPE(WideArrayOfEmptyObjects, wide_array_of_objects)
JSON_SHAPE(DeepSiblingsAtTheLimit, deep_siblings)
JSON_SHAPE(LongString, long_string)
JSON_SHAPE(LongEscapedString, long_escaped_string)

}  // namespace

BENCHMARK_MAIN();
