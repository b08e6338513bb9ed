/*
 * Collects what pages and the shell's hooks report, and lets tests wait for it. A test sends a
 * scenario to a page as a "test:run" event with an id; the page answers through the "report"
 * command, which handle_command stores in the Harness singleton, and that wakes the waiting test.
 * Window, run and second-instance events arrive through the hooks of make_hooks in the same way,
 * as records. One mutex guards all these lists, and one condition variable serves both waits. The
 * remaining helpers open windows, evaluate script in a page and start other programs.
 */
#include "harness.h"

#include "config/default_icon.h"
#include "config/grants.h"
#include "shell/internal.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <thread>

namespace shelltest {

// While this is false the run-event hook prevents every exit request, so closing windows cannot
// end the program under a running test. Atomic, so that it can be set from another thread than the
// hook's.
std::atomic<bool> g_allow_exit{false};

Harness& Harness::get() {
    // Never deleted, so a hook or worker still running during exit finds it alive.
    static auto* h = new Harness;
    return *h;
}

// The lock ends before the notify, so a woken waiter does not run straight into a held mutex.
void Harness::add_report(Report r) {
    {
        std::lock_guard<std::mutex> lk(mu_);
        reports_.push_back(std::move(r));
    }
    cv_.notify_all();
}

// Notifies nobody, since both waits look at reports or records; a test reads calls() once
// something else has shown that the command ran.
void Harness::add_call(Call c) {
    std::lock_guard<std::mutex> lk(mu_);
    calls_.push_back(std::move(c));
}

void Harness::add_record(Recorded r) {
    {
        std::lock_guard<std::mutex> lk(mu_);
        records_.push_back(std::move(r));
    }
    cv_.notify_all();
}

// The predicate runs with mu_ held, so it must not call back into the Harness, which would lock it
// again. It is tried before the first sleep, so a report that is already there counts, and once
// more at the deadline.
bool Harness::wait_reports(const std::function<bool(const std::vector<Report>&)>& pred, std::chrono::seconds d) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, d, [&] { return pred(reports_); });
}

bool Harness::wait_records(const std::function<bool(const std::vector<Recorded>&)>& pred, std::chrono::seconds d) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, d, [&] { return pred(records_); });
}

// Returns a copy that can be read without the lock. New reports are appended, so the size taken
// now serves as the start index for what comes later.
std::vector<Report> Harness::reports() {
    std::lock_guard<std::mutex> lk(mu_);
    return reports_;
}

std::vector<Call> Harness::calls() {
    std::lock_guard<std::mutex> lk(mu_);
    return calls_;
}

std::vector<Recorded> Harness::records() {
    std::lock_guard<std::mutex> lk(mu_);
    return records_;
}

// A label in kept_ makes the window-event hook prevent its close requests until it is taken out
// again.
void Harness::keep_open(const std::string& label, bool keep) {
    std::lock_guard<std::mutex> lk(mu_);
    if (keep)
        kept_.insert(label);
    else
        kept_.erase(label);
}

bool Harness::kept_open(const std::string& label) {
    std::lock_guard<std::mutex> lk(mu_);
    return kept_.count(label) > 0;
}

// The first 256 bytes run through every value once. After that i >> 8 shifts each block of 256 by
// one, so swapped neighbouring blocks show: index 256 gives 1, 257 gives 32 and 512 gives 2.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(i < 256 ? i : (i * 31 + (i >> 8)) & 255);
    return b;
}

// 32-bit FNV-1a: xor first, then multiply, with the unsigned product wrapping. Empty input gives
// the start value; the single byte 0x61 gives 0xe40c292c.
std::uint32_t fnv1a(const std::uint8_t* data, std::size_t size) {
    std::uint32_t h = 0x811c9dc5u;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 0x01000193u;
    }
    return h;
}

shell::Config make_config() {
    auto& h = Harness::get();
    shell::Config c;
    c.identifier = "shell-test";
    c.product_name = "shell test";
    c.version = "0.0.0";
    c.assets = shell_test_assets();
    std::string hashes;
    // Each hash brings its own leading space, so the policy below stays well formed with no hashes
    // at all.
    for (std::size_t i = 0; i < c.assets.hash_count; ++i) hashes += " " + std::string(c.assets.script_hashes[i]);
    c.csp = "default-src 'self'; script-src 'self'" + hashes +
            "; style-src 'self'; connect-src 'self' ipc://localhost asset://localhost; img-src 'self' asset://localhost";
    shell::WindowBuilder main;
    main.label = "main";
    main.url = "index.html";
    main.title = "shell test main";
    main.width = 400;
    main.height = 300;
    c.windows.push_back(main);
    c.asset_scope = {h.scope};
    c.single_instance_dir = h.instance_dir;
    c.more_instance_dirs = {h.more_instance_dir};
    // The product's own grants: the gate is tested with the table the program runs with.
    c.access = glimmora::build_access_control();
    const auto icon = glimmora::default_window_icon_pixels();
    c.default_icon_rgba = icon.data();
    c.default_icon_width = c.default_icon_height = 16;
    return c;
}

