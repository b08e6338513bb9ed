/*
 * Sends capture and pin commands through the dispatcher as a page would, then checks the answer
 * together with what is left behind: clipboard, saved files, frozen screens and the remembered
 * region. Tests put small synthetic monitors or pin files in place, and the call helper blocks
 * until the command has answered, so the state can be inspected right after it. A capture that
 * ends lets go of its frozen screens, so a test that captures again must freeze them again.
 * Settings, clipboard failures and OCR engines outlive a single command and are put back by the
 * tests that change them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/capture_actions.h"
#include "app/overlays.h"
#include "encode/png.h"
#include "encode/png_decode.h"
#include "fakes/crafted_pictures.h"
#include "fakes/fake_responder.h"
#include "fakes/ocr_fake.h"
#include "fakes/test_app.h"
#include "util/files.h"

using namespace glimmora;
using fakes::Answer;
namespace fs = std::filesystem;

namespace {

// Two frozen 4x2 monitors side by side; every pixel says where it came from.
void freeze_two_monitors() {
    auto& st = app_state();
    std::unique_lock g(st.frozen_mu);
    // Replaces whatever an earlier test left, so there are exactly two monitors with ids 0 and 1.
    st.frozen.clear();
    for (std::uint32_t id = 0; id < 2; ++id) {
        RgbaImage img(4, 2);
        for (std::uint32_t y = 0; y < 2; ++y)
            for (std::uint32_t x = 0; x < 4; ++x) {
                auto* p = img.at(x, y);
                // Red carries the monitor and the column: column 1 of monitor 1 is 1 * 100 + 1 =
                // 101. Green carries the row, and blue is the same everywhere.
                p[0] = static_cast<std::uint8_t>(id * 100 + x);
                p[1] = static_cast<std::uint8_t>(y);
                p[2] = 7;
                p[3] = 255;
            }
        FrozenScreen f;
        f.monitor.id = id;
        // Monitor 1 begins at x = 4, directly after monitor 0, so together they make a desktop of
        // 8 x 2 pixels.
        f.monitor.x = static_cast<std::int32_t>(id * 4);
        f.monitor.width = 4;
        f.monitor.height = 2;
        f.pixels = std::make_shared<const RgbaImage>(std::move(img));
        f.png = std::make_shared<const std::vector<std::uint8_t>>();
        st.frozen.push_back(std::move(f));
    }
}

Answer call(const std::string& command, const std::string& body) {
    // Makes sure the test app exists before anything is dispatched, also for tests that do not
    // fetch it themselves.
    fakes::test_app();
    auto r = std::make_shared<fakes::FakeResponder>();
    EXPECT_TRUE(dispatch_command(fakes::make_invoke(command, body, "overlay-0", r)));
    // Blocks until the command has answered; the checks that follow a call rely on this.
    return r->wait();
}

void set_copy_after(bool on) {
    auto& st = app_state();
    std::unique_lock g(st.settings_mu);
    st.settings.copy_after_capture = on;
}

}  // namespace

TEST(CaptureActions, CopyPutsTheCutOnTheClipboardAndRemembersTheRegion) {
    auto& app = fakes::test_app();
    freeze_two_monitors();
    // Desktop x = 5 lies on the second monitor, which starts at 4, so the cut begins at its column
    // 1. The region is an object here; later tests pass it as an array of four numbers, which is
    // accepted too.
    auto a = call("capture_still", R"({"region":{"x":5,"y":0,"width":2,"height":2},"action":"copy","annotations":[]})");
    ASSERT_EQ(a.kind, Answer::Json) << a.text;
    // Copying writes no file, hence the null path.
    EXPECT_EQ(a.text, R"({"path":null,"copied":true,"width":2,"height":2})");
    auto clip = app.clipboard->read();
    ASSERT_EQ(clip.kind, fakes::FakeClipboard::Contents::Kind::Image);
    auto png = decode_png(clip.png, kPictureLimit);
    ASSERT_TRUE(png);
    EXPECT_EQ(png.value().at(0, 0)[0], 101);  // the second monitor, column 1
    // The clipboard gets the picture in two formats, PNG and BMP. A BMP file begins with the
    // letters BM.
    EXPECT_EQ(clip.bmp[0], 'B');
    std::shared_lock g(app_state().last_region_mu);
    ASSERT_TRUE(app_state().last_region.has_value());
    EXPECT_EQ(app_state().last_region->x, 5);
}

TEST(CaptureActions, RefusalsLeaveNoTrace) {
    auto& app = fakes::test_app();
    freeze_two_monitors();
    // Counts the writes instead of comparing contents, so that a refused command which put the
    // same picture there again would be noticed too.
    const int sets_before = app.clipboard->sets;
    struct Case {
        const char* body;
        const char* text;
    } cases[] = {
        {R"({"region":[0,0,2,2],"action":"Copy","annotations":[]})", "\"acción desconocida: Copy\""},
        {R"({"region":[100,100,2,2],"action":"copy","annotations":[]})", "\"la selección queda fuera de la pantalla\""},
    };
    for (const auto& c : cases) {
        auto a = call("capture_still", c.body);
        EXPECT_EQ(a.kind, Answer::Rejected) << c.body;
        EXPECT_EQ(a.text, c.text) << c.body;
    }
    EXPECT_EQ(app.clipboard->sets, sets_before);
    // The g is not a hexadecimal digit. The accepted colour below mixes upper and lower case and
    // must reach the clipboard exactly as it was sent.
    EXPECT_EQ(call("copy_color", R"({"color":"#abcdeg"})").text, "\"eso no es un color\"");
    EXPECT_EQ(call("copy_color", R"({"color":"#ABCdef"})").kind, Answer::Json);
    EXPECT_EQ(app.clipboard->read().text, "#ABCdef");
}

TEST(CaptureActions, AnEndedCaptureLetsGoOfItsScreensAndAnOpenOneKeepsThem) {
    fakes::test_app();
    const auto frozen_count = [] {
        std::shared_lock g(app_state().frozen_mu);
        return app_state().frozen.size();
    };
    struct Case {
        const char* command;
        const char* body;
        std::size_t left;
    } cases[] = {
        {"capture_still", R"({"region":[0,0,2,2],"action":"copy","annotations":[]})", 0},
        {"capture_all_screens", R"({"action":"copy"})", 0},
        {"cancel_capture", "{}", 0},
        // Refused: the overlays stay up, and the user picks again from the same screens.
        {"capture_still", R"({"region":[100,100,2,2],"action":"copy","annotations":[]})", 2},
    };
    for (const auto& c : cases) {
        // Frozen anew in each round, since the case before may have ended its capture and a count
        // of 0 would then prove nothing.
        freeze_two_monitors();
        (void)call(c.command, c.body);
        EXPECT_EQ(frozen_count(), c.left) << c.command << " " << c.body;
    }
    freeze_two_monitors();
    (void)call("cancel_capture", "{}");
    // Monitor 0 was frozen a moment ago; once the capture is cancelled, asking for its picture is
    // an error and not an old image.
    EXPECT_EQ(call("freeze_png", R"({"monitorId":0})").text, "\"el monitor 0 no tiene captura congelada\"");
}

TEST(CaptureActions, APageGivingUpOnAnEarlierCaptureLeavesTheOpenOne) {
    fakes::test_app();
    const auto frozen_count = [] {
        std::shared_lock g(app_state().frozen_mu);
        return app_state().frozen.size();
    };
    freeze_two_monitors();
    // Read after the screens are frozen. This number names the open capture, and one less stands
    // for a capture that came before it.
    const std::uint64_t open = current_overlay_generation();
    // A page whose own load timed out names the capture it waited for; the user's capture
    // begun since is not that one.
    EXPECT_EQ(call("cancel_capture", R"({"generation":)" + std::to_string(open - 1) + "}").kind, Answer::Json);
    EXPECT_EQ(current_overlay_generation(), open);
    EXPECT_EQ(frozen_count(), 2u);
    // Naming the open capture ends it.
    EXPECT_EQ(call("cancel_capture", R"({"generation":)" + std::to_string(open) + "}").kind, Answer::Json);
    // Ending a capture also moves the generation on, so the number that was just used no longer
    // names an open capture.
    EXPECT_NE(current_overlay_generation(), open);
    EXPECT_EQ(frozen_count(), 0u);
}

TEST(CaptureActions, AnnotationsAreDrawnOnTheCut) {
    auto& app = fakes::test_app();
    freeze_two_monitors();
    // A highlight in black over the whole cut darkens every pixel.
    auto a = call("capture_still",
                  R"({"region":[0,0,4,2],"action":"copy","annotations":[{"kind":"highlight","x1":0,"y1":0,"x2":1,"y2":1,"color":"#000000"}]})");
    ASSERT_EQ(a.kind, Answer::Json) << a.text;
    auto png = decode_png(app.clipboard->read().png, kPictureLimit);
    ASSERT_TRUE(png);
    // Blue is 7 in each frozen pixel, so the expected value does not depend on the position. A cut
    // without the highlight would give 7, and cutting off 4.76 instead of rounding it would give
    // 4.
    EXPECT_EQ(png.value().at(0, 0)[2], 5);  // round(7 * 0.68)
}

TEST(CaptureActions, SaveWritesAFreeNameAndCopiesWhenAsked) {
    auto& app = fakes::test_app();
    freeze_two_monitors();
    // Saving copies to the clipboard only when this setting is on, and the two saves below differ
    // just in whether that copy works.
    set_copy_after(true);
    app.clipboard->failure.reset();
    auto first = call("capture_all_screens", R"({"action":"save"})");
    ASSERT_EQ(first.kind, Answer::Json) << first.text;
    auto r1 = Json::parse(first.text);
    EXPECT_TRUE(r1["copied"].get<bool>());
    // Both monitors side by side: 4 + 4 pixels.
    EXPECT_EQ(r1["width"], 8);
    const std::string p1 = r1["path"].get<std::string>();
    EXPECT_EQ(fs::path(p1).parent_path(), fs::path(app.dir + "/saves"));
    EXPECT_EQ(fs::path(p1).filename().string().rfind("pavolkin-", 0), 0u);
    // Decodes the file on disk and not the clipboard's picture, which shows that a complete PNG
    // arrived under the final name.
    auto saved = decode_png([&] {
        auto s = std::get<std::string>(read_file(p1));
        return std::vector<std::uint8_t>(s.begin(), s.end());
    }(), kPictureLimit);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved.value().width, 8u);
    // The saved picture must be readable by other users, which a file made with owner-only
    // permissions would not be.
    EXPECT_EQ(fs::status(p1).permissions() & fs::perms::others_read, fs::perms::others_read);

    // A clipboard that fails only makes `copied` false; the file is still saved, and the
    // second save of the same second gets another name.
    app.clipboard->failure = AppError::msg("portapapeles ocupado: x");
    freeze_two_monitors();  // the first save ended its capture
    auto second = call("capture_all_screens", R"({"action":"save"})");
    ASSERT_EQ(second.kind, Answer::Json) << second.text;
    auto r2 = Json::parse(second.text);
    EXPECT_FALSE(r2["copied"].get<bool>());
    EXPECT_NE(r2["path"].get<std::string>(), p1);
    EXPECT_TRUE(fs::exists(r2["path"].get<std::string>()));
    app.clipboard->failure.reset();
    // The setting is shared state: left on, it would make saves in other tests write to the
    // clipboard as well.
    set_copy_after(false);
}

TEST(CaptureActions, PinCommandsStayInsideThePinsFolder) {
    auto& app = fakes::test_app();
    const std::string pins = app_state().data_root + "/pins";
    fs::create_directories(pins);
    RgbaImage img(3, 1);
    img.pixels = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255};
    ASSERT_TRUE(write_png_file(pins + "/pin-1.png", img, 3, 1));
    std::ofstream(app.dir + "/outside.png") << "x";

    auto copied = call("copy_pinned", Json{{"path", pins + "/pin-1.png"}}.dump());
    ASSERT_EQ(copied.kind, Answer::Json) << copied.text;
    // Compares the pixels after decoding, since the PNG bytes may differ while the picture is the
    // same.
    EXPECT_EQ(decode_png(app.clipboard->read().png, kPictureLimit).value().pixels, img.pixels);

    auto saved = call("save_pinned", Json{{"path", pins + "/pin-1.png"}}.dump());
    ASSERT_EQ(saved.kind, Answer::Json) << saved.text;
    EXPECT_TRUE(fs::exists(Json::parse(saved.text).get<std::string>()));

    // Three ways out of the folder: climbing with "..", a path elsewhere, and a sibling whose name
    // merely begins like the folder's. A plain comparison of string prefixes would let the first
    // and the last through.
    for (const std::string& bad : {pins + "/../outside.png", app.dir + "/outside.png", pins + "2/pin-1.png"}) {
        auto a = call("copy_pinned", Json{{"path", bad}}.dump());
        EXPECT_EQ(a.text, "\"esa imagen no es una captura anclada\"") << bad;
    }
}

// A pin file whose header claims 32767 x 32767 is refused from the header, before 4 GiB is taken,
// with the error a damaged pin gives; the text reading of a pin answers as for any picture it
// cannot decode.
TEST(CaptureActions, PinsClaimingHugePicturesAreRefusedFromTheirHeader) {
    fakes::test_app();
    auto engines = fakes::install_fake_ocr_engines();
    engines->add("eng", "en-US", {});
    const std::string pins = app_state().data_root + "/pins";
    fs::create_directories(pins);
    // 32767 * 32767 pixels of 4 bytes are 4,294,705,156 bytes, just under 4 GiB, so the size has
    // to be judged before the pixel buffer is allocated.
    const auto huge = fakes::png_claiming(32767, 32767);
    std::ofstream(pins + "/pin-huge.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(huge.data()), static_cast<std::streamsize>(huge.size()));
    const struct {
        const char* command;
        const char* text;
    } cases[] = {
        {"copy_pinned", "\"error de imagen: tamaño de imagen no admitido\""},
        {"pinned_text", "\"error de Windows: tamaño de imagen no admitido\""},
    };
    for (const auto& c : cases) {
        auto a = call(c.command, Json{{"path", pins + "/pin-huge.png"}}.dump());
        EXPECT_EQ(a.kind, Answer::Rejected) << c.command;
        EXPECT_EQ(a.text, c.text) << c.command;
    }
    // The refusal comes before recognition: the engine was not handed any picture.
    EXPECT_TRUE(engines->pictures("eng").empty());
    // The engines are installed for the whole process, so the fake is replaced by the Tesseract
    // ones before other tests run.
    platform::install_ocr_engines(platform::make_tesseract_engines());
}

namespace {

// A folder where names can be added but not removed (chattr +a); needs CAP_LINUX_IMMUTABLE.
class AppendOnlyFolder {
public:
    explicit AppendOnlyFolder(const std::string& path) : path_(path) {
        fs::create_directories(path);
        // Stays false when the flag cannot be set, for lack of the capability or of support in the
        // file system. The test asks on() before it relies on the folder.
        on_ = set(true);
    }
    // The flag has to go again, since otherwise nothing inside the folder could be deleted when
    // the temporary files are cleared away.
    ~AppendOnlyFolder() {
        if (on_) set(false);
    }
    bool on() const { return on_; }

private:
    bool set(bool append_only) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        // The present flags are read first so that setting and clearing touch the append-only bit
        // alone and keep the others.
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = append_only ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }
    std::string path_;
    bool on_ = false;
};

void set_save_directory(const std::string& dir) {
    auto& st = app_state();
    std::unique_lock g(st.settings_mu);
    st.settings.save_directory = dir;
}

}  // namespace

// Whatever part of the copy fails, the page gets the I/O error's text, and no empty
// reservation is left behind where it can be removed.
TEST(CaptureActions, SavePinnedFailuresAreIoErrors) {
    auto& app = fakes::test_app();
    const std::string pins = app_state().data_root + "/pins";
    fs::create_directories(pins);
    RgbaImage img(1, 1);
    ASSERT_TRUE(write_png_file(pins + "/pin-2.png", img, 1, 1));
    const std::string saved_dir = app_state().settings_copy().save_directory;
    const std::string root = app.dir + "/save-failures";
    fs::create_directories(root);
    // A regular file used as a parent folder: creating "a-file/sub" fails with "Not a directory",
    // for root too.
    std::ofstream(root + "/a-file") << "x";
    // Lives until the end of the test, so the folder is still append-only when its case runs.
    AppendOnlyFolder append_only(root + "/append-only");

    struct Case {
        const char* name;
        std::string folder;
        std::string pin;
        const char* text;
        // Saving first reserves a free name in the folder and then copies the pin. When the copy
        // fails the reservation is removed again, which an append-only folder does not allow.
        bool reservation_left;
    } cases[] = {
        {"folder cannot be created", root + "/a-file/sub", pins + "/pin-2.png",
         "\"error de entrada/salida: Not a directory\"", false},
        {"pin gone since it was shown", root + "/plain", pins + "/pin-gone.png",
         "\"error de entrada/salida: No such file or directory\"", false},
        {"pin gone and the reservation cannot be removed", root + "/append-only", pins + "/pin-gone.png",
         "\"error de entrada/salida: No such file or directory\"", true},
    };
    for (const auto& c : cases) {
        // Without the flag the reservation could be removed after all, and the expectation of this
        // case would not hold.
        if (c.reservation_left && !append_only.on()) {
            std::printf("skipped \"%s\": an append-only folder needs CAP_LINUX_IMMUTABLE\n", c.name);
            continue;
        }
        set_save_directory(c.folder);
        auto a = call("save_pinned", Json{{"path", c.pin}}.dump());
        EXPECT_EQ(a.kind, Answer::Rejected) << c.name;
        EXPECT_EQ(a.text, c.text) << c.name;
        std::error_code ec;
        // The error_code forms do not throw. A folder that could not be created counts as having
        // nothing left in it, and is_empty is not asked about it.
        const bool left = fs::is_directory(c.folder, ec) && !fs::is_empty(c.folder, ec);
        EXPECT_EQ(left, c.reservation_left) << c.name;
    }
    set_save_directory(saved_dir);
}
