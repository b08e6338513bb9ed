// The AI task store as it reads, writes, prunes and deletes: the exact file form, the loads that
// must fail whole, the images that go with a removed record (and only those that lie where the
// store put them), and the timestamps every record carries.
#include "ai/task_store.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "account/auth_state.h"
#include "fakes/bounded_child.h"

using namespace glimmora;
namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

// A file that is missing or can't be opened reads as an empty string, not as an error, so the
// tests ask fs::exists separately when absence matters. Binary mode keeps the bytes as they lie on
// disk, which the exact comparisons below need.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the missing parent folders and replaces any earlier content. The stream is a temporary,
// closed at the end of the statement, so the bytes are in the file before the caller's next step
// reads or loads it.
void write_text(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Ids in the store's own form, numbered so a test can tell them apart.
std::string task_id(int n) {
    // An id takes 36 characters and the terminating zero, which fits in 40. The number fills the
    // last group, padded to twelve digits: 7 gives 00000000-0000-4000-8000-000000000007.
    char buf[40];
    std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
    return buf;
}

// Gives each test a temporary tree of its own. Only the root exists after SetUp; the config folder
// below it is left for the store or write_text to make, so the tests also cover a first start.
class Store : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/glimmora-aistore-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        data_ = root_ + "/config";
    }
    void TearDown() override {
        // The sink and the kept-aside notice belong to the process, not to a data folder, so both
        // are cleared here. A sink may hold references to a finished test's locals, and a notice
        // nobody took would show up in the next test that asks for one.
        install_ai_task_event_sink({});
        (void)take_ai_tasks_kept_aside();
        ::chmod(root_.c_str(), 0700);
        fs::remove_all(root_);
    }

    std::string originals() const { return data_ + "/ai/originals"; }
    std::string tasks_file() const { return data_ + "/ai/tasks.json"; }

    // A finished task whose images exist on disk in its own folder.
    AiTask task_with_images(int n, const std::string& status = "completed", int images = 1) {
        AiTask t;
        t.id = task_id(n);
        t.owner_id = "user-1";
        t.status = status;
        t.created_at = t.updated_at = "2024-01-02T03:04:05+00:00";
        for (int i = 1; i <= images; ++i) {
            // Images lie at originals/<id>/<number>.png, counted from 1. That is the layout in
            // which the store agrees to delete them, so the delete and prune tests depend on it.
            const std::string p = originals() + "/" + t.id + "/" + std::to_string(i) + ".png";
            write_text(p, "png");
            t.original_paths.push_back(p);
        }
        // The single path repeats the first entry of the list. With images set to 0 both stay
        // empty, which is the starting point for a record in the older form that names one image
        // and has no list.
        t.original_path = t.original_paths.empty() ? "" : t.original_paths.front();
        t.attempt = 1;
        return t;
    }

    // Returns the list it was given, so a test can save in one expression and later compare what
    // loads against the same records.
    std::vector<AiTask> saved_list(const std::vector<AiTask>& list) {
        EXPECT_TRUE(save_ai_tasks(data_, list).ok());
        return list;
    }

    std::string root_, data_;
};

// A record with nearly all fields away from their defaults, so a field lost or swapped in writing
// shows up. Its images don't exist on disk; the file form test compares text and never opens them.
// The timestamps carry three and six fraction digits and must come back as the same text.
AiTask full_task() {
    AiTask t;
    t.id = "0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
    t.owner_id = "user-7";
    t.status = "completed";
    t.created_at = "2024-05-06T07:08:09.123+00:00";
    t.updated_at = "2024-05-06T07:09:10.123456+00:00";
    t.original_path = "/c/ai/originals/0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b/1.png";
    t.original_paths = {t.original_path, "/c/ai/originals/0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b/2.png"};
    t.multi_image = true;
    t.output_ratio = "16:9";
    t.prompt_profile = "multi_minimal_v1";
    t.output_language = "zh-CN";
    t.result_path = "/home/u/Glimmora-AI-20240506-070910-x.png";
    t.error = std::nullopt;
    t.attempt = 2;
    t.remote_job_id = "job-9";
    t.recoverable = false;
    t.pending_regeneration = true;
    return t;
}

