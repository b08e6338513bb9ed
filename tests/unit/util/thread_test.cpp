/*
 * Starts real threads through start_named_thread and start_detached_thread and checks the name
 * each carries and where an exception from its body ends up. Joined threads write to locals of the
 * test, which are read only after join. The detached thread has no join, so it hands its results
 * over through promises, and the test waits on their futures.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "util/thread.h"

using namespace glimmora;

namespace {

// An upper limit only: a wait ends as soon as the value is set, and a thread that never answers
// fails the test instead of hanging it.
constexpr auto kDeadline = std::chrono::seconds(10);

// Reads the calling thread's name, so it has to run inside the thread's body. Linux allows 16
// bytes with the closing null, which leaves 15 for the name.
std::string own_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

}  // namespace

TEST(NamedThread, AThrowReachesTheHandlerAndTheProcessLives) {
    struct Case {
        const char* what;
        std::function<void()> body;
        std::optional<std::string> reported;  // none: the handler is never called
    };
    const Case cases[] = {
        {"a std::exception gives its text", [] { throw std::runtime_error("se acabó"); }, "se acabó"},
        {"anything else gives an empty text", [] { throw 42; }, ""},
        {"a body that returns reports nothing", [] {}, std::nullopt},
    };
    for (const Case& k : cases) {
        std::optional<std::string> reported;
        // The text is copied out of the view, which need not stay valid after the handler returns.
        auto started = start_named_thread("test-throw", k.body, [&](std::string_view what) { reported = std::string(what); });
        ASSERT_TRUE(started) << k.what;
        started.value().join();
        EXPECT_EQ(reported, k.reported) << k.what;
    }
}

// An exception that leaves a thread's function ends the process through std::terminate, so getting
// past join is the whole check.
TEST(NamedThread, AHandlerThatThrowsIsContainedToo) {
    auto started = start_named_thread("test-handler", [] { throw std::runtime_error("cuerpo"); },
                                      [](std::string_view) { throw std::runtime_error("manejador"); });
    ASSERT_TRUE(started);
    started.value().join();
}

// "glimmora-recording" has 18 bytes and keeps its first 15. The third name has 16, and a cut at 15
// would split the two-byte character, so 14 remain.
TEST(NamedThread, CarriesItsNameCutToWhatTheSystemKeeps) {
    struct Case {
        std::string given, seen;
    };
    const Case cases[] = {
        {"glimmora-record", "glimmora-record"},
        {"glimmora-recording", "glimmora-record"},
        // 14 ASCII bytes and a two-byte character: the character goes whole.
        {"abcdefghijklmn\xc3\xa9", "abcdefghijklmn"},
    };
    for (const Case& k : cases) {
        std::string seen;
        auto started = start_named_thread(k.given, [&] { seen = own_name(); }, nullptr);
        ASSERT_TRUE(started) << k.given;
        started.value().join();
        EXPECT_EQ(seen, k.seen) << k.given;
    }
}

TEST(NamedThread, ADetachedThreadIsNamedAndReportsItsThrow) {
    // Shared, not borrowed: the thread may still be leaving set_value when the test ends.
    auto name = std::make_shared<std::promise<std::string>>();
    auto failure = std::make_shared<std::promise<std::string>>();
    auto name_seen = name->get_future();
    auto failure_seen = failure->get_future();
    ASSERT_TRUE(start_detached_thread(
        "test-detached",
        [name] {
            // Set before the throw, since nothing after the throw runs.
            name->set_value(own_name());
            throw std::runtime_error("suelto");
        },
        [failure](std::string_view what) { failure->set_value(std::string(what)); }));
    // The bounded wait comes first because get alone would block without limit.
    ASSERT_EQ(name_seen.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(name_seen.get(), "test-detached");
    ASSERT_EQ(failure_seen.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(failure_seen.get(), "suelto");
}
