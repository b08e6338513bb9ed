// The style catalog as the program reads, judges, writes and loads it: which texts are refused
// by the reader and which by the validity rules, the compact form, and the stored file that is
// used only when it is a small, valid, regular file and is never touched by reading.
#include "ai/styles.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "fakes/style_catalogs.h"

using namespace glimmora;
using nlohmann::json;

namespace {

// The three outcomes follow the order of the two steps: Unreadable when read_catalog gives no
// Catalog, Invalid when it gives one that validate_catalog refuses, Valid when both accept the
// text.
enum class Verdict { Unreadable, Invalid, Valid };

// The rules run only on a text that was read, so std::get always finds a Catalog here and cannot
// throw.
Verdict judge(const std::string& text) {
    auto read = read_catalog(text);
    if (!std::holds_alternative<Catalog>(read)) return Verdict::Unreadable;
    return validate_catalog(std::get<Catalog>(read)) ? Verdict::Valid : Verdict::Invalid;
}

// Every call edits a new catalog_value, so one case cannot leak into the next. A json object
// cannot hold the same member twice, which is why the duplicate cases spell out their text by
// hand.
std::string changed(const std::function<void(json&)>& change) {
    json c = fakes::catalog_value();
    change(c);
    return c.dump();
}

// The number goes in as raw text, so a case chooses the exact token: "1.5" stays a fraction, and
// "\"4\"" turns the version into a string. The result has no client_version, which the reader
// accepts.
std::string with_version(const std::string& number) {
    return R"({"version":)" + number + R"(,"styles":)" + fakes::catalog_value()["styles"].dump() + "}";
}

// times counts copies of piece, not bytes. One "墨" is three bytes in UTF-8, so 60 copies make 180
// bytes but still 60 characters.
std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// count includes the leading "minimal": 40 gives it plus s1 to s39. A catalog without "minimal" is
// invalid in itself, so it has to be there for the 41-style case to fail on the count alone.
json styles_numbered(int count) {
    json styles = json::array({fakes::style_entry("minimal")});
    for (int i = 1; i < count; ++i) styles.push_back(fakes::style_entry("s" + std::to_string(i)));
    return styles;
}

// Gives each test a folder tree of its own, with the catalog's folder named but not yet made.
class StoredCatalog : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the template must be a writable
        // array. The pointer it returns is into that array and is copied into root_ before the
        // array goes away.
        char tmpl[] = "/tmp/glimmora-styles-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        dir_ = root_ + "/config";
    }
    // Removing the root rather than dir_ also takes files that a test puts beside the config
    // folder, such as the target of the link.
    void TearDown() override { std::filesystem::remove_all(root_); }
    // Must stay the name that load_style_catalog looks for inside the folder it is given;
    // otherwise the stored cases would test an absent file.
    std::string file() const { return dir_ + "/style-catalog.json"; }

    std::string root_, dir_;
};

}  // namespace