TEST_F(Store, FileFormIsExactAndReadsBack) {
    // Sets just the fields an old record had. The rest stay at their defaults, and the golden text
    // shows how those are written: "auto" for the ratio, null for absent optionals, empty strings
    // and an empty list.
    AiTask legacy;
    legacy.id = "legacy-id";
    legacy.status = "failed";
    legacy.created_at = legacy.updated_at = "2023-01-01T00:00:00+00:00";
    legacy.original_path = "/c/ai/originals/old.png";
    legacy.error = "网络错误";
    legacy.attempt = 1;

    const std::vector<AiTask> list = saved_list({full_task(), legacy});
    // The form is two-space indentation, a fixed key order, an empty array on one line, Chinese
    // text as plain UTF-8 rather than escapes, and no newline after the last bracket. A change to
    // any of these changes files that already exist.
    const std::string golden =
        "[\n"
        "  {\n"
        "    \"id\": \"0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b\",\n"
        "    \"ownerId\": \"user-7\",\n"
        "    \"status\": \"completed\",\n"
        "    \"createdAt\": \"2024-05-06T07:08:09.123+00:00\",\n"
        "    \"updatedAt\": \"2024-05-06T07:09:10.123456+00:00\",\n"
        "    \"originalPath\": \"/c/ai/originals/0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b/1.png\",\n"
        "    \"originalPaths\": [\n"
        "      \"/c/ai/originals/0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b/1.png\",\n"
        "      \"/c/ai/originals/0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b/2.png\"\n"
        "    ],\n"
        "    \"multiImage\": true,\n"
        "    \"outputRatio\": \"16:9\",\n"
        "    \"promptProfile\": \"multi_minimal_v1\",\n"
        "    \"outputLanguage\": \"zh-CN\",\n"
        "    \"resultPath\": \"/home/u/Glimmora-AI-20240506-070910-x.png\",\n"
        "    \"error\": null,\n"
        "    \"attempt\": 2,\n"
        "    \"remoteJobId\": \"job-9\",\n"
        "    \"recoverable\": false,\n"
        "    \"pendingRegeneration\": true\n"
        "  },\n"
        "  {\n"
        "    \"id\": \"legacy-id\",\n"
        "    \"ownerId\": null,\n"
        "    \"status\": \"failed\",\n"
        "    \"createdAt\": \"2023-01-01T00:00:00+00:00\",\n"
        "    \"updatedAt\": \"2023-01-01T00:00:00+00:00\",\n"
        "    \"originalPath\": \"/c/ai/originals/old.png\",\n"
        "    \"originalPaths\": [],\n"
        "    \"multiImage\": false,\n"
        "    \"outputRatio\": \"auto\",\n"
        "    \"promptProfile\": \"\",\n"
        "    \"outputLanguage\": \"\",\n"
        "    \"resultPath\": null,\n"
        "    \"error\": \"网络错误\",\n"
        "    \"attempt\": 1,\n"
        "    \"remoteJobId\": null,\n"
        "    \"recoverable\": false,\n"
        "    \"pendingRegeneration\": false\n"
        "  }\n"
        "]";
    EXPECT_EQ(read_text(tasks_file()), golden);
    // The list holds account ids and image paths, so its mode must give nothing to group or
    // others.
    struct stat st{};
    ASSERT_EQ(::stat(tasks_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto loaded = load_ai_tasks(data_);
    ASSERT_TRUE(loaded.ok()) << loaded.error().display();
    // Compares whole records, so one field that is written but not read back fails here.
    EXPECT_EQ(loaded.value(), list);

    // Saving no records writes an empty array; it does not remove the file.
    EXPECT_TRUE(save_ai_tasks(data_, {}).ok());
    EXPECT_EQ(read_text(tasks_file()), "[]");
}

TEST_F(Store, CompactRecordKeepsTheKeyOrder) {
    AiTask legacy;
    legacy.id = "x";
    legacy.status = "processing";
    // The largest 32-bit unsigned value, 2^32 - 1. Passing through a signed 32-bit integer would
    // write it as -1.
    legacy.attempt = 4294967295u;
    // The same keys in the same order as the file, without the whitespace. This text is also what
    // the event sink receives after a change, so listeners depend on it.
    EXPECT_EQ(write_ai_task_record(legacy),
              R"({"id":"x","ownerId":null,"status":"processing","createdAt":"","updatedAt":"","originalPath":"",)"
              R"("originalPaths":[],"multiImage":false,"outputRatio":"auto","promptProfile":"","outputLanguage":"",)"
              R"("resultPath":null,"error":null,"attempt":4294967295,"remoteJobId":null,"recoverable":false,)"
              R"("pendingRegeneration":false})");
}

TEST_F(Store, RecordWrittenBeforeLaterFieldsLoadsWithDefaultsAndLosesUnknownKeys) {
    // The record lacks ownerId, originalPaths, outputRatio and other later keys, and carries one
    // the store doesn't know. Missing later keys take defaults, while an unknown key is no reason
    // to refuse the list.
    write_text(tasks_file(), R"([{"id":"a","status":"failed","createdAt":"c","updatedAt":"u",)"
                             R"("originalPath":"/p.png","attempt":3,"extra":{"x":1}}])");
    auto loaded = load_ai_tasks(data_);
    ASSERT_TRUE(loaded.ok()) << loaded.error().display();
    ASSERT_EQ(loaded.value().size(), 1u);
    const AiTask& t = loaded.value()[0];
    EXPECT_EQ(t.output_ratio, "auto");
    EXPECT_TRUE(t.original_paths.empty());
    EXPECT_FALSE(t.owner_id);
    EXPECT_EQ(t.attempt, 3u);
    // Saving writes from the loaded fields and not from the old text, so the unknown key is gone
    // after one load and save.
    ASSERT_TRUE(save_ai_tasks(data_, loaded.value()).ok());
    EXPECT_EQ(read_text(tasks_file()).find("extra"), std::string::npos);
}

// The reader takes a list whole or not at all; a list it refuses is never read again, so the load
// keeps it aside, byte for byte, and goes on with an empty list.
TEST_F(Store, MalformedFilesFailTheWholeReadAndAreKeptAside) {
    // A record left open, without its closing brace. Each case appends the part that makes it
    // wrong; closing it straight away gives the record with no attempt.
    const std::string head = R"({"id":"a","status":"failed","createdAt":"c","updatedAt":"u","originalPath":"/p")";
    // The attempt cases surround the accepted range: -1 lies below it, 4294967296 is one above the
    // 32-bit maximum, and 1.5 is no integer. The case with one bad record among good ones shows
    // that the good record is not rescued.
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"duplicate key", "[" + head + R"(,"attempt":1,"status":"completed"}])"},
        {"attempt -1", "[" + head + R"(,"attempt":-1}])"},
        {"attempt 2^32", "[" + head + R"(,"attempt":4294967296}])"},
        {"attempt 1.5", "[" + head + R"(,"attempt":1.5}])"},
        {"no attempt", "[" + head + "}]"},
        {"no status", R"([{"id":"a","createdAt":"c","updatedAt":"u","originalPath":"/p","attempt":1}])"},
        {"not an array", head + R"(,"attempt":1})"},
        {"element not a record", "[1]"},
        {"wrong type", "[" + head + R"(,"attempt":1,"multiImage":"yes"}])"},
        {"one bad record among good ones", "[" + head + R"(,"attempt":1},)" + head + "}]"},
        {"trailing text", "[] x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reader returns either the records or a string; holding the string means it refused
        // the text.
        EXPECT_TRUE(std::holds_alternative<std::string>(read_ai_tasks(c.text)));
        write_text(tasks_file(), c.text);
        auto loaded = load_ai_tasks(data_);
        // The load succeeds although the reader refused the text, because moving the file away
        // leaves the store with a usable empty list.
        ASSERT_TRUE(loaded.ok()) << loaded.error().display();
        EXPECT_TRUE(loaded.value().empty());
        EXPECT_FALSE(fs::exists(tasks_file()));
        EXPECT_EQ(read_text(tasks_file() + ".roto"), c.text);
        // Frees the kept name for the next case. Otherwise the next list would go to the following
        // free name and the check above would read the wrong file.
        fs::remove(tasks_file() + ".roto");
    }
    // The counterpart to the refusals: the same head with the largest attempt loads and nothing is
    // set aside, so the cases above fail for their own fault and not because of the shared text.
    write_text(tasks_file(), "[" + head + R"(,"attempt":4294967295}])");
    EXPECT_TRUE(load_ai_tasks(data_).ok());
    EXPECT_FALSE(fs::exists(tasks_file() + ".roto"));
}

// A list over the cap or cut short blocks every later load: it goes aside, never over an earlier
// one, and the start that moved it learns where, once. A list that reads stays where it is.
TEST_F(Store, ListThatCanNeverBeReadIsKeptAsideOnce) {
    const std::vector<AiTask> valid = {task_with_images(1), task_with_images(2, "processing")};
    const std::string valid_text = ai_tasks_file_text(valid).value();
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* kept;  // the name it went to; nullptr: it stays
    } cases[] = {
        {"over the cap",
         [&] {
             // Sparse: the size alone refuses it.
             write_text(tasks_file(), "[");
             ASSERT_EQ(::truncate(tasks_file().c_str(), static_cast<off_t>(kAiTasksFileCap + 1)), 0);
         },
         ".roto"},
        {"cut short as a disk fault leaves it", [&] { write_text(tasks_file(), valid_text.substr(0, 63)); }, ".roto"},
        {"empty", [&] { write_text(tasks_file(), ""); }, ".roto"},
        {"cut short, an earlier list already kept",
         [&] {
             // The first kept name is taken, so the new one must go to .roto.1 and leave this text
             // alone, which is checked after the load.
             write_text(tasks_file() + ".roto", "kept by an earlier start");
             write_text(tasks_file(), valid_text.substr(0, 63));
         },
         ".roto.1"},
        {"a valid list", [&] { write_text(tasks_file(), valid_text); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears lists and kept files from the previous case. This also deletes the images behind
        // the valid records, and the valid list must still load: loading doesn't depend on the
        // images being there.
        fs::remove_all(data_ + "/ai");
        ASSERT_TRUE(ai_dir(data_).ok());
        c.prepare();
        const std::string before = read_text(tasks_file());
        auto loaded = load_ai_tasks(data_);
        ASSERT_TRUE(loaded.ok()) << loaded.error().display();
        if (!c.kept) {
            EXPECT_EQ(loaded.value(), valid);
            EXPECT_EQ(read_text(tasks_file()), before);
            EXPECT_FALSE(fs::exists(tasks_file() + ".roto"));
            EXPECT_EQ(take_ai_tasks_kept_aside(), std::nullopt);
            continue;
        }
        const std::string kept = tasks_file() + c.kept;
        EXPECT_TRUE(loaded.value().empty());
        EXPECT_FALSE(fs::exists(tasks_file()));
        // Compares inside EXPECT_TRUE so that a failure doesn't print both texts; in the
        // over-the-cap case they are larger than the cap.
        EXPECT_TRUE(read_text(kept) == before) << "kept byte for byte";
        if (std::string(c.kept) != ".roto") {
            EXPECT_EQ(read_text(tasks_file() + ".roto"), "kept by an earlier start");
        }
        // The notice holds the full path of the kept file. Taking it clears it, so the second call
        // has nothing to return.
        EXPECT_EQ(take_ai_tasks_kept_aside(), kept);
        // Said once; later loads find no list and keep nothing.
        EXPECT_EQ(take_ai_tasks_kept_aside(), std::nullopt);
        EXPECT_TRUE(load_ai_tasks(data_).value().empty());
        EXPECT_EQ(take_ai_tasks_kept_aside(), std::nullopt);
        // The store goes on: the next save starts a new list beside the kept one.
        ASSERT_TRUE(save_ai_tasks(data_, valid).ok());
        // The load after a save reads the new list, and the kept file is neither merged into it
        // nor touched.
        EXPECT_EQ(load_ai_tasks(data_).value(), valid);
        EXPECT_TRUE(read_text(kept) == before);
    }
}

// A list that could not be read this time may read the next: it stays where it is, and the load
// fails as before, so nothing replaces it.
TEST_F(Store, ListThatCannotBeReadNowStays) {
    const std::string text = ai_tasks_file_text({task_with_images(1, "processing")}).value();
    write_text(tasks_file(), text);
    // Root reads any file: the load runs as another user, who owns the folders but may not read
    // the list.
    const bool root = ::geteuid() == 0;
    const uid_t other = 65534;
    // mkdtemp made the folder for its owner alone. Search permission for others lets the child
    // reach the data folder below it once it runs under another user id.
    ASSERT_EQ(::chmod(root_.c_str(), 0711), 0);
    if (root) {
        // The folders must belong to the child's user, so that the unreadable list is the one
        // thing in its way. lchown changes a link itself and not what it points to.
        for (const auto& e : fs::recursive_directory_iterator(data_))
            ASSERT_EQ(::lchown(e.path().c_str(), other, other), 0);
        // The recursive iterator lists what is inside the folder but not the folder itself, so its
        // owner is changed separately.
        ASSERT_EQ(::chown(data_.c_str(), other, other), 0);
    }
    // No permission bits at all: owning the file doesn't help the child's user to open it for
    // reading.
    ASSERT_EQ(::chmod(tasks_file().c_str(), 0000), 0);
    // Giving up root can't be undone, so it happens in a child and the test process keeps its own
    // ids. The child answers through its exit code, one number for each way to go wrong.
    const int code = fakes::run_in_bounded_child([&] {
        // The order matters: groups first, then the group ids, the user ids last. Once the user id
        // is no longer root, the process may not change its groups any more.
        if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(other, other, other) != 0 ||
                     ::setresuid(other, other, other) != 0))
            return 10;
        auto loaded = load_ai_tasks(data_);
        if (loaded) return 1;
        if (loaded.error().kind != AppError::Kind::Io) return 2;
        // A change starts from the loaded list. Had it gone on with an empty or partial one,
        // saving would have replaced the records that were merely unreadable.
        if (change_ai_task(data_, task_id(1), [](AiTask&) -> VoidRes { return Ok{}; })) return 3;
        return 0;
    });
    EXPECT_EQ(code, 0) << "1: it loaded, 2: not the I/O error, 3: a change went through, 10: could not become another user";
    // Restores reading for the owner, since the test may run as an ordinary user and the
    // comparison below needs the contents.
    ASSERT_EQ(::chmod(tasks_file().c_str(), 0600), 0);
    EXPECT_EQ(read_text(tasks_file()), text);
    EXPECT_FALSE(fs::exists(tasks_file() + ".roto"));
}

