// The key takeovers through their commands, over an in-memory system store, a fake hot-key
// service and a fake desktop shell whose clock only moves when the code under test sleeps.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "app/commands.h"
#include "app/state.h"
#include "app/takeovers.h"
#include "app/tray.h"
#include "fakes/fake_responder.h"
#include "fakes/hotkeys_fake.h"
#include "fakes/key_store_fake.h"
#include "fakes/test_app.h"
#include "platform/desktop_shell.h"
#include "platform/hotkeys.h"
#include "util/files.h"

using namespace glimmora;
using glimmora::fakes::Answer;
using glimmora::fakes::FakeResponder;
using platform::StoredValue;
namespace fs = std::filesystem;

namespace {

using fakes::FakeHotkeys;

// Sends the takeover commands, and the start-up reapply, against fakes and checks the answers
// together with what is left in the key store, the settings in memory, settings.json and the
// shortcut status. The fixture installs the fakes, and fresh_store() begins a case with a new
// store and both takeovers off. Most tests are tables whose steps, built by ps(), ws(), set_snip()
// and set_hot(), are played by run() as commands or as direct store writes. Time comes from this
// clock, which the fake shell shares, so waits of several seconds pass at once.
class FakeClock : public platform::PollClock {
public:
    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load()));
    }
    // Moves the time on and returns at once, so a polling loop still reaches its limit, but
    // without any real waiting.
    void sleep_for(std::chrono::milliseconds d) override { ms += d.count(); }
    std::atomic<std::int64_t> ms{0};
};

// A shell that comes back on its own `back_after` ms after being ended, or `back_after_start`
// ms after being started; none: never that way.
class FakeShell : public platform::DesktopShell {
public:
    explicit FakeShell(FakeClock& c) : clock(c) {}
    VoidRes end_shell() override {
        // Counted before the failure check, so an attempt that fails is counted as well.
        ++ends;
        if (end_fails) return AppError::io("taskkill");
        ended_at = clock.ms.load();
        return Ok{};
    }
    // Either way back is enough, each measured from its own moment. Ended at 0 with back_after
    // 4750, the shell is still away at 4500 and back at 4750. The second way also needs started_at
    // to be 0 or more, since -1 marks a shell that was not started.
    bool shell_back() override {
        const auto t = clock.ms.load();
        if (back_after && t - ended_at >= *back_after) return true;
        return back_after_start && started_at >= 0 && t - started_at >= *back_after_start;
    }
    VoidRes start_shell() override {
        ++starts;
        if (start_fails) return AppError::io("explorer");
        started_at = clock.ms.load();
        return Ok{};
    }
    VoidRes open_apps_page() override { return Ok{}; }

    FakeClock& clock;
    std::optional<std::int64_t> back_after, back_after_start;
    bool end_fails = false, start_fails = false;
    std::atomic<int> ends{0}, starts{0};
    std::int64_t ended_at = -1, started_at = -1;
};

class FakePackageTool : public platform::PackageTool {
public:
    // Runs nothing and hands back whatever the test put in result.
    Res<platform::ToolRun> remove_snipping_tool() override { return result; }
    Res<platform::ToolRun> result = platform::ToolRun{};
};

// One object for the whole process: it is installed once, and later tests must reach that same
// object to change which keys are taken.
std::shared_ptr<FakeHotkeys> fake_hotkeys() {
    static auto h = std::make_shared<FakeHotkeys>();
    return h;
}

using Snapshot = std::map<std::pair<std::string, std::string>, StoredValue>;

// The first two go through the program's commands; the last two write to the store behind its
// back, as another program would.
enum class Op { PrintScreen, WinShiftS, SetSnip, SetHot };
struct Step {
    Op op;
    bool on = false;
    std::optional<StoredValue> value = std::nullopt;  // SetSnip / SetHot: what another program leaves
};
Step ps(bool on) { return {Op::PrintScreen, on}; }
Step ws(bool on) { return {Op::WinShiftS, on}; }
Step set_snip(std::optional<StoredValue> v) { return {Op::SetSnip, false, std::move(v)}; }
Step set_hot(std::optional<StoredValue> v) { return {Op::SetHot, false, std::move(v)}; }

