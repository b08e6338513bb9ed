// The editor sessions as a cache: what is counted, what is weighed, and emptying it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/commands.h"
#include "app/sessions.h"
#include "app/state.h"
#include "fakes/fake_responder.h"
#include "fakes/test_app.h"

using namespace glimmora;
namespace fs = std::filesystem;

namespace {

// A fresh data root for one case, removed with everything in it when it goes out of scope. Links
// inside it are deleted as links, so their targets are left alone.
struct TempRoot {
    std::string dir;
    TempRoot() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/glimmora-cache-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    ~TempRoot() { fs::remove_all(dir); }
    void file(const std::string& rel, std::size_t size) const {
        fs::create_directories(fs::path(dir + "/" + rel).parent_path());
        // The temporary stream is closed at the end of this statement, so the full size is on disk
        // before anything is measured.
        std::ofstream(dir + "/" + rel, std::ios::binary) << std::string(size, 'x');
    }
};

}  // namespace

TEST(SessionCache, CountsEntriesAndWeighsTwoLevelsBelowThem) {
    // Each case lays out a data root and answers what the measurement must find there.
    struct Case {
        const char* name;
        // Builds the layout under the given root and returns the expected bytes and session count,
        // in that order. It has to run before the measurement.
        std::function<CacheStats(const TempRoot&)> make;
    };
    const std::vector<Case> cases = {
        {"no sessions folder", [](const TempRoot&) { return CacheStats{0, 0}; }},
        {"empty sessions folder",
         [](const TempRoot& t) {
             fs::create_directories(t.dir + "/sessions");
             return CacheStats{0, 0};
         }},
        {"one session",
         [](const TempRoot& t) {
             t.file("sessions/a1/capture.png", 1000);
             t.file("sessions/a1/session.json", 200);
             return CacheStats{1200, 1};
         }},
        {"a stray file is a session of no weight",
         [](const TempRoot& t) {
             // The entry is counted but its 5000 bytes are not, which gives 10 bytes and 2
             // sessions.
             t.file("sessions/stray.txt", 5000);
             t.file("sessions/b2/capture.png", 10);
             return CacheStats{10, 2};
         }},
        {"the third level counts, the fourth does not",
         [](const TempRoot& t) {
             // Levels are counted from the sessions folder: c3, then sub, then inner.bin with its
             // 7 bytes. Folders add no weight of their own, and too-deep.bin lies one level too
             // low.
             t.file("sessions/c3/sub/inner.bin", 7);
             t.file("sessions/c3/sub/deep/too-deep.bin", 9000);
             return CacheStats{7, 1};
         }},
        {"links weigh their target text and are never followed",
         [](const TempRoot& t) {
             t.file("outside/big.bin", 100000);
             fs::create_directories(t.dir + "/sessions/d4");
             const std::string target = t.dir + "/outside";
             fs::create_directory_symlink(target, t.dir + "/sessions/d4/link");
             fs::create_directory_symlink(target, t.dir + "/sessions/linked-session");
             // The link inside d4 weighs the length of its target path, not the 100000 bytes
             // behind it. The link directly under sessions counts as a session but adds no bytes,
             // hence 2 sessions.
             return CacheStats{target.size(), 2};
         }},
        {"a link in place of the sessions folder is not measured",
         [](const TempRoot& t) {
             t.file("elsewhere/s1/capture.png", 500);
             fs::create_directory_symlink(t.dir + "/elsewhere", t.dir + "/sessions");
             return CacheStats{0, 0};
         }},
    };
    for (const auto& c : cases) {
        TempRoot t;
        const CacheStats want = c.make(t);
        EXPECT_EQ(measure_session_cache(t.dir), want) << c.name;
    }
}

TEST(SessionCache, StatsJsonHasBytesFirst) {
    // The byte count is larger than 32 bits can hold, so a narrowing on the way to the JSON would
    // show.
    EXPECT_EQ(cache_stats_json({12345678901ull, 3}), R"({"bytes":12345678901,"sessions":3})");
}

TEST(SessionCache, ClearEmptiesFolderAndMapWithoutFollowingLinks) {
    auto& app = fakes::test_app();
    auto& st = app_state();
    TempRoot outside;
    outside.file("keep.png", 50);
    fs::create_directories(st.data_root + "/sessions/e5");
    std::ofstream(st.data_root + "/sessions/e5/capture.png") << "png";
    // Clearing has to remove this link without descending into it; keep.png on the other side
    // shows whether it did.
    fs::create_directory_symlink(outside.dir, st.data_root + "/sessions/e5/link");
    {
        // The inner block releases the lock before the command is sent, since clear_cache has to
        // change this same map.
        std::unique_lock g(st.sessions_mu);
        st.sessions["e5"] = SessionData{"e5", st.data_root + "/sessions/e5", {}, 1, 1, ""};
    }
    auto r = std::make_shared<fakes::FakeResponder>();
    dispatch_command(fakes::make_invoke("clear_cache", "{}", "main", r));
    auto a = r->wait();
    ASSERT_EQ(a.kind, fakes::Answer::Json) << a.text;
    EXPECT_EQ(a.text, R"({"bytes":0,"sessions":0})");
    EXPECT_TRUE(fs::is_directory(st.data_root + "/sessions"));
    EXPECT_TRUE(fs::exists(outside.dir + "/keep.png"));
    std::shared_lock g(st.sessions_mu);
    EXPECT_TRUE(st.sessions.empty());
    (void)app;
}
