// Choosing a style and an output ratio: the choice reaches settings.json and memory together and
// is announced once; a refused or failed choice changes nothing and announces nothing. The page
// commands answer what the pages read.
#include "app/style_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/state.h"
#include "fakes/fake_ai_service.h"
#include "fakes/fake_auth_service.h"
#include "fakes/fake_responder.h"
#include "fakes/sign_in_env.h"
#include "fakes/style_catalogs.h"
#include "fakes/test_app.h"
#include "util/files.h"

using namespace glimmora;
namespace fs = std::filesystem;

namespace {

// Makes style and ratio choices both by direct call and as page commands, then compares what each
// leaves in memory, in settings.json and in the list of announced events. Each test starts with
// default settings in memory, a data folder that holds a stored catalog and no settings.json, and
// an event sink that fills the fixture's list. A choice is therefore checked in all three places,
// and a refusal by all three being as they were at the start.
class StyleCommands : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::test_app();
        auto& st = app_state();
        // The folder belongs to the shared app state and outlives a single test; a settings.json
        // left in it would break the check that a refused choice writes no file.
        fs::remove_all(st.app_data_dir);
        fs::create_directories(st.app_data_dir);
        {
            std::unique_lock g(st.settings_mu);
            st.settings = default_settings();
            st.settings_file_left_alone = false;
            // Copied under the same lock as the reset, so it is exactly what memory holds when the
            // test begins.
            initial_ = st.settings;
        }
        // The list has its own mutex because a dispatched command need not announce on the test's
        // thread.
        install_style_event_sink([this](const std::string& event, const std::string& payload) {
            std::lock_guard g(events_mu_);
            events_.emplace_back(event, payload);
        });
        // The stored catalog offers "ink" beside "minimal".
        fakes::write_text(st.app_data_dir + "/style-catalog.json", fakes::catalog_value().dump());
    }
    void TearDown() override {
        // The installed sink captured this fixture, so it is replaced before the list and mutex it
        // writes to are destroyed.
        install_style_event_sink({});
        fs::remove_all(app_state().app_data_dir);
    }

    std::string settings_file() const { return app_state().app_data_dir + "/settings.json"; }
    // Gives the starting settings when the file cannot be read, so a missing file looks the same
    // as an unchanged one; a test that cares must check for the file itself. A file that reads but
    // does not parse fails the test here.
    Settings stored_settings() const {
        auto bytes = read_file(settings_file());
        if (!std::holds_alternative<std::string>(bytes)) return initial_;
        auto read = read_settings_text(std::get<std::string>(bytes));
        EXPECT_TRUE(std::holds_alternative<Settings>(read));
        return std::holds_alternative<Settings>(read) ? std::get<Settings>(read) : initial_;
    }
    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard g(events_mu_);
        return events_;
    }
    // Blocks until the responder is answered, for up to 30 seconds. A command that is not accepted
    // is only recorded as a failure, and the wait still follows.
    static fakes::Answer call(const std::string& command, const std::string& args) {
        auto r = std::make_shared<fakes::FakeResponder>();
        EXPECT_TRUE(dispatch_command(fakes::make_invoke(command, args, "main", r)));
        return r->wait(std::chrono::seconds(30));
    }
    // Folds success and error into one text, so a single comparison covers both: the id itself
    // when accepted, the displayed message when refused.
    static std::string text_of(const Res<std::string>& r) { return r ? r.value() : r.error().display(); }

    Settings initial_;
    std::mutex events_mu_;
    std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace

TEST_F(StyleCommands, SelectingAStyleSavesItInFileAndMemoryAndAnnouncesItOnce) {
    EXPECT_EQ(text_of(select_style("ink")), "ink");
    EXPECT_EQ(app_state().settings_copy().ai_style, "ink");
    EXPECT_EQ(stored_settings().ai_style, "ink");
    // The payload is JSON text, so the id is announced with its quotes around it.
    EXPECT_EQ(events(), (std::vector<std::pair<std::string, std::string>>{{"glimmora://style-selected", "\"ink\""}}));
    EXPECT_EQ(current_style_now().id, "ink");

    // The page's command answers the id as a JSON string.
    const auto a = call("select_style", R"({"id":"minimal"})");
    EXPECT_EQ(a.kind, fakes::Answer::Json);
    EXPECT_EQ(a.text, "\"minimal\"");
    EXPECT_EQ(stored_settings().ai_style, "minimal");
    EXPECT_EQ(events().size(), 2u);
}

