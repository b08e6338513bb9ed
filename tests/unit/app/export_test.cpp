// The editor's export on small fixture sessions: output sizes, frame pixels, crops, the request
// reader, where files go, unknown sessions, progress events, refused sizes, failed writes and the
// clipboard as other programs read it.
#include "app/export.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <any>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/commands.h"
#include "app/state.h"
#include "capture/sessions.h"
#include "encode/jpeg.h"
#include "encode/png.h"
#include "encode/png_decode.h"
#include "fakes/crafted_pictures.h"
#include "fakes/desktop_input_lock.h"
#include "fakes/fake_responder.h"
#include "fakes/test_app.h"
#include "platform/clipboard.h"
#include "unit/platform/desktop_session.h"

using namespace glimmora;
namespace fs = std::filesystem;

namespace {

// A fresh directory for one owner, deleted with everything in it when the owner goes out of scope.
// Paths are built with operator/, which gives a plain string rather than an fs::path, so tests can
// compare them character by character with the paths an export returns.
struct TempDir {
    std::string dir;
    TempDir() {
        // mkdtemp replaces the six X's in place, so the template has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/glimmora-export-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    // The error_code overload keeps a failed removal from throwing, since an exception leaving a
    // destructor would end the whole test program.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string operator/(const std::string& rel) const { return dir + "/" + rel; }
};

// A file that cannot be opened reads as an empty vector, not as an error. Tests that need the file
// to exist therefore check the export's result, or the size of the bytes, first.
std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Missing parent folders are made and an existing file is replaced. The unnamed stream closes at
// the end of its statement, so the text is on disk when this returns and the code under test can
// read it at once.
void write_text(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

RgbaImage solid(std::uint32_t w, std::uint32_t h, Rgba c) {
    RgbaImage img(w, h);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4)
        for (int k = 0; k < 4; ++k) img.pixels[i + k] = c[k];
    return img;
}

// Every pixel different, opaque.
RgbaImage pattern(std::uint32_t w, std::uint32_t h) {
    // Red depends on x alone and green on y alone. 29 and 31 are odd, so neither channel repeats
    // within 256 steps and pixels stay distinct in pictures up to 256 x 256. Pixel (2, 1), for
    // example, is (61, 36, 21). A crop or copy that is off by one pixel therefore shows up in a
    // comparison.
    RgbaImage img(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.at(x, y);
            p[0] = static_cast<std::uint8_t>(x * 29 + 3);
            p[1] = static_cast<std::uint8_t>(y * 31 + 5);
            p[2] = static_cast<std::uint8_t>((x + y) * 7);
            p[3] = 255;
        }
    return img;
}

// Noise compresses badly, so its files are sure to pass a small size limit.
RgbaImage noise(std::uint32_t w, std::uint32_t h) {
    RgbaImage img(w, h);
    // The fixed seed gives the same picture on every run, so encoded files can be compared with
    // each other.
    std::uint32_t seed = 12345;
    for (auto& b : img.pixels) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of this kind of generator repeat after a few steps and would compress well,
        // so the byte is taken from bits 16 to 23. Unsigned overflow in the multiplication simply
        // wraps.
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    // The loop above also filled the alpha bytes with noise. They are overwritten afterwards so
    // that the picture is opaque and JPEG and PNG exports start from the same visible colours.
    for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;
    return img;
}

Rgba pixel(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = img.at(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// A picture that does not decode marks the test as failed, but does not stop it: the caller gets a
// default image and goes on. Callers that index pixels at fixed places usually assert the size
// first.
RgbaImage decoded(const std::string& path) {
    auto img = decode_image(file_bytes(path), kPictureLimit);
    EXPECT_TRUE(img) << path << ": " << (img ? "" : img.error().display());
    return img ? img.value() : RgbaImage{};
}

// Sessions this test made; the fixture removes them from the map and the disk.
std::vector<std::string> g_made;

// A capture session as save_capture_session leaves it: the folder, the fast PNG and session.json.
// `in_map` false makes it a session of an earlier run.
std::string make_session(const std::string& id, const RgbaImage& picture, bool in_map = true,
                         std::optional<std::string> image_path = std::nullopt) {
    auto& st = app_state();
    // Noted before anything is written, so the fixture cleans up even when a later step here
    // fails.
    g_made.push_back(id);
    // Of an earlier run: this process's map does not know it.
    if (!in_map) discard_session(id);
    SessionData s;
    s.id = id;
    s.dir = session_dir(st.data_root, id);
    s.region = {0, 0, picture.width, picture.height};
    s.width = picture.width;
    s.height = picture.height;
    // Only the path written in the record changes with image_path; the picture itself still goes
    // to the session's own capture.png. A test can thus have a good picture in the folder and a
    // record that points elsewhere.
    s.image_path = image_path.value_or(s.dir + "/capture.png");
    fs::create_directories(s.dir);
    auto png = encode_png(picture, true);
    EXPECT_TRUE(png);
    std::ofstream(s.dir + "/capture.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.value().data()), static_cast<std::streamsize>(png.value().size()));
    write_text(s.dir + "/session.json", session_json(s).value());
    // The record on disk is written in both cases. With in_map false it is the only trace of the
    // session, so an export has to find it through session.json.
    if (in_map) keep_session(s);
    return id;
}

// The file is set even when it is an empty string, so a test that wants a generated name has to
// reset it. Margin, shadow, crop, annotations and the clipboard flag keep the struct's defaults.
ExportRequest request(const std::string& id, std::uint32_t w, std::uint32_t h, const std::string& file) {
    ExportRequest r;
    r.session_id = id;
    r.format = "png";
    r.width = w;
    r.height = h;
    r.quality = 80;
    r.file = file;
    return r;
}

// The progress payloads sent while it lives.
struct ProgressLog {
    std::shared_ptr<std::vector<std::string>> sent = std::make_shared<std::vector<std::string>>();
    ProgressLog() {
        // The observer holds its own reference to the vector instead of pointing back at this
        // object, so the list it appends to stays alive for as long as the observer does.
        auto log = sent;
        observe_export_progress([log](const std::string& payload) { log->push_back(payload); });
    }
    ~ProgressLog() { observe_export_progress(nullptr); }
};

const std::string kReading = R"({"stage":"reading","done":0,"total":1})";
const std::string kDone = R"({"stage":"done","done":1,"total":1})";

// Stands still at 2 January 2026, 03:04:05, which appears in generated names as 20260102-030405.
// tm_year counts from 1900 and tm_mon from 0, hence the subtraction and the zero. Two calls see
// the same second, which is how a name collision is forced.
LocalClock fixed_clock() {
    return [] {
        LocalTime t;
        t.tm.tm_year = 2026 - 1900;
        t.tm.tm_mon = 0;
        t.tm.tm_mday = 2;
        t.tm.tm_hour = 3;
        t.tm.tm_min = 4;
        t.tm.tm_sec = 5;
        return t;
    };
}

// The test app has to exist before app_state() is used, so SetUp creates it first. Each test gets
// its own output directory, which outlives TearDown because it is a member. Session folders live
// under the data root instead and are removed by id.
class ExportTest : public ::testing::Test {
protected:
    void SetUp() override { (void)fakes::test_app(); }
    void TearDown() override {
        auto& st = app_state();
        for (const auto& id : g_made) {
            std::error_code ec;
            // remove_all does not follow a symbolic link given to it: where a test made the
            // session folder a link, just the link goes. The folder it points to has its own entry
            // in g_made.
            fs::remove_all(session_dir(st.data_root, id), ec);
            discard_session(id);
        }
        g_made.clear();
    }
    TempDir out;
};

// ------------------------------------------------------------------ sizes and placement

TEST_F(ExportTest, OutputSizeFollowsWidthHeightAndMargin) {
    make_session("a000000001", solid(4, 4, {200, 0, 0, 255}));
    // A side of 0 counts as 1 and a margin above 400 as 400. With a margin, the side plus both
    // margins is rounded up to an even number: 0 with margin 7 gives 1 + 14 = 15, so 16, and 101
    // with margin 10 gives 121, so 122. Without a margin nothing is rounded, and 7 x 5 stays odd.
    const struct {
        const char* name;
        std::uint32_t width, height, margin;
        bool shadow;
        std::uint32_t want_w, want_h;
    } cases[] = {
        {"0x0 is 1x1", 0, 0, 0, false, 1, 1},
        {"0x0 with margin 7 is 2m+2", 0, 0, 7, true, 16, 16},
        {"odd sides get one padding column and row", 101, 51, 10, false, 122, 72},
        {"margin 500 acts as 400", 10, 10, 500, false, 810, 810},
        {"margin 0 with shadow is exactly w x h", 7, 5, 0, true, 7, 5},
        {"even sides", 20, 10, 3, true, 26, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto req = request("a000000001", c.width, c.height, out / (std::string(c.name) + ".png"));
        req.margin = c.margin;
        req.shadow = c.shadow;
        auto r = render_export(req);
        ASSERT_TRUE(r) << r.error().display();
        const RgbaImage img = decoded(r.value().path);
        EXPECT_EQ(img.width, c.want_w);
        EXPECT_EQ(img.height, c.want_h);
        EXPECT_EQ(r.value().bytes, fs::file_size(r.value().path));
        // With no margin the picture covers the whole canvas, so each pixel must keep the
        // capture's colour, also in the case that asks for a shadow. The assertion stops at the
        // first wrong pixel instead of reporting thousands.
        if (c.margin == 0) {
            for (std::uint32_t y = 0; y < img.height; ++y)
                for (std::uint32_t x = 0; x < img.width; ++x)
                    ASSERT_EQ(pixel(img, x, y), (Rgba{200, 0, 0, 255})) << "no frame, no shadow at " << x << "," << y;
        }
    }
}

TEST_F(ExportTest, OddWidthKeepsThePictureAtTheMarginAndPadsTheRight) {
    make_session("a000000002", solid(4, 4, {200, 0, 0, 255}));
    auto req = request("a000000002", 101, 51, out / "odd.png");
    req.margin = 10;
    req.background = "negro";
    auto r = render_export(req);
    ASSERT_TRUE(r) << r.error().display();
    const RgbaImage img = decoded(r.value().path);
    ASSERT_EQ(img.width, 122u);
    const Rgba red{200, 0, 0, 255}, negro{18, 18, 20, 255};
    // Row 30 runs through the picture. Columns 0 to 9 are the left margin, 10 to 110 the 101
    // picture columns, and 111 to 121 the right margin of 10 plus the padding column. Splitting
    // the extra column or putting it on the left would shift the picture.
    for (std::uint32_t x = 0; x < img.width; ++x)
        EXPECT_EQ(pixel(img, x, 30), (x >= 10 && x <= 110 ? red : negro)) << "column " << x;
    // The same along column 50: 51 picture rows from 10 to 60, then ten rows of margin and one of
    // padding, 72 in total.
    for (std::uint32_t y = 0; y < img.height; ++y)
        EXPECT_EQ(pixel(img, 50, y), (y >= 10 && y <= 60 ? red : negro)) << "row " << y;
}

TEST_F(ExportTest, TransparentCaptureAsJpegIsWhiteAloneAndShowsTheFrameInside) {
    make_session("a000000009", solid(8, 8, {0, 0, 0, 0}));
    // JPEG has no transparency, so clear pixels must land on some colour. The same background is
    // requested in both cases: with margin 0 there is no frame and the result is white, with
    // margin 6 the frame's colour shows through the picture.
    const struct {
        std::uint32_t margin;
        Rgba want;  // in the middle of the picture
    } cases[] = {{0, {255, 255, 255, 255}}, {6, {18, 18, 20, 255}}};
    for (const auto& c : cases) {
        auto req = request("a000000009", 16, 16, out / ("clear" + std::to_string(c.margin) + ".jpg"));
        req.format = "jpg";
        req.quality = 100;
        req.margin = c.margin;
        req.background = "negro";
        auto r = render_export(req);
        ASSERT_TRUE(r) << r.error().display();
        const RgbaImage img = decoded(r.value().path);
        const Rgba got = pixel(img, c.margin + 8, c.margin + 8);
        // JPEG is lossy even at quality 100, so each channel may be off by 2. Alpha is left out
        // because the file does not store it.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c.want[k], 2) << "margin " << c.margin << " channel " << k;
    }
}

// ------------------------------------------------------------------ crops

TEST_F(ExportTest, CropCornersInEitherOrderExportTheSamePart) {
    const RgbaImage source = pattern(8, 8);
    make_session("a000000003", source);
    std::vector<RgbaImage> got;
    // On 8 pixels, 0.25 and 0.75 fall on 2 and 6, which leaves the four columns and rows 2 to 5.
    // The second crop names the same corners the other way round and must be put in order before
    // it is used.
    for (const Recorte crop : {Recorte{0.25f, 0.25f, 0.75f, 0.75f}, Recorte{0.75f, 0.75f, 0.25f, 0.25f}}) {
        auto req = request("a000000003", 4, 4, out / ("crop" + std::to_string(got.size()) + ".png"));
        req.crop = crop;
        auto r = render_export(req);
        ASSERT_TRUE(r) << r.error().display();
        got.push_back(decoded(r.value().path));
    }
    ASSERT_EQ(got[0].width, 4u);
    EXPECT_EQ(got[0].pixels, got[1].pixels);
    // The output is as large as the cropped part, 4 x 4, so no resampling blurs the colours and
    // pixel (0, 0) must equal source pixel (2, 2) exactly.
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(pixel(got[0], x, y), pixel(source, x + 2, y + 2));
}

TEST_F(ExportTest, ZeroAreaCropScalesOnePixel) {
    const RgbaImage source = pattern(8, 8);
    make_session("a000000004", source);
    auto req = request("a000000004", 3, 2, out / "one.png");
    // Both corners fall on 0.5 x 8 = 4, an area of nothing. The crop is widened to the single
    // pixel (4, 4), which then fills the 3 x 2 output, so an empty crop neither fails nor falls
    // back to the whole picture.
    req.crop = Recorte{0.5f, 0.5f, 0.5f, 0.5f};
    auto r = render_export(req);
    ASSERT_TRUE(r) << r.error().display();
    const RgbaImage img = decoded(r.value().path);
    ASSERT_EQ(img.width * img.height, 6u);
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 3; ++x) EXPECT_EQ(pixel(img, x, y), pixel(source, 4, 4));
}

// Black over a white capture makes the covered area easy to measure: a covered pixel turns grey
// and the rest stays pure white. Coordinates are fractions of the picture, not pixels.
Anotacion black_highlight(float x1, float y1, float x2, float y2) {
    Anotacion a;
    a.kind = "highlight";
    a.x1 = x1;
    a.y1 = y1;
    a.x2 = x2;
    a.y2 = y2;
    a.color = "#000000";
    return a;
}

TEST_F(ExportTest, CropThatKeepsEveryPixelLeavesAnnotationsAlone) {
    // On 4 pixels, 0.1 and 0.95 round to the edges: the crop is the whole picture, and the
    // annotation must not be stretched as if 0.1..0.95 had been cut out.
    make_session("a000000005", solid(4, 4, {255, 255, 255, 255}));
    auto plain = request("a000000005", 40, 40, out / "plain.png");
    plain.annotations = {black_highlight(0.2f, 0.2f, 0.5f, 0.5f)};
    // Copied so that the two requests differ in nothing but the output file and the crop; a
    // difference in the pixels can then come from the crop alone.
    auto cropped = plain;
    cropped.file = out / "cropped.png";
    // 0.1 x 4 = 0.4 rounds to 0 and 0.95 x 4 = 3.8 rounds to 4. Remapping by the raw fractions
    // would move the highlight's edge from 0.2 to (0.2 - 0.1) / 0.85, about 0.118, or from pixel 8
    // to about pixel 5 of the 40.
    cropped.crop = Recorte{0.1f, 0.1f, 0.95f, 0.95f};
    auto a = render_export(plain);
    auto b = render_export(cropped);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(decoded(a.value().path).pixels, decoded(b.value().path).pixels);
}

TEST_F(ExportTest, AnnotationsFollowTheCrop) {
    // A crop of 0.25..0.75: x = 0.5 stays in the middle, 0.75 becomes the far edge.
    make_session("a000000006", solid(40, 40, {255, 255, 255, 255}));
    auto req = request("a000000006", 100, 100, out / "annotated.png");
    req.crop = Recorte{0.25f, 0.25f, 0.75f, 0.75f};
    // Within the crop, 0.5 becomes (0.5 - 0.25) / 0.5 = 0.5 and 0.75 becomes 1. On 100 pixels the
    // highlight thus covers 50 to 99 both ways. The checks below sit on each side of that near
    // edge and on the far corner.
    req.annotations = {black_highlight(0.5f, 0.5f, 0.75f, 0.75f)};
    auto r = render_export(req);
    ASSERT_TRUE(r) << r.error().display();
    const RgbaImage img = decoded(r.value().path);
    const Rgba white{255, 255, 255, 255}, dimmed{173, 173, 173, 255};
    EXPECT_EQ(pixel(img, 49, 49), white);
    EXPECT_EQ(pixel(img, 50, 50), dimmed);
    EXPECT_EQ(pixel(img, 90, 90), dimmed);
    EXPECT_EQ(pixel(img, 99, 99), dimmed);
    EXPECT_EQ(pixel(img, 99, 40), white);
}

// ------------------------------------------------------------------ the request reader

std::variant<ExportRequest, std::string> read_as_dispatcher(const std::string& body) {
    (void)fakes::test_app();
    // The real command table is searched and the entry's own argument reader is run, but the
    // command is not executed. The tests thus see the exact error text a caller would get, without
    // a session or an output file.
    for (const auto& command : command_table()) {
        if (command.name != "export_media") continue;
        auto inv = fakes::make_invoke("export_media", body, "editor-0", std::make_shared<fakes::FakeResponder>());
        auto args = read_command_args(command, inv);
        // A string here is the reader's error; otherwise the arguments come back in a map by name,
        // with the request wrapped in a std::any. The casts throw if the registered type differs,
        // which fails the test.
        if (auto* e = std::get_if<std::string>(&args)) return *e;
        auto& map = std::get<std::map<std::string, ArgValue>>(args);
        return std::any_cast<ExportRequest>(std::get<std::any>(map.at("request")));
    }
    // Returned as an ordinary error text, so a missing registration shows up in the comparison of
    // whichever case ran first.
    return std::string("export_media is not registered");
}

// The command's arguments with a request object of these fields.
std::string args(const std::string& fields) { return "{\"request\":{" + fields + "}}"; }

// Both bases are bare field lists without braces, so a case can append its own fields after a
// comma. The second leaves out quality because adding it to the first would be a duplicate field
// and would hide the range error being tested.
const std::string kBase =
    R"("sessionId":"abc","format":"jpg","width":640,"height":480,"quality":80,"copyToClipboard":true)";
const std::string kBaseNoQuality = R"("sessionId":"abc","format":"jpg","width":1,"height":1,"copyToClipboard":false)";

TEST(ExportRequestReader, ErrorsInTheDispatchersWords) {
    const std::string prefix = "invalid args `request` for command `export_media`: ";
    // The reader is strict about types: whole numbers must fit their width, so 256 is refused for
    // the 8-bit quality and 4294967296 for a 32-bit width. Null stands for absent in crop, file
    // and destination but is an error for margin and shadow. Unknown keys are ignored, while
    // repeated known keys are refused.
    const struct {
        const char* name;
        std::string body;
        std::string error;  // empty: reads
    } cases[] = {
        {"quality 0", args(kBaseNoQuality + R"(,"quality":0)"), ""},
        {"quality 255", args(kBaseNoQuality + R"(,"quality":255)"), ""},
        {"quality 256", args(kBaseNoQuality + R"(,"quality":256)"),
         prefix + "invalid value: integer `256`, expected u8"},
        {"quality -1", args(kBaseNoQuality + R"(,"quality":-1)"), prefix + "invalid value: integer `-1`, expected u8"},
        {"quality 2.5", args(kBaseNoQuality + R"(,"quality":2.5)"),
         prefix + "invalid type: floating point `2.5`, expected u8"},
        {"missing copyToClipboard", args(R"("sessionId":"abc","format":"jpg","width":1,"height":1,"quality":9)"),
         prefix + "missing field `copyToClipboard`"},
        {"missing sessionId", args(R"("format":"jpg","width":1,"height":1,"quality":9,"copyToClipboard":true)"),
         prefix + "missing field `sessionId`"},
        {"duplicate key", args(kBase + R"(,"width":3)"), prefix + "duplicate field `width`"},
        {"duplicate key inside the crop", args(kBase + R"(,"crop":{"x1":0,"y1":0,"x2":1,"y2":1,"x1":0})"),
         prefix + "duplicate field `x1`"},
        {"negative margin", args(kBase + R"(,"margin":-1)"), prefix + "invalid value: integer `-1`, expected u32"},
        {"width of 2^32",
         args(R"("sessionId":"abc","format":"jpg","width":4294967296,"height":1,"quality":9,"copyToClipboard":true)"),
         prefix + "invalid value: integer `4294967296`, expected u32"},
        {"null margin", args(kBase + R"(,"margin":null)"), prefix + "invalid type: null, expected u32"},
        {"null shadow", args(kBase + R"(,"shadow":null)"), prefix + "invalid type: null, expected a boolean"},
        {"null crop, file, destination", args(kBase + R"(,"crop":null,"file":null,"destination":null)"), ""},
        {"unknown keys", R"({"other":1,"request":{)" + kBase + R"(,"zoom":3,"extra":{"a":1}}})", ""},
        {"short crop", args(kBase + R"(,"crop":[0,0,1])"),
         prefix + "invalid length 3, expected struct Recorte with 4 elements"},
        {"crop without y2", args(kBase + R"(,"crop":{"x1":0,"y1":0,"x2":1})"), prefix + "missing field `y2`"},
        {"twelve values", R"({"request":["abc","png",1,1,80,0,"",false,[],null,null,null]})",
         prefix + "invalid length 12, expected struct ExportRequest with 13 elements"},
        {"a bad annotation", args(kBase + R"(,"annotations":[{"kind":"box"}])"), prefix + "missing field `x1`"},
        {"no request", R"({"req":{}})", prefix + "command export_media missing required key request"},
        {"null request", R"({"request":null})", prefix + "invalid type: null, expected struct ExportRequest"},
    };
    for (const auto& c : cases) {
        auto r = read_as_dispatcher(c.body);
        if (c.error.empty()) {
            // The message after << is evaluated only when the check fails, and then the variant
            // does hold a string. Evaluated on success, this std::get would throw.
            EXPECT_TRUE(std::holds_alternative<ExportRequest>(r)) << c.name << ": " << std::get<std::string>(r);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.name;
            EXPECT_EQ(std::get<std::string>(r), c.error) << c.name;
        }
    }
    // Index 1 is the "quality 255" row, so the order of the first rows matters. The value must
    // arrive unchanged: the reader checks the 8-bit range, and limiting quality to what JPEG
    // accepts happens later, in the export.
    EXPECT_EQ(std::get<ExportRequest>(read_as_dispatcher(cases[1].body)).quality, 255);
}

TEST(ExportRequestReader, ThirteenValuesReadLikeTheObject) {
    const std::string object = R"({"request":{"sessionId":"s1","format":"jpg","width":300,"height":200,
        "quality":90,"margin":12,"background":"menta","shadow":true,"annotations":[["box",0.1,0.2,0.3,0.4]],
        "crop":{"x1":0.5,"y1":0.25,"x2":0.75,"y2":1},"file":"/tmp/x.jpg","destination":"/tmp/d",
        "copyToClipboard":true}})";
    // The array gives the values in the order of the struct's fields, with nothing named. The
    // nested annotation and crop may take the same short form. Reordering the fields would change
    // what such an array means.
    const std::string array = R"({"request":["s1","jpg",300,200,90,12,"menta",true,[["box",0.1,0.2,0.3,0.4]],
        [0.5,0.25,0.75,1],"/tmp/x.jpg","/tmp/d",true]})";
    for (const auto& body : {object, array}) {
        auto r = read_as_dispatcher(body);
        ASSERT_TRUE(std::holds_alternative<ExportRequest>(r)) << std::get<std::string>(r);
        const auto& q = std::get<ExportRequest>(r);
        EXPECT_EQ(q.session_id, "s1");
        EXPECT_EQ(q.format, "jpg");
        EXPECT_EQ(q.width, 300u);
        EXPECT_EQ(q.height, 200u);
        EXPECT_EQ(q.quality, 90);
        EXPECT_EQ(q.margin, 12u);
        EXPECT_EQ(q.background, "menta");
        EXPECT_TRUE(q.shadow);
        ASSERT_EQ(q.annotations.size(), 1u);
        EXPECT_EQ(q.annotations[0].kind, "box");
        EXPECT_FLOAT_EQ(q.annotations[0].y2, 0.4f);
        ASSERT_TRUE(q.crop.has_value());
        EXPECT_FLOAT_EQ(q.crop->x1, 0.5f);
        EXPECT_FLOAT_EQ(q.crop->y1, 0.25f);
        EXPECT_FLOAT_EQ(q.crop->x2, 0.75f);
        EXPECT_FLOAT_EQ(q.crop->y2, 1.0f);
        EXPECT_EQ(q.file, std::optional<std::string>("/tmp/x.jpg"));
        EXPECT_EQ(q.destination, std::optional<std::string>("/tmp/d"));
        EXPECT_TRUE(q.copy_to_clipboard);
    }
    // Absent optional keys take their defaults.
    auto r = read_as_dispatcher(args(kBase));
    // A read that failed would make this std::get throw, so no separate check is needed before the
    // defaults are compared.
    const auto& q = std::get<ExportRequest>(r);
    EXPECT_EQ(q.margin, 0u);
    EXPECT_EQ(q.background, "");
    EXPECT_FALSE(q.shadow);
    EXPECT_TRUE(q.annotations.empty());
    EXPECT_FALSE(q.crop || q.file || q.destination);
}