// When the list cannot be moved (every kept name taken), it is never written over: the load fails
// as it did before lists were kept aside, and with it every change.
TEST_F(Store, ListThatCannotBeMovedIsNeverWrittenOver) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        // The kind tells why the list was refused: text that doesn't parse is a Json error, a file
        // over the cap an Io error. It must survive the failed attempt to move the file.
        AppError::Kind kind;
    } cases[] = {
        {"cut short", [&] { write_text(tasks_file(), "[{\"id\":"); }, AppError::Kind::Json},
        {"over the cap",
         [&] {
             write_text(tasks_file(), "[");
             ASSERT_EQ(::truncate(tasks_file().c_str(), static_cast<off_t>(kAiTasksFileCap + 1)), 0);
         },
         AppError::Kind::Io},
    };
    ASSERT_TRUE(ai_dir(data_).ok());
    // Takes .roto and then .roto.1 to .roto.1000, 1001 names in all. The check for .roto.1001
    // below shows that the search for a free name ends there.
    for (int n = 0; n <= 1000; ++n) write_text(tasks_file() + ".roto" + (n ? "." + std::to_string(n) : ""), "taken");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        const std::string before = read_text(tasks_file());
        auto loaded = load_ai_tasks(data_);
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error().kind, c.kind);
        // Change and delete must fail at the load. Treating the unreadable list as empty would at
        // best report a missing task, and a save from there would overwrite the file.
        EXPECT_FALSE(change_ai_task(data_, task_id(1), [](AiTask&) -> VoidRes { return Ok{}; }).ok());
        EXPECT_FALSE(delete_ai_task(data_, task_id(1)).ok());
        EXPECT_TRUE(read_text(tasks_file()) == before);
        EXPECT_EQ(take_ai_tasks_kept_aside(), std::nullopt);
        EXPECT_FALSE(fs::exists(tasks_file() + ".roto.1001"));
    }
}