StoredValue n(std::uint32_t v) { return v; }
// The explicit std::string picks the text alternative of StoredValue, as n() picks the number.
StoredValue t(const char* v) { return std::string(v); }

// The app state is shared by the whole process, so the settings and data folder found at the start
// are kept and put back at the end. The shell, clock, package tool and store are new for each
// test.
class Takeovers : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::test_app();
        static std::once_flag once;
        std::call_once(once, [] {
            // No main loop turns in these tests, and the grabs are not what is tested: the
            // program's own hot keys come from a fake for the rest of this process.
            platform::install_hotkeys(fake_hotkeys());
        });
        // The hot-key fake outlives a test, so keys marked as taken by an earlier one are freed
        // before fresh_store() registers again.
        fake_hotkeys()->set_taken({});
        st = &app_state();
        saved = st->settings_copy();
        saved_dir = st->app_data_dir;
        platform::install_desktop_shell(shell);
        platform::install_poll_clock(clock);
        platform::install_package_tool(tool);
        fresh_store();
    }
    void TearDown() override {
        // The folder goes back before the settings, because saving the settings writes into
        // whatever folder is set.
        st->app_data_dir = saved_dir;
        (void)update_settings(*st, [&](Settings& s) { s = saved; });
        (void)register_hotkeys();
    }

    // A fresh fake store, with both takeovers off in the settings and nothing grabbed for them.
    void fresh_store(std::optional<StoredValue> snip = std::nullopt, std::optional<StoredValue> hot = std::nullopt) {
        store = fakes::install_fake_key_store();
        // Values laid down with put() do not show in the store's counts; the exact numbers of
        // writes in the switching table rely on that.
        store->put(kKeyboardKey, kSnippingKeyValue, snip);
        store->put(kExplorerAdvancedKey, kDisabledHotkeysValue, hot);
        ASSERT_TRUE(update_settings(*st, [](Settings& s) {
            s.print_screen_capture = false;
            s.take_win_shift_s = false;
            // A remembered value left from an earlier case would be taken for the system's
            // original one when a takeover is switched off.
            s.snipping_key_restore.reset();
            s.disabled_hotkeys_restore.reset();
        }));
        (void)register_hotkeys();
    }

    Answer call(const std::string& command, const std::string& body = "{}") {
        auto r = std::make_shared<FakeResponder>();
        // Nothing will answer a command that was not accepted, so this returns an empty Answer
        // instead of waiting.
        if (!dispatch_command(fakes::make_invoke(command, body, "main", r))) return {};
        return r->wait();
    }
    Answer run(const Step& s) {
        const std::string flag = s.on ? R"({"enabled":true})" : R"({"enabled":false})";
        switch (s.op) {
            case Op::PrintScreen: return call("use_print_screen", flag);
            case Op::WinShiftS: return call("use_win_shift_s", flag);
            case Op::SetSnip: store->put(kKeyboardKey, kSnippingKeyValue, s.value); break;
            case Op::SetHot: store->put(kExplorerAdvancedKey, kDisabledHotkeysValue, s.value); break;
        }
        // A store step has no answer of its own; this one lets it pass the check that each step
        // answered Json.
        return {Answer::Json, "null", {}};
    }
    std::optional<StoredValue> snip() { return store->read(kKeyboardKey, kSnippingKeyValue); }
    std::optional<StoredValue> hot() { return store->read(kExplorerAdvancedKey, kDisabledHotkeysValue); }

    // Reads the file itself, past the copy in memory. A missing or unreadable file gives
    // default-constructed settings, not an error.
    Settings file_settings(const std::string& dir) {
        auto text = read_file(dir + "/settings.json");
        if (!std::holds_alternative<std::string>(text)) return {};
        auto s = read_settings_text(std::get<std::string>(text));
        if (!std::holds_alternative<Settings>(s)) return {};
        return std::get<Settings>(s);
    }

    AppState* st = nullptr;
    Settings saved;
    std::string saved_dir;
    std::shared_ptr<fakes::FakeKeyStore> store;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    // Must stay below clock: members are initialised in the order they are declared, and the shell
    // keeps a reference to *clock.
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>(*clock);
    std::shared_ptr<FakePackageTool> tool = std::make_shared<FakePackageTool>();
};

