// The clipboard as other programs see it: xclip reads it back while this process serves it.
#include "shell/shell.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "platform/clipboard.h"

namespace glimmora {
namespace {

using fakes::run_program_pumping;

std::vector<std::uint8_t> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

fakes::ProgramResult read_clipboard(const std::string& target) {
    return run_program_pumping({"timeout", "5", "xclip", "-selection", "clipboard", "-t", target, "-o"});
}

std::vector<std::string> offered_targets() {
    std::vector<std::string> out;
    std::istringstream in(read_clipboard("TARGETS").out);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool offers(const std::vector<std::string>& targets, const std::string& t) {
    return std::find(targets.begin(), targets.end(), t) != targets.end();
}

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_DESKTOP(); }
    std::shared_ptr<platform::Clipboard> clipboard_ = platform::make_linux_clipboard();
};

TEST_F(ClipboardTest, ServesBothImageFormsByteForByte) {
    // Big enough that the X server cannot take it in one piece, as with real screenshots.
    const auto png = noise(3 * 1024 * 1024 + 17, 1);
    auto bmp = noise(200 * 1024, 2);
    bmp[0] = 'B';
    bmp[1] = 'M';
    ASSERT_TRUE(clipboard_->set_image(png, bmp));

    const auto targets = offered_targets();
    EXPECT_TRUE(offers(targets, "image/png"));
    EXPECT_TRUE(offers(targets, "image/bmp"));
    EXPECT_FALSE(offers(targets, "UTF8_STRING"));

    // Read twice: the data stays served, nothing is handed over once and forgotten.
    for (int round = 0; round < 2; ++round) {
        auto got_png = read_clipboard("image/png");
        ASSERT_EQ(got_png.exit_code, 0);
        EXPECT_TRUE(got_png.out == std::string(png.begin(), png.end())) << "png differs, " << got_png.out.size()
                                                                        << " bytes read";
        auto got_bmp = read_clipboard("image/bmp");
        ASSERT_EQ(got_bmp.exit_code, 0);
        EXPECT_TRUE(got_bmp.out == std::string(bmp.begin(), bmp.end()));
    }
}

TEST_F(ClipboardTest, ServesTextInEveryTextForm) {
    ASSERT_TRUE(clipboard_->set_text("ñandú 你好"));
    const struct {
        const char* target;
        std::string bytes;
    } cases[] = {
        {"UTF8_STRING", "ñandú 你好"},
        {"text/plain;charset=utf-8", "ñandú 你好"},
        {"TEXT", "ñandú 你好"},
        // STRING is Latin-1: what it cannot hold becomes '?'.
        {"STRING", "\xf1" "and\xfa ??"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto got = read_clipboard(c.target);
        EXPECT_EQ(got.exit_code, 0);
        EXPECT_EQ(got.out, c.bytes);
    }
    EXPECT_FALSE(offers(offered_targets(), "image/png"));
}

TEST_F(ClipboardTest, ALaterSetReplacesEverythingOfTheEarlierOne) {
    ASSERT_TRUE(clipboard_->set_image({1, 2, 3}, {4, 5, 6}));
    ASSERT_TRUE(clipboard_->set_text("segundo"));
    EXPECT_EQ(read_clipboard("UTF8_STRING").out, "segundo");
    EXPECT_NE(read_clipboard("image/png").exit_code, 0);

    ASSERT_TRUE(clipboard_->set_image({7, 8, 9}, {}));  // an empty form is not offered
    auto targets = offered_targets();
    EXPECT_TRUE(offers(targets, "image/png"));
    EXPECT_FALSE(offers(targets, "image/bmp"));
    EXPECT_FALSE(offers(targets, "UTF8_STRING"));
    EXPECT_EQ(read_clipboard("image/png").out, std::string("\x07\x08\x09"));

    ASSERT_TRUE(clipboard_->set_image({}, {}));
    targets = offered_targets();
    EXPECT_FALSE(offers(targets, "image/png"));
    EXPECT_FALSE(offers(targets, "UTF8_STRING"));
}

// A file manager pastes the file, a text field its path; the picture stays as it was.
TEST_F(ClipboardTest, AFileBesideThePictureIsOfferedAsFileManagersCopyFiles) {
    const std::string cwd = std::filesystem::current_path().string();
    const struct {
        const char* name;
        std::string file;
        std::string want_path, want_uri;
    } cases[] = {
        {"spaces, non-ASCII letters and URI delimiters", "/tmp/carpeta con ñ/captura 1 ü %#?.png",
         "/tmp/carpeta con ñ/captura 1 ü %#?.png",
         "file:///tmp/carpeta%20con%20%C3%B1/captura%201%20%C3%BC%20%25%23%3F.png"},
        {"a relative path is taken from the working folder", "sub/../otra captura.jpg", cwd + "/otra captura.jpg",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(clipboard_->set_image_with_file({1, 2, 3}, {'B', 'M', 6}, c.file));
        const auto targets = offered_targets();
        for (const char* t : {"image/png", "image/bmp", "text/uri-list", "x-special/gnome-copied-files", "text/plain"})
            EXPECT_TRUE(offers(targets, t)) << t;

        EXPECT_EQ(read_clipboard("image/png").out, std::string("\x01\x02\x03"));
        EXPECT_EQ(read_clipboard("image/bmp").out, std::string("BM\x06"));
        EXPECT_EQ(read_clipboard("text/plain").out, c.want_path);
        const std::string uri = read_clipboard("text/uri-list").out;
        ASSERT_GE(uri.size(), 2u);
        EXPECT_EQ(uri.substr(uri.size() - 2), "\r\n");
        const std::string bare = uri.substr(0, uri.size() - 2);
        if (!c.want_uri.empty()) {
            EXPECT_EQ(bare, c.want_uri);
        }
        // Whatever the encoding, the URI must lead back to the very path offered as text.
        gchar* back = g_filename_from_uri(bare.c_str(), nullptr, nullptr);
        ASSERT_NE(back, nullptr) << bare;
        EXPECT_EQ(std::string(back), c.want_path);
        g_free(back);
        EXPECT_EQ(read_clipboard("x-special/gnome-copied-files").out, "copy\n" + bare);
    }

    // A later picture without a file takes the file's forms away with the rest.
    ASSERT_TRUE(clipboard_->set_image({7}, {}));
    const auto targets = offered_targets();
    EXPECT_FALSE(offers(targets, "text/uri-list"));
    EXPECT_FALSE(offers(targets, "x-special/gnome-copied-files"));
    EXPECT_FALSE(offers(targets, "text/plain"));
}

TEST_F(ClipboardTest, CallsFromOtherThreadsAreCarriedToTheMainThread) {
    auto result = fakes::while_pumping<VoidRes>([this] { return clipboard_->set_text("desde otro hilo"); });
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(read_clipboard("UTF8_STRING").out, "desde otro hilo");
}

TEST_F(ClipboardTest, AnUnansweringMainThreadFailsTheSetAndLeavesTheClipboardAlone) {
    ASSERT_TRUE(clipboard_->set_text("antes"));
    auto impatient = platform::make_linux_clipboard(std::chrono::milliseconds(100));
    std::optional<VoidRes> result;
    // This thread is the main thread and does not turn the loop while the other one waits.
    std::thread([&] { result = impatient->set_text("después"); }).join();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().display(), "portapapeles ocupado: el hilo principal no responde");

    // The abandoned job reaches the loop now, and must do nothing.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(read_clipboard("UTF8_STRING").out, "antes");
}

}  // namespace
}  // namespace glimmora
