// A finished task's files as the AI tab uses them: the result's bytes and its clipboard forms
// (a PNG always, whatever the service sent), a copy saved elsewhere that never damages what was
// there, and the submitted images opened only where the store put them.
#include "ai/results.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "encode/jpeg.h"
#include "encode/png.h"
#include "encode/png_decode.h"
#include "fakes/bounded_child.h"
#include "fakes/crafted_pictures.h"
#include "fakes/pictures.h"
#include "util/files.h"

using namespace glimmora;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty vector, so comparing it with real content fails
// instead of throwing.
std::vector<std::uint8_t> bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Makes the parent folders first, then truncates whatever file is there. The stream is a
// temporary, so the bytes are flushed and the file closed by the end of the statement, before a
// test goes on to use it.
void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> text_bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Whether two files hold the same bytes, compared a piece at a time.
bool same_bytes(const std::string& a, const std::string& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 20), q(1 << 20);
    for (;;) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        // The counts are compared first, which catches files of different length and limits the
        // comparison to the bytes just read; the rest of each buffer may hold an earlier piece.
        if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
        // Both streams ended at the same place with nothing different before it.
        if (x.gcount() == 0) return true;
    }
}

// Gives each test its own temporary tree with a config folder, where the task list and the
// original images live, and a save folder for results. tasks_ mirrors the list on disk: stored and
// restore change it and then save it whole, and the functions under test read it back through
// data_.
class Results : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/glimmora-airesults-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        data_ = root_ + "/config";
        saves_ = root_ + "/saves";
        image_ = fakes::filled(6, 4, 10, 120, 230, 255);
        png_ = encode_png(image_, false).value();
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string originals() const { return data_ + "/ai/originals"; }

    // A completed task with its result (given bytes) in the save folder and its images stored.
    AiTask stored(const std::string& id, const std::vector<std::uint8_t>& result, int images = 1) {
        AiTask t;
        t.id = id;
        t.owner_id = "user-1";
        t.status = "completed";
        t.attempt = 1;
        for (int i = 1; i <= images; ++i) {
            // Images are numbered from 1, so a task with three has 1.png, 2.png and 3.png in a
            // folder named after its id.
            t.original_paths.push_back(originals() + "/" + id + "/" + std::to_string(i) + ".png");
            write_bytes(t.original_paths.back(), png_);
        }
        // The single path repeats the first of the list. This needs at least one image, because
        // front() on an empty vector is undefined.
        t.original_path = t.original_paths.front();
        t.multi_image = images > 1;
        t.result_path = saves_ + "/Glimmora-AI-20240101-101010-" + id + ".png";
        write_bytes(*t.result_path, result);
        // Appends without looking for the same id, so a test that stores one id again has to clear
        // tasks_ first.
        tasks_.push_back(t);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
        // function returns the task.
        EXPECT_TRUE(save_ai_tasks(data_, tasks_).ok());
        return t;
    }
    // Overwrites the record that has the same id and saves the list; an id that is not in the list
    // changes nothing. Files on disk are left alone, so a test can make a record point somewhere
    // its files are not.
    void restore(const AiTask& t) {
        for (AiTask& x : tasks_)
            if (x.id == t.id) x = t;
        ASSERT_TRUE(save_ai_tasks(data_, tasks_).ok());
    }

    std::string root_, data_, saves_;
    RgbaImage image_;
    // The encoded form of image_, used both as the stored original and as a PNG result, so tests
    // can compare bytes as well as pixels.
    std::vector<std::uint8_t> png_;
    std::vector<AiTask> tasks_;
};

constexpr char kId1[] = "11111111-1111-4111-8111-111111111111";
constexpr char kId2[] = "22222222-2222-4222-8222-222222222222";

TEST_F(Results, PngResultGoesToTheClipboardAsItIs) {
    stored(kId1, png_);
    auto bytes = ai_result_bytes(data_, kId1);
    ASSERT_TRUE(bytes.ok()) << bytes.error().display();
    EXPECT_EQ(bytes.value(), png_);

    RgbaImage copied;
    std::vector<std::uint8_t> copied_png;
    // The callback stands in for the clipboard. It gets the decoded picture and its PNG bytes
    // together, and both are checked.
    auto r = copy_ai_result(data_, kId1, [&](const RgbaImage& i, const std::vector<std::uint8_t>& p) -> VoidRes {
        copied = i;
        copied_png = p;
        return Ok{};
    });
    ASSERT_TRUE(r.ok()) << r.error().display();
    // For a PNG result the file's own bytes are handed over, not a fresh encoding of the decoded
    // picture.
    EXPECT_EQ(copied_png, png_);
    EXPECT_EQ(copied.pixels, image_.pixels);
}