std::string quoted(const char* text) { return json_quote(text); }

}  // namespace

// Each row starts from its own store values, plays its steps and compares the end state. Over a
// present 1, switching Print Screen on writes 0 and remembers 1, and switching it off writes 1
// back and forgets it. With no value at the start, off deletes the 0 instead. A text in the
// number's place counts as no value, so off deletes there too.
TEST_F(Takeovers, SwitchingTable) {
    const std::string on_state = R"({"enabled":true,"active":true,"takenByWindows":false})";
    struct Case {
        const char* name;
        // What the store holds before the steps; an empty optional means that the value is absent,
        // which is not the same as 0 or an empty text.
        std::optional<StoredValue> snip0, hot0;
        std::vector<Step> steps;
        std::optional<StoredValue> snip, hot;  // the store afterwards
        bool ps_on, ws_on;
        // Empty in two situations: the takeover is off, or it was switched on where no value
        // existed. In the second one, switching off has to delete rather than write.
        std::optional<std::uint32_t> snip_restore;
        // The text as it was before S was added: "AB" while the store holds "ABS". Switching on
        // again starts from this text, so "A" overwritten with "Q" by another program becomes
        // "AS", not "QS".
        std::optional<std::string> hot_restore;
        std::string last_answer = "";  // "" for any
        int writes = -1, removes = -1;   // -1 for any
    } cases[] = {
        {"print screen on without a value", {}, {}, {ps(true)}, n(0), {}, true, false, {}, {}, on_state, 1, 0},
        {"... and off again deletes it", {}, {}, {ps(true), ps(false)}, {}, {}, false, false, {}, {},
         R"({"enabled":false,"active":false,"takenByWindows":true})", 1, 1},
        {"print screen on over 1", n(1), {}, {ps(true)}, n(0), {}, true, false, 1, {}, on_state},
        {"... and off puts 1 back", n(1), {}, {ps(true), ps(false)}, n(1), {}, false, false, {}, {},
         R"({"enabled":false,"active":false,"takenByWindows":true})", 2, 0},
        {"on twice keeps the first value", n(1), {}, {ps(true), ps(true)}, n(0), {}, true, false, 1, {}, on_state, 2},
        {"on again writes 0 over what another program set", n(1), {}, {ps(true), set_snip(n(1)), ps(true)}, n(0), {},
         true, false, 1, {}, on_state},
        {"on twice then off gives the first value back", n(2), {}, {ps(true), ps(true), ps(false)}, n(2), {}, false,
         false, {}, {}, R"({"enabled":false,"active":false,"takenByWindows":false})"},
        {"a text where the number belongs counts as none", t("1"), {}, {ps(true), ps(false)}, {}, {}, false, false, {},
         {}},
        {"off while off touches nothing", n(1), t("AB"), {ps(false), ws(false)}, n(1), t("AB"), false, false, {}, {},
         "false", 0, 0},
        {"win+shift+s on appends S to the text found", {}, t("AB"), {ws(true)}, {}, t("ABS"), false, true, {}, "AB",
         "true", 1},
        {"... and off puts the text back", {}, t("AB"), {ws(true), ws(false)}, {}, t("AB"), false, false, {}, {},
         "false", 2},
        {"a lower-case s counts as S", {}, t("xs"), {ws(true)}, {}, t("xs"), false, true, {}, "xs", "true", 0},
        {"so does a long s", {}, t("ſ"), {ws(true)}, {}, t("ſ"), false, true, {}, "ſ", "true", 0},
        {"win+shift+s on without a value writes S", {}, {}, {ws(true)}, {}, t("S"), false, true, {}, {}, "true", 1},
        {"... and off deletes it", {}, {}, {ws(true), ws(false)}, {}, {}, false, false, {}, {}, "false", 1, 1},
        {"on again builds on the remembered text, not the present one", {}, t("A"),
         {ws(true), set_hot(t("Q")), ws(true)}, {}, t("AS"), false, true, {}, "A", "true", 2},
        {"print screen on while win+shift+s is on keeps its restore", n(1), t("AB"), {ws(true), ps(true)}, n(0),
         t("ABS"), true, true, 1, "AB", on_state},
        {"... and win+shift+s off then gives its text back", n(1), t("AB"), {ws(true), ps(true), ws(false)}, n(0),
         t("AB"), true, false, 1, {}, "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_store(c.snip0, c.hot0);
        Answer last;
        for (const auto& s : c.steps) {
            last = run(s);
            // A step that fails halfway would leave the later checks looking at a state the row
            // does not describe.
            ASSERT_EQ(last.kind, Answer::Json) << last.text;
        }
        if (!c.last_answer.empty()) {
            EXPECT_EQ(last.text, c.last_answer);
        }
        EXPECT_EQ(snip(), c.snip);
        EXPECT_EQ(hot(), c.hot);
        const Settings s = st->settings_copy();
        EXPECT_EQ(s.print_screen_capture, c.ps_on);
        EXPECT_EQ(s.take_win_shift_s, c.ws_on);
        EXPECT_EQ(s.snipping_key_restore, c.snip_restore);
        EXPECT_EQ(s.disabled_hotkeys_restore, c.hot_restore);
        // Memory and file must agree after each row, including rows that change nothing.
        EXPECT_EQ(file_settings(st->app_data_dir), s);
        {
            std::shared_lock g(st->shortcut_mu);
            // No key is marked as taken in this test, so a takeover that is on also holds its key.
            EXPECT_EQ(st->shortcut_status.print_screen, c.ps_on);
            EXPECT_EQ(st->shortcut_status.win_shift_s, c.ws_on);
        }
        // The counts catch needless writes that the end value would hide: "xs" already contains an
        // s, so switching on must leave it without a single write.
        auto [writes, removes] = store->counts();
        if (c.writes >= 0) {
            EXPECT_EQ(writes, c.writes);
        }
        if (c.removes >= 0) {
            EXPECT_EQ(removes, c.removes);
        }
    }
}

TEST_F(Takeovers, PrintScreenStateSaysWhoTakesTheKey) {
    struct Case {
        std::optional<StoredValue> value;
        // True for 1, for a missing value and for a text, even "0", since a text counts as
        // missing; false for the numbers 0 and 2.
        bool taken_by_windows;
    } cases[] = {{{}, true}, {n(1), true}, {n(0), false}, {n(2), false}, {t("0"), true}};
    for (const auto& c : cases) {
        fresh_store(c.value);
        auto a = call("print_screen_state");
        EXPECT_EQ(a.text, std::string(R"({"enabled":false,"active":false,"takenByWindows":)") +
                              (c.taken_by_windows ? "true}" : "false}"));
    }
    // Switched on while another program holds the key: on, but not active.
    fresh_store(n(1));
    // Set after fresh_store(), so the grab fails only when the takeover is switched on. The store
    // still gets its 0, which is why takenByWindows is false although the key is not active.
    fake_hotkeys()->set_taken({0xff61});  // XK_Print
    EXPECT_EQ(call("use_print_screen", R"({"enabled":true})").text,
              R"({"enabled":true,"active":false,"takenByWindows":false})");
    // Asked for separately, the state must match the switch's own answer, so the failed grab has
    // to be remembered and not just reported once.
    EXPECT_EQ(call("print_screen_state").text, R"({"enabled":true,"active":false,"takenByWindows":false})");
}

// A store that cannot be opened or written answers its own message, and neither the store nor
// the settings nor the hot keys change. Deletions whose failure does not matter go through.
TEST_F(Takeovers, StoreFailures) {
    // Each key has one message for failing to open and another for a refused write, so the text
    // shows which key and which stage stopped the change.
    const char* kbd_open = "no se ha podido abrir la configuración del teclado";
    const char* kbd_write = "no se ha podido cambiar la tecla Impr Pant";
    const char* hk_open = "no se ha podido abrir la configuración de atajos de Windows";
    const char* hk_write = "no se han podido cambiar los atajos de Windows";
    struct Case {
        const char* name;
        std::optional<StoredValue> snip0, hot0;
        std::vector<Step> before;
        bool open_fails, write_fails;
        Step step;
        const char* error;  // none: the change succeeds
    } cases[] = {
        {"print screen on, key closed", n(1), {}, {}, true, false, ps(true), kbd_open},
        {"print screen on, write refused", n(1), {}, {}, false, true, ps(true), kbd_write},
        {"print screen off with a value to restore", n(1), {}, {ps(true)}, false, true, ps(false), kbd_write},
        {"print screen off, key closed", n(1), {}, {ps(true)}, true, false, ps(false), kbd_open},
        {"win+shift+s on, key closed", {}, t("AB"), {}, true, false, ws(true), hk_open},
        {"win+shift+s on, write refused", {}, t("AB"), {}, false, true, ws(true), hk_write},
        {"win+shift+s off with a text to restore", {}, t("AB"), {ws(true)}, false, true, ws(false), hk_write},
        {"win+shift+s off deleting, key closed", {}, {}, {ws(true)}, true, false, ws(false), hk_open},
        {"print screen off deleting: failure ignored", {}, {}, {ps(true)}, true, false, ps(false), nullptr},
        {"win+shift+s off deleting: refused deletion ignored", {}, {}, {ws(true)}, false, true, ws(false), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_store(c.snip0, c.hot0);
        for (const auto& s : c.before) ASSERT_EQ(run(s).kind, Answer::Json);
        // Taken after the preparing steps, so a row that switches off is compared with the
        // switched-on state and not with the row's first values.
        const Snapshot values = store->snapshot();
        const Settings settings = st->settings_copy();
        ShortcutStatus held;
        {
            std::shared_lock g(st->shortcut_mu);
            held = st->shortcut_status;
        }
        // Switched on only now, because the preparing steps need a working store.
        store->set_failures(c.open_fails, c.write_fails);
        auto a = run(c.step);
        // Holds for the ignored failures as well: the 0 or the "S" that could not be deleted is
        // still in the store.
        EXPECT_EQ(store->snapshot(), values);
        // Only failed deletions may be ignored, and the two takeovers differ: Print Screen goes
        // off even when its key cannot be opened, while Win+Shift+S reports that and ignores only
        // a refused deletion. In both ignored rows the takeover still ends up off in the settings.
        if (!c.error) {
            EXPECT_EQ(a.kind, Answer::Json) << a.text;
            EXPECT_EQ(st->settings_copy().print_screen_capture, false);
            EXPECT_EQ(st->settings_copy().take_win_shift_s, false);
            continue;
        }
        EXPECT_EQ(a.kind, Answer::Rejected);
        EXPECT_EQ(a.text, quoted(c.error));
        EXPECT_EQ(st->settings_copy(), settings);
        EXPECT_EQ(file_settings(st->app_data_dir), settings);
        std::shared_lock g(st->shortcut_mu);
        // The failed change must not have grabbed or released a key along the way.
        EXPECT_EQ(st->shortcut_status, held);
    }
}

// A change of the system value whose settings cannot be saved is taken back: after a restart
// (settings file and store read again) the takeover is where it was before the attempt.
TEST_F(Takeovers, AFailedSaveTakesTheStoreChangeBack) {
    // mkdtemp writes the final name into its argument, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/glimmora-takeover-XXXXXX";
    const std::string tmp = ::mkdtemp(tmpl);
    // A path that runs through a plain file fails for any user, while a folder without write
    // permission would not stop root.
    std::ofstream(tmp + "/file") << "x";
    const std::string blocked = tmp + "/file/sub";  // a folder that can never be created
    struct Case {
        const char* name;
        std::optional<StoredValue> snip0, hot0;
        std::vector<Step> before;
        Step step;
    } cases[] = {
        {"print screen on over 1", n(1), {}, {}, ps(true)},
        {"print screen on without a value", {}, {}, {}, ps(true)},
        {"print screen off restoring 1", n(1), {}, {ps(true)}, ps(false)},
        {"print screen off deleting", {}, {}, {ps(true)}, ps(false)},
        {"win+shift+s on over a text", {}, t("AB"), {}, ws(true)},
        {"win+shift+s on without a value", {}, {}, {}, ws(true)},
        {"win+shift+s off restoring the text", {}, t("AB"), {ws(true)}, ws(false)},
        {"win+shift+s off deleting", {}, {}, {ws(true)}, ws(false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_store();  // takeovers off in the settings
        // The pointer difference is the row's index, which gives each row its own folder, so no
        // value carries over from the row before.
        const std::string store_dir = tmp + "/store-" + std::to_string(&c - cases);
        // Takes the place of the in-memory store from fresh_store(), because this test has to open
        // the same values a second time from disk.
        platform::install_key_store(platform::make_file_key_store(store_dir));
        auto& ks = platform::key_store();
        if (c.snip0) ks.write(kKeyboardKey, kSnippingKeyValue, *c.snip0);
        if (c.hot0) ks.write(kExplorerAdvancedKey, kDisabledHotkeysValue, *c.hot0);
        for (const auto& s : c.before) ASSERT_EQ(run(s).kind, Answer::Json);
        const Settings settings = st->settings_copy();
        const auto snip_before = ks.read(kKeyboardKey, kSnippingKeyValue);
        const auto hot_before = ks.read(kExplorerAdvancedKey, kDisabledHotkeysValue);

        // Blocked only for the step under test; the preparing steps had to save in the real
        // folder.
        st->app_data_dir = blocked;
        auto a = run(c.step);
        // Put back straight away, since fresh_store() in the next row saves settings and needs a
        // folder that works.
        st->app_data_dir = saved_dir;
        ASSERT_EQ(a.kind, Answer::Rejected);
        // Only the start of the message is compared; what follows it is left open.
        EXPECT_EQ(a.text.rfind("\"error de entrada/salida: ", 0), 0u) << a.text;
        EXPECT_EQ(st->settings_copy(), settings);
        // A second store over the same folder plays the restart: it sees what reached the disk.
        // For Print Screen over 1, the failed save must leave 1 there again and not the 0 the
        // takeover writes.
        auto restarted = platform::make_file_key_store(store_dir);
        EXPECT_EQ(restarted->read(kKeyboardKey, kSnippingKeyValue), snip_before);
        EXPECT_EQ(restarted->read(kExplorerAdvancedKey, kDisabledHotkeysValue), hot_before);
        EXPECT_EQ(file_settings(saved_dir), settings);
    }
    fs::remove_all(tmp);
}

// Takeover changes of both kinds, each sent twice, beside capture-flow changes: no change and
// no remembered value is lost, in memory or in the file.
TEST_F(Takeovers, ConcurrentChangesLoseNothing) {
    fresh_store(n(1), t("AB"));
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const bool on = round % 2 == 0;
        const std::string flag = on ? R"({"enabled":true})" : R"({"enabled":false})";
        const std::string flow = on ? "instant" : "toolbar";
        std::vector<std::shared_ptr<FakeResponder>> rs;
        // Sends without waiting and keeps the responder, so the five commands of a round can
        // overlap.
        auto send = [&](const char* command, const std::string& body) {
            auto r = std::make_shared<FakeResponder>();
            ASSERT_TRUE(dispatch_command(fakes::make_invoke(command, body, "main", r)));
            rs.push_back(r);
        };
        // Both requests for a takeover carry the same flag, so the end state does not depend on
        // which of them runs first. The capture flow changes in between to show whether one
        // settings change overwrites another.
        send("use_print_screen", flag);
        send("use_win_shift_s", flag);
        send("set_capture_flow", R"({"flow":")" + flow + "\"}");
        send("use_print_screen", flag);
        send("use_win_shift_s", flag);
        for (auto& r : rs) ASSERT_EQ(r->wait().kind, Answer::Json);

        const Settings s = st->settings_copy();
        EXPECT_EQ(s.capture_flow, flow);
        EXPECT_EQ(s.print_screen_capture, on);
        EXPECT_EQ(s.take_win_shift_s, on);
        // If the second switch-on took the 0 written by the first for the original, this would be
        // 0 instead of 1.
        EXPECT_EQ(s.snipping_key_restore, on ? std::optional<std::uint32_t>(1) : std::nullopt);
        EXPECT_EQ(s.disabled_hotkeys_restore, on ? std::optional<std::string>("AB") : std::nullopt);
        // An even round leaves 0 and "ABS"; the odd round after it must bring back 1 and "AB",
        // which the next round starts from.
        EXPECT_EQ(snip(), on ? n(0) : n(1));
        EXPECT_EQ(hot(), on ? t("ABS") : t("AB"));
        EXPECT_EQ(file_settings(st->app_data_dir), s);
    }
}

TEST_F(Takeovers, ReapplyAtStartUp) {
    struct Case {
        const char* name;
        bool ps_on, ws_on;
        // Reapplying ignores this, unlike switching on by command: with "Q" remembered and "A" in
        // the store, the result is "AS".
        std::optional<std::string> remembered;
        std::optional<StoredValue> snip0, hot0;
        bool open_fails;
        std::optional<StoredValue> snip, hot;
    } cases[] = {
        {"print screen on over 1", true, false, {}, n(1), {}, false, n(0), {}},
        {"print screen on without a value", true, false, {}, {}, {}, false, n(0), {}},
        {"win+shift+s on over a text", false, true, {}, {}, t("A"), false, {}, t("AS")},
        {"from the present text, not the remembered one", false, true, "Q", {}, t("A"), false, {}, t("AS")},
        {"win+shift+s on without a value", false, true, {}, {}, {}, false, {}, t("S")},
        {"an s already there", false, true, {}, {}, t("xs"), false, {}, t("xs")},
        {"both off", false, false, {}, n(1), t("A"), false, n(1), t("A")},
        {"failures are ignored", true, true, {}, n(1), t("A"), true, n(1), t("A")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_store(c.snip0, c.hot0);
        store->set_failures(c.open_fails, false);
        // A local copy handed straight to reapply_takeovers(). The app's own settings keep both
        // takeovers off, so the last check of the loop would notice a change to them.
        Settings s = default_settings();
        s.print_screen_capture = c.ps_on;
        s.take_win_shift_s = c.ws_on;
        s.disabled_hotkeys_restore = c.remembered;
        reapply_takeovers(s);
        // With a store that cannot be opened the values stay as they were, and the call has no
        // error to report.
        EXPECT_EQ(snip(), c.snip);
        EXPECT_EQ(hot(), c.hot);
        EXPECT_FALSE(st->settings_copy().print_screen_capture) << "the settings are not touched";
    }
}

TEST_F(Takeovers, RestartShellWaitsForTheShell) {
    const char* never = "el Explorador no ha vuelto solo; reinicia el equipo";
    // Two waits of 5 s are played through. A shell back at 4750 ms needs no start; one back at
    // 6000 ms misses the first wait, is started once and is found during the second. One that
    // needs 5500 ms after its start misses the second wait as well and gives the error.
    struct Case {
        const char* name;
        std::optional<std::int64_t> back_after, back_after_start;
        bool end_fails, start_fails;
        std::string error;  // "" : answers the shortcut status
        int starts;
    } cases[] = {
        {"back on its own within 5 s", 4750, {}, false, false, "", 0},
        {"back on its own at once", 0, {}, false, false, "", 0},
        {"back only once started", {}, 1000, false, false, "", 1},
        {"back on its own, but late", 6000, {}, false, false, "", 1},
        {"never back", {}, {}, false, false, quoted(never), 1},
        {"back only 5.5 s after the start", {}, 5500, false, false, quoted(never), 1},
        {"cannot be ended", 0, {}, true, false, quoted("error de entrada/salida: taskkill"), 0},
        {"cannot be started", {}, 0, false, true, quoted("error de entrada/salida: explorer"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell->back_after = c.back_after;
        shell->back_after_start = c.back_after_start;
        shell->end_fails = c.end_fails;
        shell->start_fails = c.start_fails;
        shell->ends = 0;
        shell->starts = 0;
        // The clock returns to 0 for each row, so a start time kept from an earlier row would make
        // this row's shell look started.
        shell->started_at = -1;
        clock->ms = 0;
        auto a = call("restart_shell");
        // Ending the shell is tried once and not repeated, even in the row where it fails.
        EXPECT_EQ(shell->ends.load(), 1);
        EXPECT_EQ(shell->starts.load(), c.starts);
        if (c.error.empty()) {
            ASSERT_EQ(a.kind, Answer::Json) << a.text;
            // The expected text is built from the live status, read under its lock, so the command
            // must answer the status as it stands after the restart.
            std::shared_lock g(st->shortcut_mu);
            EXPECT_EQ(a.text, shortcut_status_json(st->shortcut_status));
        } else {
            EXPECT_EQ(a.kind, Answer::Rejected);
            EXPECT_EQ(a.text, c.error);
        }
    }
    // Given up only after both waits ran out.
    shell->back_after.reset();
    shell->back_after_start.reset();
    shell->start_fails = false;
    clock->ms = 0;
    EXPECT_EQ(call("restart_shell").kind, Answer::Rejected);
    // 5 s on its own plus 5 s after the start, in fake time; a lower bound, because the last poll
    // may step past the limit.
    EXPECT_GE(clock->ms.load(), 10000);
}

TEST_F(Takeovers, RemoveSnippingToolReadsTheToolsOutput) {
    struct Case {
        const char* name;
        // The exit code comes first: 1 is a refusal even though the output says "quitada". With 0
        // the output is searched for that word, and bytes before or after it do not matter, while
        // a stray byte inside it makes the answer false. The NUL row gives its length, 9 for x,
        // NUL and seven letters, because the string would otherwise end at the NUL.
        Res<platform::ToolRun> run;
        Answer::Kind kind;
        std::string text;
    } cases[] = {
        {"removed", platform::ToolRun{0, "quitada\r\n"}, Answer::Json, "true"},
        {"not installed", platform::ToolRun{0, "no estaba\r\n"}, Answer::Json, "false"},
        {"refused", platform::ToolRun{1, "quitada\r\n"}, Answer::Rejected,
         quoted("Windows no ha dejado quitar la Herramienta de Recortes")},
        {"invalid bytes around the word", platform::ToolRun{0, "\xff\xfequitada\xc3"}, Answer::Json, "true"},
        {"a NUL before the word", platform::ToolRun{0, std::string("x\0quitada", 9)}, Answer::Json, "true"},
        {"an invalid byte inside the word", platform::ToolRun{0, "quit\xff" "ada"}, Answer::Json, "false"},
        {"cannot be started", AppError::io("powershell"), Answer::Rejected,
         quoted("error de entrada/salida: powershell")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The command uses this same object, installed in SetUp, so setting the result is enough
        // to prepare the next answer.
        tool->result = c.run;
        auto a = call("remove_snipping_tool");
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.text, c.text);
    }
}