TEST_F(StyleCommands, AStyleTheCatalogInForceLacksIsRefused) {
    // "sepia" only an older catalog had; ids compare byte for byte.
    for (const char* id : {"sepia", "Ink", "ink ", ""}) EXPECT_EQ(text_of(select_style(id)), "请先更新风格") << id;
    const auto a = call("select_style", R"({"id":"sepia"})");
    EXPECT_EQ(a.kind, fakes::Answer::Rejected);
    EXPECT_EQ(a.text, "\"请先更新风格\"");
    EXPECT_EQ(app_state().settings_copy(), initial_);
    // Needed beside the memory check, since stored_settings() would answer the starting settings
    // for a missing file.
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_TRUE(events().empty());

    // Without a stored catalog, only the built-in "minimal" is there.
    fs::remove(app_state().app_data_dir + "/style-catalog.json");
    // No reload is asked for after the file is removed: the next choice must already go by the
    // built-in catalog, so "ink" is refused although the stored one offered it.
    EXPECT_EQ(text_of(select_style("ink")), "请先更新风格");
    EXPECT_EQ(text_of(select_style("minimal")), "minimal");
}

TEST_F(StyleCommands, OnlyTheSixOutputRatiosAreSavedAndAnnounced) {
    // Near misses: "Auto" and "AUTO" differ from the accepted "auto" only in case, and "16:9 "
    // ends in a space, so nothing may be folded or trimmed before the check.
    for (const char* ratio : {"Auto", "AUTO", "2:1", "", "16:9 "}) {
        EXPECT_EQ(text_of(set_ai_output_ratio(ratio)), "不支持的输出比例") << ratio;
    }
    EXPECT_EQ(call("set_ai_output_ratio", R"({"ratio":"Auto"})").text, "\"不支持的输出比例\"");
    EXPECT_EQ(app_state().settings_copy(), initial_);
    EXPECT_TRUE(events().empty());

    EXPECT_EQ(text_of(set_ai_output_ratio("9:16")), "9:16");
    EXPECT_EQ(app_state().settings_copy().ai_output_ratio, "9:16");
    EXPECT_EQ(stored_settings().ai_output_ratio, "9:16");
    EXPECT_EQ(events(), (std::vector<std::pair<std::string, std::string>>{{"glimmora://output-ratio", "\"9:16\""}}));

    const auto a = call("set_ai_output_ratio", R"({"ratio":"auto"})");
    EXPECT_EQ(a.kind, fakes::Answer::Json);
    EXPECT_EQ(a.text, "\"auto\"");
    EXPECT_EQ(stored_settings().ai_output_ratio, "auto");
}

TEST_F(StyleCommands, AChoiceThatCannotBeSavedChangesNothing) {
    // A folder where settings.json belongs: no write replaces it, whoever runs the test.
    fs::create_directory(settings_file());
    const auto select = select_style("ink");
    // ASSERT rather than EXPECT, because the next line reads the error, which exists only when the
    // choice failed.
    ASSERT_FALSE(select);
    EXPECT_EQ(select.error().kind, AppError::Kind::Io);
    const auto ratio = set_ai_output_ratio("4:3");
    ASSERT_FALSE(ratio);
    EXPECT_EQ(ratio.error().kind, AppError::Kind::Io);
    EXPECT_EQ(call("select_style", R"({"id":"ink"})").kind, fakes::Answer::Rejected);
    EXPECT_EQ(app_state().settings_copy(), initial_);
    // The failed saves must not have cleared the folder away to make room for the file.
    EXPECT_TRUE(fs::is_directory(settings_file()));
    EXPECT_TRUE(events().empty());
}

TEST_F(StyleCommands, TheCatalogCommandsAnswerTheCatalogAsJson) {
    fs::remove(app_state().app_data_dir + "/style-catalog.json");
    const auto builtin = call("style_catalog", "{}");
    EXPECT_EQ(builtin.kind, fakes::Answer::Json);
    EXPECT_EQ(builtin.text, style_catalog_json(default_catalog()));

    fakes::FakeAuthService auth(fakes::kSignInKey);
    fakes::FakeAiService ai(auth);
    ::setenv("GLIMMORA_AI_SERVICE_URL", ai.base_url().c_str(), 1);
    const auto synced = call("sync_styles", "{}");
    // The expected text goes through the same reader and writer as the catalog commands, so the
    // test compares content and not the spacing or key order of what was served.
    const std::string served =
        style_catalog_json(std::get<Catalog>(read_catalog(fakes::FakeAiService::kDefaultStyleCatalog)));
    EXPECT_EQ(synced.kind, fakes::Answer::Json);
    EXPECT_EQ(synced.text, served);
    // The synced catalog has replaced the built-in one for later reads too.
    EXPECT_EQ(call("style_catalog", "{}").text, served);

    ai.script("GET /v1/content/styles", fakes::reply(503));
    EXPECT_EQ(call("sync_styles", "{}").text, "\"风格服务暂不可用\"");
    ::unsetenv("GLIMMORA_AI_SERVICE_URL");
    // The tests' build names no AI service.
    EXPECT_EQ(call("sync_styles", "{}").text, "\"AI 整理尚未配置\"");
    // Neither the 503 nor the missing service address costs the catalog synced before them.
    EXPECT_EQ(call("style_catalog", "{}").text, served);
}
