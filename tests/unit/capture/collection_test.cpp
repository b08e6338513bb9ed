// The multi-capture collection: what each command answers and leaves behind, with the picture
// work, the overlays and the window replaced by recorders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/collection.h"
#include "encode/png.h"
#include "encode/png_decode.h"
#include "util/files.h"

using namespace glimmora;
namespace fs = std::filesystem;

namespace {

// Holds the picture work until the test lets it go.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    // armed must be set before the worker starts; while it is false, pass returns at once. entered
    // and open are never set back, so one gate can hold the work a single time.
    bool armed = false, entered = false, open = false;
    void pass() {
        std::unique_lock l(mu);
        if (!armed) return;
        entered = true;
        cv.notify_all();
        // Waiting gives up the mutex, which lets wait_entered and release get in while the worker
        // is held.
        cv.wait(l, [&] { return open; });
    }
    void wait_entered() {
        std::unique_lock l(mu);
        cv.wait(l, [&] { return entered; });
    }
    void release() {
        std::lock_guard l(mu);
        open = true;
        cv.notify_all();
    }
};

// Owns a CollectionState whose hooks write into this object: the failure flags steer what the
// hooks return, and the counters and lists record what they were asked. The hooks capture this, so
// the harness has to stay at one address. st is declared last and therefore destroyed first, while
// everything its hooks refer to still exists.
struct Harness {
    std::string root;
    std::vector<Collection> published;
    // Guards published, because commands may run, and so publish, on several threads.
    std::mutex pub_mu;
    int parks = 0, opens = 0, window_builds = 0;
    bool crop_fails = false, png_fails = false, window_fails = false;
    std::optional<Rect> last_region;
    std::vector<std::optional<std::pair<double, double>>> feedbacks;
    Gate gate;
    std::unique_ptr<CollectionState> st;

    Harness() {
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // writable array.
        char tmpl[] = "/tmp/glimmora-collection-XXXXXX";
        root = ::mkdtemp(tmpl);
        CollectionHooks h;
        h.folder = [this] { return root + "/collection"; };
        h.crop = [this](const Rect& r) -> Res<RgbaImage> {
            // The gate comes before the failure check, so an armed test holds the command in the
            // middle of its picture work, with nothing written yet. The blank image returned takes
            // the rectangle's size, which lets a test tell from the file which region was asked
            // for.
            gate.pass();
            if (crop_fails) return AppError::msg("选区超出屏幕范围");
            return RgbaImage(r.width, r.height);
        };
        h.write_png = [this](const std::string& path, const RgbaImage& img) -> VoidRes {
            if (png_fails) {
                // A writer that dies half-way leaves its bytes behind.
                std::ofstream(path, std::ios::binary) << "\x89PNG half";
                return AppError::io("No space left on device");
            }
            return write_png_file(path, img, img.width, img.height);
        };
        h.store_last_region = [this](const Rect& r) { last_region = r; };
        h.last_region = [this] { return last_region; };
        h.publish = [this](const Collection& c) {
            std::lock_guard l(pub_mu);
            published.push_back(c);
        };
        // As the real ones do: parking the overlays refreshes the status, opening marks it.
        h.park_overlays = [this] {
            // This calls back into the state from inside one of its own commands, so the state
            // must tolerate re-entry here. It is also what ends capturing after a successful next.
            ++parks;
            st->refresh();
        };
        h.ensure_window = [this]() -> VoidRes {
            if (window_fails) return AppError::shell("no se pudo crear la ventana");
            ++window_builds;
            return Ok{};
        };
        h.open_capture_overlay = [this]() -> VoidRes {
            // The mark set here is why a resume leaves the collection capturing again.
            ++opens;
            st->mark_capturing();
            return Ok{};
        };
        h.submission_feedback = [this](std::optional<std::pair<double, double>> a) { feedbacks.push_back(a); };
        st = std::make_unique<CollectionState>(std::move(h));
    }
    ~Harness() { fs::remove_all(root); }

    std::vector<std::string> files() const {
        std::vector<std::string> out;
        // With an error code, a folder that does not exist yet gives an empty list instead of
        // throwing. The order of the entries is unspecified, so comparisons by index suit a single
        // file.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root + "/collection", ec)) out.push_back(e.path().string());
        return out;
    }
    // Judges the toolbar by the last published collection, not by the snapshot: a change that is
    // never published counts as not shown. All three conditions are needed, an active collection,
    // no capture on screen and a page that has reported ready.
    bool shown() {
        std::lock_guard l(pub_mu);
        if (published.empty()) return false;
        const auto& c = published.back();
        return c.active && !c.capturing && c.window_ready;
    }
};

// Width and height differ, so exchanging them would show in the decoded picture.
const Rect kRegion{10, 20, 30, 40};