// ------------------------------------------------------------------ where the file goes

TEST_F(ExportTest, TargetPathFromTheChosenFile) {
    // An extension that matches the format in any case is kept as typed. A different one is not
    // replaced but followed by the right one, so shot.png asked as jpg becomes shot.png.jpg.
    // Blanks around the path are dropped, and a path ending in .. names a folder, so a default
    // file name is put inside it.
    const struct {
        const char* name;
        std::string file, extension, want;
    } cases[] = {
        {"extension in capitals kept", out / "a/shot.PNG", "png", out / "a/shot.PNG"},
        {"no extension", out / "b/shot", "png", out / "b/shot.png"},
        {"png asked as jpg", out / "c/shot.png", "jpg", out / "c/shot.png.jpg"},
        {"jpg kept", out / "c/shot.Jpg", "jpg", out / "c/shot.Jpg"},
        {"a leading dot is no extension", out / "d/.hidden", "png", out / "d/.hidden.png"},
        {"trimmed", "  " + (out / "e/x.png") + "\t\n", "png", out / "e/x.png"},
        {"ends in ..", out / "f/g/..", "png", out / "f/g/../pavolkin.png"},
    };
    for (const auto& c : cases) {
        ExportRequest req;
        req.file = c.file;
        auto p = export_target_path(req, c.extension, fixed_clock());
        ASSERT_TRUE(p) << c.name << ": " << p.error().display();
        EXPECT_EQ(p.value(), c.want) << c.name;
        // For the case ending in .. this holds only if f/g itself was made, since f/g/.. cannot be
        // resolved through a folder that does not exist.
        EXPECT_TRUE(fs::is_directory(fs::path(c.want).parent_path())) << c.name << ": parent made";
        EXPECT_FALSE(fs::exists(c.want)) << c.name << ": a chosen file is not reserved";
    }
}