namespace {

// "none" keeps an exit without a code apart from one with code 0.
std::string code_text(std::optional<int> code) { return code ? std::to_string(*code) : "none"; }

const char* window_kind(shell::WindowEvent::Kind k) {
    switch (k) {
        case shell::WindowEvent::Kind::CloseRequested: return "close-requested";
        case shell::WindowEvent::Kind::Focused: return "focused";
        case shell::WindowEvent::Kind::Unfocused: return "unfocused";
        case shell::WindowEvent::Kind::Destroyed: return "destroyed";
    }
    return "?";
}

// Returns true for a command it takes, even one it leaves unanswered, and false for an unknown
// name. "report" returns before add_call, so reports never show up among the calls.
bool handle_command(shell::Invoke inv) {
    auto& h = Harness::get();
    auto& r = *inv.responder;
    const std::string& c = inv.command;
    if (c == "report") {
        // Parsing without exceptions: a malformed body is not an object, so it is dropped, and the
        // page still gets its answer.
        json d = json::parse(inv.body, nullptr, false);
        if (d.is_object())
            h.add_report({inv.caller_label, d.value("what", std::string()), d.contains("data") ? d["data"] : json()});
        r.resolve_json("null");
        return true;
    }
    h.add_call({c, inv.caller_label, inv.body_is_bytes, inv.body});
    if (c == "echo") {
        if (inv.body_is_bytes)
            r.resolve_bytes(std::vector<std::uint8_t>(inv.body.begin(), inv.body.end()));
        else
            r.resolve_json(inv.body);
        return true;
    }
    // The closure copies the shared responder, because r is reached through inv, which is gone
    // when this function returns. The answer is 65792 bytes long.
    if (c == "bytes") {
        // Answered from a worker: the responder must carry the answer to the main thread.
        shell::spawn([responder = inv.responder] { responder->resolve_bytes(pattern(256 + 65536)); });
        return true;
    }
    if (c == "fail") {
        r.reject(json("sesión desconocida: ñ 你好").dump());
        return true;
    }
    if (c == "whoami") {
        r.resolve_json(json(inv.caller_label).dump());
        return true;
    }
    if (c == "ignore") return true;
    // The second answer contradicts the first, so a test can tell which one the page received.
    if (c == "twice") {
        r.resolve_json("1");
        r.reject("\"late\"");
        return true;
    }
    return false;
}

}  // namespace

shell::Hooks make_hooks(std::function<void()> start_tests) {
    shell::Hooks hooks;
    hooks.setup = [start_tests]() -> shell::Status {
        // Taken before start_tests, so windows opened by the tests cannot be in it.
        Harness::get().labels_at_setup = shell::window_labels();
        start_tests();
        return shell::ok();
    };
    hooks.on_command = handle_command;
    hooks.on_window_event = [](const shell::WindowEvent& e) {
        auto& h = Harness::get();
        h.add_record({"window", e.label, window_kind(e.kind)});
        // The record is added first, so a test sees the request even when the close is prevented.
        if (e.kind == shell::WindowEvent::Kind::CloseRequested && h.kept_open(e.label)) *e.prevent = true;
    };
    hooks.on_run_event = [](const shell::RunEvent& e) {
        auto& h = Harness::get();
        if (e.kind == shell::RunEvent::Kind::ExitRequested) {
            h.add_record({"run", "", "exit-requested " + code_text(e.code)});
            if (!g_allow_exit) *e.prevent = true;
        } else {
            h.add_record({"run", "", "exit " + code_text(e.code)});
        }
    };
    // The directory takes the label's place, and the arguments are kept as a JSON array so that
    // spaces inside them stay unambiguous.
    hooks.on_second_instance = [](std::vector<std::string> argv, std::string cwd) {
        Harness::get().add_record({"second-instance", cwd, json(argv).dump()});
    };
    return hooks;
}

namespace {

// Starts at 1 because run_in reads a missing id as 0. Ids are not reused, so a late result of one
// scenario cannot answer another.
std::atomic<int> g_next_scenario{1};

bool send_scenario(const std::string& label, int id, const std::string& scenario, const json& args) {
    auto s = shell::emit_to(label, "test:run", json{{"id", id}, {"name", scenario}, {"args", args}}.dump());
    if (!s) ADD_FAILURE() << "cannot reach " << label << ": " << s.error().message;
    return s.ok();
}

}  // namespace

// The result is not awaited, which suits a scenario whose page may not be able to answer.
void send_to(const std::string& label, const std::string& scenario, json args) {
    send_scenario(label, g_next_scenario++, scenario, args);
}

json run_in(const std::string& label, const std::string& scenario, json args) {
    int id = g_next_scenario++;
    // The failure is already noted, and waiting would only use up the deadline.
    if (!send_scenario(label, id, scenario, args)) return json();
    json result;
    bool got = Harness::get().wait_reports([&](const std::vector<Report>& rs) {
        for (const auto& r : rs)
            if (r.label == label && r.what == "result" && r.data.value("id", 0) == id) {
                result = r.data["result"];
                return true;
            }
        return false;
    });
    if (!got) ADD_FAILURE() << "no result from " << label << " for " << scenario;
    return result;
}