TEST_F(Store, NoFileIsAnEmptyListAndMakesTheFolders) {
    auto loaded = load_ai_tasks(data_);
    ASSERT_TRUE(loaded.ok()) << loaded.error().display();
    EXPECT_TRUE(loaded.value().empty());
    struct stat st{};
    // lstat doesn't follow links, so a link to a folder would not pass for the folder the store
    // has to make.
    ASSERT_EQ(::lstat(originals().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(::lstat((data_ + "/ai").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Loading makes the folders but no list; the file first appears with a save.
    EXPECT_FALSE(fs::exists(tasks_file()));
}

// A link in the list's place is not read, and not moved either: it is nothing the store wrote.
TEST_F(Store, LinkedFileIsAnIoErrorAndStays) {
    // The target is itself a malformed list. Had the load followed the link, it would have refused
    // the text and kept it aside; the Io error and the unchanged target show it never got that
    // far.
    write_text(root_ + "/elsewhere.json", "[");
    ASSERT_TRUE(ai_dir(data_).ok());
    fs::create_symlink(root_ + "/elsewhere.json", tasks_file());
    auto linked = load_ai_tasks(data_);
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.error().kind, AppError::Kind::Io);
    EXPECT_TRUE(fs::is_symlink(tasks_file()));
    // symlink_status looks at the name itself, so even a link moved there that leads nowhere would
    // be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tasks_file() + ".roto")));
    EXPECT_EQ(read_text(root_ + "/elsewhere.json"), "[");
}

// Lists written before the store kept service texts short may be well past 1 MiB: they read.
TEST_F(Store, ListPastOneMebibyteIsRead) {
    AiTask big = task_with_images(1, "failed");
    // 3 shifted left by 19 is 1572864 bytes, so this one text already passes 1 MiB before the rest
    // of the list is counted.
    big.error = std::string(3u << 19, 'e');  // 1.5 MiB
    const std::vector<AiTask> list = {task_with_images(2), big};
    write_text(tasks_file(), ai_tasks_file_text(list).value());
    ASSERT_GT(fs::file_size(tasks_file()), 3u << 19);
    auto loaded = load_ai_tasks(data_);
    ASSERT_TRUE(loaded.ok()) << loaded.error().display();
    EXPECT_EQ(loaded.value(), list);
}

// A store never writes a list its own reader would refuse: at the cap it is written and read
// back; one byte past it the save fails and the previous file stays as it was.
TEST_F(Store, SaveWithinTheReadCapOnly) {
    const std::vector<AiTask> before = saved_list({task_with_images(1), task_with_images(2)});
    const std::string previous = read_text(tasks_file());
    AiTask grown = task_with_images(3);
    // The size of the file with an empty prompt profile, that is, everything except the characters
    // added next.
    const std::size_t rest = ai_tasks_file_text({grown}).value().size();
    // One byte past the cap (the file written below, one byte shorter, is at the cap exactly).
    grown.prompt_profile = std::string(kAiTasksFileCap - rest + 1, 'p');
    // The letter p needs no escape, so each one adds exactly one byte: rest + (cap - rest + 1) is
    // cap + 1. The size has to be checked before the old file is replaced, or the previous list
    // would be lost.
    auto refused = save_ai_tasks(data_, {grown});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, AppError::Kind::Io);
    EXPECT_EQ(refused.error().display(), "error de entrada/salida: File too large");
    EXPECT_EQ(read_text(tasks_file()), previous);
    EXPECT_EQ(load_ai_tasks(data_).value(), before);

    // One letter fewer makes the file exactly the cap. Writer and reader both count that size as
    // allowed; if one of them excluded it, a saved list could be refused at the next start.
    grown.prompt_profile.pop_back();
    ASSERT_TRUE(save_ai_tasks(data_, {grown}).ok());
    EXPECT_EQ(fs::file_size(tasks_file()), kAiTasksFileCap);
    auto loaded = load_ai_tasks(data_);
    ASSERT_TRUE(loaded.ok()) << loaded.error().display();
    EXPECT_EQ(loaded.value(), std::vector<AiTask>{grown});
}

TEST_F(Store, NoDataFolderIsTheShellError) {
    // An empty data folder path is reported as its own kind of error, apart from Io, so a caller
    // can tell that there is no place to look from a place that failed.
    auto r = load_ai_tasks("");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, AppError::Kind::Shell);
}

TEST_F(Store, PruneKeepsProcessingAndTheHundredNewestFinished) {
    // 101 finished and 3 processing records in mixed order, then the new task in front.
    std::vector<AiTask> list;
    // Indexes 0 to 103 with processing at 5, 50 and 103 leave 101 finished records. The list runs
    // from newest to oldest, so the finished one too many is the last of them, index 102.
    for (int i = 0; i < 104; ++i)
        list.push_back(task_with_images(i + 1, (i == 5 || i == 50 || i == 103) ? "processing" : "failed"));
    AiTask dropped = list[102];
    // The result lies outside the originals folder. Pruning a record takes the images the store
    // made but must leave the finished picture the user keeps.
    dropped.result_path = root_ + "/saves/Glimmora-AI-result.png";
    write_text(*dropped.result_path, "result");
    list[102] = dropped;
    AiTask fresh = task_with_images(500, "processing");
    insert_ai_task_front(list, fresh);

    // Shortens the list in place and returns what it took out. Of 105 records it removes one: 100
    // finished and 4 processing make the 104 that stay.
    auto removed = prune_ai_tasks(list);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].id, dropped.id);
    ASSERT_EQ(list.size(), 104u);
    EXPECT_EQ(list.front().id, fresh.id);
    EXPECT_EQ(list.back().id, task_id(104)) << "the last processing record stays, in order";
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const AiTask& t) { return t.status == "processing"; }), 4);

    // Saves the shortened list and then deletes the files of the removed records. The caller must
    // pass the removed ones along, since the list no longer names them.
    ASSERT_TRUE(save_ai_tasks_and_purge(data_, list, removed).ok());
    EXPECT_FALSE(fs::exists(originals() + "/" + dropped.id)) << "its images and folder are gone";
    EXPECT_TRUE(fs::exists(*dropped.result_path)) << "its result stays";
    EXPECT_TRUE(fs::exists(list[1].original_path));
    EXPECT_EQ(load_ai_tasks(data_).value(), list);
}

