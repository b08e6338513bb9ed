// The shell's tests need a running shell: this main starts one and runs the tests on a
// thread of their own. Listing tests and death-test children skip the shell. The same
// binary doubles as the helper processes the tests start (first argument names the role).
#include <glib/gstdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

#include "harness.h"

namespace fs = std::filesystem;

namespace shelltest {

// Three paths leave main: a helper role goes to helper_main, a listing or death-test run goes
// straight to RUN_ALL_TESTS, and anything else starts the shell. For the shell, the folders and
// environment are prepared before the config is built and the instance folder is claimed.
// shell::run then keeps the main thread, and its setup hook starts the test thread. That thread
// waits for the main page, runs the tests, sets g_allow_exit and requests an exit with the result,
// which ends the loop so that main can join the thread and delete the temporary tree.
extern std::atomic<bool> g_allow_exit;

namespace {

// Flushes each line because stdout into a pipe is block-buffered, and buffered text would be lost
// if the process ended without stdio's cleanup.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Keeps a missing code apart from an explicit 0: closing the last window prints "exit-requested
// none" and then "exit 0".
std::string code_text(std::optional<int> code) { return code ? std::to_string(*code) : "none"; }

// A separate shell process, for what the test process's own shell must not do (end its loop).
int run_child(const std::string& mode, int argc, char** argv) {
    shell::Config c;
    c.assets = shell_test_assets();
    c.csp = "default-src 'self'";
    shell::Hooks hooks;
    hooks.on_window_event = [](const shell::WindowEvent& e) {
        if (e.kind == shell::WindowEvent::Kind::Destroyed) say("window destroyed " + e.label);
    };
    hooks.on_run_event = [mode](const shell::RunEvent& e) {
        if (e.kind == shell::RunEvent::Kind::ExitRequested) {
            say("exit-requested " + code_text(e.code));
            if (mode == "restart") *e.prevent = true;
        } else {
            say("exit " + code_text(e.code));
        }
    };
    if (mode == "setup-fails") {
        hooks.setup = [] { return shell::Status(shell::Error{"setup broke: ñ"}); };
    } else if (mode == "restart") {
        hooks.setup = [] {
            // The hook refuses both requests. Code 7 is dropped and the loop goes on, but the
            // restart code ends it all the same, so "exit 2147483647" follows.
            shell::request_exit(7);
            shell::request_exit(shell::kRestartExitCode);
            return shell::ok();
        };
    } else if (mode == "last-window") {
        shell::WindowBuilder only;
        only.label = "only";
        only.url = "index.html";
        c.windows.push_back(only);
        hooks.setup = [] {
            // Posted so that the close runs from the loop, not inside setup; with no window left,
            // an exit request without a code follows.
            shell::post_main([] { (void)shell::Window("only").close(); });
            return shell::ok();
        };
    } else {
        return 2;
    }
    // A child whose loop never ends must not hang the test that waits for it.
    std::thread([] {
        std::this_thread::sleep_for(kDeadline);
        say("gave up waiting for the loop to end");
        shell::exit_now(98);
    }).detach();
    int code = shell::run(std::move(c), std::move(hooks), argc, argv);
    say("returned " + std::to_string(code));
    // An exit status keeps only the low 8 bits, so 2147483647 would arrive as 255. The "returned"
    // line carries the full code instead.
    return mode == "setup-fails" ? code : 0;
}

}  // namespace

// Needs argc of at least 2, which main checks. Status 2 means an unknown role or too few
// arguments, apart from the hand-off outcomes 0, 1, 3 and 4.
int helper_main(int argc, char** argv) {
    std::string_view role = argv[1];
    if (role == "--hand-off" && argc >= 3) {
        shell::Config c;
        c.single_instance_dir = argv[2];
        std::vector<std::string> args(argv, argv + argc);
        auto handed = shell::hand_off_to_running_instance(c, args);
        if (!handed.reason.empty()) std::fprintf(stderr, "%s\n", handed.reason.c_str());
        switch (handed.outcome) {
            case shell::HandOff::Outcome::Delivered: return 0;
            case shell::HandOff::Outcome::Undeliverable: return 1;
            case shell::HandOff::Outcome::FirstInstance: return 3;
            case shell::HandOff::Outcome::GuardFailed: return 4;
        }
        return 2;
    }
    if (role == "--record-url" && argc >= 4) {
        // Each opened URL is a process of its own, so appending keeps the lines of earlier ones.
        std::ofstream(argv[2], std::ios::app) << argv[3] << "\n";
        return 0;
    }
    if (role == "--run-child" && argc >= 3) return run_child(argv[2], argc, argv);
    return 2;
}

namespace {

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Scope folders for asset://, and a stand-in browser so refused navigations can be seen
// arriving where the user's browser would get them.
void prepare_folders(Harness& h, const std::string& exe) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a pointer
    // to a literal.
    char tmpl[] = "/tmp/shell-test.XXXXXX";
    h.root = mkdtemp(tmpl);
    h.scope = h.root + "/scope";
    h.outside = h.root + "/outside";
    h.instance_dir = h.root + "/instance";
    h.more_instance_dir = h.root + "/instance-data";
    h.url_log = h.root + "/opened-urls.txt";
    write_file(h.scope + "/in.txt", "inside ñ");
    write_file(h.scope + "/sub dir/ñ data.json", "{\"ok\":true}");
    write_file(h.outside + "/secret.txt", "secret");
    write_file(h.root + "/scope2/x.txt", "sibling");
    fs::create_symlink(h.outside + "/secret.txt", h.scope + "/link-out.txt");
    fs::create_symlink(h.scope + "/in.txt", h.scope + "/link-in.txt");