TEST_F(Results, JpegResultGoesToTheClipboardAsAPng) {
    const auto jpeg = encode_jpeg(image_, 90).value();
    stored(kId1, jpeg);
    EXPECT_EQ(ai_result_bytes(data_, kId1).value(), jpeg) << "the page gets the file as it is";
    RgbaImage copied;
    std::vector<std::uint8_t> copied_png;
    ASSERT_TRUE(copy_ai_result(data_, kId1, [&](const RgbaImage& i, const std::vector<std::uint8_t>& p) -> VoidRes {
                    copied = i;
                    copied_png = p;
                    return Ok{};
                }).ok());
    ASSERT_TRUE(is_png(copied_png));
    auto decoded = decode_png(copied_png, kPictureLimit);
    ASSERT_TRUE(decoded.ok());
    // JPEG is lossy, so the PNG is compared with the picture handed over beside it and not with
    // image_. The two clipboard forms have to show the same pixels.
    EXPECT_EQ(decoded.value().pixels, copied.pixels);
    EXPECT_EQ(decoded.value().width, 6u);
}

// Two kinds of result fail with an Image error: one whose claimed size is too large and one that
// is no picture at all. The flag shows that the clipboard callback is not reached in either case.
TEST_F(Results, ClipboardCopyRefusesWhatItCannotShow) {
    bool called = false;
    auto copy = [&](const RgbaImage&, const std::vector<std::uint8_t>&) -> VoidRes {
        called = true;
        return Ok{};
    };
    // 8193 times 8192 is 67,117,056 pixels, against a limit of 67,108,864.
    stored(kId1, fakes::png_claiming(8193, 8192));  // one row past 2^26 pixels
    auto large = copy_ai_result(data_, kId1, copy);
    ASSERT_FALSE(large.ok());
    EXPECT_EQ(large.error().kind, AppError::Kind::Image);
    EXPECT_NE(large.error().display().find(kUnsupportedImageSize), std::string::npos);
    stored(kId2, text_bytes("not a picture"));
    EXPECT_EQ(copy_ai_result(data_, kId2, copy).error().kind, AppError::Kind::Image);
    EXPECT_FALSE(called);
}

// Changes only the recorded result path and expects the three ways of using a result to give the
// same answer. A path is refused when it is absent, has another name, or leads to a link or a
// folder. The name that is only the prefix has no file behind it, yet it gets the refusal and not
// a file error, so the name alone decides there. A well-formed name whose file is gone gets the
// system's error instead.
TEST_F(Results, ResultPathMustNameAResultFile) {
    const AiTask t = stored(kId1, png_);
    const std::string secret = root_ + "/secret.png";
    write_bytes(secret, text_bytes("user data"));
    // The link has an acceptable name, so the refusal has to come from what the path is, not from
    // how it is spelled.
    fs::create_symlink(secret, saves_ + "/Glimmora-AI-link.png");
    fs::create_directories(saves_ + "/Glimmora-AI-folder.png");
    struct Case {
        const char* what;
        std::optional<std::string> path;
        std::string answer;
    } cases[] = {
        {"no result yet", std::nullopt, "结果暂不可用"},
        {"any other file", secret, "结果暂不可用"},
        {"a link under a result's name", saves_ + "/Glimmora-AI-link.png", "结果暂不可用"},
        {"a folder under a result's name", saves_ + "/Glimmora-AI-folder.png", "结果暂不可用"},
        {"a result's name that is only the prefix", saves_ + "/Glimmora-AI-.png", "结果暂不可用"},
        {"a removed result", saves_ + "/Glimmora-AI-gone.png", "error de entrada/salida: No such file or directory"},
    };
    int dialogs = 0;
    auto dialog = [&](const std::string&, const std::string&) -> std::optional<std::string> {
        ++dialogs;
        return root_ + "/chosen.png";
    };
    for (const Case& c : cases) {
        // Starts from the untouched task each time, so no row inherits the path of the one before.
        AiTask changed = t;
        changed.result_path = c.path;
        restore(changed);
        EXPECT_EQ(ai_result_bytes(data_, kId1).error().display(), c.answer) << c.what;
        EXPECT_EQ(copy_ai_result(data_, kId1, [](auto&, auto&) -> VoidRes { return Ok{}; }).error().display(),
                  c.answer)
            << c.what;
        // The dialog would answer with a usable path, so a call that got as far as asking would
        // show up in the counter and might leave chosen.png behind.
        EXPECT_EQ(save_ai_result_as(data_, kId1, saves_, dialog).error().display(), c.answer) << c.what;
    }
    EXPECT_EQ(dialogs, 0) << "no dialog opens for a result that is not there";
    EXPECT_FALSE(fs::exists(root_ + "/chosen.png"));
    // A task id that is not in the list has its own message, distinct from a task without a usable
    // result.
    EXPECT_EQ(ai_result_bytes(data_, "33333333-3333-4333-8333-333333333333").error().display(), "任务不存在");
}

