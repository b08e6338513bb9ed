/*
 * Sends commands to the dispatcher as a page would and checks the answers, the settings held in
 * memory and the settings.json written beside them. Most tests go through `call`, which sets up
 * the test application, wraps a JSON body and a caller label in an invoke, and waits for the fake
 * responder. The argument test instead walks the command table and calls read_command_args
 * directly, so no command body runs there. The tests work on one AppState, so several of them put
 * back the settings or folders they changed before they end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/commands.h"
#include "app/state.h"
#include "fakes/fake_platform.h"
#include "fakes/fake_responder.h"
#include "fakes/test_app.h"
#include "util/files.h"

using namespace glimmora;
using glimmora::fakes::Answer;
using glimmora::fakes::FakeResponder;
namespace fs = std::filesystem;

namespace {

// test_app() is called for its effect, its result dropped, and must come before app_state() is
// asked for. `call` comes through here too, so a test that never touches the state itself still
// keeps that order.
AppState& test_state() {
    fakes::test_app();
    return app_state();
}

// Blocks in wait() until the responder has its answer. When dispatch_command returns false nobody
// took the name, so a default Answer comes back instead of a wait.
Answer call(const std::string& command, const std::string& body, const std::string& caller = "main") {
    test_state();
    auto r = std::make_shared<FakeResponder>();
    if (!dispatch_command(fakes::make_invoke(command, body, caller, r))) return {};
    return r->wait();
}

// Rejections arrive as JSON text, quotes included, so a plain expected text has to be quoted the
// same way before it is compared.
std::string js(const std::string& text) { return json_quote(text); }

// read_command_args gives either the map of values or the error text; holding the map is what
// counts as accepted.
bool parsed_ok(const std::variant<std::map<std::string, ArgValue>, std::string>& r) {
    return std::holds_alternative<std::map<std::string, ArgValue>>(r);
}

// A JSON value of the wrong type for each argument type.
std::vector<std::string> wrong_values(ArgType t) {
    switch (t) {
        case ArgType::Text: return {"5", "null", "true"};
        case ArgType::Bool: return {"\"true\"", "1", "null"};
        // 4294967296 is 2^32, one more than 32 bits can hold. The others fail by sign, by fraction
        // and by being text rather than a number.
        case ArgType::U32: return {"-1", "4294967296", "2.5", "\"7\""};
        case ArgType::U64: return {"-1", "1.5", "\"7\""};
        case ArgType::Number: return {"\"1\"", "null"};
        // Text, a list, and an object that has `x` but lacks the other keys.
        case ArgType::Rect: return {"\"r\"", "[1,2,3]", "{\"x\":0}"};
        // An object where a list is expected, a box without coordinates, and the short list form
        // with three numbers where it takes four.
        case ArgType::Annotations: return {"{}", "[{\"kind\":\"box\"}]", "[[\"box\",0,0,1]]"};
        // The last two are objects, as they should be, each with one bad field: an unknown theme
        // and a negative delay.
        case ArgType::Settings: return {"[]", "{\"theme\":\"azul\"}", "{\"captureDelaySeconds\":-1}"};
        case ArgType::Flow: return {"\"other\"", "3"};
        // The one Custom argument is the export's request.
        case ArgType::Custom: return {"5", "{}", "[1,2]"};
    }
    // A type without a case gives an empty list, and the loop over wrong values would then check
    // nothing for it. A new ArgType needs a case here and in valid_value.
    return {};
}

std::string valid_value(ArgType t) {
    switch (t) {
        case ArgType::Text: return "\"t\"";
        case ArgType::Bool: return "true";
        // The largest 32-bit value, and below it the largest 64-bit one, so the accepted side of
        // each limit is tried as well.
        case ArgType::U32: return "4294967295";
        case ArgType::U64: return "18446744073709551615";
        case ArgType::Number: return "2.5";
        case ArgType::Rect: return R"({"x":-5,"y":0,"width":10,"height":10})";
        // Both accepted forms in one list: an object with named coordinates, and a short list of
        // the kind followed by four numbers.
        case ArgType::Annotations: return R"([{"kind":"box","x1":0,"y1":0,"x2":1,"y2":1},["arrow",0,0,1,1]])";
        // An empty object is enough, since absent settings take their defaults.
        case ArgType::Settings: return "{}";
        case ArgType::Flow: return "\"instant\"";
        case ArgType::Custom:
            return R"({"sessionId":"s","format":"png","width":1,"height":1,"quality":80,"copyToClipboard":false})";
    }
    return "null";
}

}  // namespace

TEST(Dispatcher, NamesMatchWholeAndExactly) {
    test_state();
    struct Case {
        const char* name;
        bool handled;
    } cases[] = {{"get_settings", true}, {"Get_settings", false}, {"get_settings ", false},
                 {"get", false},         {"quit", false},         {"", false}};
    for (const auto& c : cases) {
        auto r = std::make_shared<FakeResponder>();
        // The returned bool is what matters here, so `call`, which hides it, is not used. An
        // answer is awaited only for a name that was handled.
        EXPECT_EQ(dispatch_command(fakes::make_invoke(c.name, "{}", "main", r)), c.handled) << c.name;
        if (c.handled) {
            EXPECT_EQ(r->wait().kind, Answer::Json);
        }
    }
}

// Every command of the table reads its arguments in order and rejects the first bad one with
// a text naming the command and the key, before its body runs.
TEST(Dispatcher, EveryCommandRejectsBadArguments) {
    test_state();
    ASSERT_FALSE(command_table().empty());
    for (const auto& spec : command_table()) {
        // No responder is needed because only the arguments are read. The invoke is made anew for
        // each command, so the bytes flag set at the end of the loop does not reach the next one.
        shell::Invoke inv = fakes::make_invoke(spec.name, "{}", "main", nullptr);
        // With no arguments there is nothing to spoil, and the `front()` further down would have
        // no element to return.
        if (spec.args.empty()) {
            EXPECT_TRUE(parsed_ok(read_command_args(spec, inv)))
                << spec.name;
            continue;
        }
        // All valid, with an extra key the command does not know.
        Json good = Json::object();
        for (const auto& a : spec.args) good[a.key] = Json::parse(valid_value(a.type));
        good["extra"] = 1;
        inv.body = good.dump();
        EXPECT_TRUE(parsed_ok(read_command_args(spec, inv)))
            << spec.name;

        for (std::size_t i = 0; i < spec.args.size(); ++i) {
            const auto& a = spec.args[i];
            // Starts from the valid body each time, so exactly one argument is bad and the error
            // has to name that one.
            Json body = good;
            body.erase(a.key);
            inv.body = body.dump();
            auto r = read_command_args(spec, inv);
            // An optional argument may be missing or null, and both must be accepted; a required
            // one that is missing gives the exact missing-key text.
            if (a.optional) {
                EXPECT_TRUE(parsed_ok(r)) << spec.name << " " << a.key;
                body[a.key] = nullptr;
                inv.body = body.dump();
                EXPECT_TRUE(parsed_ok(read_command_args(spec, inv)))
                    << spec.name << " null " << a.key;
            } else {
                ASSERT_TRUE(std::holds_alternative<std::string>(r)) << spec.name << " " << a.key;
                EXPECT_EQ(std::get<std::string>(r), missing_key_text(spec.name, a.key));
            }
            for (const auto& wrong : wrong_values(a.type)) {
                // For an optional argument null means absent, which was just checked as valid.
                if (a.optional && wrong == "null") continue;
                Json b = good;
                b[a.key] = Json::parse(wrong);
                inv.body = b.dump();
                auto w = read_command_args(spec, inv);
                ASSERT_TRUE(std::holds_alternative<std::string>(w)) << spec.name << " " << a.key << "=" << wrong;
                const auto& text = std::get<std::string>(w);
                // rfind with position 0 tests for a prefix. The text after it depends on the type
                // and the wrong value, so it is left open.
                EXPECT_EQ(text.rfind("invalid args `" + a.key + "` for command `" + spec.name + "`", 0), 0u) << text;
            }
        }
        // With a bytes payload no key can be looked up, so reading stops at the first argument,
        // and its key is the one named even if that argument is optional.
        inv.body_is_bytes = true;
        inv.body = "\x01\x02";
        auto b = read_command_args(spec, inv);
        ASSERT_TRUE(std::holds_alternative<std::string>(b));
        const std::string& key = spec.args.front().key;
        EXPECT_EQ(std::get<std::string>(b), "invalid args `" + key + "` for command `" + spec.name +
                                                "`: command " + spec.name + " expected a value for key " + key +
                                                " but the IPC call used a bytes payload");
    }
}

TEST(Dispatcher, CronoMarcaWithoutEtapaNamesCommandAndKey) {
    auto a = call("crono_marca", "{}");
    ASSERT_EQ(a.kind, Answer::Rejected);
    EXPECT_EQ(a.text, js("invalid args `etapa` for command `crono_marca`: command crono_marca missing required key etapa"));
}

TEST(Dispatcher, CallerChecks) {
    struct Case {
        const char* command;
        const char* caller;
        Answer::Kind kind;
        std::string text;
    } cases[] = {
        {"completion_toast_ready", "main", Answer::Rejected, js("通知窗口无权执行此操作")},
        {"completion_toast_ready", "completion-toast", Answer::Json, "null"},
        {"submission_feedback_ready", "completion-toast", Answer::Rejected, js("开始整理提示窗口无权执行此操作")},
        {"submission_feedback_ready", "submission-feedback", Answer::Json, "null"},
        {"completion_toast_ready", "", Answer::Rejected, js("current webview is not a WebviewWindow")},
        {"set_settings_material", "overlay-0", Answer::Json, "false"},
        {"set_settings_material", "main", Answer::Json, "false"},
    };
    for (const auto& c : cases) {
        // One body serves all the commands: keys a command does not know do not make it fail.
        auto a = call(c.command, R"({"enabled":true,"dark":true})", c.caller);
        EXPECT_EQ(a.kind, c.kind) << c.command << " from " << c.caller;
        EXPECT_EQ(a.text, c.text) << c.command << " from " << c.caller;
    }
    {
        // The answer was "null" in the cases above; with `current` set it becomes that number. The
        // lock ends with the block, before the command is sent.
        auto& t = shell::states().get<CompletionToasts>();
        std::lock_guard<std::mutex> g(t.mu);
        t.current = 7;
    }
    EXPECT_EQ(call("completion_toast_ready", "{}", "completion-toast").text, "7");
}

TEST(Dispatcher, SetSettingsKeepsRatioAndTakeoverState) {
    auto& st = test_state();
    {
        // Values the page's copy will contradict, set under the lock, which is released before the
        // command runs.
        std::unique_lock g(st.settings_mu);
        st.settings.ai_output_ratio = "auto";
        st.settings.print_screen_capture = true;
        st.settings.take_win_shift_s = true;
        st.settings.snipping_key_restore = 1;
        st.settings.disabled_hotkeys_restore = "XS";
        st.settings.theme = "oscuro";
    }
    // A stale page copy: no theme, other ratio, takeovers off, an extra key.
    auto a = call("set_settings",
                  R"({"settings":{"aiOutputRatio":"16:9","printScreenCapture":false,"takeWinShiftS":false,)"
                  R"("snippingKeyRestore":null,"disabledHotkeysRestore":null,"playSound":true,"extra":1}})");
    ASSERT_EQ(a.kind, Answer::Json) << a.text;
    auto answered = std::get<Settings>(read_settings_text(a.text));
    // The ratio and the four takeover fields come from memory, whatever the page sent; the
    // remaining fields come from the page's record.
    EXPECT_EQ(answered.ai_output_ratio, "auto");
    EXPECT_TRUE(answered.print_screen_capture);
    EXPECT_TRUE(answered.take_win_shift_s);
    EXPECT_EQ(answered.snipping_key_restore, 1u);
    EXPECT_EQ(answered.disabled_hotkeys_restore, "XS");
    EXPECT_EQ(answered.theme, "sistema");  // absent keys are defaults, not the old value
    EXPECT_TRUE(answered.play_sound);
    auto file = std::get<std::string>(read_file(st.app_data_dir + "/settings.json"));
    // The file must hold the merged record, not the page's copy, so the kept fields reach the disk
    // as well.
    EXPECT_EQ(file, settings_file_text(answered));
    EXPECT_EQ(file.find("extra"), std::string::npos);
}

// A page that sends "." or another relative save folder stores the default, in memory and in
// settings.json; an absolute one is kept.
TEST(Dispatcher, SetSettingsNeverStoresARelativeSaveFolder) {
    auto& st = test_state();
    const Settings before = st.settings_copy();
    struct Case {
        const char* sent;
        std::string stored;
    } cases[] = {{".", default_save_directory()},
                 {"capturas", default_save_directory()},
                 {"/srv/capturas", "/srv/capturas"}};
    for (const auto& c : cases) {
        auto a = call("set_settings", Json{{"settings", {{"saveDirectory", c.sent}}}}.dump());
        ASSERT_EQ(a.kind, Answer::Json) << a.text;
        EXPECT_EQ(std::get<Settings>(read_settings_text(a.text)).save_directory, c.stored) << c.sent;
        EXPECT_EQ(st.settings_copy().save_directory, c.stored) << c.sent;
        auto file = Json::parse(std::get<std::string>(read_file(st.app_data_dir + "/settings.json")));
        EXPECT_EQ(file["saveDirectory"], c.stored) << c.sent;
    }
    EXPECT_EQ(default_save_directory().front(), '/');
    // Puts back memory only; settings.json still holds the last record stored.
    std::unique_lock g(st.settings_mu);
    st.settings = before;
}

TEST(Dispatcher, UnwritableSettingsFileKeepsMemory) {
    // Root ignores file modes, so the write is made impossible with a file in the folder's place.
    auto& st = test_state();
    const Settings before = st.settings_copy();
    const std::string saved_dir = st.app_data_dir;
    char tmpl[] = "/tmp/glimmora-blocked-XXXXXX";
    std::string blocked = ::mkdtemp(tmpl);
    std::ofstream(blocked + "/file") << "x";
    // `file` is a regular file, so no folder can be made beneath it, not even by root.
    st.app_data_dir = blocked + "/file/sub";  // a folder that can never be created
    auto a = call("set_settings", R"({"settings":{"playSound":false,"theme":"claro"}})");
    ASSERT_EQ(a.kind, Answer::Rejected);
    EXPECT_EQ(a.text.rfind("\"error de entrada/salida: ", 0), 0u) << a.text;
    // The whole record is compared: neither of the two sent fields may stay in memory once the
    // write has failed.
    EXPECT_EQ(st.settings_copy(), before);
    auto g = call("get_settings", "{}");
    EXPECT_EQ(g.text, settings_json(before));
    st.app_data_dir = saved_dir;
    fs::remove_all(blocked);
}

TEST(Dispatcher, SetCaptureFlowSavesTheWholeRecord) {
    auto& st = test_state();
    auto a = call("set_capture_flow", R"({"flow":"instant"})");
    ASSERT_EQ(a.kind, Answer::Json);
    EXPECT_EQ(a.text, "null");
    EXPECT_EQ(st.settings_copy().capture_flow, "instant");
    auto file = std::get<Settings>(read_settings_text(std::get<std::string>(read_file(st.app_data_dir + "/settings.json"))));
    // Compares the whole record read back from disk, not just the flow, so a write that dropped
    // other fields would show.
    EXPECT_EQ(file, st.settings_copy());
    EXPECT_EQ(call("set_capture_flow", R"({"flow":"Instant"})").kind, Answer::Rejected);
}

// Sends 80 commands, two per round, before waiting for any answer. Which write lands last is not
// fixed, so the test compares the file with memory rather than with an expected value.
TEST(Dispatcher, ConcurrentWritersNeverInterleave) {
    auto& st = test_state();
    std::vector<std::shared_ptr<FakeResponder>> rs;
    for (int i = 0; i < 40; ++i) {
        auto r = std::make_shared<FakeResponder>();
        const std::string body = i % 2 ? R"({"flow":"instant"})" : R"({"flow":"toolbar"})";
        dispatch_command(fakes::make_invoke("set_capture_flow", body, "main", r));
        auto r2 = std::make_shared<FakeResponder>();
        dispatch_command(fakes::make_invoke(
            "set_settings", i % 2 ? R"({"settings":{"playSound":true}})" : R"({"settings":{"playSound":false}})", "main", r2));
        rs.push_back(r);
        rs.push_back(r2);
    }
    // Every answer must be in before the file is read, or a write still under way could make the
    // comparison fail.
    for (auto& r : rs) EXPECT_EQ(r->wait().kind, Answer::Json);
    // What the file says is exactly what memory holds.
    auto file = read_settings_text(std::get<std::string>(read_file(st.app_data_dir + "/settings.json")));
    ASSERT_TRUE(std::holds_alternative<Settings>(file));
    EXPECT_EQ(std::get<Settings>(file), st.settings_copy());
}

// Switching "start with the session" writes or removes the login entry; when the entry cannot
// follow, the page hears why while the new record stays stored and saved.
TEST(Dispatcher, SetSettingsFollowsStartWithWindowsWithTheLoginEntry) {
    auto& st = test_state();
    auto& platform = *fakes::test_app().platform;
    const Settings before = st.settings_copy();
    char tmpl[] = "/tmp/glimmora-login-XXXXXX";
    const std::string home = ::mkdtemp(tmpl);
    // Points the platform's application data at a temporary folder, so the login entry is written
    // there.
    platform.app_data = home;
    const std::string entry = home + "/autostart/Glimmora.desktop";
    // Sends the current record with one field changed, since keys left out would fall back to
    // defaults.
    auto send = [&](bool on) {
        Json s = Json::parse(settings_json(st.settings_copy()));
        s["startWithWindows"] = on;
        return call("set_settings", Json{{"settings", s}}.dump());
    };
    // Switching off when there is no entry is a success, not an error.
    ASSERT_EQ(send(false).kind, Answer::Json);
    EXPECT_FALSE(fs::exists(entry));
    ASSERT_EQ(send(true).kind, Answer::Json);
    EXPECT_TRUE(fs::exists(entry));
    ASSERT_EQ(send(false).kind, Answer::Json);
    EXPECT_FALSE(fs::exists(entry));

    // A file where the autostart folder belongs.
    std::ofstream(home + "/autostart.tmp") << "x";
    // A rename cannot put a file over a folder, so the folder goes first. The entry's parent is
    // then a regular file and the entry cannot be written.
    fs::remove_all(home + "/autostart");
    fs::rename(home + "/autostart.tmp", home + "/autostart");
    auto a = send(true);
    EXPECT_EQ(a.kind, Answer::Rejected);
    EXPECT_EQ(a.text, "\"no se ha podido abrir el registro de arranque\"");
    // The rejection concerns the login entry alone: memory and settings.json both keep the new
    // value.
    EXPECT_TRUE(st.settings_copy().start_with_windows);
    auto file = Json::parse(std::get<std::string>(read_file(st.app_data_dir + "/settings.json")));
    EXPECT_EQ(file["startWithWindows"], true);

    // Drops the override before its folder is deleted, so that nothing later writes its login
    // entry there.
    platform.app_data.reset();
    std::unique_lock g(st.settings_mu);
    st.settings = before;
    fs::remove_all(home);
}