    std::string data = h.root + "/xdg-data", config = h.root + "/xdg-config";
    // The desktop launcher replaces %u with the URL, which reaches helper_main as argv[3], after
    // the role and the log path.
    write_file(data + "/applications/shell-test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=shell test browser\nNoDisplay=true\n"
               "Exec=" + exe + " --record-url " + h.url_log + " %u\n"
               "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    write_file(config + "/mimeapps.list",
               "[Default Applications]\nx-scheme-handler/http=shell-test-browser.desktop\n"
               "x-scheme-handler/https=shell-test-browser.desktop\n");
    // Set before the shell starts, since GLib caches these directories on first use and setenv
    // must not race with other threads reading the environment.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
}

bool skips_shell(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // Matched as prefixes because a value may follow, as in "--gtest_list_tests=1".
        if (a.rfind("--gtest_list_tests", 0) == 0 || a.rfind("--gtest_internal_run_death_test", 0) == 0) return true;
    }
    return false;
}

}  // namespace
}  // namespace shelltest

int main(int argc, char** argv) {
    using namespace shelltest;
    if (argc >= 2) {
        std::string_view first = argv[1];
        if (first == "--hand-off" || first == "--record-url" || first == "--run-child") return helper_main(argc, argv);
    }
    // Must come before InitGoogleTest, which removes the flags it recognises from argv.
    bool plain = skips_shell(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    // This style runs the binary again for each death test instead of only forking a process with
    // many threads; skips_shell recognises that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (plain) return RUN_ALL_TESTS();

    auto& h = Harness::get();
    h.self_argv.assign(argv, argv + argc);
    prepare_folders(h, fs::read_symlink("/proc/self/exe").string());
    shell::Config config = make_config();
    if (auto handed = shell::hand_off_to_running_instance(config, h.self_argv);
        handed.outcome != shell::HandOff::Outcome::FirstInstance) {
        std::fprintf(stderr, "the test's instance folder cannot be taken: %s\n", handed.reason.c_str());
        return 2;
    }
    std::thread tests;
    int result = 1;
    auto hooks = make_hooks([&] {
        // The tests wait for work done on the main thread, so running them inside the hook would
        // block the loop they depend on.
        tests = std::thread([&] {
            // The configured window's page must be listening before the first test talks to it.
            bool ready = h.wait_reports([](const std::vector<Report>& rs) {
                return std::any_of(rs.begin(), rs.end(),
                                   [](const Report& r) { return r.label == "main" && r.what == "ready"; });
            });
            result = ready ? RUN_ALL_TESTS() : 1;
            if (!ready) std::fprintf(stderr, "the main test page never became ready\n");
            g_allow_exit = true;
            shell::request_exit(result);
        });
    });
    int code = shell::run(std::move(config), std::move(hooks), argc, argv);
    // Not joinable if setup never ran; destroying a joinable std::thread would terminate the
    // process.
    if (tests.joinable()) tests.join();
    std::error_code ec;
    fs::remove_all(h.root, ec);
    return code;
}
