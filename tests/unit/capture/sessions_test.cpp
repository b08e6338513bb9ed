// The editor sessions: what the cache counts and weighs, emptying it, and each session as kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "capture/sessions.h"
#include "encode/png_decode.h"

using namespace glimmora;
namespace fs = std::filesystem;

namespace {

// A temporary data root that lives as long as the object. Each instance has its own directory, so
// tests can lay out sessions without seeing one another's files.
struct TempRoot {
    std::string dir;
    TempRoot() {
        char tmpl[] = "/tmp/glimmora-cache-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    // remove_all deletes links themselves and not what they point to, so a root linking to another
    // one leaves that one's files alone.
    ~TempRoot() { fs::remove_all(dir); }
    // Writes a file of exactly the given size below the root and creates the folders on the way,
    // so a case can state its expected weight as a plain sum.
    void file(const std::string& rel, std::size_t size) const {
        fs::create_directories(fs::path(dir + "/" + rel).parent_path());
        std::ofstream(dir + "/" + rel, std::ios::binary) << std::string(size, 'x');
    }
};

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Fills the bytes with multiples of 7 that wrap at 256: byte 36 is 252 and byte 37 is 3. The alpha
// bytes vary too, so a codec that lost or altered them would be noticed.
RgbaImage picture(std::uint32_t w, std::uint32_t h) {
    RgbaImage img(w, h);
    for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 7);
    return img;
}

}  // namespace

TEST(SessionCache, CountsEntriesAndWeighsTwoLevelsBelowThem) {
    // Each case lays out a data root and answers what the measurement must find there.
    struct Case {
        const char* name;
        // Builds the tree and returns the expected figures together, because the link case only
        // knows its weight once the temporary path exists.
        std::function<CacheStats(const TempRoot&)> make;
    };
    // Whatever lies directly in the sessions folder counts as one session but adds no bytes
    // itself. Files one and two levels below such an entry add their size; deeper ones add
    // nothing.
    const std::vector<Case> cases = {
        {"no sessions folder", [](const TempRoot&) { return CacheStats{0, 0}; }},
        {"empty sessions folder",
         [](const TempRoot& t) {
             fs::create_directories(t.dir + "/sessions");
             return CacheStats{0, 0};
         }},
        {"one session",
         [](const TempRoot& t) {
             t.file("sessions/a1/capture.png", 1000);
             t.file("sessions/a1/session.json", 200);
             return CacheStats{1200, 1};
         }},
        {"a stray file is a session of no weight",
         [](const TempRoot& t) {
             t.file("sessions/stray.txt", 5000);
             t.file("sessions/b2/capture.png", 10);
             return CacheStats{10, 2};
         }},
        {"the third level counts, the fourth does not",
         [](const TempRoot& t) {
             t.file("sessions/c3/sub/inner.bin", 7);
             t.file("sessions/c3/sub/deep/too-deep.bin", 9000);
             return CacheStats{7, 1};
         }},
        {"links weigh their target text and are never followed",
         [](const TempRoot& t) {
             t.file("outside/big.bin", 100000);
             fs::create_directories(t.dir + "/sessions/d4");
             const std::string target = t.dir + "/outside";
             fs::create_directory_symlink(target, t.dir + "/sessions/d4/link");
             fs::create_directory_symlink(target, t.dir + "/sessions/linked-session");
             // The link inside d4 weighs as many bytes as its target path has characters. The
             // linked session is counted as the second entry without weight, and the 100000 bytes
             // behind both links never appear.
             return CacheStats{target.size(), 2};
         }},
        {"a link in place of the sessions folder is not measured",
         [](const TempRoot& t) {
             t.file("elsewhere/s1/capture.png", 500);
             fs::create_directory_symlink(t.dir + "/elsewhere", t.dir + "/sessions");
             return CacheStats{0, 0};
         }},
    };
    for (const auto& c : cases) {
        TempRoot t;
        // This must run before the measurement, since it is what creates the files.
        const CacheStats want = c.make(t);
        EXPECT_EQ(measure_session_cache(t.dir), want) << c.name;
    }
}

TEST(SessionCache, StatsJsonHasBytesFirst) {
    // The byte count is larger than 32 bits can hold, so a narrower type on the way would show
    // here.
    EXPECT_EQ(cache_stats_json({12345678901ull, 3}), R"({"bytes":12345678901,"sessions":3})");
}

TEST(SessionCache, ClearEmptiesFolderAndMapWithoutFollowingLinks) {
    TempRoot root, outside;
    outside.file("keep.png", 50);
    root.file("sessions/e5/capture.png", 3);
    fs::create_directory_symlink(outside.dir, root.dir + "/sessions/e5/link");
    // Puts the session straight into the map, without saving it, so that the test can see clearing
    // forget it as well as delete its files.
    keep_session(SessionData{"e5", root.dir + "/sessions/e5", {}, 1, 1, ""});
    auto r = clear_session_cache(root.dir);
    ASSERT_TRUE(r) << r.error().display();
    // The figures describe the cache after clearing, not what was removed.
    EXPECT_EQ(r.value(), (CacheStats{0, 0}));
    EXPECT_TRUE(fs::is_directory(root.dir + "/sessions"));
    EXPECT_TRUE(fs::exists(outside.dir + "/keep.png"));
    EXPECT_FALSE(find_session("e5"));
}

// ---------------------------------------------------------------- the sessions themselves

TEST(Sessions, SessionJsonHasTheFixedLayout) {
    // The backslashes and quotes exercise the escaping of strings, and the negative x stands for a
    // region left of the origin.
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

    // The byte FF cannot occur in UTF-8. The function must answer an error here rather than let an
    // exception out.
    s.image_path = "/tmp/\xff.png";
    auto bad = session_json(s);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "error de JSON: path contains invalid UTF-8 characters");
}

TEST(Sessions, SavedSessionsAreKeptOnDiskAndInTheMap) {
    TempRoot root;
    const RgbaImage img = picture(30, 20);
    std::set<std::string> ids;
    // The same picture and region are saved twice, so only the id can tell the two sessions apart.
    for (int i = 0; i < 2; ++i) {
        auto s = save_capture_session(root.dir, img, Rect{10, 20, 30, 20});
        ASSERT_TRUE(s) << s.error().display();
        const SessionData& d = s.value();
        EXPECT_EQ(d.id.size(), 10u);
        EXPECT_EQ(d.id.find_first_not_of("0123456789abcdef"), std::string::npos) << d.id;
        ids.insert(d.id);
        EXPECT_EQ(d.dir, session_dir(root.dir, d.id));
        EXPECT_EQ(d.image_path, d.dir + "/capture.png");
        // The file on disk must match the serialiser byte for byte, with no trailing newline
        // added.
        EXPECT_EQ(read_all(d.dir + "/session.json"), session_json(d).value());
        const std::string png = read_all(d.image_path);
        // Decoding and comparing pixels proves the stored picture is lossless without fixing the
        // compressed bytes.
        auto back = decode_png(std::vector<std::uint8_t>(png.begin(), png.end()), kPictureLimit);
        ASSERT_TRUE(back);
        EXPECT_EQ(back.value().pixels, img.pixels);
        // Checked first because the next line dereferences the result.
        ASSERT_TRUE(find_session(d.id));
        EXPECT_EQ(find_session(d.id)->image_path, d.image_path);
    }
    EXPECT_EQ(ids.size(), 2u);
}