TEST_F(Store, FailedSaveDeletesNothing) {
    AiTask gone = task_with_images(1);
    ASSERT_TRUE(ai_dir(data_).ok());
    fs::create_directory(tasks_file());  // a folder where the file goes: the write fails
    // The save has to come before the deletion. In the other order a failed write would leave a
    // list on disk whose records point to images that are gone.
    EXPECT_FALSE(save_ai_tasks_and_purge(data_, {}, {gone}).ok());
    EXPECT_TRUE(fs::exists(gone.original_path));
}

TEST_F(Store, DeleteTable) {
    AiTask done = task_with_images(1, "completed", 2);
    AiTask running = task_with_images(2, "processing");
    // Has no image list, just one path directly in the originals folder. The folder named after
    // its id below holds a file the record doesn't mention, to show that deleting the record
    // doesn't sweep that folder away.
    AiTask legacy = task_with_images(3, "failed", 0);
    legacy.original_path = originals() + "/legacy.png";
    write_text(legacy.original_path, "png");
    write_text(originals() + "/" + legacy.id + "/keep.png", "png");
    saved_list({done, running, legacy});
    const std::string before = read_text(tasks_file());

    // A processing task is refused because its images are still in use, and an unknown id is an
    // error rather than a silent success. Neither may rewrite the file.
    EXPECT_EQ(delete_ai_task(data_, running.id).error().display(), "正在处理的任务不能删除");
    EXPECT_EQ(delete_ai_task(data_, "missing").error().display(), "任务不存在");
    EXPECT_EQ(read_text(tasks_file()), before);
    EXPECT_TRUE(fs::exists(running.original_path));

    ASSERT_TRUE(delete_ai_task(data_, done.id).ok());
    // The folder goes only after both images in it are deleted, so this also shows that the whole
    // path list is followed and not just the first path.
    EXPECT_FALSE(fs::exists(originals() + "/" + done.id)) << "both images and the emptied folder";

    ASSERT_TRUE(delete_ai_task(data_, legacy.id).ok());
    EXPECT_FALSE(fs::exists(legacy.original_path));
    EXPECT_TRUE(fs::exists(originals() + "/" + legacy.id + "/keep.png")) << "a legacy record removes no folder";

    auto left = load_ai_tasks(data_);
    ASSERT_EQ(left.value().size(), 1u);
    EXPECT_EQ(left.value()[0].id, running.id);
}

