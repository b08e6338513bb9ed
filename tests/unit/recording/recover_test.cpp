// Recordings left behind by an earlier run: their scratch files, made by the real writer, saved
// into a save folder at the next start and read back with libavformat.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "recording/engine.h"
#include "recording/recover.h"
#include "recording/session.h"
#include "recording/session_slot.h"
#include "util/files.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace glimmora::recording {

namespace {

namespace fs = std::filesystem;

constexpr char kCrashed[] = "0d6f6b0e-1d9e-4b59-9a57-3c1d2f9e8a01";
constexpr char kUnsaved[] = "5b1e2c4d-7a8b-4c9d-8e0f-112233445566";
constexpr char kEmpty[] = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
constexpr char kRunning[] = "c0ffee00-1234-4abc-9def-0123456789ab";

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The video frames libavformat finds in the file; -1 when it cannot open it.
int video_packets(const std::string& path) {
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) < 0) return -1;
    int count = -1;
    if (avformat_find_stream_info(f, nullptr) >= 0) {
        const int video = av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        AVPacket* p = av_packet_alloc();
        count = 0;
        while (video >= 0 && av_read_frame(f, p) >= 0) {
            // A packet whose bytes the file does not hold is not a frame.
            if (p->stream_index == video && !(p->flags & AV_PKT_FLAG_CORRUPT)) ++count;
            av_packet_unref(p);
        }
        av_packet_free(&p);
    }
    avformat_close_input(&f);
    return count;
}

std::vector<std::uint8_t> frame(std::uint64_t n) {
    std::vector<std::uint8_t> px(32 * 32 * 4);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7 + n * 13);
    return px;
}

// A scratch as the writer leaves it: finished, or abandoned after `frames` frames as a killed
// program leaves it (nothing written after the last frame).
void write_scratch(const std::string& path, std::uint64_t frames, bool finalize) {
    fs::create_directories(fs::path(path).parent_path());
    WriterOpen opened = open_mp4_writer({path, 32, 32, true});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Mp4Writer>>(opened));
    auto& w = std::get<std::unique_ptr<Mp4Writer>>(opened);
    for (std::uint64_t n = 0; n < frames; ++n) {
        ASSERT_EQ(w->write_video_frame(frame(n), n), std::nullopt);
        ASSERT_EQ(w->write_audio_block(std::vector<std::int16_t>(kAudioWindowFrames * 2, 100),
                                       static_cast<std::int64_t>(n) * kAudioWindowFrames),
                  std::nullopt);
    }
    if (finalize) {
        ASSERT_EQ(w->finalize(), std::nullopt);
    }
}

class RecoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/glimmora-recover-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        root_ = dir_ + "/recordings";
        saves_ = dir_ + "/Videos";
        fs::create_directories(root_);
        session_slot().session.reset();
    }
    void TearDown() override {
        session_slot().session.reset();
        fs::remove_all(dir_);
    }

    std::string scratch(const std::string& id) const { return root_ + "/" + id + "/capture.mp4"; }

    RecoveryHost host(const std::string& folder) {
        RecoveryHost h;
        h.save_folder = [folder] { return folder; };
        h.reserve_save_path = [this](const std::string& f) -> Res<std::string> {
            const std::string path = f + "/pavolkin-" + std::to_string(++reserved_) + ".mp4";
            std::ofstream(path).flush();
            return path;
        };
        return h;
    }

    std::vector<std::string> saved_files() const {
        std::vector<std::string> out;
        if (!fs::exists(saves_)) return out;
        for (const auto& e : fs::directory_iterator(saves_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string dir_, root_, saves_;
    int reserved_ = 0;
};

// What each kind of left-over becomes, all found in one start.
TEST_F(RecoverTest, LeftOversAreSavedOrClearedAtTheNextStart) {
    write_scratch(scratch(kCrashed), 100, false);  // killed after 100 frames
    const std::string crashed_bytes = read_all(scratch(kCrashed));
    // The kill came in the middle of writing the next fragment.
    std::ofstream(scratch(kCrashed), std::ios::app | std::ios::binary)
        << std::string("\0\0\x01\0moof", 8) << std::string(100, '\x11');
    write_scratch(scratch(kUnsaved), 45, true);  // finished, but its save failed
    const std::string unsaved_bytes = read_all(scratch(kUnsaved));
    fs::create_directories(root_ + "/" + kEmpty);  // a recording that was saved or cancelled
    const std::string header_only = root_ + "/11111111-2222-4333-8444-555555555555";
    write_scratch(header_only + "/capture.mp4", 10, false);  // killed before its first fragment
    fs::create_directories(root_ + "/not-a-session");        // nothing the program made
    fs::create_symlink(root_ + "/" + kEmpty, root_ + "/22222222-3333-4444-8555-666666666666");

    const auto found = recover_recordings(root_, host(saves_));

    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].scratch, scratch(kCrashed));
    EXPECT_EQ(found[1].scratch, scratch(kUnsaved));
    for (const auto& f : found) {
        SCOPED_TRACE(f.scratch);
        EXPECT_EQ(f.error, std::nullopt);
        ASSERT_TRUE(f.saved);
        EXPECT_EQ(fs::path(*f.saved).parent_path(), fs::path(saves_));
        EXPECT_FALSE(fs::exists(fs::path(f.scratch).parent_path())) << "the emptied session folder goes";
    }
    EXPECT_EQ(read_all(*found[0].saved), crashed_bytes) << "the whole fragments, without the cut one";
    EXPECT_GE(video_packets(*found[0].saved), 30);
    EXPECT_EQ(video_packets(*found[1].saved), 45);
    EXPECT_EQ(read_all(*found[1].saved), unsaved_bytes) << "a finished file is saved as it was";
    EXPECT_EQ(saved_files(), (std::vector<std::string>{"pavolkin-1.mp4", "pavolkin-2.mp4"}));

    EXPECT_FALSE(fs::exists(root_ + "/" + kEmpty));
    EXPECT_FALSE(fs::exists(header_only)) << "a scratch without a frame is not offered";
    EXPECT_TRUE(fs::is_directory(root_ + "/not-a-session"));
    EXPECT_TRUE(fs::is_symlink(root_ + "/22222222-3333-4444-8555-666666666666"));

    EXPECT_TRUE(recover_recordings(root_, host(saves_)).empty()) << "nothing is recovered twice";
    EXPECT_EQ(saved_files().size(), 2u);
}

// A save that fails keeps the scratch as it was and says so; the next start tries again.
TEST_F(RecoverTest, AFailedSaveKeepsTheScratchForTheNextStart) {
    write_scratch(scratch(kCrashed), 100, false);
    const std::string before = read_all(scratch(kCrashed));
    const std::string blocked = dir_ + "/a-file";  // a save folder that cannot be made
    std::ofstream(blocked) << "x";

    const auto failed = recover_recordings(root_, host(blocked + "/Videos"));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].scratch, scratch(kCrashed));
    EXPECT_EQ(failed[0].saved, std::nullopt);
    EXPECT_TRUE(failed[0].error.has_value());
    EXPECT_EQ(read_all(scratch(kCrashed)), before);

    const auto retried = recover_recordings(root_, host(saves_));
    ASSERT_EQ(retried.size(), 1u);
    ASSERT_TRUE(retried[0].saved);
    EXPECT_EQ(read_all(*retried[0].saved), before);
    EXPECT_GE(video_packets(*retried[0].saved), 30);
    EXPECT_FALSE(fs::exists(root_ + "/" + kCrashed));
}

// The folder of this run's own session is never touched, whatever its phase: a recording may be
// running into it, or its result wait for "Save as".
TEST_F(RecoverTest, TheSessionOfThisRunIsLeftAlone) {
    for (const char* phase : {"preparing", "recording", "saveFailed"}) {
        SCOPED_TRACE(phase);
        write_scratch(scratch(kRunning), 40, false);
        auto made = new_recording_session({0, 0, 32, 32}, root_);
        ASSERT_TRUE(made);
        made.value().id = kRunning;
        made.value().phase = phase;
        session_slot().session = std::move(made.value());

        EXPECT_TRUE(recover_recordings(root_, host(saves_)).empty());
        EXPECT_TRUE(fs::exists(scratch(kRunning)));
        EXPECT_TRUE(saved_files().empty());

        fs::remove(scratch(kRunning));
        EXPECT_TRUE(recover_recordings(root_, host(saves_)).empty());
        EXPECT_TRUE(fs::is_directory(root_ + "/" + kRunning)) << "its empty folder stays too";
        session_slot().session.reset();
    }
}