std::string answer_of(const Res<std::string>& r) { return r ? r.value() : "error: " + r.error().display(); }
std::string answer_of(const VoidRes& r) { return r ? "ok" : "error: " + r.error().display(); }

// One command and what must hold right after it. count is compared both with the items in memory
// and with the files on disk, so a leftover or missing file fails the step too.
struct Step {
    const char* op;
    std::string answer;  // the answer, or "error: " and the text
    bool active, capturing;
    std::size_t count;
    bool shown;
};

// Commands that return nothing answer "null" through the comma operator. An unknown name fails the
// test instead of passing silently.
std::string run(Harness& h, const std::string& op) {
    auto& s = *h.st;
    if (op == "begin") return answer_of(s.begin());
    if (op == "ready") return s.ready(), "null";
    if (op == "next") return answer_of(s.next(kRegion, {}));
    if (op == "resume") return answer_of(s.resume());
    if (op == "exit") return s.exit(), "null";
    if (op == "status") return s.status();
    if (op == "mark") return s.mark_capturing(), "null";
    if (op == "refresh") return s.refresh(), "null";
    if (op == "scroll") return answer_of(s.add_scroll_result(RgbaImage(7, 9)));
    if (op == "done")
        return answer_of(s.done(std::nullopt, {}, [](const auto&) -> Res<std::string> { return std::string("{}"); }));
    ADD_FAILURE() << "unknown op " << op;
    return "";
}

void run_steps(const std::vector<Step>& steps) {
    // The steps of a case share one harness, so each starts from the state the one before it left;
    // separate cases share nothing.
    Harness h;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + " " + s.op);
        EXPECT_EQ(run(h, s.op), s.answer);
        const Collection c = h.st->snapshot();
        EXPECT_EQ(c.active, s.active);
        EXPECT_EQ(c.capturing, s.capturing);
        EXPECT_EQ(c.items.size(), s.count);
        EXPECT_EQ(h.files().size(), s.count);
        EXPECT_EQ(h.shown(), s.shown);
    }
}

}  // namespace