TEST_F(Store, DeleteWhoseSaveFailsKeepsRecordAndImages) {
    AiTask done = task_with_images(1);
    saved_list({done});
    const std::string before = read_text(tasks_file());
    // The writer leaves a file without its owner's write bit alone, whoever runs the test.
    ASSERT_EQ(::chmod(tasks_file().c_str(), 0400), 0);
    // The list can still be read, so the delete finds its record and fails at the save. The images
    // must not have been touched by then.
    EXPECT_FALSE(delete_ai_task(data_, done.id).ok());
    EXPECT_EQ(read_text(tasks_file()), before);
    EXPECT_TRUE(fs::exists(done.original_path));
}

TEST_F(Store, OnlyImagesWhereTheStorePutsThemAreDeleted) {
    const std::string outside = root_ + "/user/photo.png";
    write_text(outside, "mine");
    fs::create_directories(originals());
    const std::string link_dir = originals() + "/" + task_id(9);
    // A link with a proper task id as its name that leads to the user's folder. The path of the
    // photo through it looks right as text, so the deletion has to notice the link itself.
    fs::create_directory_symlink(root_ + "/user", link_dir);

    struct Case {
        const char* what;
        std::string id;
        std::vector<std::string> paths;
    } cases[] = {
        {"outside the store", task_id(1), {outside}},
        {"climbing out with ..", task_id(2), {originals() + "/" + task_id(2) + "/../../../user/photo.png"}},
        {"another task's folder", task_id(3), {originals() + "/" + task_id(4) + "/1.png"}},
        {"a task folder that is a link", task_id(9), {link_dir + "/photo.png"}},
        {"an id that is no store id", "../../user", {originals() + "/../../user/photo.png"}},
        {"an upper-case id", "0000000A-0000-4000-8000-000000000001",
         {originals() + "/0000000A-0000-4000-8000-000000000001/1.png"}},
    };
    // The target of the case about another task's folder. The path has the store's layout, but its
    // id is not the record's own.
    write_text(originals() + "/" + task_id(4) + "/1.png", "other task");
    for (const Case& c : cases) {
        AiTask t;
        t.id = c.id;
        t.status = "failed";
        t.original_paths = c.paths;
        t.original_path = c.paths.front();
        // Called directly with a record that was never saved: what may be deleted follows from the
        // record and the folder alone, not from the list.
        delete_ai_task_files(data_, t);
        EXPECT_TRUE(fs::exists(outside)) << c.what;
        EXPECT_TRUE(fs::exists(originals() + "/" + task_id(4) + "/1.png")) << c.what;
    }
    // A legacy record's lone image outside the originals folder stays too.
    AiTask legacy;
    legacy.id = task_id(5);
    // With no image list this one path names the image, and it has to pass the same check on its
    // place.
    legacy.original_path = outside;
    delete_ai_task_files(data_, legacy);
    EXPECT_TRUE(fs::exists(outside));
}

