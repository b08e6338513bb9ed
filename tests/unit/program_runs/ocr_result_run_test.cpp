// Text-recognition result windows in the running program: each keeps its own text for as long
// as it lives, only it may read or copy it, and a copy takes the page's edited text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "app/commands.h"
#include "app/ocr_commands.h"
#include "capture/ocr_results.h"
#include "fakes/desktop_input_lock.h"
#include "fakes/fake_responder.h"
#include "fakes/program_run.h"
#include "util/json.h"

using namespace glimmora;

namespace {

// Sends a command as if the page in the window called label had invoked it, then blocks until the
// answer arrives. The test calls it from its second thread, because the first one is busy in
// run_program.
fakes::Answer call(const std::string& cmd, const std::string& body, const std::string& label) {
    auto r = std::make_shared<fakes::FakeResponder>();
    dispatch_command(fakes::make_invoke(cmd, body, label, r));
    return r->wait();
}

// Reads the clipboard through a separate process, as another application would. The timeout keeps
// an unresponsive clipboard owner from hanging the test; when nothing can be read the result is an
// empty string.
std::string clipboard_text() {
    std::string out;
    if (FILE* p = ::popen("timeout 5 xclip -selection clipboard -o 2>/dev/null", "r")) {
        char buf[256];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

std::vector<std::string> result_labels() {
    // rfind with position 0 can match only at the start, so this is a prefix test.
    std::vector<std::string> out;
    for (const auto& l : shell::window_labels())
        if (l.rfind("ocr-result-", 0) == 0) out.push_back(l);
    return out;
}

}  // namespace

TEST(OcrResultRun, EachWindowKeepsItsTextAndCopiesWhatThePageShows) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/services";
    fakes::DesktopInputLock lock;  // the clipboard is the desktop's
    const std::string dir = fakes::prepare_program_run();
    std::vector<std::string> labels;
    // Filled in by the second thread and checked after join, so they need no lock.
    fakes::Answer first, second, foreign, no_window, copied, still_first, empty_copy, after_close, other_after_close;
    std::string clip_edited, clip_empty;
    std::thread t([&] {
        fakes::wait_for_program_setup();
        // If either window fails to open, the steps are skipped but exit_app still runs; the label
        // count checked after the run then reports the failure.
        if (open_ocr_result_window("Invoice 12345\n\ntotal") && open_ocr_result_window("segundo ñ 你好")) {
            labels = result_labels();
            if (labels.size() == 2) {
                // Labels come in creation order: the first window has the first text.
                first = call("ocr_result_text", "{}", labels[0]);
                second = call("ocr_result_text", "{}", labels[1]);
                // A window that exists but holds no recognition result gets the same rejection as
                // a closed one.
                foreign = call("ocr_result_text", "{}", "main");
                no_window = call("ocr_result_text", "{}", "");
                copied = call("ocr_result_copy", R"j({"text":"Invoice 12345 (edited)"})j", labels[0]);
                clip_edited = clipboard_text();
                // Asked again after the copy: the edited text goes to the clipboard and must not
                // replace the text the window keeps.
                still_first = call("ocr_result_text", "{}", labels[0]);
                // The clipboard still holds the edited text from the first window, so reading back
                // nothing shows that an empty copy overwrites it instead of being ignored.
                empty_copy = call("ocr_result_copy", R"({"text":""})", labels[1]);
                clip_empty = clipboard_text();
                (void)shell::Window(labels[0]).close();
                // Waits up to two seconds (100 times 20 ms) for the window to go, since its text
                // is expected to last as long as it does.
                for (int i = 0; i < 100 && shell::get_window(labels[0]); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                after_close = call("ocr_result_text", "{}", labels[0]);
                other_after_close = call("ocr_result_text", "{}", labels[1]);
            }
        }
        // Outside the conditions on purpose: run_program returns only once the program is told to
        // exit.
        exit_app();
    });
    EXPECT_EQ(fakes::run_program(), 0);
    t.join();

    ASSERT_EQ(labels.size(), 2u);
    // "ocr-result-" and a version 4 UUID: 8-4-4-4-12 lowercase digits, version 4, RFC variant.
    for (const auto& l : labels) {
        const std::string uuid = l.substr(std::string("ocr-result-").size());
        // Must be fatal, as the checks below index up to position 35.
        ASSERT_EQ(uuid.size(), 36u) << l;
        for (std::size_t i = 0; i < uuid.size(); ++i) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            EXPECT_TRUE(dash ? uuid[i] == '-' : std::string("0123456789abcdef").find(uuid[i]) != std::string::npos) << l;
        }
        // Position 14 opens the third group (8 + 1 + 4 + 1) and position 19 the fourth. The
        // variant's top two bits are 10, which leaves 8, 9, a or b.
        EXPECT_EQ(uuid[14], '4') << l;
        EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << l;
    }
    // Answers are JSON text, so expected strings are quoted the same way, and a copy that returns
    // nothing answers null.
    EXPECT_EQ(first.text, json_quote("Invoice 12345\n\ntotal"));
    EXPECT_EQ(second.text, json_quote("segundo ñ 你好"));
    EXPECT_EQ(foreign.kind, fakes::Answer::Rejected);
    EXPECT_EQ(foreign.text, json_quote(kOcrResultGone));
    EXPECT_EQ(no_window.text, json_quote("current webview is not a WebviewWindow"));
    EXPECT_EQ(copied.text, "null");
    EXPECT_EQ(clip_edited, "Invoice 12345 (edited)");
    EXPECT_EQ(still_first.text, json_quote("Invoice 12345\n\ntotal"));
    EXPECT_EQ(empty_copy.text, "null");
    EXPECT_EQ(clip_empty, "");
    EXPECT_EQ(after_close.text, json_quote(kOcrResultGone));
    EXPECT_EQ(other_after_close.text, json_quote("segundo ñ 你好"));
    std::filesystem::remove_all(dir);
}
