// Capture sessions: what is kept on disk, how it is described, and the commands that read and
// end a session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/commands.h"
#include "app/sessions.h"
#include "app/state.h"
#include "encode/png_decode.h"
#include "fakes/fake_responder.h"
#include "fakes/test_app.h"
#include "util/json.h"

using namespace glimmora;
namespace fs = std::filesystem;

namespace {

// Sends one command through dispatch_command and blocks in wait() until the responder holds the
// answer, so a test can compare kind and text on the next line. A rejected command comes back as
// an Answer of kind Rejected, not as an exception.
fakes::Answer call(const std::string& cmd, const std::string& body) {
    auto r = std::make_shared<fakes::FakeResponder>();
    dispatch_command(fakes::make_invoke(cmd, body, "editor-0", r));
    return r->wait();
}

// Binary mode matters because PNG bytes are read through here too. A file that cannot be opened
// reads as an empty string, so a missing file shows up as a failed comparison in the caller.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Fills byte i with i * 7 modulo 256: byte 3 is 21, byte 37 is 259 - 256 = 3. As 7 is odd, the
// values repeat only after 256 bytes, so swapped channels or shifted rows would not compare equal.
RgbaImage picture(std::uint32_t w, std::uint32_t h) {
    RgbaImage img(w, h);
    for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 7);
    return img;
}

}  // namespace

TEST(Sessions, SessionJsonHasTheFixedLayout) {
    // The quotes, the backslashes and the negative x are there to exercise escaping and signed
    // output; plain values would pass even if strings were copied unescaped.
    SessionData s{"0123456789", "C:\\Users\\a \"b\"\\sessions\\0123456789", Rect{-1920, 5, 300, 200}, 300, 200,
                  "C:\\Users\\a \"b\"\\sessions\\0123456789\\capture.png"};
    auto text = session_json(s);
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(text.value(),
              "{\n"
              "  \"id\": \"0123456789\",\n"
              "  \"dir\": \"C:\\\\Users\\\\a \\\"b\\\"\\\\sessions\\\\0123456789\",\n"
              "  \"region\": {\n"
              "    \"x\": -1920,\n"
              "    \"y\": 5,\n"
              "    \"width\": 300,\n"
              "    \"height\": 200\n"
              "  },\n"
              "  \"width\": 300,\n"
              "  \"height\": 200,\n"
              "  \"imagePath\": \"C:\\\\Users\\\\a \\\"b\\\"\\\\sessions\\\\0123456789\\\\capture.png\"\n"
              "}");

    // The byte 0xff cannot occur in UTF-8, so no valid JSON string can hold this path. The call
    // has to return an error instead of text that a later reader would refuse.
    s.image_path = "/tmp/\xff.png";
    auto bad = session_json(s);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "error de JSON: path contains invalid UTF-8 characters");
}

TEST(Sessions, SavedSessionsAreKeptOnDiskAndInTheMap) {
    fakes::test_app();
    const RgbaImage img = picture(30, 20);
    std::set<std::string> ids;
    // Both rounds save the same picture and region, so the ids can differ only if they do not
    // depend on the content.
    for (int i = 0; i < 2; ++i) {
        auto s = save_capture_session(img, Rect{10, 20, 30, 20});
        ASSERT_TRUE(s) << s.error().display();
        const SessionData& d = s.value();
        EXPECT_EQ(d.id.size(), 10u);
        EXPECT_EQ(d.id.find_first_not_of("0123456789abcdef"), std::string::npos) << d.id;
        ids.insert(d.id);
        EXPECT_EQ(d.dir, session_dir(app_state().data_root, d.id));
        EXPECT_EQ(d.image_path, d.dir + "/capture.png");
        // The file must hold exactly what session_json gives for the returned data, with no
        // newline added at the end.
        EXPECT_EQ(read_all(d.dir + "/session.json"), session_json(d).value());
        const std::string png = read_all(d.image_path);
        // Decoding the stored file and comparing every pixel byte shows that the encoding loses
        // nothing, alpha included.
        auto back = decode_png(std::vector<std::uint8_t>(png.begin(), png.end()), kPictureLimit);
        ASSERT_TRUE(back);
        EXPECT_EQ(back.value().pixels, img.pixels);
        // ASSERT ends the test here when the lookup finds nothing, because the next line
        // dereferences the result.
        ASSERT_TRUE(find_session(d.id));
        EXPECT_EQ(find_session(d.id)->image_path, d.image_path);
    }
    // The set drops duplicates, so a repeated id would leave a size of 1.
    EXPECT_EQ(ids.size(), 2u);
}