TEST_F(Store, FindIsExactAndCaseSensitive) {
    AiTask a = task_with_images(10);
    AiTask b = a;
    b.id = "ABC";
    AiTask c = a;
    c.id = "abc";
    // Ids that are not in the store's own form can still be saved and found. Two of them differ
    // only in case, so a comparison that ignored case would return the wrong record for one of
    // them.
    saved_list({a, b, c});
    EXPECT_EQ(find_ai_task(data_, "abc").value().id, "abc");
    EXPECT_EQ(find_ai_task(data_, "ABC").value().id, "ABC");
    EXPECT_EQ(find_ai_task(data_, "Abc").error().display(), "任务不存在");
}

TEST_F(Store, ChangeStampsSavesAndThenEmits) {
    AiTask t = task_with_images(1);
    saved_list({t});
    std::vector<std::string> events;
    install_ai_task_event_sink([&](const std::string& payload) {
        // The lock is free while the event goes out.
        EXPECT_TRUE(ai_task_mutex().try_lock());
        // The successful try_lock took the lock, so it must be given back; otherwise the next
        // change would wait for it forever.
        ai_task_mutex().unlock();
        events.push_back(payload);
    });
    const auto instant = system_clock::time_point(std::chrono::seconds(1700000000) + std::chrono::milliseconds(5));
    // The last argument stands in for the clock, so the stamp can be known beforehand: 1700000000
    // seconds and 5 milliseconds give 22:13:20.005. The edit itself doesn't set the time; the
    // store does that after the edit succeeds.
    auto changed = change_ai_task(
        data_, t.id,
        [](AiTask& r) -> VoidRes {
            r.status = "failed";
            r.error = "x";
            return Ok{};
        },
        [&] { return instant; });
    ASSERT_TRUE(changed.ok()) << changed.error().display();
    EXPECT_EQ(changed.value().updated_at, "2023-11-14T22:13:20.005+00:00");
    // The returned record is the one on disk, stamp included, and the event carries the same
    // record. A caller need not load again to see what was stored.
    EXPECT_EQ(load_ai_tasks(data_).value().front(), changed.value());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], write_ai_task_record(changed.value()));

    // A refusal, a record that is gone and a failed save change nothing and emit nothing.
    const std::string before = read_text(tasks_file());
    // The error from the edit comes back unchanged, and the list is not saved.
    auto refused = change_ai_task(data_, t.id, [](AiTask&) -> VoidRes { return AppError::msg("no"); });
    EXPECT_EQ(refused.error().display(), "no");
    EXPECT_EQ(change_ai_task(data_, "gone", [](AiTask&) -> VoidRes { return Ok{}; }).error().display(), "任务不存在");
    fs::remove(tasks_file());
    fs::create_directory(tasks_file());
    EXPECT_FALSE(change_ai_task(data_, t.id, [](AiTask&) -> VoidRes { return Ok{}; }).ok());
    // The folder is empty, so remove can take it away; write_text needs the name free to put the
    // list back.
    fs::remove(tasks_file());
    write_text(tasks_file(), before);
    // Still the one event from the first change, although three more were attempted.
    EXPECT_EQ(events.size(), 1u);
}

