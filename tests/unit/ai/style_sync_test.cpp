// Synchronising the style catalog with the service: what is stored (the service's own bytes),
// when the catalog in force wins, every refusal leaving the stored file exactly as it was, the
// request itself, and two synchronisations started together running one after the other.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ai/styles.h"
#include "config/config_record.h"
#include "fakes/fake_http_service.h"
#include "fakes/fake_ai_service.h"
#include "fakes/fake_auth_service.h"
#include "fakes/raw_server.h"
#include "fakes/sign_in_env.h"
#include "fakes/style_catalogs.h"

using namespace glimmora;
using fakes::reply;
using nlohmann::json;

namespace {

// The fake service files requests under method and path without the query, which is why
// requests_to finds a request whose target also carries app_version.
constexpr char kRoute[] = "GET /v1/content/styles";

// Runs synchronisations against a fake service on this machine, reached through an environment
// variable, with a temporary config folder. The event sink collects announcements, so a test can
// check the answer, the stored file and the event of the same call.
class StyleSync : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/glimmora-style-sync-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        dir_ = root_ + "/config";
        ::setenv("GLIMMORA_AI_SERVICE_URL", ai_.base_url().c_str(), 1);
        install_style_event_sink([this](const std::string& event, const std::string& payload) {
            // The last test synchronises from two threads, so the sink and the reader of the list
            // both take the lock.
            std::lock_guard g(events_mu_);
            events_.emplace_back(event, payload);
        });
    }
    void TearDown() override {
        // The sink captures this, so it is taken out before the fixture is destroyed; a later
        // event would otherwise use a dead object.
        install_style_event_sink({});
        ::unsetenv("GLIMMORA_AI_SERVICE_URL");
        std::filesystem::remove_all(root_);
    }

    std::string file() const { return dir_ + "/style-catalog.json"; }
    // Writes the catalog file directly, without a synchronisation, so nothing is announced.
    void store(const std::string& text) {
        std::filesystem::create_directories(dir_);
        fakes::write_text(file(), text);
    }
    // Returns a copy made under the lock, which stays valid while other threads add events.
    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard g(events_mu_);
        return events_;
    }
    // Gives the catalog or the error as text, so a single comparison covers both and a failing
    // test prints what came back.
    static std::string text_of(const Res<Catalog>& r) { return r ? style_catalog_json(r.value()) : r.error().display(); }
    // Reads and writes the catalog again to get the form used in answers and events. The text has
    // to be a valid catalog, because std::get throws on the other alternative.
    static std::string compact(const std::string& catalog_text) {
        return style_catalog_json(std::get<Catalog>(read_catalog(catalog_text)));
    }

    // Serves `text`, syncs, and expects it stored byte for byte, announced once and answered.
    void expect_accepted(const std::string& text) {
        ai_.set_style_catalog(text);
        // Only the growth is checked, so the helper can be called several times in one test.
        const auto before = events().size();
        EXPECT_EQ(text_of(sync_style_catalog(dir_)), compact(text));
        const auto stored = fakes::stored_file(file());
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->bytes, text);
        // The stored catalog is readable and writable by its owner only.
        EXPECT_EQ(stored->mode & 07777, 0600u);
        const auto after = events();
        // Fatal, because exactly one new event is required and back() below needs it to be there.
        ASSERT_EQ(after.size(), before + 1);
        // The event carries the compact form, while the file keeps the bytes as they were sent.
        EXPECT_EQ(after.back(), std::make_pair(std::string(kStylesChangedEvent), compact(text)));
    }

    std::string root_, dir_;
    // Must stay above ai_, which is constructed from it: members are built in order of declaration
    // and destroyed in reverse.
    fakes::FakeAuthService auth_{fakes::kSignInKey};
    fakes::FakeAiService ai_{auth_};
    std::mutex events_mu_;
    std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace

TEST_F(StyleSync, TheFirstCatalogIsStoredAsSentWithoutCredentialsAndAnnounced) {
    // Spaces and member order of the service's text are kept: the file is its bytes, not a rewrite.
    const std::string sent = "{ \"styles\": " + fakes::catalog_value()["styles"].dump() + ", \"version\": 3 }\n";
    expect_accepted(sent);

    const auto requests = ai_.requests_to(kRoute);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, std::string("/v1/content/styles?app_version=") + kVersion);
    // The catalog is fetched anonymously: neither a token nor a client id goes out.
    EXPECT_FALSE(requests[0].has_header("Authorization"));
    EXPECT_FALSE(requests[0].has_header("X-Client-Id"));
    EXPECT_EQ(load_style_catalog(dir_), std::get<Catalog>(read_catalog(sent)));

    // A catalog of exactly the cap is taken.
    expect_accepted(fakes::catalog_text_of_size(fakes::catalog_value(5), kStyleCatalogCap));
}

TEST_F(StyleSync, ALowerVersionKeepsTheCatalogInForceAndAnEqualOneIsStoredAgain) {
    const std::string stored = fakes::catalog_value(4).dump();
    store(stored);
    const auto before = fakes::stored_file(file());

    ai_.set_style_catalog(fakes::catalog_value(3).dump());
    // The service offers version 3 while 4 is in force. That is no error: the call answers with
    // the stored catalog, and the file and the event list stay untouched.
    EXPECT_EQ(text_of(sync_style_catalog(dir_)), compact(stored));
    EXPECT_EQ(fakes::stored_file(file()), before);
    EXPECT_TRUE(events().empty());

    // Identical content under the same version: rewritten (a new file took its place) and announced.
    json spaced = fakes::catalog_value(4);
    // Indenting changes the bytes but not the content, so this shows that the comparison under an
    // equal version looks at the content.
    const std::string same = spaced.dump(2);
    expect_accepted(same);
    // A different inode means that a new file replaced the old one instead of being written over
    // it.
    EXPECT_NE(fakes::stored_file(file())->inode, before->inode);

    // The same version with another client_version passes too.
    spaced["client_version"] = "c2";
    // This change would be refused under version 4 alone; the new client_version is what lets it
    // through.
    spaced["styles"][1]["name"]["en"] = "Renamed";
    expect_accepted(spaced.dump());
}