// Most cases edit styles[1], the "ink" entry, and leave "minimal" at index 0 alone, so the verdict
// comes from the edited member. Limits are tested on both sides: an id of 80 bytes passes and 81
// fails, a name of 60 characters passes and 61 fails. A number that does not fit 32 unsigned bits,
// such as -1 or 4294967296, is already refused by the reader, while 0 is read and then refused by
// the rules.
TEST(StyleCatalog, ReaderAndRulesSortCatalogs) {
    const struct {
        const char* name;
        // Owns its text, because the cases build it from temporaries that are gone once the table
        // is filled.
        std::string text;
        Verdict verdict;
    } cases[] = {
        {"two styles", changed([](json&) {}), Verdict::Valid},
        {"unknown members", changed([](json& c) { c["extra"] = 1; c["styles"][1]["tags"] = {"x"}; }), Verdict::Valid},
        {"no client_version", changed([](json& c) { c.erase("client_version"); }), Verdict::Valid},
        {"40 styles", changed([](json& c) { c["styles"] = styles_numbered(40); }), Verdict::Valid},
        {"41 styles", changed([](json& c) { c["styles"] = styles_numbered(41); }), Verdict::Invalid},
        {"no styles", changed([](json& c) { c["styles"] = json::array(); }), Verdict::Invalid},
        {"no minimal", changed([](json& c) { c["styles"] = {fakes::style_entry("ink")}; }), Verdict::Invalid},
        {"upper-case id", changed([](json& c) { c["styles"][1]["id"] = "Ink"; }), Verdict::Invalid},
        {"hyphen in id", changed([](json& c) { c["styles"][1]["id"] = "ink-2"; }), Verdict::Invalid},
        {"80-byte id", changed([](json& c) { c["styles"][1]["id"] = std::string(80, 'i'); }), Verdict::Valid},
        {"81-byte id", changed([](json& c) { c["styles"][1]["id"] = std::string(81, 'i'); }), Verdict::Invalid},
        {"same id twice", changed([](json& c) { c["styles"].push_back(fakes::style_entry("ink")); }), Verdict::Invalid},
        {"revision 0", changed([](json& c) { c["styles"][1]["revision"] = 0; }), Verdict::Invalid},
        {"empty name", changed([](json& c) { c["styles"][1]["name"] = json::object(); }), Verdict::Invalid},
        {"one name, any key", changed([](json& c) { c["styles"][1]["name"] = {{"xx", "Ink"}}; }), Verdict::Valid},
        {"61-character name", changed([](json& c) { c["styles"][1]["name"]["en"] = std::string(61, 'n'); }),
         Verdict::Invalid},
        {"60 Chinese characters (180 bytes)",
         changed([](json& c) { c["styles"][1]["name"]["zh-CN"] = repeated("墨", 60); }), Verdict::Valid},
        {"61 Chinese characters", changed([](json& c) { c["styles"][1]["name"]["zh-CN"] = repeated("墨", 61); }),
         Verdict::Invalid},
        {"spaces-only name", changed([](json& c) { c["styles"][1]["name"]["es"] = "   "; }), Verdict::Invalid},
        {"ideographic spaces only", changed([](json& c) { c["styles"][1]["name"]["es"] = "\u3000\u3000"; }),
         Verdict::Invalid},
        {"single_profile of six characters", changed([](json& c) { c["styles"][1]["single_profile"] = "single"; }),
         Verdict::Invalid},
        {"single_profile the bare prefix", changed([](json& c) { c["styles"][1]["single_profile"] = "single_"; }),
         Verdict::Valid},
        {"multi_profile the bare prefix", changed([](json& c) { c["styles"][1]["multi_profile"] = "multi_"; }),
         Verdict::Valid},
        {"multi_profile of five characters", changed([](json& c) { c["styles"][1]["multi_profile"] = "multi"; }),
         Verdict::Invalid},
        {"single_profile without its prefix", changed([](json& c) { c["styles"][1]["single_profile"] = "ink_v1"; }),
         Verdict::Invalid},
        {"single_profile upper-case", changed([](json& c) { c["styles"][1]["single_profile"] = "single_Ink"; }),
         Verdict::Invalid},
        {"multi_profile without its prefix", changed([](json& c) { c["styles"][1]["multi_profile"] = "single_ink"; }),
         Verdict::Invalid},
        {"default_ratio 2:1", changed([](json& c) { c["styles"][1]["default_ratio"] = "2:1"; }), Verdict::Invalid},
        {"default_ratio Auto", changed([](json& c) { c["styles"][1]["default_ratio"] = "Auto"; }), Verdict::Invalid},
        {"version 0", with_version("0"), Verdict::Invalid},
        {"version 2^32-1", with_version("4294967295"), Verdict::Valid},
        {"version 2^32", with_version("4294967296"), Verdict::Unreadable},
        {"version -1", with_version("-1"), Verdict::Unreadable},
        {"version 1.5", with_version("1.5"), Verdict::Unreadable},
        {"version as text", with_version("\"4\""), Verdict::Unreadable},
        {"revision -1", changed([](json& c) { c["styles"][1]["revision"] = -1; }), Verdict::Unreadable},
        {"revision 2^32", changed([](json& c) { c["styles"][1]["revision"] = 4294967296ull; }), Verdict::Unreadable},
        {"a member given twice", R"({"version":4,"version":5,"styles":[]})", Verdict::Unreadable},
        {"a name given twice",
         R"({"version":4,"styles":[{"id":"minimal","revision":1,"name":{"en":"A","en":"B"},)"
         R"("single_profile":"single_m","multi_profile":"multi_m","default_ratio":"auto"}]})",
         Verdict::Unreadable},
        {"style without default_ratio", changed([](json& c) { c["styles"][1].erase("default_ratio"); }),
         Verdict::Unreadable},
        {"name that is not text", changed([](json& c) { c["styles"][1]["name"]["en"] = 3; }), Verdict::Unreadable},
        {"client_version null", changed([](json& c) { c["client_version"] = nullptr; }), Verdict::Unreadable},
        {"styles not a list", changed([](json& c) { c["styles"] = json::object(); }), Verdict::Unreadable},
        {"text after the value", changed([](json&) {}) + " {}", Verdict::Unreadable},
    };
    // EXPECT lets the remaining cases run after a mismatch, and the name tells which one failed.
    for (const auto& c : cases) EXPECT_EQ(judge(c.text), c.verdict) << c.name;
}