TEST_F(Results, SaveAsCopiesOnlyAWholeFile) {
    const AiTask t = stored(kId1, png_);
    std::string asked_folder, asked_name;
    std::optional<std::string> answer;
    // Records what it was asked and returns answer, which is captured by reference, so the test
    // can change the reply between calls. An empty optional means the user cancelled.
    auto dialog = [&](const std::string& folder, const std::string& name) {
        asked_folder = folder;
        asked_name = name;
        return answer;
    };

    auto cancelled = save_ai_result_as(data_, kId1, saves_, dialog);
    // Cancelling is not an error: the call succeeds and holds no path.
    ASSERT_TRUE(cancelled.ok());
    EXPECT_FALSE(cancelled.value());
    EXPECT_EQ(asked_folder, saves_);
    // The suggested name is the result's own file name without its folder.
    EXPECT_EQ(asked_name, fs::path(*t.result_path).filename().string());

    const std::string chosen = root_ + "/elsewhere/copy.png";
    write_bytes(chosen, text_bytes("older file"));
    ::chmod(chosen.c_str(), 0600);
    answer = chosen;
    auto saved = save_ai_result_as(data_, kId1, saves_, dialog);
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    EXPECT_EQ(saved.value(), chosen);
    EXPECT_EQ(bytes_of(chosen), png_);
    struct stat st{};
    ASSERT_EQ(::stat(chosen.c_str(), &st), 0);
    // The file replaced had mode 0600. The copy ends with 0644, so the old file's permissions are
    // not carried over.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // A copy that cannot complete (the result vanishes meanwhile) leaves the old file whole.
    write_bytes(chosen, text_bytes("older file"));
    // Removes the result while the dialog is open, that is, after the save has begun and before a
    // byte is copied.
    auto vanishing = [&](const std::string&, const std::string&) -> std::optional<std::string> {
        fs::remove(*t.result_path);
        return chosen;
    };
    EXPECT_EQ(save_ai_result_as(data_, kId1, saves_, vanishing).error().kind, AppError::Kind::Io);
    EXPECT_EQ(bytes_of(chosen), text_bytes("older file"));

    // The call before removed the result, so it is put back; otherwise the next save would stop at
    // the missing file and never get to the chosen path.
    write_bytes(*t.result_path, png_);
    answer = "";
    EXPECT_EQ(save_ai_result_as(data_, kId1, saves_, dialog).error().display(), "保存路径无效");
}

// A result is at most 20 MiB when the worker saves it; a larger file under its name (sparse
// here, so nothing of it is on disk) is refused on its size before anything is read.
TEST_F(Results, ResultPastTheCapIsRefusedOnItsSize) {
    struct Case {
        std::uint64_t size;
        bool read;
    };
    // The cap itself is still allowed; one byte more is not.
    for (const Case& c : {Case{kAiResultCap, true}, Case{kAiResultCap + 1, false}}) {
        SCOPED_TRACE(c.size);
        // stored appends, and this loop uses kId1 twice, so without clearing the list would hold
        // two tasks with the same id.
        tasks_.clear();
        const AiTask t = stored(kId1, png_);
        // Extends the small PNG with zeros up to the wanted size. The picture at the front stays
        // intact, which is why the copy at the cap is still expected to decode.
        ASSERT_EQ(::truncate(t.result_path->c_str(), static_cast<off_t>(c.size)), 0);
        auto bytes = ai_result_bytes(data_, kId1);
        bool copied = false;
        auto copy = copy_ai_result(data_, kId1, [&](const RgbaImage&, const std::vector<std::uint8_t>&) -> VoidRes {
            copied = true;
            return Ok{};
        });
        EXPECT_EQ(copied, c.read);
        if (c.read) {
            ASSERT_TRUE(bytes.ok()) << bytes.error().display();
            EXPECT_EQ(bytes.value().size(), c.size);
            EXPECT_TRUE(std::equal(png_.begin(), png_.end(), bytes.value().begin()));
            EXPECT_TRUE(copy.ok()) << copy.error().display();
        } else {
            ASSERT_FALSE(bytes.ok());
            EXPECT_EQ(bytes.error().display(), kAiResultUnavailable);
            EXPECT_EQ(copy.error().display(), kAiResultUnavailable);
        }
    }
}

