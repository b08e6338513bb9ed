// Page commands over ipc://: answers, bytes both ways, rejections and who called.
#include "harness.h"

namespace shelltest {
namespace {

// Sends text outside ASCII, a number and a nested list, then checks both directions: the value the
// page got back, and the body the command hook recorded, which must be JSON text and not bytes.
TEST(Ipc, JsonAnswerArrivesAsTheValue) {
    json args = {{"text", "ñandú 你好"}, {"n", 42}, {"list", {1, 2, 3}}};
    json r = run_in("main", "invoke", {{"cmd", "echo"}, {"args", args}});
    ASSERT_TRUE(r.value("resolved", false)) << r.dump();
    EXPECT_EQ(r["value"], args);

    auto calls = Harness::get().calls();
    // The harness is shared by all tests and several of them call echo, so the search runs from
    // the newest call back.
    auto it = std::find_if(calls.rbegin(), calls.rend(), [](const Call& c) { return c.command == "echo"; });
    ASSERT_NE(it, calls.rend());
    EXPECT_FALSE(it->body_is_bytes);
    EXPECT_EQ(json::parse(it->body), args);
}

TEST(Ipc, BytesAnswerArrivesByteIdenticalAsArrayBuffer) {
    auto expected = pattern(256 + 65536);
    json r = run_in("main", "invoke", {{"cmd", "bytes"}});
    ASSERT_TRUE(r.value("arrayBuffer", false)) << r.dump();
    EXPECT_EQ(r["length"], expected.size());
    EXPECT_EQ(r["checksum"], fnv1a(expected.data(), expected.size()));
}

TEST(Ipc, BytesSentByThePageArriveAsBytesAndEchoBack) {
    // Only the size, 3256, goes to the page, which computes the same pattern itself; the checksum
    // then covers the bytes after both crossings.
    const std::size_t size = 256 + 3000;
    json r = run_in("main", "invokeBytes", {{"cmd", "echo"}, {"size", size}});
    ASSERT_TRUE(r.value("arrayBuffer", false)) << r.dump();
    auto expected = pattern(size);
    EXPECT_EQ(r["checksum"], fnv1a(expected.data(), expected.size()));

    auto calls = Harness::get().calls();
    auto it = std::find_if(calls.rbegin(), calls.rend(), [](const Call& c) { return c.command == "echo"; });
    ASSERT_NE(it, calls.rend());
    EXPECT_TRUE(it->body_is_bytes);
    // Built from the iterator range, the string keeps any zero bytes and its full length in the
    // comparison.
    EXPECT_EQ(it->body, std::string(expected.begin(), expected.end()));
}

TEST(Ipc, RejectionsReachThePageAsTheirExactValue) {
    struct Case {
        std::string command;
        json rejected_with;
    } cases[] = {
        {"fail", "sesión desconocida: ñ 你好"},
        {"no such/cmd ñ", "command no such/cmd ñ not found"},
        {"ignore", "no answer"},                          // dropped without an answer
        {"plugin:nothing|here", "Command plugin:nothing|here not allowed by ACL"},  // refused before anything else
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        json r = run_in("main", "invoke", {{"cmd", c.command}});
        // A missing "rejected" key reads as false, so a command that resolves fails here with its
        // whole result printed, and the remaining cases do not run.
        ASSERT_TRUE(r.value("rejected", false)) << r.dump();
        EXPECT_EQ(r["value"], c.rejected_with);
    }
}

TEST(Ipc, FirstAnswerWinsAndAnEmptyBodyIsAnEmptyObject) {
    json r = run_in("main", "invoke", {{"cmd", "twice"}});
    EXPECT_TRUE(r.value("resolved", false)) << r.dump();
    EXPECT_EQ(r["value"], 1);

    json raw = run_in("main", "rawPost", {{"cmd", "echo"}});
    EXPECT_EQ(raw["status"], 200);
    EXPECT_EQ(raw["text"], "{}");
}

// Both pages send the same whoami command without naming themselves, and main is asked while the
// second window is open, so answering with the newest window's label would fail.
TEST(Ipc, CallerLabelComesFromTheCallingView) {
    shell::WindowBuilder b;
    b.label = "pin-second";
    b.position = std::make_pair(1000, 0);
    ASSERT_TRUE(open_page(b));
    for (std::string label : {"main", "pin-second"}) {
        json r = run_in(label, "invoke", {{"cmd", "whoami"}});
        EXPECT_EQ(r["value"], label);
        json s = run_in(label, "state");
        EXPECT_EQ(s["label"], label);
    }
    // The loop's checks are EXPECTs, so a wrong label still gets this far and the window is
    // closed.
    close_window("pin-second");
}

}  // namespace
}  // namespace shelltest