TEST_F(ExportTest, TargetPathGeneratedInTheDestinationOrTheSaveFolder) {
    const std::string saves = app_state().settings_copy().save_directory;
    const std::string stamp = "pavolkin-20260102-030405";
    // A file of nothing but blanks counts as not given, and so does a blank destination. The order
    // is the chosen file, then the destination, then the save folder from the settings.
    const struct {
        const char* name;
        std::optional<std::string> file, destination;
        std::string folder;
    } cases[] = {
        {"file of spaces", std::string("   "), out / "g", out / "g"},
        {"destination", std::nullopt, out / "h", out / "h"},
        {"blank destination", std::nullopt, std::string(" \t"), saves},
        {"empty destination", std::string(""), std::string(""), saves},
        {"no destination", std::nullopt, std::nullopt, saves},
    };
    for (const auto& c : cases) {
        // Three cases share the save folder. Without this, names reserved by an earlier case would
        // still be there and the first name would already carry a suffix. It also makes each case
        // show that the folder is created.
        fs::remove_all(c.folder);
        ExportRequest req;
        req.file = c.file;
        req.destination = c.destination;
        auto first = export_target_path(req, "jpg", fixed_clock());
        // The clock has not moved, so the same name comes up again. The first call left a file
        // behind to hold its name, which is why this one moves on to -2.
        auto second = export_target_path(req, "jpg", fixed_clock());
        ASSERT_TRUE(first && second) << c.name;
        EXPECT_EQ(first.value(), c.folder + "/" + stamp + ".jpg") << c.name;
        EXPECT_EQ(second.value(), c.folder + "/" + stamp + "-2.jpg") << c.name << ": same second";
        EXPECT_TRUE(fs::exists(first.value())) << c.name << ": reserved";
    }
    // The save folder is not inside the test's output directory, so the fixture would leave the
    // reserved files there.
    fs::remove_all(saves);
}

