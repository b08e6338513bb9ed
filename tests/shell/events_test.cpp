// Events from native code and from pages, to one window or to all.
#include "harness.h"

namespace shelltest {
namespace {

// The event reports of `label`, in arrival order.
std::vector<json> events_of(const std::string& label) {
    std::vector<json> out;
    for (const auto& r : Harness::get().reports())
        if (r.label == label && r.what == "event") out.push_back(r.data);
    return out;
}

// Looks once without waiting, so a false answer proves something only after a later event is known
// to have arrived. An event without a payload counts as one with null.
bool has_event(const std::string& label, const json& payload) {
    for (const auto& e : events_of(label))
        if (e.value("payload", json()) == payload) return true;
    return false;
}

// Scans the list it is handed and does not call has_event: the predicate runs with the harness's
// mutex held, and events_of would lock it again. Reports of earlier tests also match, so each test
// needs payloads of its own.
bool wait_event(const std::string& label, const json& payload) {
    return Harness::get().wait_reports([&](const std::vector<Report>& rs) {
        for (const auto& r : rs)
            if (r.label == label && r.what == "event" && r.data.value("payload", json()) == payload) return true;
        return false;
    });
}

class Events : public ::testing::Test {
protected:
    void SetUp() override {
        shell::WindowBuilder b;
        b.label = "pin-other";
        b.position = std::make_pair(1000, 0);
        // A fatal failure here skips the test body, so no test runs against a page that never
        // became ready.
        ASSERT_TRUE(open_page(b));
    }
    void TearDown() override { close_window("pin-other"); }
};

TEST_F(Events, EmitToReachesOnlyThatWindowAndEmitReachesAll) {
    json only = {{"n", "to other only"}}, all = {{"n", "to all ñ"}};
    ASSERT_TRUE(shell::emit_to("pin-other", "test:ping", only.dump()));
    ASSERT_TRUE(shell::emit("test:ping", all.dump()));
    ASSERT_TRUE(wait_event("main", all));
    ASSERT_TRUE(wait_event("pin-other", all));
    // Each view runs what it is sent in order, so the targeted event would have come first.
    EXPECT_FALSE(has_event("main", only));
    auto got = events_of("pin-other");
    // Guards the size() - 2 below, which would wrap round for a shorter list because the size is
    // unsigned.
    ASSERT_GE(got.size(), 2u);
    // Counted from the end, because the list can begin with events that earlier tests sent to the
    // same label.
    EXPECT_EQ(got[got.size() - 2]["payload"], only);
    EXPECT_EQ(got.back()["event"], "test:ping");
}

TEST_F(Events, PagesEmitToOneWindowOrToAll) {
    json to_other = {{"from", "main"}, {"k", 1}};
    json r = run_in("main", "emitTo", {{"target", "pin-other"}, {"event", "test:ping"}, {"payload", to_other}});
    ASSERT_TRUE(r.value("resolved", false)) << r.dump();
    ASSERT_TRUE(wait_event("pin-other", to_other));

    json to_all = {{"from", "pin-other"}, {"k", 2}};
    r = run_in("pin-other", "emit", {{"event", "test:ping"}, {"payload", to_all}});
    ASSERT_TRUE(r.value("resolved", false)) << r.dump();
    EXPECT_TRUE(wait_event("main", to_all));
    EXPECT_TRUE(wait_event("pin-other", to_all));
    // The event with k 2 was sent after the one with k 1, so once "main" has reported it, a stray
    // k 1 would be in the list too.
    EXPECT_FALSE(has_event("main", to_other));
}

TEST_F(Events, UnlistenStopsDelivery) {
    // run_in returns after the page has answered, so the emit below meets the listeners as the
    // scenario left them.
    run_in("pin-other", "unlistenThenListen", {{"event", "test:unl"}});
    ASSERT_TRUE(shell::emit_to("pin-other", "test:unl", "7"));
    // A report marked "kept" proves that the event was delivered; without it the loop below would
    // also pass on an empty list.
    ASSERT_TRUE(Harness::get().wait_reports([](const std::vector<Report>& rs) {
        return std::any_of(rs.begin(), rs.end(), [](const Report& r) {
            return r.label == "pin-other" && r.what == "event" && r.data.value("by", "") == "kept";
        });
    }));
    for (const auto& e : events_of("pin-other")) EXPECT_NE(e.value("by", ""), "removed");
}

TEST_F(Events, BadNamesTargetsAndPayloadsAreRefused) {
    struct NativeCase {
        std::string label, event, payload, error;
    } native[] = {
        {"", "bad name!", "1", "invalid event name: bad name!"},
        {"", "", "1", "invalid event name: "},
        {"", "test:ping", "{not json", "event payload is not JSON: test:ping"},
        {"nobody", "test:ping", "1", "window not found: nobody"},
    };
    for (const auto& c : native) {
        SCOPED_TRACE(c.event + " " + c.label);
        // An empty label in the table selects emit, any other emit_to. The "nobody" row has a good
        // name and payload, which leaves the missing window as the one thing to refuse.
        auto s = c.label.empty() ? shell::emit(c.event, c.payload) : shell::emit_to(c.label, c.event, c.payload);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, c.error);
    }

    struct PageCase {
        std::string scenario;
        json args, rejected_with;
    } page[] = {
        {"emit", {{"event", "no spaces"}}, "invalid event name: no spaces"},
        {"emitTo", {{"target", "nobody"}, {"event", "test:ping"}}, "window not found: nobody"},
        {"listenBad", {{"event", "a b"}}, "invalid event name: a b"},
    };
    for (const auto& c : page) {
        SCOPED_TRACE(c.scenario);
        json r = run_in("main", c.scenario, c.args);
        // A refusal reaches the page as a rejected promise, whose value must be the same text
        // native callers get.
        ASSERT_TRUE(r.value("rejected", false)) << r.dump();
        EXPECT_EQ(r["value"], c.rejected_with);
    }
}

}  // namespace
}  // namespace shelltest