// Each row starts from the same stored catalog and must leave it in force, whether the fault lies
// in the connection, the status, the size, the JSON or the catalog rules. Answers from the service
// are checked against version 4 with one style at revision 2, which the rows below then break one
// rule at a time.
TEST_F(StyleSync, EveryRefusalLeavesTheStoredFileAsItWas) {
    json stored_value = fakes::catalog_value(4);
    stored_value["styles"][0]["revision"] = 2;
    stored_value["styles"].push_back(fakes::style_entry("retired", 9));
    const std::string stored = stored_value.dump();

    json renamed = stored_value;
    renamed["styles"][1]["name"]["es"] = "Tinta china";
    json reordered = stored_value;
    // The content of each style is unchanged and only their order differs, yet that counts as a
    // change.
    std::swap(reordered["styles"][0], reordered["styles"][1]);
    json rolled_back = fakes::catalog_value(5);
    // Version 5 is above 4, so the version rule is met and only the step from revision 2 to 1 can
    // cause the refusal.
    rolled_back["styles"][0]["revision"] = 1;

    fakes::RawServer garbage("garbage\r\n\r\n");
    const struct {
        const char* name;
        std::string url;  // empty: the fake
        fakes::ScriptedAnswer answer;
        std::string want;  // the whole text, or its beginning when it ends in ": "
    } cases[] = {
        {"a change under the same version and client_version", {}, reply(200, renamed.dump()),
         "风格目录变更需要提升版本号"},
        {"styles reordered under the same version", {}, reply(200, reordered.dump()), "风格目录变更需要提升版本号"},
        {"a revision going down", {}, reply(200, rolled_back.dump()), "风格版本不可回退"},
        {"500", {}, reply(500, R"({"error":"down"})"), "风格服务暂不可用"},
        {"404", {}, reply(404), "风格服务暂不可用"},
        {"a redirect, never followed", {}, reply(302, "", {{"Location", "/v1/content/styles"}}), "风格服务暂不可用"},
        {"one byte over the cap", {},
         reply(200, fakes::catalog_text_of_size(fakes::catalog_value(6), kStyleCatalogCap + 1)), "风格目录过大"},
        {"not JSON", {}, reply(200, "<html>maintenance</html>"), "error de JSON: "},
        {"a member twice", {}, reply(200, R"({"version":6,"version":7,"styles":[]})"), "error de JSON: "},
        {"a negative version", {}, reply(200, R"({"version":-6,"styles":[]})"), "error de JSON: "},
        {"against the rules", {}, reply(200, fakes::catalog_value(0).dump()), "风格目录格式无效"},
        {"nobody listening", fakes::closed_loopback_url(), {}, "无法连接风格服务，已保留原有风格"},
        {"no status line in the answer", garbage.base_url(), {}, "无法连接风格服务，已保留原有风格"},
        {"an address that is not allowed", "http://example.com", {}, "AI 服务配置无效"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for every row, so a failure in one cannot carry over into the next.
        store(stored);
        const auto before = fakes::stored_file(file());
        ::setenv("GLIMMORA_AI_SERVICE_URL", c.url.empty() ? ai_.base_url().c_str() : c.url.c_str(), 1);
        // An answer is queued only for rows that use the fake, since one left unused would be
        // served to a later request.
        if (c.url.empty()) ai_.script(kRoute, c.answer);
        const std::string got = text_of(sync_style_catalog(dir_));
        // JSON errors end with the reader's own wording. A want ending in a colon and a space is
        // therefore matched as a beginning, and the line after it requires that something follows.
        if (c.want.size() > 2 && c.want.substr(c.want.size() - 2) == ": ") {
            EXPECT_EQ(got.rfind(c.want, 0), 0u) << got;
            EXPECT_GT(got.size(), c.want.size()) << "the reader's message follows";
        } else {
            EXPECT_EQ(got, c.want);
        }
        EXPECT_EQ(fakes::stored_file(file()), before);
        // The catalog is also loaded again, which shows that the one in use is still the stored
        // one.
        EXPECT_EQ(load_style_catalog(dir_), std::get<Catalog>(read_catalog(stored)));
    }
    EXPECT_TRUE(events().empty());

    // Styles that are gone or new do not matter: only a kept style's revision may not go down.
    ::setenv("GLIMMORA_AI_SERVICE_URL", ai_.base_url().c_str(), 1);
    json next = fakes::catalog_value(5);
    // Keeps the first style at its stored revision 2, since equal is allowed and lower is not. The
    // style "retired" is missing and "fresh" is new, and neither prevents acceptance.
    next["styles"][0]["revision"] = 2;
    next["styles"].push_back(fakes::style_entry("fresh"));
    expect_accepted(next.dump());
}

TEST_F(StyleSync, TwoSynchronisationsRunOneAfterTheOther) {
    // The first request is held long enough for the second synchronisation to have sent its own,
    // had it not waited.
    ai_.script(kRoute, fakes::stall(std::chrono::milliseconds(1500)));
    auto first = std::async(std::launch::async, [this] { return sync_style_catalog(dir_); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits until the first request has reached the service, so the second call is sure to start
    // while the first is under way. The deadline keeps a failure from hanging the test.
    while (ai_.requests_to(kRoute).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // If this fails the test returns early, but a future from std::async waits for its thread when
    // destroyed, so the call does not outlive the fixture.
    ASSERT_EQ(ai_.requests_to(kRoute).size(), 1u);
    auto second = std::async(std::launch::async, [this] { return sync_style_catalog(dir_); });

    const std::string served = compact(fakes::FakeAiService::kDefaultStyleCatalog);
    EXPECT_EQ(text_of(first.get()), served);
    EXPECT_EQ(text_of(second.get()), served);
    const auto requests = ai_.requests_to(kRoute);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].answered_before, 0u);
    // The count of requests answered by the time each one arrived shows the order: 0 for the first
    // and 1 for the second, which had to wait.
    EXPECT_EQ(requests[1].answered_before, 1u) << "the second request arrived before the first was answered";
    // Both calls announce, because the second gets the same version again and an equal version is
    // stored once more.
    EXPECT_EQ(events().size(), 2u);
}