std::optional<std::string> open_page(shell::WindowBuilder b) {
    auto& h = Harness::get();
    if (b.url.empty()) b.url = "index.html";
    // Taken before the window is built: a quick "ready" is not missed, and one from an earlier
    // window with the same label is not mistaken for it.
    std::size_t start = h.reports().size();
    auto w = shell::build_window(b);
    if (!w) {
        ADD_FAILURE() << "build_window " << b.label << ": " << w.error().message;
        return std::nullopt;
    }
    std::optional<std::string> token;
    h.wait_reports([&](const std::vector<Report>& rs) {
        for (std::size_t i = start; i < rs.size(); ++i)
            if (rs[i].label == b.label && rs[i].what == "ready") {
                // A page that sends no token still counts as ready, with an empty one.
                token = rs[i].data.value("token", std::string());
                return true;
            }
        return false;
    });
    if (!token) ADD_FAILURE() << "the page of " << b.label << " did not become ready";
    return token;
}

void close_window(const std::string& label) { (void)shell::Window(label).close(); }

// Blocks until the main thread has run the script, so it must be called from another thread. The
// promise is shared because the callback may still fire after the wait has timed out. A body
// without a return value gives null, since undefined has no JSON text.
json eval_in(const std::string& label, const std::string& body) {
    auto done = std::make_shared<std::promise<std::string>>();
    auto result = done->get_future();
    const bool posted = shell::post_main([label, body, done] {
        auto* e = shell::detail::find_window(label);
        if (!e) return done->set_value(R"({"error":"no such window"})");
        // The body runs as an async function; its value comes back as JSON text.
        const std::string fn = "return JSON.stringify(await (async () => {" + body + "})() ?? null);";
        // The C callback takes one plain pointer, so a shared_ptr on the heap carries the
        // reference; the callback's unique_ptr frees it on both paths.
        auto* held = new std::shared_ptr<std::promise<std::string>>(done);
        webkit_web_view_call_async_javascript_function(
            e->view, fn.c_str(), static_cast<gssize>(fn.size()), nullptr, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* res, gpointer data) {
                std::unique_ptr<std::shared_ptr<std::promise<std::string>>> p(
                    static_cast<std::shared_ptr<std::promise<std::string>>*>(data));
                GError* err = nullptr;
                JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &err);
                // A script that throws ends up here, and the caller gets an object with "error"
                // instead of a timeout.
                if (!v) {
                    (*p)->set_value(json{{"error", err ? err->message : "failed"}}.dump());
                    g_clear_error(&err);
                    return;
                }
                char* text = jsc_value_to_string(v);
                (*p)->set_value(text ? text : "null");
                g_free(text);
                g_object_unref(v);
            },
            held);
    });
    if (!posted || result.wait_for(kDeadline) != std::future_status::ready) {
        ADD_FAILURE() << "no answer from the page of " << label;
        return json();
    }
    json out = json::parse(result.get(), nullptr, false);
    if (out.is_discarded()) ADD_FAILURE() << "not JSON from the page of " << label;
    return out;
}

// The condition is tested before the clock, so it runs at least once even with a zero duration,
// and once more after the last sleep.
bool eventually(const std::function<bool()>& cond, std::chrono::seconds d) {
    auto deadline = std::chrono::steady_clock::now() + d;
    for (;;) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

namespace {

// argv borrows the strings of args, which must outlive the call. Blocks until the child has ended.
// When it cannot be started, err holds the reason and exit_code is left untouched.
Spawned spawn_program(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    gchar *out = nullptr, *err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    Spawned s;
    if (!g_spawn_sync(cwd.empty() ? nullptr : cwd.c_str(), argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                      nullptr, &out, &err, &status, &error)) {
        s.err = error ? error->message : "spawn failed";
        g_clear_error(&error);
        return s;
    }
    s.out = out ? out : "";
    s.err = err ? err : "";
    g_free(out);
    g_free(err);
    // A child killed by a signal has no exit status and gives -1.
    s.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return s;
}

}  // namespace

Spawned spawn_program(const std::vector<std::string>& argv) { return spawn_program(argv, ""); }

// The tests aim their clicks by this size: a popup at 2400,100 reaches to 2700,300, so a click at
// 2550,200 lands in it.
shell::WindowBuilder test_popup(const std::string& label, int x, int y) {
    shell::WindowBuilder b;
    b.label = label;
    b.kind = shell::WindowKind::Popup;
    b.position = std::make_pair(x, y);
    b.width = 300;
    b.height = 200;
    return b;
}

void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    Spawned s = spawn_program(argv);
    // A fatal assertion leaves only this function; the calling test carries on, marked as failed.
    ASSERT_EQ(s.exit_code, 0) << s.err;
}

Spawned spawn_self(const std::vector<std::string>& args, const std::string& cwd) {
    char exe[PATH_MAX];
    // The link names the running binary whatever the working directory is. readlink adds no
    // terminator, so n gives the length; on failure the name is left empty.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::vector<std::string> argv{std::string(exe, n > 0 ? static_cast<std::size_t>(n) : 0)};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn_program(argv, cwd);
}

}  // namespace shelltest