TEST(StyleCatalog, TheBuiltInCatalogIsWrittenCompactInDeclarationOrder) {
    EXPECT_EQ(style_catalog_json(default_catalog()),
              R"({"version":0,"styles":[{"id":"minimal","revision":1,"name":{"en":"Minimal","es":"Minimalista",)"
              R"("zh-CN":"极简"},"single_profile":"single_minimal_v1","multi_profile":"multi_minimal_v1",)"
              R"("default_ratio":"auto"}],"client_version":""})");
    EXPECT_FALSE(validate_catalog(default_catalog())) << "its version 0 is only good for the built-in one";
}

TEST(StyleCatalog, NamesAreWrittenSortedByTheirKeyBytesAndReadBackAlike) {
    // The members stand in the reverse of the order in which they are written and the name keys
    // are unsorted, so a writer that kept the input's order would fail.
    const std::string text =
        R"({"client_version":"v","styles":[{"default_ratio":"16:9","multi_profile":"multi_a","single_profile":"single_a",)"
        R"("name":{"zh-CN":"甲","é":"e","b":"b","B":"B"},"revision":3,"id":"minimal"}],"version":2})";
    auto read = read_catalog(text);
    // The error text is fetched only when the assertion fails, which is when the variant does not
    // hold a Catalog.
    ASSERT_TRUE(std::holds_alternative<Catalog>(read)) << std::get<std::string>(read);
    const std::string written = style_catalog_json(std::get<Catalog>(read));
    // Bytes decide the order, not an alphabet: B is 0x42, b is 0x62, z is 0x7A and é begins with
    // 0xC3, so é comes after zh-CN.
    EXPECT_EQ(written,
              R"({"version":2,"styles":[{"id":"minimal","revision":3,"name":{"B":"B","b":"b","zh-CN":"甲","é":"e"},)"
              R"("single_profile":"single_a","multi_profile":"multi_a","default_ratio":"16:9"}],"client_version":"v"})");
    auto again = read_catalog(written);
    ASSERT_TRUE(std::holds_alternative<Catalog>(again));
    // Compares the parsed values, so a member lost or altered in writing shows up even if the text
    // looked right.
    EXPECT_EQ(std::get<Catalog>(again), std::get<Catalog>(read));
}

TEST(StyleCatalog, OutputRatiosAreExactlyTheSix) {
    for (const char* ok : {"1:1", "3:4", "4:3", "9:16", "16:9", "auto"}) EXPECT_TRUE(is_output_ratio(ok)) << ok;
    // The match is exact. Case, a trailing space, a trailing newline or another separator is
    // enough to refuse a ratio.
    for (const char* bad : {"Auto", "AUTO", "", "2:1", "16:9 ", "1:1\n", "16/9"}) EXPECT_FALSE(is_output_ratio(bad)) << bad;
}