// ------------------------------------------------------------------ failures and events

TEST_F(ExportTest, AGoodExportSendsReadingThenDone) {
    make_session("a000000007", pattern(6, 4));
    ProgressLog log;
    auto r = render_export(request("a000000007", 6, 4, out / "good.png"));
    ASSERT_TRUE(r) << r.error().display();
    // The whole list is compared, so an extra, missing or reordered event fails as well. The
    // output has the capture's size and no margin, which lets the pixels be compared exactly too.
    EXPECT_EQ(*log.sent, (std::vector<std::string>{kReading, kDone}));
    EXPECT_EQ(decoded(r.value().path).pixels, pattern(6, 4).pixels);
    EXPECT_FALSE(r.value().copied);
    EXPECT_FALSE(r.value().copy_error.has_value());
}

TEST_F(ExportTest, UnknownFormatFailsAfterRenderingAndTouchesNothing) {
    make_session("a000000008", pattern(6, 4));
    // Format names are matched exactly: capitals, the longer spelling and an empty name are each
    // refused.
    for (const char* format : {"PNG", "jpeg", ""}) {
        ProgressLog log;
        auto chosen = request("a000000008", 6, 4, out / "new/x.png");
        chosen.format = format;
        auto generated = chosen;
        // The second request has no chosen file, so it would have to create its folder and reserve
        // a name. Trying both shows that the format is checked before either way of finding a path
        // touches the disk.
        generated.file.reset();
        generated.destination = out / "gen";
        for (const auto& req : {chosen, generated}) {
            auto r = render_export(req);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().display(), std::string("formato de imagen desconocido: ") + format);
        }
        EXPECT_EQ(*log.sent, (std::vector<std::string>{kReading, kReading})) << "rendered, never done";
        EXPECT_FALSE(fs::exists(out / "new"));
        EXPECT_FALSE(fs::exists(out / "gen"));
    }
}