TEST(Sessions, InfoAnswersThreeKeysForAKnownSessionOnly) {
    fakes::test_app();
    auto s = save_capture_session(picture(4, 3), Rect{-5, 6, 4, 3});
    ASSERT_TRUE(s);
    const SessionData d = s.value();

    // The id is lower-case hex, so it can be put into the request body without escaping. The
    // answer is compact and leaves out dir, width and height, which session.json does hold.
    auto a = call("session_info", R"({"sessionId":")" + d.id + R"("})");
    ASSERT_EQ(a.kind, fakes::Answer::Json) << a.text;
    EXPECT_EQ(a.text, R"({"id":")" + d.id + R"(","region":{"x":-5,"y":6,"width":4,"height":3},"imagePath":)" +
                          json_quote(d.image_path) + "}");

    // A folder left by an earlier run is on disk only.
    const std::string old = session_dir(app_state().data_root, "abcdefabcd");
    fs::create_directories(old);
    std::ofstream(old + "/session.json") << "{}";
    // As a piece of a path, ".." would lead to the parent folder and an empty id to the containing
    // folder. Both must get the same rejection as a well-formed id that is on disk but was not
    // saved in this run.
    for (const std::string id : {"abcdefabcd", "..", ""}) {
        auto u = call("session_info", R"({"sessionId":")" + id + R"("})");
        EXPECT_EQ(u.kind, fakes::Answer::Rejected) << id;
        EXPECT_EQ(u.text, json_quote("sesión desconocida: " + id)) << id;
    }
}

TEST(Sessions, DiscardRemovesTheFolderAndAnUnknownIdChangesNothing) {
    fakes::test_app();
    auto s = save_capture_session(picture(2, 2), Rect{0, 0, 2, 2});
    ASSERT_TRUE(s);
    // This folder has a well-formed id but no session in memory, so a discard that went by the
    // path alone would delete it.
    const std::string other = session_dir(app_state().data_root, "0000000000");
    fs::create_directories(other);

    // An unknown id is answered with null like a successful discard, not rejected. The caller
    // therefore cannot tell from the answer whether anything was removed.
    auto unknown = call("discard_session", R"({"sessionId":"0000000000"})");
    EXPECT_EQ(unknown.kind, fakes::Answer::Json);
    EXPECT_EQ(unknown.text, "null");
    EXPECT_TRUE(fs::exists(other));

    auto a = call("discard_session", R"({"sessionId":")" + s.value().id + R"("})");
    EXPECT_EQ(a.text, "null");
    // s is the test's own copy of the session data, so its id and dir can still be used after the
    // discard. The folder and the entry in memory must both be gone, or session_info would
    // describe a missing picture.
    EXPECT_FALSE(fs::exists(s.value().dir));
    EXPECT_FALSE(find_session(s.value().id));
    auto info = call("session_info", R"({"sessionId":")" + s.value().id + R"("})");
    EXPECT_EQ(info.kind, fakes::Answer::Rejected);
}

TEST(Sessions, ClearingTheCacheForgetsEverySession) {
    fakes::test_app();
    auto s = save_capture_session(picture(2, 2), Rect{0, 0, 2, 2});
    ASSERT_TRUE(s);
    // clear_cache takes no session id. The checks below need both halves of its work: the id is no
    // longer known and its folder is off the disk.
    ASSERT_EQ(call("clear_cache", "{}").kind, fakes::Answer::Json);
    auto info = call("session_info", R"({"sessionId":")" + s.value().id + R"("})");
    EXPECT_EQ(info.kind, fakes::Answer::Rejected);
    EXPECT_FALSE(fs::exists(s.value().dir));
}
