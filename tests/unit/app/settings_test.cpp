/*
 * Checks the settings format in both directions: Settings written as exact text, and text read
 * back as either a Settings or an error string. The reader returns a variant, so the tests ask
 * which alternative it holds before using the value. Defaults depend on the platform's pictures
 * folder, so a fake platform has to be installed before default_settings or the reader is called.
 */
#include <gtest/gtest.h>

#include "app/settings.h"
#include "fakes/fake_platform.h"

using namespace glimmora;

namespace {
// A new fake platform is installed before each test, so a pictures folder changed in one test does
// not reach the next. The pointer is kept so that a test can change the fake after it is
// installed.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { fake = fakes::install_fake_platform(); }
    std::shared_ptr<fakes::FakePlatform> fake;
};

// The comparison is byte for byte, so key order, the two-space indent and the missing final
// newline are all part of the format. The save directory comes from the fake platform's own
// pictures folder.
const char* kDefaultFile = R"({
  "aiOutputRatio": "auto",
  "aiStyle": "minimal",
  "autoUpdate": true,
  "captureShortcut": "CmdOrCtrl+Shift+2",
  "saveDirectory": "/home/prueba/Pictures/pavolkin",
  "captureFlow": "toolbar",
  "theme": "sistema",
  "language": "sistema",
  "copyAfterCapture": true,
  "captureCursor": true,
  "playSound": false,
  "showMagnifier": true,
  "startWithWindows": true,
  "captureDelaySeconds": 0,
  "hideDesktopIcons": false,
  "printScreenCapture": false,
  "takeWinShiftS": false,
  "onboarded": false,
  "snippingKeyRestore": null,
  "disabledHotkeysRestore": null
})";
}  // namespace

TEST_F(SettingsTest, FileAndCompactFormsAreByteExact) {
    Settings s = default_settings();
    EXPECT_EQ(settings_file_text(s), kDefaultFile);
    // The compact form has the same keys in the same order, without white space, so a new setting
    // has to be added to both expected texts.
    EXPECT_EQ(settings_json(s),
              R"({"aiOutputRatio":"auto","aiStyle":"minimal","autoUpdate":true,"captureShortcut":"CmdOrCtrl+Shift+2",)"
              R"("saveDirectory":"/home/prueba/Pictures/pavolkin","captureFlow":"toolbar","theme":"sistema","language":"sistema","copyAfterCapture":true,)"
              R"("captureCursor":true,"playSound":false,"showMagnifier":true,"startWithWindows":true,"captureDelaySeconds":0,)"
              R"("hideDesktopIcons":false,"printScreenCapture":false,"takeWinShiftS":false,"onboarded":false,)"
              R"("snippingKeyRestore":null,"disabledHotkeysRestore":null})");
    // The two restore fields are null by default, so they get values here. With the non-ASCII
    // folder name, the round trip covers what the default text above does not.
    s.snipping_key_restore = 1;
    s.disabled_hotkeys_restore = "S";
    s.save_directory = "/home/ñandú/图片";
    auto back = read_settings_text(settings_file_text(s));
    ASSERT_TRUE(std::holds_alternative<Settings>(back));
    EXPECT_EQ(std::get<Settings>(back), s);
}

TEST_F(SettingsTest, SaveDirectoryDefaultFollowsThePicturesFolder) {
    // The folder changes after the fake was installed, so this passes only if default_settings
    // asks the platform on each call.
    fake->pictures = "/home/u/Pictures";
    EXPECT_EQ(default_settings().save_directory, "/home/u/Pictures/pavolkin");
}

// Saves never land in the folder the program was started from: a stored "." (what a machine
// without a pictures folder used to get) or any relative folder reads as the default.
TEST_F(SettingsTest, SaveDirectoryIsNeverRelative) {
    fake->pictures = "/home/u/Imágenes";  // need not exist: the first save creates it
    const std::string def = "/home/u/Imágenes/pavolkin";
    // Only a path that starts with a slash is kept, and it is kept as written:
    // "/srv/../capturas/." is not shortened. A relative path is no error; that one field takes the
    // default and the read still succeeds.
    struct Case {
        const char* name;
        const char* text;
        std::string want;
    } cases[] = {
        {"absent", R"({})", def},
        {"a stored dot", R"({"saveDirectory":"."})", def},
        {"empty", R"({"saveDirectory":""})", def},
        {"relative", R"({"saveDirectory":"capturas/2024"})", def},
        {"dot relative", R"({"saveDirectory":"./capturas"})", def},
        {"tilde is not expanded", R"({"saveDirectory":"~/Capturas"})", def},
        {"absolute kept", R"({"saveDirectory":"/srv/capturas"})", "/srv/capturas"},
        {"absolute with dots kept", R"({"saveDirectory":"/srv/../capturas/."})", "/srv/../capturas/."},
    };
    for (const auto& c : cases) {
        auto r = read_settings_text(c.text);
        ASSERT_TRUE(std::holds_alternative<Settings>(r)) << c.name;
        EXPECT_EQ(std::get<Settings>(r).save_directory, c.want) << c.name;
    }
}

// Unknown keys are ignored, but one bad value, one repeated key or text after the object refuses
// the whole input. The delay must fit 32 unsigned bits: 4294967295 is accepted and 4294967296, one
// more, is not.
TEST_F(SettingsTest, ReaderTable) {
    struct Case {
        const char* text;
        bool ok;
        const char* error_part;
    } cases[] = {
        {R"({})", true, ""},
        {R"({"theme":"oscuro","unknown":[1,2]})", true, ""},
        {R"({"captureDelaySeconds":4294967295})", true, ""},
        {R"({"snippingKeyRestore":null,"disabledHotkeysRestore":null})", true, ""},
        {R"({"captureDelaySeconds":-1})", false, "captureDelaySeconds"},
        {R"({"captureDelaySeconds":2.5})", false, "captureDelaySeconds"},
        {R"({"captureDelaySeconds":4294967296})", false, "captureDelaySeconds"},
        {R"({"theme":"azul"})", false, "unknown variant `azul`"},
        {R"({"language":"fr"})", false, "language"},
        {R"({"captureFlow":"Instant"})", false, "captureFlow"},
        {R"({"autoUpdate":"yes"})", false, "autoUpdate"},
        {R"({"saveDirectory":3})", false, "saveDirectory"},
        {R"({"snippingKeyRestore":"1"})", false, "snippingKeyRestore"},
        {R"({"theme":"claro","theme":"oscuro"})", false, "duplicate field `theme`"},
        {R"({"theme":"claro"} trailing)", false, ""},
        {R"([])", false, "struct Settings"},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        auto r = read_settings_text(c.text);
        EXPECT_EQ(std::holds_alternative<Settings>(r), c.ok) << c.text;
        // The guard keeps std::get from throwing when a row that should fail was accepted; the
        // line above has already reported it. An empty error_part is found in any message, so
        // those rows check only that reading fails.
        if (!c.ok && std::holds_alternative<std::string>(r)) {
            EXPECT_NE(std::get<std::string>(r).find(c.error_part), std::string::npos) << std::get<std::string>(r);
        }
    }
    // std::get throws if the text was refused, which fails the test without a separate check.
    auto r = std::get<Settings>(read_settings_text(R"({"theme":"oscuro"})"));
    EXPECT_EQ(r.theme, "oscuro");
    EXPECT_EQ(r.language, "sistema");  // absent keys take the defaults, not earlier values
}