TEST_F(ExportTest, IdsThatAreNoSessionOfOursAreUnknownAndSendNothing) {
    auto& st = app_state();
    // A well-formed record one level up, so that ".." would find a picture if it were looked up.
    write_text(st.data_root + "/session.json",
               R"({"id":"x","dir":"x","region":[0,0,1,1],"width":1,"height":1,"imagePath":")" + st.data_root +
                   R"(/capture.png"})");
    std::ofstream(st.data_root + "/capture.png") << "x";
    // The ids before the last are empty, made of dots, or hold a separator or a colon, so they
    // must be refused as names. The last is well formed but has no session, and gets the same
    // answer.
    for (const std::string id : {"..", ".", "", "a/b", "a\\b", "c:d", "ffffffffff"}) {
        ProgressLog log;
        auto r = render_export(request(id, 4, 4, out / "never.png"));
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error().display(), "sesión desconocida: " + id);
        // The reading event marks the start of work on a known session; an unknown id fails before
        // that, so a listener sees nothing begin.
        EXPECT_TRUE(log.sent->empty()) << id;
    }
    EXPECT_FALSE(fs::exists(out / "never.png"));
    // These two files lie outside any session folder and are not in g_made, so the test removes
    // them itself. Left in place they would be seen by later tests that use the same data root.
    fs::remove(st.data_root + "/session.json");
    fs::remove(st.data_root + "/capture.png");
}

TEST_F(ExportTest, SessionOfAnEarlierRunExportsFromDisk) {
    const RgbaImage source = pattern(5, 3);
    make_session("b000000001", source, /*in_map=*/false);
    auto r = render_export(request("b000000001", 5, 3, out / "earlier.png"));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(decoded(r.value().path).pixels, source.pixels);

    // A path that takes a detour but ends at the folder's own picture is that picture.
    const std::string dir = session_dir(app_state().data_root, "b000000002");
    // Compared as text, this path differs from the folder's own capture.png; it is the same only
    // once the .. and . steps are resolved.
    make_session("b000000002", source, false, dir + "/../b000000002/./capture.png");
    EXPECT_TRUE(render_export(request("b000000002", 5, 3, out / "detour.png")));
}