// One folder goes through all the states in turn: no folder, a usable file, each unusable entry,
// and no file again. Because a good catalog was loaded before the bad ones, this also shows that
// its answer does not linger.
TEST_F(StoredCatalog, OnlyASmallValidRegularFileIsTheCatalogInForceAndReadingLeavesItAlone) {
    // The built-in catalog has version 0, which no valid stored catalog can have, so equality with
    // it proves that the file was not used.
    const Catalog builtin = default_catalog();
    // No folder yet: it is made, and the built-in catalog answers.
    EXPECT_EQ(load_style_catalog(dir_), builtin);
    EXPECT_TRUE(std::filesystem::is_directory(dir_));

    const std::string at_cap = fakes::catalog_text_of_size(fakes::catalog_value(7), kStyleCatalogCap);
    // Pins the cap itself as well as the helper that pads the text. The cap is inclusive: 65536
    // bytes load, 65537 do not.
    ASSERT_EQ(at_cap.size(), 65536u);
    fakes::write_text(file(), at_cap);
    const Catalog loaded = load_style_catalog(dir_);
    EXPECT_EQ(loaded.version, 7u);
    EXPECT_EQ(loaded.styles.size(), 2u);
    EXPECT_EQ(loaded, std::get<Catalog>(read_catalog(at_cap)));

    // The FIFO has no writer, so an ordinary blocking open for reading would hang the test instead
    // of failing it.
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
    } unusable[] = {
        {"one byte over the cap",
         [](const std::string& p) {
             fakes::write_text(p, fakes::catalog_text_of_size(fakes::catalog_value(7), kStyleCatalogCap + 1));
         }},
        {"not JSON", [](const std::string& p) { fakes::write_text(p, "{\"version\":"); }},
        {"invalid", [](const std::string& p) { fakes::write_text(p, fakes::catalog_value(0).dump()); }},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
        {"a link to a valid catalog",
         [this](const std::string& p) {
             // The target is a valid catalog outside the config folder, so a load that followed
             // the link would return it and not the built-in one.
             fakes::write_text(root_ + "/elsewhere.json", fakes::catalog_value().dump());
             std::filesystem::create_symlink(root_ + "/elsewhere.json", p);
         }},
    };
    for (const auto& u : unusable) {
        SCOPED_TRACE(u.name);
        // Clears whatever the previous case left, be it a file, a FIFO or a folder, since mkfifo
        // and create_directory need the name to be free.
        std::filesystem::remove_all(file());
        u.make(file());
        const auto before = fakes::stored_file(file());
        // A failed ASSERT inside make returns only from that lambda, so this check is what stops
        // the test when nothing was put in place.
        ASSERT_TRUE(before);
        EXPECT_EQ(load_style_catalog(dir_), builtin);
        EXPECT_EQ(fakes::stored_file(file()), before);
    }
    std::filesystem::remove_all(file());
    EXPECT_EQ(load_style_catalog(dir_), builtin);
    EXPECT_FALSE(std::filesystem::exists(file())) << "the built-in catalog is never stored";
}

TEST_F(StoredCatalog, TheCurrentStyleIsTheChosenOneElseTheBuiltInMinimal) {
    json value = fakes::catalog_value();
    // Gives the stored minimal a name the built-in one does not have, so that the checks below can
    // tell which of the two was returned.
    value["styles"][0]["name"] = {{"en", "Stored minimal"}};
    // Nothing has loaded from dir_ yet, so the folder does not exist and has to be made before the
    // file is written.
    ASSERT_TRUE(std::filesystem::create_directories(dir_));
    fakes::write_text(file(), value.dump());

    const Style ink = current_style("ink", dir_);
    // The built-in catalog has no "ink", so this style can only come from the stored file.
    EXPECT_EQ(ink.id, "ink");
    EXPECT_EQ(ink.name.at("en"), "ink en");
    EXPECT_EQ(current_style("minimal", dir_).name.at("en"), "Stored minimal");
    // A choice the catalog no longer holds falls back to the built-in style, not the stored one.
    for (const char* gone : {"sepia", "Ink", ""}) EXPECT_EQ(current_style(gone, dir_), default_catalog().styles.front()) << gone;
}
