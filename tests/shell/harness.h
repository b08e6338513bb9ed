// The shell tests run inside a live shell: main() starts shell::run() and the tests run on
// a thread of their own, driving the shell as the app core does. Pages report back through
// the "report" command; everything the hooks see is recorded here.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/desktop_input_lock.h"
#include "shell/shell.h"

const shell::AssetTable& shell_test_assets();

namespace shelltest {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kDeadline = 30s;

struct Report {
    std::string label;  // the caller label the shell gave the command
    std::string what;
    json data;
};

struct Call {
    std::string command, label;
    bool body_is_bytes;
    std::string body;
};

struct Recorded {
    std::string kind;  // "window", "run", "second-instance"
    std::string label;
    std::string detail;
};

// Everything the shell's hooks saw, plus the test's switches for them.
class Harness {
public:
    static Harness& get();

    // Folders made for this run.
    std::string root, scope, outside, instance_dir, url_log;
    // A second guard folder the instance holds, as the program's data root guard.
    std::string more_instance_dir;
    std::vector<std::string> labels_at_setup;
    std::vector<std::string> self_argv;

    void add_report(Report r);
    void add_call(Call c);
    void add_record(Recorded r);

    // Waits until `pred` holds over the recorded items; false at the deadline.
    bool wait_reports(const std::function<bool(const std::vector<Report>&)>& pred, std::chrono::seconds d = kDeadline);
    bool wait_records(const std::function<bool(const std::vector<Recorded>&)>& pred, std::chrono::seconds d = kDeadline);
    std::vector<Report> reports();
    std::vector<Call> calls();
    std::vector<Recorded> records();

    // Hook switches.
    void keep_open(const std::string& label, bool keep);
    bool kept_open(const std::string& label);

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Report> reports_;
    std::vector<Call> calls_;
    std::vector<Recorded> records_;
    std::set<std::string> kept_;
};

shell::Config make_config();
shell::Hooks make_hooks(std::function<void()> start_tests);

// Sends a scenario to the page of `label` and waits for its result.
json run_in(const std::string& label, const std::string& scenario, json args = json::object());
// Sends a scenario without waiting for its result (for ones that end the page).
void send_to(const std::string& label, const std::string& scenario, json args = json::object());
// Builds a window showing the test page and waits until its page is ready.
std::optional<std::string> open_page(shell::WindowBuilder b);  // answers the page's token
void close_window(const std::string& label);
// Runs `body` (the statements of an async function; what it returns must be JSON-able) in the
// page of `label`, straight through the web view: it reaches pages that cannot listen for the
// test's scenarios. Answers the returned value.
json eval_in(const std::string& label, const std::string& body);
// Polls a main-thread condition (window geometry has no event of its own).
bool eventually(const std::function<bool()>& cond, std::chrono::seconds d = kDeadline);
// A 300 x 200 override-redirect window at (x, y), for the tests of real input.
shell::WindowBuilder test_popup(const std::string& label, int x, int y);
// Real input through XTest: the xdotool command with these arguments.
void xdotool(const std::vector<std::string>& args);

using glimmora::fakes::DesktopInputLock;

struct Spawned {
    int exit_code = -1;
    std::string out, err;
};
Spawned spawn_self(const std::vector<std::string>& args, const std::string& cwd = "");
Spawned spawn_program(const std::vector<std::string>& argv);

// The byte pattern the test page also computes, and the checksum both sides use.
std::vector<std::uint8_t> pattern(std::size_t size);
std::uint32_t fnv1a(const std::uint8_t* data, std::size_t size);

// Entry points of the helper processes the tests start (same binary, first argument names it).
int helper_main(int argc, char** argv);

}  // namespace shelltest