TEST_F(ExportTest, RecordsFromDiskMustPointAtTheirOwnPicture) {
    const std::string root = app_state().data_root;
    const RgbaImage source = pattern(5, 3);
    {
        // A valid picture is used as the outside file, so a refusal below can come only from where
        // it lies and not from its contents.
        auto png = encode_png(source, true);
        std::ofstream(out / "outside.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.value().data()), static_cast<std::streamsize>(png.value().size()));
    }
    make_session("c000000000", source, true);
    // Each case prepares a session whose picture could be read but is not the one in its own
    // folder. The last two have a record whose path looks right, so text alone cannot tell: the
    // links have to be followed to see where the picture really is.
    const struct {
        const char* name;
        std::string id;
        std::function<void(const std::string& id)> make;
    } cases[] = {
        {"a file outside", "c000000001",
         [&](const std::string& id) { make_session(id, source, false, out / "outside.png"); }},
        {"another session's picture", "c000000002",
         [&](const std::string& id) {
             make_session(id, source, false, session_dir(root, "c000000000") + "/capture.png");
         }},
        {"a relative path", "c000000003",
         [&](const std::string& id) { make_session(id, source, false, "capture.png"); }},
        {"capture.png is a link out", "c000000004",
         [&](const std::string& id) {
             make_session(id, source, false);
             const std::string own = session_dir(root, id) + "/capture.png";
             fs::remove(own);
             fs::create_symlink(out / "outside.png", own);
         }},
        {"the session folder is a link out", "c000000005",
         [&](const std::string& id) {
             make_session("c0000000ff", source, false);
             const std::string real = session_dir(root, "c0000000ff");
             // The record carries the link's id and paths, so it agrees with the name the export
             // asks for. What remains to be refused is the folder itself being a link to another
             // session's folder.
             SessionData s{id, session_dir(root, id), {}, 5, 3, session_dir(root, id) + "/capture.png"};
             write_text(real + "/session.json", session_json(s).value());
             fs::create_directory_symlink(real, session_dir(root, id));
             g_made.push_back(id);
         }},
    };
    for (const auto& c : cases) {
        c.make(c.id);
        ProgressLog log;
        auto r = render_export(request(c.id, 5, 3, out / (c.id + ".png")));
        ASSERT_FALSE(r) << c.name;
        // The answer is the one for an id that does not exist, and no event is sent, so the caller
        // learns nothing about the file the record pointed at.
        EXPECT_EQ(r.error().display(), "sesión desconocida: " + c.id) << c.name;
        EXPECT_TRUE(log.sent->empty()) << c.name;
    }
}

TEST_F(ExportTest, BrokenRecordsAndMissingPictures) {
    const std::string root = app_state().data_root;
    write_text(session_dir(root, "d000000001") + "/session.json", "{\"id\":");
    write_text(session_dir(root, "d000000002") + "/session.json", R"({"id":"d000000002","dir":"x"})");
    // These two were written without make_session, so they are added by hand for the fixture to
    // remove.
    g_made.insert(g_made.end(), {"d000000001", "d000000002"});
    make_session("d000000003", pattern(2, 2), false);
    // Removed after make_session wrote it, which leaves a valid record without its picture.
    fs::remove(session_dir(root, "d000000003") + "/capture.png");
    make_session("d000000004", pattern(2, 2), true);
    write_text(session_dir(root, "d000000004") + "/capture.png", "not a picture");
    // Files of an earlier run whose headers claim 32767 x 32767: refused before 4 GiB is taken.
    const auto put_bytes = [](const std::string& path, const std::vector<std::uint8_t>& bytes) {
        write_text(path, std::string(bytes.begin(), bytes.end()));
    };
    make_session("d000000005", pattern(2, 2), false);
    put_bytes(session_dir(root, "d000000005") + "/capture.png", fakes::png_claiming(32767, 32767));
    make_session("d000000006", pattern(2, 2), false);
    put_bytes(session_dir(root, "d000000006") + "/capture.png", fakes::jpeg_claiming(32767, 32767));
    const struct {
        const char* id;
        std::string error_prefix;
        // Where an error arises decides the events: a broken record fails while the session is
        // looked up, before any event, whereas a bad picture fails after reading was announced.
        // None of the cases reaches done.
        std::vector<std::string> events;
    } cases[] = {
        {"d000000001", "error de JSON: ", {}},
        {"d000000002", "error de JSON: missing field `region`", {}},
        {"d000000003", "error de imagen: ", {kReading}},
        {"d000000004", "error de imagen: ", {kReading}},
        {"d000000005", "error de imagen: tamaño de imagen no admitido", {kReading}},
        {"d000000006", "error de imagen: tamaño de imagen no admitido", {kReading}},
    };
    for (const auto& c : cases) {
        ProgressLog log;
        auto r = render_export(request(c.id, 2, 2, out / "broken.png"));
        ASSERT_FALSE(r) << c.id;
        // rfind with position 0 tests whether the text starts with the prefix. The JSON and
        // picture errors may end in details from the parser or decoder, which the test leaves
        // open.
        EXPECT_EQ(r.error().display().rfind(c.error_prefix, 0), 0u) << c.id << ": " << r.error().display();
        EXPECT_EQ(*log.sent, c.events) << c.id;
    }
    EXPECT_FALSE(fs::exists(out / "broken.png"));
}

TEST_F(ExportTest, OversizedCanvasesAreRefusedBeforeAnythingStarts) {
    make_session("e000000001", pattern(4, 4));
    // A canvas may have sides up to 2^20 and 2^28 pixels in all, margins included. 2^28 x 1 has an
    // allowed pixel count but too long a side; 2^14 x (2^14 + 1) has short sides but 2^14 pixels
    // too many. In 32 bits, 2^32 - 1 plus two margins of 400 would wrap round to 799 and look
    // small, so the sum needs a wider type.
    const struct {
        const char* name;
        std::uint32_t width, height, margin;
    } cases[] = {
        {"width 2^32 - 1", 4294967295u, 1, 0},
        {"width 2^32 - 1 with a frame", 4294967295u, 1, 400},
        {"99,999 x 99,999", 99999, 99999, 0},
        {"2^28 x 1", 1u << 28, 1, 0},
        {"one side past 2^20", (1u << 20) + 1, 1, 0},
        {"a frame past 2^20", (1u << 20) - 1, 1, 1},
        {"one row past 2^28 pixels", 1u << 14, (1u << 14) + 1, 0},
    };
    for (const auto& c : cases) {
        ProgressLog log;
        auto req = request("e000000001", c.width, c.height, "");
        req.file.reset();
        // A generated name would create this folder, so its absence shows that the size was
        // refused before a path was chosen.
        req.destination = out / "big";
        req.margin = c.margin;
        auto r = render_export(req);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().display(), "error de imagen: imagen demasiado grande") << c.name;
        EXPECT_TRUE(log.sent->empty()) << c.name;
        EXPECT_FALSE(fs::exists(out / "big")) << c.name;
    }
    // The largest side allowed still exports. The reader's own width limit is below it, so the
    // size is read from the header.
    auto r = render_export(request("e000000001", 1u << 20, 1, out / "wide.png"));
    ASSERT_TRUE(r) << r.error().display();
    const auto png = file_bytes(r.value().path);
    ASSERT_GE(png.size(), 24u);
    // A PNG stores numbers with the highest byte first; the width starts at byte 16 and the height
    // at byte 20, hence the 24 bytes required above. The bytes are widened to unsigned before
    // shifting because a byte of 128 or more moved up by 24 would overflow a signed int.
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 |
               png[at + 3];
    };
    EXPECT_EQ(be32(16), 1u << 20);
    EXPECT_EQ(be32(20), 1u);
}