TEST(Collection, CommandsMoveThroughTheCollectionsStates) {
    const std::string none = R"({"active":false,"count":0})";
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the first case, next ends the capture but the toolbar stays hidden until ready arrives.
    // Readiness is then remembered: resume hides the toolbar and the following next shows it
    // without another ready. The second case sends ready before any collection exists, and it
    // still counts. There the scrolled picture leaves capturing set until refresh clears it.
    const std::vector<Case> cases = {
        {"the toolbar stays hidden until its page is ready",
         {{"status", none, false, false, 0, false},
          {"begin", R"({"active":true,"count":0})", true, true, 0, false},
          {"next", R"({"active":true,"count":1})", true, false, 1, false},
          {"ready", "null", true, false, 1, true},
          {"resume", "ok", true, true, 1, false},
          {"next", R"({"active":true,"count":2})", true, false, 2, true}}},
        {"a scrolled picture starts a collection that begin keeps",
         {{"ready", "null", false, false, 0, false},
          {"scroll", "ok", true, true, 1, false},
          {"refresh", "null", true, false, 1, true},
          {"begin", R"({"active":true,"count":1})", true, true, 1, false}}},
        {"next needs a collection with a capture on screen",
         {{"next", "error: 没有待收集的截图", false, false, 0, false},
          {"begin", R"({"active":true,"count":0})", true, true, 0, false},
          {"next", R"({"active":true,"count":1})", true, false, 1, false},
          {"next", "error: 没有待收集的截图", true, false, 1, false},
          {"mark", "null", true, true, 1, false},
          {"next", R"({"active":true,"count":2})", true, false, 2, false}}},
        {"resume only from a waiting collection",
         {{"resume", "error: 当前不能继续收集截图", false, false, 0, false},
          {"begin", R"({"active":true,"count":0})", true, true, 0, false},
          {"resume", "error: 当前不能继续收集截图", true, true, 0, false}}},
        {"done needs a collection and something in it",
         {{"done", "error: 尚未开始收集", false, false, 0, false},
          {"begin", R"({"active":true,"count":0})", true, true, 0, false},
          {"done", "error: 请先收集截图", true, true, 0, false},
          {"next", R"({"active":true,"count":1})", true, false, 1, false},
          {"done", "{}", false, false, 0, false}}},
        {"leaving deletes the pictures and hides the toolbar",
         {{"ready", "null", false, false, 0, false},
          {"begin", R"({"active":true,"count":0})", true, true, 0, false},
          {"next", R"({"active":true,"count":1})", true, false, 1, true},
          {"exit", "null", false, false, 0, false},
          {"status", none, false, false, 0, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_steps(c.steps);
    }
}

TEST(Collection, TheTenthPictureIsTheLast) {
    Harness h;
    ASSERT_TRUE(h.st->begin());
    for (int i = 0; i < 10; ++i) {
        auto r = h.st->next(kRegion, {});
        ASSERT_TRUE(r) << i << ": " << r.error().display();
        // The tenth picture gets no resume, since that call is the one refused below; this leaves
        // nine overlay openings in all, and begin adds none through that hook.
        if (i < 9) {
            ASSERT_TRUE(h.st->resume());
        }
    }
    EXPECT_EQ(h.st->status(), R"({"active":true,"count":10})");
    EXPECT_EQ(answer_of(h.st->resume()), "error: 最多支持10张图片整理");
    // Without a capture on screen, next would be refused for that reason instead, and the limit
    // would go untested.
    h.st->mark_capturing();
    EXPECT_EQ(answer_of(h.st->next(kRegion, {})), "error: 最多支持10张图片整理");
    EXPECT_EQ(answer_of(h.st->add_scroll_result(RgbaImage(4, 4))), "error: 最多支持10张图片整理");
    EXPECT_EQ(h.files().size(), 10u);
    EXPECT_EQ(h.opens, 9);
}

TEST(Collection, PicturesAreNamedByUuidAndHoldTheSelection) {
    Harness h;
    ASSERT_TRUE(h.st->begin());
    ASSERT_TRUE(h.st->next(kRegion, {}));
    const auto files = h.files();
    ASSERT_EQ(files.size(), 1u);
    const std::string name = fs::path(files[0]).filename().string();
    // 36 characters of UUID with its hyphens, then the four of ".png".
    EXPECT_EQ(name.size(), 36u + 4u);
    EXPECT_EQ(name.substr(36), ".png");
    EXPECT_EQ(name[8], '-');
    // Index 14 opens the third group, after 8 + 1 + 4 + 1 characters, and holds the UUID's version
    // digit: 4, the random kind.
    EXPECT_EQ(name[14], '4');
    auto png = read_file(files[0]);
    ASSERT_TRUE(std::holds_alternative<std::string>(png));
    const auto& bytes = std::get<std::string>(png);
    auto decoded = decode_png(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), PixelLimit{1000, 1000000});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded.value().width, kRegion.width);
    EXPECT_EQ(decoded.value().height, kRegion.height);
    // Only an added picture moves the last capture region.
    EXPECT_EQ(h.last_region, kRegion);
    // The folder is open to its owner alone; the mask leaves out the set-id and sticky bits.
    EXPECT_EQ(fs::status(h.root + "/collection").permissions() & fs::perms::all, fs::perms::owner_all);
}

// Fails the picture work at its two stages. Either way the collection must stay active and
// capturing with no item, no file and no new last region, and the half-written file of the second
// case must be removed as well.
TEST(Collection, AFailedPictureChangesNothing) {
    for (const bool crop : {true, false}) {
        SCOPED_TRACE(crop ? "crop fails" : "png write fails");
        Harness h;
        ASSERT_TRUE(h.st->begin());
        h.crop_fails = crop;
        h.png_fails = !crop;
        auto r = h.st->next(kRegion, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), crop ? "选区超出屏幕范围" : "error de entrada/salida: No space left on device");
        const Collection c = h.st->snapshot();
        EXPECT_TRUE(c.active);
        EXPECT_TRUE(c.capturing) << "the overlays stay for another try";
        EXPECT_TRUE(c.items.empty());
        EXPECT_TRUE(h.files().empty());
        EXPECT_EQ(h.parks, 0);
        EXPECT_FALSE(h.last_region);
        auto s = h.st->add_scroll_result(RgbaImage(3, 3));
        // A scrolled picture arrives ready made and skips the crop, so it succeeds when only
        // cropping fails, but it still needs the PNG writer.
        EXPECT_EQ(!s, !crop);
    }
}

// Both ways of starting a collection need the window first, so a failure there must come before
// any file is written or state published. The hook supplies just the end of the text; the error's
// display adds the rest.
TEST(Collection, ABeginWhoseWindowCannotBeBuiltChangesNothing) {
    Harness h;
    h.window_fails = true;
    EXPECT_EQ(answer_of(h.st->begin()), "error: error del shell de la ventana web: no se pudo crear la ventana");
    EXPECT_EQ(answer_of(h.st->add_scroll_result(RgbaImage(2, 2))), "error: error del shell de la ventana web: no se pudo crear la ventana");
    EXPECT_FALSE(h.st->active());
    EXPECT_TRUE(h.published.empty());
    EXPECT_TRUE(h.files().empty());
}