// A box as the writer lays one out: a 4-byte big-endian size, its type, then `size - 8` bytes.
std::string box(const char* type, std::uint32_t size, char fill = 'x') {
    std::string b(size, fill);
    b[0] = static_cast<char>(size >> 24);
    b[1] = static_cast<char>(size >> 16);
    b[2] = static_cast<char>(size >> 8);
    b[3] = static_cast<char>(size);
    b.replace(4, 4, type);
    return b;
}

// `bytes` with the size field of the box at `at` saying `size`.
std::string resized(std::string bytes, std::size_t at, std::uint32_t size) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(size >> (24 - 8 * i));
    return bytes;
}

const std::string kHead = box("ftyp", 24) + box("moov", 100);
const std::string kFragment = box("moof", 40, 'f') + box("mdat", 64, 'm');

// A scratch left as a crash leaves it: the header, two whole fragments and a third cut short.
const std::string kCrashedScratch =
    kHead + kFragment + kFragment + box("moof", 40, 'f') + box("mdat", 64, 'm').substr(0, 30);
constexpr std::size_t kCrashedFront = 124 + 2 * 104;

void put_scratch(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// What each kind of scratch becomes: removed when it holds nothing the writer could have put
// media in; its whole fragments saved; kept aside, and said where, when some of it could not be
// read, so that nothing a media tool might mend is lost. A second start finds nothing to do.
TEST_F(RecoverTest, EachScratchIsRemovedSavedOrKeptAsideByWhatItHolds) {
    std::mt19937 random(20240611);
    std::string noise(1 << 20, '\0');
    for (auto& c : noise) c = static_cast<char>(random());
    std::string zeroed = kHead + kFragment + kFragment;
    zeroed.replace(0, 16, std::string(16, '\0'));
    const std::string three = kHead + kFragment + kFragment + kFragment;
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t saved;  // the leading bytes saved; 0: nothing
        bool kept_aside;    // otherwise the scratch is removed
    } cases[] = {
        {"nothing", "", 0, false},
        {"the header only", kHead, 0, false},
        {"the header cut short", kHead.substr(0, 60), 0, false},
        {"finished without a frame", kHead + box("mfra", 16), 0, false},
        {"cut in the middle of a fragment", kCrashedScratch, kCrashedFront, false},
        {"cut in the first fragment's media", kHead + box("moof", 40, 'f') + box("mdat", 64, 'm').substr(0, 30), 0,
         true},
        {"the first 16 bytes zeroed", zeroed, 0, true},
        {"the first media box's size past the end, whole fragments after", resized(three, 124 + 40, 0x7fffffff), 0,
         true},
        {"the first media box smaller than its header, whole fragments after", resized(three, 124 + 40, 4), 0, true},
        {"a later media box's size past the end, whole fragments after", resized(three, 124 + 104 + 40, 0x7fffffff),
         124 + 104, true},
        {"1 MB of unknown bytes", noise, 0, true},
        {"the earlier unfragmented layout, cut short",
         box("ftyp", 24) + box("free", 8) + resized(box("mdat", 5000, 'm'), 0, 0), 0, true},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string root = dir_ + "/row" + std::to_string(++row), saves = root + "/Videos";
        const std::string folder = root + "/recordings/" + kCrashed;
        put_scratch(folder + "/capture.mp4", c.bytes);

        const auto found = recover_recordings(root + "/recordings", host(saves));

        EXPECT_FALSE(fs::exists(folder + "/capture.mp4"));
        const bool removed = c.saved == 0 && !c.kept_aside;
        if (removed) {
            EXPECT_TRUE(found.empty());
            EXPECT_FALSE(fs::exists(folder));
            EXPECT_FALSE(fs::exists(saves));
        } else {
            ASSERT_EQ(found.size(), 1u);
            const RecoveredRecording& f = found[0];
            EXPECT_EQ(f.scratch, folder + "/capture.mp4");
            EXPECT_EQ(f.error, std::nullopt);
            if (c.saved > 0) {
                ASSERT_TRUE(f.saved);
                EXPECT_EQ(read_all(*f.saved), c.bytes.substr(0, c.saved));
            } else {
                EXPECT_EQ(f.saved, std::nullopt);
                EXPECT_FALSE(fs::exists(saves) && !fs::is_empty(saves)) << "no reservation is left";
            }
            if (c.kept_aside) {
                EXPECT_EQ(f.kept_aside, folder + "/capture.mp4.roto");
                EXPECT_EQ(read_all(folder + "/capture.mp4.roto"), c.bytes) << "kept as it was";
            } else {
                EXPECT_EQ(f.kept_aside, std::nullopt);
                EXPECT_FALSE(fs::exists(folder));
            }
        }

        EXPECT_TRUE(recover_recordings(root + "/recordings", host(saves)).empty()) << "the second start";
        EXPECT_EQ(fs::exists(saves) ? std::distance(fs::directory_iterator(saves), fs::directory_iterator()) : 0,
                  c.saved > 0 ? 1 : 0);
        if (c.kept_aside) {
            EXPECT_EQ(read_all(folder + "/capture.mp4.roto"), c.bytes);
        }
    }
}