TEST_F(ExportTest, JpegQualityIsClampedAndItsSideLimitChecksBeforeAnyName) {
    make_session("e000000002", noise(32, 32));
    const auto jpeg = [&](int quality) {
        auto req = request("e000000002", 32, 32, out / ("q" + std::to_string(quality) + ".jpg"));
        req.format = "jpg";
        req.quality = static_cast<std::uint8_t>(quality);
        auto r = render_export(req);
        EXPECT_TRUE(r) << quality;
        return r ? file_bytes(r.value().path) : std::vector<std::uint8_t>{};
    };
    // Quality 0 acts as 1 and 255 as 100, byte for byte. The third comparison is needed because
    // the first two would also hold if quality were ignored altogether.
    EXPECT_EQ(jpeg(0), jpeg(1));
    EXPECT_EQ(jpeg(255), jpeg(100));
    EXPECT_NE(jpeg(1), jpeg(100));

    // One pixel past what JPEG allows on a side. The folder for the generated name must not
    // appear, so the limit has to be checked before a name is reserved.
    auto wide = request("e000000002", kJpegMaxSide + 1, 1, "");
    wide.file.reset();
    wide.format = "jpg";
    wide.destination = out / "wide";
    auto r = render_export(wide);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AppError::Kind::Image);
    EXPECT_FALSE(fs::exists(out / "wide"));
}

// A write that fails over an existing file must leave it whole; one that fails on a generated
// name must give the name back. The file size limit makes the write fail; it is set in a child
// process started afresh, which checks the files itself and answers with its exit code.
int export_under_size_limit(const std::string& format, bool chosen) {
    TempDir dir;
    // Session, old file and folder must be written before the limit is set, since the noise
    // picture itself takes more than 4096 bytes.
    make_session("f000000001", noise(64, 64));
    const std::string keep = dir / ("keep." + format);
    const std::string old = "older bytes";
    // With a chosen file this is the target of the failing write; with a generated name it is a
    // bystander that must not change either.
    write_text(keep, old);
    auto req = request("f000000001", 64, 64, keep);
    req.format = format;
    req.quality = 100;
    if (!chosen) {
        req.file.reset();
        req.destination = dir / "generated";
        fs::create_directories(dir / "generated");
    }
    ::signal(SIGXFSZ, SIG_IGN);
    // Going over the limit also raises SIGXFSZ, which by default kills the process. With the
    // signal ignored, the write returns an error instead, and the export's own failure path runs.
    // 64 x 64 noise in either format is well over 4096 bytes.
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    auto r = render_export(req);
    // The child leaves through _Exit and has no fixture, so its session folder is removed here.
    // The temporary directory goes when this function returns, before the exit.
    fs::remove_all(session_dir(app_state().data_root, "f000000001"));
    if (r) {
        std::fprintf(stderr, "the export succeeded: %s\n", r.value().path.c_str());
        return 11;
    }
    // Failing for another reason, such as an unknown session or a refused size, would leave the
    // files untouched as well and prove nothing about writing.
    if (r.error().kind != AppError::Kind::Io) {
        std::fprintf(stderr, "not an I/O error: %s\n", r.error().display().c_str());
        return 12;
    }
    std::ifstream in(keep, std::ios::binary);
    const std::string now{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (now != old) return 13;
    // Whatever file is left besides the old one counts, be it a reserved name or a partly written
    // temporary file. Folders are allowed because the test made one itself.
    for (const auto& e : fs::recursive_directory_iterator(dir.dir)) {
        if (e.path() != keep && !e.is_directory()) {
            std::fprintf(stderr, "left behind: %s\n", e.path().c_str());
            return 14;
        }
    }
    return 0;
}

TEST(ExportWrite, FailedWritesLeaveExistingFilesAndNoReservation) {
    (void)fakes::test_app();
    // In this style the child runs the test program again from its start rather than continuing as
    // a fork, so it does not inherit a copy of a process whose other threads are gone. The size
    // limit stays in the child, and later tests can write files as usual.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* format : {"png", "jpg"})
        for (const bool chosen : {true, false}) {
            SCOPED_TRACE(std::string(format) + (chosen ? " over a chosen file" : " on a generated name"));
            // _Exit skips static destructors and exit handlers, so nothing but the function's
            // result decides the exit code. The codes 10 to 14 tell which check failed.
            EXPECT_EXIT(std::_Exit(export_under_size_limit(format, chosen)), ::testing::ExitedWithCode(0), "");
        }
}

TEST_F(ExportTest, ClipboardFailureStillExports) {
    auto& app = fakes::test_app();
    make_session("f000000002", pattern(4, 4));
    app.clipboard->failure = AppError::msg("portapapeles ocupado: recurso ocupado");
    auto req = request("f000000002", 4, 4, out / "copy.png");
    req.copy_to_clipboard = true;
    auto r = render_export(req);
    // Reset before the first assertion: a failed ASSERT returns at once and would leave the shared
    // fake clipboard refusing later tests.
    app.clipboard->failure.reset();
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_FALSE(r.value().copied);
    // The clipboard's error travels inside a successful result, word for word, because the file
    // has been written by then and the caller still needs its path and size.
    EXPECT_EQ(r.value().copy_error, std::optional<std::string>("portapapeles ocupado: recurso ocupado"));
    EXPECT_EQ(r.value().path, out / "copy.png");
    EXPECT_EQ(r.value().bytes, fs::file_size(out / "copy.png"));
}

TEST_F(ExportTest, TheCopyNamesTheWrittenFileBesideThePicture) {
    auto& app = fakes::test_app();
    make_session("f000000005", pattern(4, 4));
    for (const std::string format : {"png", "jpg"}) {
        SCOPED_TRACE(format);
        auto req = request("f000000005", 4, 4, out / ("copia." + format));
        req.format = format;
        req.copy_to_clipboard = true;
        auto r = render_export(req);
        ASSERT_TRUE(r) << r.error().display();
        ASSERT_TRUE(r.value().copied);
        const auto got = app.clipboard->read();
        // One copy carries the picture in two encodings together with the file's path, so a
        // program that pastes can take whichever it understands. This holds for JPEG exports too.
        EXPECT_EQ(got.kind, fakes::FakeClipboard::Contents::Kind::Image);
        EXPECT_EQ(got.file, r.value().path);
        EXPECT_FALSE(got.png.empty());
        EXPECT_FALSE(got.bmp.empty());
    }
}

TEST_F(ExportTest, TheCommandAnswersTheResultInItsKeyOrder) {
    make_session("f000000003", pattern(4, 4));
    auto responder = std::make_shared<fakes::FakeResponder>();
    const std::string body = R"({"request":{"sessionId":"f000000003","format":"png","width":4,"height":4,"quality":0,
        "file":")" + (out / "cmd.png") + R"(","copyToClipboard":false}})";
    // The request goes through the dispatcher as the editor's would, and the answer arrives
    // through the responder, so the test waits for it instead of using a return value.
    ASSERT_TRUE(dispatch_command(fakes::make_invoke("export_media", body, "editor-0", responder)));
    auto a = responder->wait();
    ASSERT_EQ(a.kind, fakes::Answer::Json) << a.text;
    // The ordered type keeps keys as they came; the library's plain one sorts them by name and
    // would hide a change of order.
    const auto j = OrderedJson::parse(a.text);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "bytes", "copied", "copyError", "elapsedMs"}));
    EXPECT_EQ(j["path"], out / "cmd.png");
    EXPECT_EQ(j["bytes"], fs::file_size(out / "cmd.png"));
    EXPECT_EQ(j["copyError"], nullptr);

    // Built by hand to reach what the export above does not: quotes in a path, a size beyond 32
    // bits, and a copy error that is text rather than null.
    EXPECT_EQ(export_result_json({"/a/\"b\".png", 12345678901ull, true, "x", 7}),
              R"({"path":"/a/\"b\".png","bytes":12345678901,"copied":true,"copyError":"x","elapsedMs":7})");
}