// Saved elsewhere, a result is copied through a small buffer: a file far larger than the
// memory the copy may still take (the child's address space is capped just above what it
// uses) arrives whole.
TEST_F(Results, SaveAsCopiesAFileLargerThanTheMemoryLeft) {
    const AiTask t = stored(kId1, png_);
    // 96 MiB, three times the 32 MiB of extra address space that the child gets below.
    constexpr off_t kSize = off_t{96} << 20;
    {
        // Marks at the start, in the middle and at the very end; holes between them.
        UniqueFd fd(::open(t.result_path->c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
        // The file is opened without truncation, so the PNG at its start remains and the rest up
        // to 96 MiB becomes a hole.
        ASSERT_EQ(::ftruncate(fd.get(), kSize), 0);
        // The offset is 48 MiB plus 3, so the mark does not start on a round boundary, where a
        // slip between two pieces could go unseen.
        ASSERT_EQ(::pwrite(fd.get(), "middle", 6, kSize / 2 + 3), 6);
        ASSERT_EQ(::pwrite(fd.get(), "end", 3, kSize - 3), 3);
    }
    const std::string chosen = root_ + "/elsewhere/copy.png";
    fs::create_directories(root_ + "/elsewhere");
    // The limit is set in a child because it applies to the whole process and would otherwise
    // hamper the tests that follow. The exit code tells the outcomes apart: 0 saved, 1 save
    // failed, 2 limit not set.
    const int code = fakes::run_in_bounded_child([&] {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        // The first number in statm is the process's total size in pages. Multiplied by the page
        // size it gives what is already in use, and 32 MiB is added on top. Reading or mapping the
        // 96 MiB file whole would go past that.
        const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (32u << 20);
        const rlimit lim{room, room};
        if (::setrlimit(RLIMIT_AS, &lim) != 0) return 2;
        auto saved = save_ai_result_as(data_, kId1, saves_, [&](const std::string&, const std::string&) {
            return std::optional<std::string>(chosen);
        });
        if (!saved.ok()) {
            // The exit code carries no text, so the reason is printed from the child.
            std::fprintf(stderr, "save: %s\n", saved.error().display().c_str());
            return 1;
        }
        return 0;
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(fs::file_size(chosen), static_cast<std::uintmax_t>(kSize));
    // The size alone would not reveal a lost mark or a misplaced piece, so the contents are
    // compared too, in the parent where memory is not limited.
    EXPECT_TRUE(same_bytes(*t.result_path, chosen));
}

TEST_F(Results, OriginalsOpenOnlyWhereTheStorePutThem) {
    const AiTask single = stored(kId1, png_);
    const AiTask multi = stored(kId2, png_, 3);
    std::vector<std::string> files, folders;
    // Both openers only record the path they were given, so nothing is launched.
    auto open_file = [&](const std::string& p) -> VoidRes {
        files.push_back(p);
        return Ok{};
    };
    auto open_folder = [&](const std::string& p) -> VoidRes {
        folders.push_back(p);
        return Ok{};
    };
    ASSERT_TRUE(open_ai_original(data_, kId1, open_file, open_folder).ok());
    ASSERT_TRUE(open_ai_original(data_, kId2, open_file, open_folder).ok());
    // A task with one image opens the file itself, and a task with several opens the folder that
    // holds them. Each opener being called exactly once shows that the other was not used.
    EXPECT_EQ(files, std::vector<std::string>{originals() + "/" + kId1 + "/1.png"});
    EXPECT_EQ(folders, std::vector<std::string>{originals() + "/" + kId2});
    // Emptied so that the checks at the end see only calls made for the refused cases.
    files.clear();
    folders.clear();

    const std::string outside = root_ + "/home/photo.png";
    write_bytes(outside, png_);
    fs::create_symlink(outside, originals() + "/" + kId1 + "/link.png");
    struct Case {
        const char* what;
        AiTask task;
    } cases[] = {
        {"deleted by hand", single},
        {"outside the store", single},
        {"climbing out", single},
        {"a link in the task's folder", single},
        {"a collection whose folder is gone", multi},
    };
    // original_path and original_paths are changed together, matching the way stored fills them,
    // so neither field still leads to the proper image.
    cases[1].task.original_path = outside;
    cases[1].task.original_paths = {outside};
    cases[2].task.original_path = originals() + "/" + kId1 + "/../../../home/photo.png";
    cases[2].task.original_paths = {cases[2].task.original_path};
    cases[3].task.original_path = originals() + "/" + kId1 + "/link.png";
    cases[3].task.original_paths = {cases[3].task.original_path};
    // Removed only after the successful opens above. The first and last rows keep their original
    // paths and depend on these files being gone.
    fs::remove(single.original_path);
    fs::remove_all(originals() + "/" + kId2);
    for (const Case& c : cases) {
        restore(c.task);
        // Every cause gives the same answer, that the original no longer exists, so the message
        // does not tell a missing file from one in the wrong place.
        EXPECT_EQ(open_ai_original(data_, c.task.id, open_file, open_folder).error().display(), "原图已经不存在")
            << c.what;
    }
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(folders.empty());
}

}  // namespace
