/*
 * Checks how a pinned picture's path travels: packed into a page address, built as a file name
 * from a local time, and admitted only when it lies in the pins folder. The first two are plain
 * tables of input and expected text. The folder check needs a real directory tree, laid out afresh
 * for each test, because its answer depends on links and on which entries exist. An accepted path
 * comes back spelled as it was given, and the refusals share one message.
 */
#include "capture/pin_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace glimmora {
namespace {

namespace fs = std::filesystem;

// Escaping works on bytes, not characters: the two-byte letter C3 B1 becomes %C3%B1, and the lone
// byte FF, which is not valid UTF-8, still becomes %FF.
TEST(PinPageUrl, PercentEncodesEveryByteButTheUnreserved) {
    const struct {
        const char* path;
        const char* url;
    } cases[] = {
        {"AZaz09-._~", "pin.html?imagen=AZaz09-._~"},
        {"a b", "pin.html?imagen=a%20b"},
        {"a\xC3\xB1o", "pin.html?imagen=a%C3%B1o"},
        {"C:\\pins\\pin-1.png", "pin.html?imagen=C%3A%5Cpins%5Cpin-1.png"},
        {"/tmp/p?q=1&r#", "pin.html?imagen=%2Ftmp%2Fp%3Fq%3D1%26r%23"},
        {"%\xFF", "pin.html?imagen=%25%FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(pin_page_url(c.path), c.url);
}

TEST(PinFileName, IsTheLocalTimeToTheMillisecond) {
    LocalTime t;
    // tm_year counts from 1900 and tm_mon from 0, so these values print as 2024 and 01.
    t.tm.tm_year = 2024 - 1900;
    t.tm.tm_mon = 0;
    t.tm.tm_mday = 2;
    t.tm.tm_hour = 3;
    t.tm.tm_min = 4;
    t.tm.tm_sec = 5;
    // Milliseconds are padded to three digits: 7 becomes the 007 that ends 030405007.
    t.millis = 7;
    EXPECT_EQ(pin_file_name(t), "pin-20240102-030405007.png");
}

class RequirePinnedPath : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "pins-test-XXXXXX").string();
        // mkdtemp writes the final name over the X's, so it needs the string's own writable
        // buffer.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        fs::create_directories(root_ / "pins" / "sub");
        // Shares its first letters with pins, so a check by bare text prefix would wrongly let it
        // through.
        fs::create_directories(root_ / "pins2");
        fs::create_directories(root_ / "outside");
        std::ofstream(root_ / "pins" / "pin-1.png") << "pin";
        std::ofstream(root_ / "outside" / "secret.txt") << "secret";
        // Here a backslash is part of the name: this file sits beside the folder, not in it.
        std::ofstream(root_ / "pins\\beside.png") << "beside";
        fs::create_symlink(root_ / "outside" / "secret.txt", root_ / "pins" / "escape.png");
        // The target never exists. The link must still be refused, unlike a plain name that is not
        // written yet.
        fs::create_symlink(root_ / "outside" / "not-yet.png", root_ / "pins" / "dangling.png");
        fs::create_directory_symlink(root_ / "outside", root_ / "pins" / "door");
        // This link lies beside root_, not inside it, so TearDown has to remove it separately.
        fs::create_directory_symlink(root_, root_.string() + "-link");
    }
    void TearDown() override {
        fs::remove(root_.string() + "-link");
        fs::remove_all(root_);
    }
    std::string pins() const { return (root_ / "pins").string(); }
    std::string at(const std::string& rest) const { return root_.string() + rest; }

    fs::path root_;
};

TEST_F(RequirePinnedPath, AcceptsOnlyPathsInsideThePinsFolder) {
    std::string back = at("/pins/pin-1.png");
    std::replace(back.begin(), back.end(), '/', '\\');
    // A path with .. is refused even when it would end up inside again, as in sub/../pin-1.png. A
    // backslash passes as a separator, but not when the whole name, backslash included, is an
    // existing file beside the folder.
    const struct {
        std::string path;
        bool passes;
    } cases[] = {
        {at("/pins/pin-1.png"), true},
        {back, true},
        {at("/pins\\pin-1.png"), true},
        {at("//pins/./pin-1.png"), true},
        {at("/pins"), true},
        {at("/pins/"), true},
        {at("/pins/not-written-yet.png"), true},
        {at("/pins/../outside/secret.txt"), false},
        {at("/pins/sub/../pin-1.png"), false},
        {at("/pins\\..\\outside\\secret.txt"), false},
        {at("/pins2/pin-1.png"), false},
        {at("/PINS/pin-1.png"), false},
        {at("/pin"), false},
        {at("/outside/secret.txt"), false},
        {"pins/pin-1.png", false},
        {at("/pins/escape.png"), false},
        {at("/pins/dangling.png"), false},
        {at("/pins/door/secret.txt"), false},
        {at("/pins/door/missing.png"), false},
        {at("/pins\\beside.png"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto got = require_pinned_path(pins(), c.path);
        ASSERT_EQ(got.ok(), c.passes) << (got.ok() ? "" : got.error().display());
        if (got.ok()) {
            // The answer is not normalised: //pins/./pin-1.png is returned with its double slash
            // and dot.
            EXPECT_EQ(got.value(), c.path);
        } else {
            EXPECT_EQ(got.error().display(), "esa imagen no es una captura anclada");
        }
    }
}

TEST_F(RequirePinnedPath, ResolvesTheFolderAsWellAsThePath) {
    // The folder itself is reached through a link. Resolving only the picture's path would give
    // the real root on one side and the link on the other, and they would never match.
    const std::string via_link = root_.string() + "-link/pins";
    EXPECT_TRUE(require_pinned_path(via_link, via_link + "/pin-1.png").ok());
    EXPECT_FALSE(require_pinned_path(via_link, via_link + "/escape.png").ok());
}

}  // namespace
}  // namespace glimmora