// A scratch kept aside never takes the place of one kept there before.
TEST_F(RecoverTest, AScratchKeptAsideLeavesAnEarlierOneAsItWas) {
    const std::string folder = root_ + "/" + kCrashed;
    put_scratch(folder + "/capture.mp4.roto", "kept before");
    put_scratch(folder + "/capture.mp4", "unknown bytes, neither empty nor a box");
    const auto found = recover_recordings(root_, host(saves_));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kept_aside, folder + "/capture.mp4.roto.1");
    EXPECT_EQ(read_all(folder + "/capture.mp4.roto"), "kept before");
    EXPECT_EQ(read_all(folder + "/capture.mp4.roto.1"), "unknown bytes, neither empty nor a box");
}

// A session holds the lock on its folder for as long as its scratch may be written or wait for
// "Save as", in whichever process runs it: recovery leaves that folder as it is, scratch and all.
TEST_F(RecoverTest, ALockedSessionFolderIsLeftAlone) {
    struct Case {
        const char* what;
        std::optional<std::string> scratch;
    } cases[] = {
        {"a recording under way", kCrashedScratch},
        {"a folder not written to yet", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = root_ + "/" + kCrashed;
        fs::create_directories(folder);
        if (c.scratch) put_scratch(folder + "/capture.mp4", *c.scratch);
        const auto saved_before = saved_files();
        {
            UniqueFd held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_GE(held.get(), 0);
            ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);

            EXPECT_TRUE(recover_recordings(root_, host(saves_)).empty());
            EXPECT_TRUE(fs::is_directory(folder));
            if (c.scratch) {
                EXPECT_EQ(read_all(folder + "/capture.mp4"), *c.scratch);
            }
            EXPECT_EQ(saved_files(), saved_before);
        }
        // Let go, the folder is a left-over like any other.
        const auto found = recover_recordings(root_, host(saves_));
        EXPECT_EQ(found.size(), c.scratch ? 1u : 0u);
        EXPECT_FALSE(fs::exists(folder));
    }
    EXPECT_EQ(saved_files().size(), 1u);
}

// A scratch that could not be removed after its save would be saved again at every start: one
// whose folder does not let it go, or that is not this user's, is left as it was and reported
// where it is, at every start.
TEST_F(RecoverTest, AScratchThatCannotBeRemovedIsLeftAndReported) {
    constexpr uid_t kNobody = 65534;
    const uid_t me = ::geteuid();
    struct Case {
        const char* what;
        std::string bytes;
        mode_t folder_mode;
        uid_t folder_owner, file_owner;
    } cases[] = {
        {"a folder without write permission", kCrashedScratch, 0500, me, me},
        {"a damaged scratch in a folder without write permission", "unknown bytes", 0500, me, me},
        {"another user's scratch", kCrashedScratch, 0700, me, kNobody},
        {"another user's folder", kCrashedScratch, 0700, kNobody, me},
    };
    for (const auto& c : cases) {
        if ((c.folder_owner != me || c.file_owner != me) && me != 0) continue;  // only root can give files away
        SCOPED_TRACE(c.what);
        const std::string folder = root_ + "/" + kCrashed, scratch = folder + "/capture.mp4";
        put_scratch(scratch, c.bytes);
        ASSERT_EQ(::chown(scratch.c_str(), c.file_owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.folder_owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);

        for (int start = 0; start < 2; ++start) {
            const auto found = recover_recordings(root_, host(saves_));
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].scratch, scratch);
            EXPECT_EQ(found[0].saved, std::nullopt);
            EXPECT_EQ(found[0].kept_aside, std::nullopt);
            EXPECT_EQ(found[0].error, "error de entrada/salida: Permission denied");
            EXPECT_EQ(read_all(scratch), c.bytes);
            EXPECT_EQ(reserved_, 0) << "no save was begun";
        }
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        fs::remove_all(folder);
    }
}