TEST(Collection, DoneHandsThePicturesOverAndTakesBackOnlyItsOwnOnFailure) {
    Harness h;
    ASSERT_TRUE(h.st->begin());
    ASSERT_TRUE(h.st->next(Rect{0, 0, 5, 5}, {}));
    // next ended the capture, so it is marked again for the done calls below to run with one on
    // screen.
    h.st->mark_capturing();
    const auto earlier = h.files();

    std::vector<std::string> handed;
    auto refuse = [&](const std::vector<std::string>& items) -> Res<std::string> {
        // Keeps the paths, so the test can look for the new picture after the call has deleted it.
        handed = items;
        return AppError::msg("请先在设置的账户页登录，再使用 AI 整理");
    };
    auto r = h.st->done(Rect{1, 2, 3, 5}, {}, refuse);
    EXPECT_EQ(answer_of(r), "error: 请先在设置的账户页登录，再使用 AI 整理");
    ASSERT_EQ(handed.size(), 2u);
    // Collected pictures come first and the one made from done's own region last.
    EXPECT_EQ(handed[0], earlier[0]);
    EXPECT_FALSE(fs::exists(handed[1])) << "the picture of the refused call is gone";
    EXPECT_EQ(h.files(), earlier);
    EXPECT_EQ(h.st->status(), R"({"active":true,"count":1})");
    EXPECT_TRUE(h.feedbacks.empty());

    auto accept = [&](const std::vector<std::string>& items) -> Res<std::string> {
        handed = items;
        // The files exist during the call but are gone once done returns, so a submitter has to
        // finish with them before it answers.
        for (const auto& p : items) EXPECT_TRUE(fs::exists(p));
        return std::string(R"({"id":"t1"})");
    };
    r = h.st->done(Rect{1, 2, 3, 5}, {}, accept);
    EXPECT_EQ(answer_of(r), R"({"id":"t1"})");
    // Two again, not three: the refused attempt left no item behind.
    EXPECT_EQ(handed.size(), 2u);
    EXPECT_TRUE(h.files().empty());
    EXPECT_EQ(h.st->status(), R"({"active":false,"count":0})");
    ASSERT_EQ(h.feedbacks.size(), 1u);
    ASSERT_TRUE(h.feedbacks[0]);
    // The feedback is anchored at the centre of the region, 1 + 3 / 2 = 2.5 and 2 + 5 / 2 = 4.5;
    // the odd sizes would expose integer division.
    EXPECT_DOUBLE_EQ(h.feedbacks[0]->first, 2.5);
    EXPECT_DOUBLE_EQ(h.feedbacks[0]->second, 4.5);
    EXPECT_GE(h.parks, 2);
}

TEST(Collection, AddersAreRefusedWhileAPictureIsBeingWrittenAndLeavingWaitsForIt) {
    Harness h;
    ASSERT_TRUE(h.st->begin());
    h.gate.armed = true;
    auto first = std::async(std::launch::async, [&] { return h.st->next(kRegion, {}); });
    // Makes sure the first call is inside its crop; otherwise one of the calls below could get in
    // ahead of it.
    h.gate.wait_entered();

    // These calls must answer at once. If one waited for the picture, the test would hang, because
    // this same thread opens the gate later.
    const std::string busy = "error: 正在处理，请稍候";
    EXPECT_EQ(answer_of(h.st->next(kRegion, {})), busy);
    EXPECT_EQ(answer_of(h.st->done(kRegion, {}, [](const auto&) -> Res<std::string> { return std::string("{}"); })),
              busy);
    EXPECT_EQ(answer_of(h.st->add_scroll_result(RgbaImage(2, 2))), busy);
    // The status and the capture paths' marks never wait for the picture.
    EXPECT_EQ(h.st->status(), R"({"active":true,"count":0})");
    h.st->mark_capturing();

    std::atomic<bool> left{false};
    auto leaving = std::async(std::launch::async, [&] {
        h.st->exit();
        left = true;
    });
    // Gives an exit that does not wait time to finish and be caught. A slow machine can hide such
    // a mistake but cannot fail a correct run.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(left) << "leaving must wait for the picture in hand";
    h.gate.release();
    // The held call still succeeds: leaving waits for it instead of cancelling it, then deletes
    // its picture.
    ASSERT_TRUE(first.get());
    leaving.get();
    EXPECT_EQ(h.st->status(), R"({"active":false,"count":0})");
    EXPECT_TRUE(h.files().empty()) << "the picture written meanwhile left with the rest";
}

TEST(Collection, RemovingAnItemFileReportsWhatHappened) {
    Harness h;
    ASSERT_TRUE(create_dirs(h.root + "/collection"));
    const std::string p = h.root + "/collection/x.png";
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is removed.
    std::ofstream(p) << "x";
    EXPECT_TRUE(remove_collection_item_file(p));
    EXPECT_FALSE(fs::exists(p));
    // A file that is already gone is reported as not removed.
    EXPECT_FALSE(remove_collection_item_file(p));
}