TEST(Rfc3339, FractionHasAsFewDigitsAsHoldTheInstant) {
    using namespace std::chrono;
    const auto base = system_clock::time_point(seconds(1709251199));  // 2024-02-29T23:59:59Z
    EXPECT_EQ(rfc3339_time(base), "2024-02-29T23:59:59+00:00");
    // The fraction has 0, 3, 6 or 9 digits, the shortest of these that loses nothing. 5
    // milliseconds need three, 5 microseconds six and 500 nanoseconds nine; 120 milliseconds stay
    // .120 and are not cut to .12.
    EXPECT_EQ(rfc3339_time(base + milliseconds(5)), "2024-02-29T23:59:59.005+00:00");
    EXPECT_EQ(rfc3339_time(base + microseconds(5)), "2024-02-29T23:59:59.000005+00:00");
    EXPECT_EQ(rfc3339_time(base + nanoseconds(500)), "2024-02-29T23:59:59.000000500+00:00");
    EXPECT_EQ(rfc3339_time(base + milliseconds(120)), "2024-02-29T23:59:59.120+00:00");
    // Before 1970 the seconds must round down, not towards zero: -1 millisecond is second -1 plus
    // 999 milliseconds. Rounding towards zero would give second 0 with a negative fraction.
    EXPECT_EQ(rfc3339_time(system_clock::time_point(-milliseconds(1))), "1969-12-31T23:59:59.999+00:00");
}

TEST(TaskId, OnlyLowerCaseHyphenatedUuids) {
    EXPECT_TRUE(is_ai_task_id("0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b"));
    // The id becomes a folder name, so the form is strict. The entry starting with ../ and the one
    // with an underscore are both 36 characters long, so a check of the length alone would let
    // them through; each position has to be checked.
    for (const char* bad : {"0F8E1C2A-3B4D-4E5F-8A9B-0C1D2E3F4A5B", "0f8e1c2a3b4d4e5f8a9b0c1d2e3f4a5b",
                            "0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5", "../0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4",
                            "0f8e1c2a-3b4d-4e5f-8a9b_0c1d2e3f4a5b", ""})
        EXPECT_FALSE(is_ai_task_id(bad)) << bad;
}

TEST(OwnerCheck, ErrorsAreWordedForTheTaskList) {
    // Rate limit and network trouble ask the user to try again later, storage has its own text,
    // and other codes starting with auth_, even the bare prefix, become a failed sign-in. Messages
    // without the prefix pass unchanged. So does an Io error whose text happens to be
    // auth_network: the kind is checked as well as the text.
    struct Case {
        AppError in;
        std::string out;
    } cases[] = {
        {AppError::msg("auth_rate_limit"), "暂时无法验证登录，请检查网络后继续处理"},
        {AppError::msg("auth_network"), "暂时无法验证登录，请检查网络后继续处理"},
        {AppError::msg("auth_storage"), "无法访问 Windows 安全凭证存储，请重新登录后继续处理"},
        {AppError::msg("auth_session_expired"), "登录状态验证失败，请重新登录"},
        {AppError::msg("auth_"), "登录状态验证失败，请重新登录"},
        {AppError::msg("请登录此任务所属的账户后继续处理"), "请登录此任务所属的账户后继续处理"},
        {AppError::msg("请先在设置的账户页登录，再使用 AI 整理"), "请先在设置的账户页登录，再使用 AI 整理"},
        {AppError::io("auth_network"), "error de entrada/salida: auth_network"},
    };
    for (const Case& c : cases) EXPECT_EQ(ai_owner_check_error(c.in).display(), c.out) << c.in.display();
}

TEST(OwnerCheck, TaskWithoutOwnerOrNobodySignedIn) {
    // Installs a sink that does nothing for the time the AuthState is in use; the empty function
    // at the end takes it out again for later tests.
    install_auth_changed_sink([] {});
    AuthState auth;
    AiTask t;
    t.id = task_id(1);
    // Nobody is signed in here either, yet the message is about the missing owner. That check
    // comes first, because signing in would not help a task that belongs to no account.
    EXPECT_EQ(check_ai_task_owner(auth, t).error().display(),
              "这是登录接入前的本地任务，请重新截图提交；原图和结果仍可查看");
    // With an owner set, the same call gets past the first check and stops at the missing sign-in.
    t.owner_id = "user-1";
    EXPECT_EQ(check_ai_task_owner(auth, t).error().display(), "请先在设置的账户页登录，再使用 AI 整理");
    install_auth_changed_sink({});
}

}  // namespace