// ------------------------------------------------------------------ the system clipboard

class ExportClipboardTest : public ExportTest {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        REQUIRE_DESKTOP();
        // The base class has just set up the app with its fake clipboard, so the real one has to
        // be installed after it.
        platform::install_clipboard(platform::make_linux_clipboard());
    }
    void TearDown() override { platform::install_clipboard(fakes::test_app().clipboard); }

    // The export runs on another thread while this one serves the clipboard, as in the program.
    ExportResult export_and_copy(const std::string& format, const std::string& name = "clip") {
        // The session id and the 9 x 7 size are fixed here, so each test has to make that session
        // first. At the capture's own size and without a margin, no scaling comes between capture
        // and file.
        auto req = request("f000000004", 9, 7, out / (name + "." + format));
        req.format = format;
        req.copy_to_clipboard = true;
        // The request is captured by value, so the other thread works on its own copy.
        auto r = fakes::while_pumping<Res<ExportResult>>([req] { return render_export(req); });
        EXPECT_TRUE(r) << r.error().display();
        return r ? r.value() : ExportResult{};
    }
    static std::string clipboard_target(const std::string& target) {
        // This process owns the clipboard and has to answer xclip's request, so it keeps serving
        // events while the program runs; simply waiting would leave both sides stuck. The timeout
        // turns such a stall into a failed exit code after five seconds.
        auto got = fakes::run_program_pumping({"timeout", "5", "xclip", "-selection", "clipboard", "-t", target, "-o"});
        EXPECT_EQ(got.exit_code, 0) << target;
        return got.out;
    }
    static std::vector<std::uint8_t> clipboard_png() {
        const std::string got = clipboard_target("image/png");
        return {got.begin(), got.end()};
    }
    fakes::DesktopInputLock lock_;  // the one clipboard of the display
};

TEST_F(ExportClipboardTest, PngExportOffersTheFileItself) {
    make_session("f000000004", noise(9, 7));
    const ExportResult r = export_and_copy("png");
    ASSERT_TRUE(r.copied) << r.copy_error.value_or("");
    // Equal bytes, not just equal pixels: the written file is offered as it is, with no second
    // encoding.
    EXPECT_EQ(clipboard_png(), file_bytes(r.path));
}

TEST_F(ExportClipboardTest, JpegExportOffersAPngOfTheDecodedPicture) {
    make_session("f000000004", noise(9, 7));
    const ExportResult r = export_and_copy("jpg");
    ASSERT_TRUE(r.copied) << r.copy_error.value_or("");
    auto png = decode_png(clipboard_png(), kPictureLimit);
    ASSERT_TRUE(png) << png.error().display();
    const RgbaImage jpeg = decoded(r.path);
    EXPECT_EQ(png.value().width, 9u);
    // The PNG must match what the JPEG decodes to, not the original capture. Noise suffers visibly
    // from JPEG compression, so offering the picture from before encoding would be noticed.
    EXPECT_EQ(png.value().pixels, jpeg.pixels);
}

// Whatever the format, the written file goes beside the picture, as file managers copy a file.
TEST_F(ExportClipboardTest, ExportAndCopyOffersTheWrittenFileBesideThePicture) {
    make_session("f000000004", noise(9, 7));
    for (const std::string format : {"png", "jpg"}) {
        SCOPED_TRACE(format);
        // The folder and the name hold spaces and letters outside ASCII to test the escaping, and
        // the export has to create the folder first.
        const ExportResult r = export_and_copy(format, "carpeta con ñ/captura 1 ü");
        ASSERT_TRUE(r.copied) << r.copy_error.value_or("");
        ASSERT_EQ(r.path, out / ("carpeta con ñ/captura 1 ü." + format));
        // In the URI each byte of the UTF-8 text is escaped on its own, so a space becomes %20, ñ
        // becomes %C3%B1 and ü becomes %C3%BC, while the slashes stay.
        const std::string uri = "file://" + out.dir + "/carpeta%20con%20%C3%B1/captura%201%20%C3%BC." + format;
        // The three text targets differ in form: the URI list ends its line with CR and LF, the
        // file manager's target puts the word copy on a line before the URI and ends without a
        // newline, and plain text is the path itself, unescaped.
        EXPECT_EQ(clipboard_target("text/uri-list"), uri + "\r\n");
        EXPECT_EQ(clipboard_target("x-special/gnome-copied-files"), "copy\n" + uri);
        EXPECT_EQ(clipboard_target("text/plain"), r.path);
        auto png = decode_png(clipboard_png(), kPictureLimit);
        ASSERT_TRUE(png) << png.error().display();
        EXPECT_EQ(png.value().pixels, decoded(r.path).pixels);
    }
}

}  // namespace