// The seam: the save's name is reserved between the look at the scratch and its copy. What is
// saved and removed is the file that was looked at, whatever has its names by the copy.
TEST_F(RecoverTest, WhatIsSavedAndRemovedIsTheScratchThatWasMeasured) {
    const std::string folder = root_ + "/" + kCrashed, moved = dir_ + "/moved", decoy = dir_ + "/decoy";
    put_scratch(folder + "/capture.mp4", kCrashedScratch);
    const std::string other = kHead + box("moof", 40, 'o') + box("mdat", 64, 'o');
    put_scratch(decoy + "/capture.mp4", other);
    RecoveryHost h = host(saves_);
    h.reserve_save_path = [&, reserve = h.reserve_save_path](const std::string& f) {
        fs::rename(folder, moved);
        fs::create_directory_symlink(decoy, folder);
        return reserve(f);
    };

    const auto found = recover_recordings(root_, h);

    ASSERT_EQ(found.size(), 1u);
    ASSERT_TRUE(found[0].saved);
    EXPECT_EQ(found[0].error, std::nullopt);
    EXPECT_EQ(read_all(*found[0].saved), kCrashedScratch.substr(0, kCrashedFront));
    EXPECT_FALSE(fs::exists(moved + "/capture.mp4")) << "the recording that was saved is removed";
    EXPECT_EQ(read_all(decoy + "/capture.mp4"), other) << "nothing behind the link is touched";
    EXPECT_TRUE(fs::is_symlink(folder));
}

// A removal that still fails after a good save is reported with the scratch's place: the next
// start would save it again.
TEST_F(RecoverTest, AScratchThatWillNotGoAfterItsSaveIsReported) {
    const std::string folder = root_ + "/" + kCrashed, scratch = folder + "/capture.mp4";
    put_scratch(scratch, kCrashedScratch);
    RecoveryHost h = host(saves_);
    // A folder put at the scratch's name, which unlinking a file cannot remove.
    h.reserve_save_path = [&, reserve = h.reserve_save_path](const std::string& f) {
        fs::rename(scratch, folder + "/elsewhere.mp4");
        fs::create_directory(scratch);
        return reserve(f);
    };

    const auto found = recover_recordings(root_, h);

    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].scratch, scratch);
    ASSERT_TRUE(found[0].saved);
    EXPECT_EQ(read_all(*found[0].saved), kCrashedScratch.substr(0, kCrashedFront));
    EXPECT_EQ(found[0].error, "error de entrada/salida: Is a directory");
    EXPECT_TRUE(fs::is_directory(scratch));
}

// Only whole boxes count, and a fragment header without its media is left out.
TEST(PlayableMp4Length, StopsAtTheLastWholeFragment) {
    const std::string head = box("ftyp", 24) + box("moov", 100);
    const std::string fragment = box("moof", 40) + box("mdat", 64);
    struct Case {
        const char* what;
        std::string bytes;
        std::uint64_t length;
    } cases[] = {
        {"whole fragments", head + fragment + fragment, 124 + 2 * 104},
        {"a media box cut short", head + fragment + box("moof", 40) + box("mdat", 64).substr(0, 30), 124 + 104},
        {"a fragment header without media", head + fragment + box("moof", 40), 124 + 104},
        {"a fragment header cut short", head + fragment + box("moof", 40).substr(0, 12), 124 + 104},
        {"a trailing index", head + fragment + box("mfra", 16), 124 + 104 + 16},
        {"a finished plain file", box("ftyp", 24) + box("mdat", 80) + box("moov", 100), 204},
        {"no fragment yet", head, 0},
        {"media without a header", box("ftyp", 24) + box("mdat", 80), 0},
        {"a box smaller than its header", head + fragment + box("moof", 40).replace(0, 4, std::string("\0\0\0\4", 4)),
         124 + 104},
        {"nothing", "", 0},
    };
    char tmpl[] = "/tmp/glimmora-boxes-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        ASSERT_EQ(::pwrite(fd, k.bytes.data(), k.bytes.size(), 0), static_cast<ssize_t>(k.bytes.size()));
        EXPECT_EQ(playable_mp4_length(fd), k.length);
    }
    ::close(fd);
    ::unlink(tmpl);
}

}  // namespace
}  // namespace glimmora::recording
