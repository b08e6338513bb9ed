/*
 * Checks the program's built-in configuration record and the parsers and tables behind it. The
 * record is built once from the page assets and two example folders, and the fixture's tests read
 * its identity, updater entry, window, security policy and permission data. Further tests cover
 * the default icon, the version and address parsers with good and bad input, and the page asset
 * table, whose script hashes are computed again from the scripts. Some expected values come from
 * build macros, others are written out and must change together with the product.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <set>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "config/default_icon.h"
#include "config/page_assets.h"

using namespace glimmora;

namespace {

// Shares one read-only record among the tests, built before the first and deleted after the last.
class ConfigRecordTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The two folders are made up. They need not exist, and they reappear in the asset scope
        // that a later test checks.
        record = new ConfigRecord(build_config_record(product_page_assets(), "/data/pavolkin", "/apps/com.oskan.pavolkin"));
    }
    static void TearDownTestSuite() {
        delete record;
        record = nullptr;
    }
    static const ConfigRecord* record;
};
const ConfigRecord* ConfigRecordTest::record = nullptr;

// Builds the form in which a content security policy names a script: sha256- and the Base64 of the
// digest, with the single quotes as part of the text.
std::string script_hash_source(const std::string& text) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
    guint8 digest[32];
    // Goes in as the buffer's size and comes back as the number of bytes written.
    gsize length = sizeof digest;
    g_checksum_get_digest(sum, digest, &length);
    g_checksum_free(sum);
    gchar* b64 = g_base64_encode(digest, length);
    std::string out = "'sha256-" + std::string(b64) + "'";
    // GLib allocated the encoded text, so it is released with g_free after being copied.
    g_free(b64);
    return out;
}

// Empty when `text` is not Base64.
std::string base64_decode(const std::string& text) {
    // GLib's decoder skips characters outside the alphabet without reporting them, so they have to
    // be refused beforehand. A line break is refused too.
    for (char c : text)
        if (!g_ascii_isalnum(c) && c != '+' && c != '/' && c != '=') return {};
    gsize length = 0;
    guchar* bytes = g_base64_decode(text.c_str(), &length);
    std::string out(reinterpret_cast<const char*>(bytes), length);
    g_free(bytes);
    return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
    // The length is compared first because the subtraction would wrap around for a tail longer
    // than the text, and substr would then throw.
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

TEST_F(ConfigRecordTest, IdentityAndPackage) {
    EXPECT_EQ(record->product_name, "Glimmora");
    // The text comes from the build, but the three numbers below are written out, so a new version
    // has to be entered here as well.
    EXPECT_EQ(record->version, GLIMMORA_VERSION);
    EXPECT_EQ(record->identifier, "com.oskan.pavolkin");
    const PackageDescription& p = record->package;
    EXPECT_EQ(p.name, "Glimmora");
    EXPECT_EQ(p.version.major, 0u);
    EXPECT_EQ(p.version.minor, 2u);
    EXPECT_EQ(p.version.patch, 29u);
    EXPECT_EQ(p.version.pre, "");
    EXPECT_EQ(p.version.build, "");
    EXPECT_EQ(p.authors, std::vector<std::string>{"oskan"});
    EXPECT_EQ(p.description, "Captura de pantalla local, ligera y open source");
    EXPECT_EQ(p.internal_name, "pavolkin");
}

TEST_F(ConfigRecordTest, DevelopmentAndPackagingValues) {
    // The development address is kept in parsed form, so its parts are checked one by one.
    EXPECT_EQ(record->dev_url.scheme, "http");
    EXPECT_EQ(record->dev_url.host, "localhost");
    EXPECT_EQ(record->dev_url.port, 1421);
    EXPECT_EQ(record->dev_url.path, "/");
    EXPECT_EQ(record->frontend_dist, "../dist");
    EXPECT_EQ(record->bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"}));
}

TEST_F(ConfigRecordTest, UpdaterIsTheOnlyPluginEntry) {
    ASSERT_EQ(record->plugins.size(), 1u);
    ASSERT_EQ(record->plugins.count("updater"), 1u);
    const nlohmann::json& updater = record->plugins.at("updater");
    // Keys, their order and their types as the installer reads them: one endpoint with every
    // placeholder filled, a string key, a real boolean, and the install mode nested under `windows`.
    EXPECT_EQ(updater.dump(),
              R"({"endpoints":["https://)" GLIMMORA_UPDATE_HOST R"(/v1/updates/linux/x86_64/)" GLIMMORA_VERSION R"("],)"
              R"("pubkey":")" GLIMMORA_UPDATE_PUBKEY R"(",)"
              R"("requireSignedVersion":true,"windows":{"installMode":"quiet"}})");

    // The parser throws on a malformed address, so this also shows that the host given to the
    // build leaves a usable address.
    const Address endpoint = parse_address(updater["endpoints"][0].get<std::string>());
    EXPECT_EQ(endpoint.scheme, "https");
    EXPECT_EQ(endpoint.path, "/v1/updates/linux/x86_64/" GLIMMORA_VERSION);
}

// The key the build was given must be a whole minisign public key file, or every package's
// check fails later with no hint why.
TEST_F(ConfigRecordTest, UpdaterKeyIsAMinisignPublicKeyFile) {
    const std::string b64 = record->plugins.at("updater").at("pubkey").get<std::string>();
    // The comment line has 39 characters of prefix, 16 hex digits and a newline, and the key line
    // has 56 characters and a newline. These 113 bytes encode to 38 groups of four, which is 152.
    ASSERT_EQ(b64.size(), 152u);
    const std::string file = base64_decode(b64);
    ASSERT_FALSE(file.empty()) << "not Base64: " << b64;
    ASSERT_EQ(file.back(), '\n');
    const std::size_t newline = file.find('\n');
    // The first newline must not be the last character, or there would be no key line.
    ASSERT_LT(newline, file.size() - 1);
    const std::string comment = file.substr(0, newline);
    // Leaves out both newlines: the one that ends the comment and the one that ends the file.
    const std::string key_line = file.substr(newline + 1, file.size() - newline - 2);
    ASSERT_EQ(key_line.find('\n'), std::string::npos) << "more than two lines";

    const std::string prefix = "untrusted comment: minisign public key ";
    ASSERT_EQ(comment.rfind(prefix, 0), 0u) << comment;
    const std::string key = base64_decode(key_line);
    ASSERT_EQ(key.size(), 42u) << key_line;  // algorithm (2), key id (8), Ed25519 key (32)
    EXPECT_EQ(key.substr(0, 2), "Ed");
    // The comment names the same key: its id, printed most significant byte first.
    std::string id_hex;
    // The id takes up bytes 2 to 9 with the least significant first, so it is read backwards to
    // match the printed form.
    for (int i = 9; i >= 2; --i) {
        static const char digits[] = "0123456789ABCDEF";
        // Made unsigned because a plain char may be negative from 80 hex upwards, and the shifted
        // value would then index outside the digits.
        const auto byte = static_cast<unsigned char>(key[static_cast<std::size_t>(i)]);
        // The upper half comes first, so the byte 3F gives 3 and then F.
        id_hex += digits[byte >> 4];
        id_hex += digits[byte & 15];
    }
    EXPECT_EQ(comment.substr(prefix.size()), id_hex);
}

TEST_F(ConfigRecordTest, SettingsWindow) {
    ASSERT_EQ(record->windows.size(), 1u);
    const shell::WindowBuilder& w = record->windows[0].window;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Glimmora · Settings");
    EXPECT_EQ(w.width, 840.0);
    EXPECT_EQ(w.height, 640.0);
    EXPECT_EQ(w.min_width, 780.0);
    EXPECT_EQ(w.min_height, 420.0);
    // No fixed position is given, and the next check expects the window to be centred instead.
    EXPECT_FALSE(w.position);
    EXPECT_TRUE(w.center);
    EXPECT_TRUE(w.transparent);
    // The window starts hidden, so a start of the program does not by itself put it on the screen.
    EXPECT_FALSE(w.visible);
    EXPECT_TRUE(w.decorations);
    EXPECT_TRUE(w.resizable);
    EXPECT_TRUE(w.focus);
    EXPECT_FALSE(w.always_on_top);
    EXPECT_FALSE(w.skip_taskbar);
    EXPECT_EQ(w.kind, shell::WindowKind::Normal);
    ASSERT_TRUE(record->windows[0].additional_browser_args);
    const std::string& args = *record->windows[0].additional_browser_args;
    // The total length together with the exact beginning and end catches a change in the middle
    // without repeating the whole text.
    EXPECT_EQ(args.size(), 174u);
    EXPECT_EQ(args.rfind("--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection ", 0), 0u);
    EXPECT_TRUE(ends_with(args, " --disable-background-timer-throttling"));
}

TEST_F(ConfigRecordTest, SecurityPolicyAndScope) {
    EXPECT_FALSE(record->dev_csp);
    EXPECT_FALSE(record->headers);
    EXPECT_EQ(record->pattern, IpcPattern::Brownfield);
    EXPECT_FALSE(record->freeze_prototype);
    // The patterns keep their variables unexpanded, while the scope on the next line holds real
    // folders. The first folder given to the build is used as it is; the second gets /pavolkin
    // appended.
    EXPECT_EQ(record->asset_scope_patterns, (std::vector<std::string>{"$TEMP/pavolkin/**", "$APPDATA/pavolkin/**"}));
    EXPECT_EQ(record->asset_scope, (std::vector<std::string>{"/data/pavolkin", "/apps/com.oskan.pavolkin/pavolkin"}));

    // Six directives joined by "; ", the script hashes last.
    std::vector<std::string> names;
    std::string csp = record->csp;
    // Cuts the policy at each separator. The last directive has none after it, so it takes the
    // rest of the text and ends the loop.
    for (std::size_t from = 0;;) {
        const std::size_t end = csp.find("; ", from);
        const std::string directive = csp.substr(from, end == std::string::npos ? std::string::npos : end - from);
        // A directive's name reaches to its first space; the sources follow it.
        names.push_back(directive.substr(0, directive.find(' ')));
        if (end == std::string::npos) break;
        from = end + 2;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"default-src", "connect-src", "img-src", "media-src", "style-src",
                                               "script-src"}));
    const auto& assets = product_page_assets();
    // The hashes are appended in the table's order, so the policy must list them in that order and
    // end with the last one.
    std::string scripts = "script-src 'self'";
    for (std::size_t i = 0; i < assets.hash_count; ++i) scripts += " " + std::string(assets.script_hashes[i]);
    EXPECT_TRUE(ends_with(csp, scripts));
}

TEST_F(ConfigRecordTest, PermissionData) {
    EXPECT_EQ(record->catalogue.sets.size(), 14u);
    EXPECT_EQ(record->access.grants.size(), 119u);
    // The spaces at the end of the prefix and the start of the suffix are part of the texts.
    EXPECT_EQ(record->access.refusal_prefix, "Command ");
    EXPECT_EQ(record->access.refusal_suffix, " not allowed by ACL");
    EXPECT_TRUE(record->denied.empty());
    EXPECT_TRUE(record->command_scopes.empty());
    EXPECT_TRUE(record->global_scopes.empty());
}

TEST_F(ConfigRecordTest, IconIsReferencedNotCopied) {
    // Compares addresses, not contents: the record points at the static pixels, and a copy with
    // equal bytes would fail.
    EXPECT_EQ(record->default_icon.data(), default_window_icon_pixels().data());
    // 16 by 16 pixels of 4 bytes each.
    EXPECT_EQ(record->default_icon.size(), 1024u);
    EXPECT_EQ(record->assets.assets, product_page_assets().assets);
}

TEST(DefaultIcon, Picture) {
    const auto px = default_window_icon_pixels();
    ASSERT_EQ(px.size(), 1024u);
    auto at = [&](int x, int y) {
        // Rows follow one another without padding, four bytes to a pixel: x 8, y 3 starts at (3 *
        // 16 + 8) * 4 = 224.
        const std::uint8_t* p = px.data() + (y * 16 + x) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    const std::vector<int> blue = {2, 115, 253, 255}, white = {255, 255, 255, 255}, clear = {0, 0, 0, 0};
    // Each corner's bracket: the two arms next to the corner pixel, which is a half-transparent edge.
    for (int cx : {0, 15})
        for (int cy : {0, 15}) {
            // Steps inwards from the corner, so at 15 the neighbour is 14 and not a pixel outside
            // the picture.
            const int dx = cx == 0 ? 1 : -1, dy = cy == 0 ? 1 : -1;
            EXPECT_EQ(at(cx + dx, cy), blue) << cx << "," << cy;
            EXPECT_EQ(at(cx, cy + dy), blue) << cx << "," << cy;
            const auto edge = at(cx, cy);
            // The corner keeps the full blue and only its alpha is lower, which means the colours
            // are not multiplied by alpha.
            EXPECT_EQ(std::vector<int>(edge.begin(), edge.begin() + 3), (std::vector<int>{2, 115, 253}));
            EXPECT_GT(edge[3], 0);
            EXPECT_LT(edge[3], 255);
        }
    for (auto [x, y] : {std::pair{8, 3}, {5, 7}, {10, 9}}) EXPECT_EQ(at(x, y), white) << x << "," << y;
    // These points must be fully clear, colour bytes included, since the comparison covers all
    // four values.
    for (auto [x, y] : {std::pair{8, 0}, {3, 5}, {8, 8}, {13, 12}}) EXPECT_EQ(at(x, y), clear) << x << "," << y;

    const RgbaImage& image = default_window_icon();
    EXPECT_EQ(image.width, 16u);
    EXPECT_EQ(image.height, 16u);
    // The image owns a copy of the pixels, so here the contents are compared and not the
    // addresses.
    EXPECT_EQ(image.pixels, std::vector<std::uint8_t>(px.begin(), px.end()));
}

TEST(ConfigRecordParsers, SemanticVersions) {
    // Leading zeros are allowed in build metadata, as in build.007, but not in a numeric
    // prerelease part, so 1.2.3-01 is among the bad ones. The largest 64-bit number is accepted;
    // one more has to be refused rather than wrap to 0.
    const struct {
        const char* text;
        std::uint64_t major, minor, patch;
        const char* pre;
        const char* build;
    } good[] = {
        {"0.2.29", 0, 2, 29, "", ""},
        {"1.0.0-alpha.1+build.007", 1, 0, 0, "alpha.1", "build.007"},
        {"0.0.0-0.x-y", 0, 0, 0, "0.x-y", ""},
        {"10.20.30+meta-data", 10, 20, 30, "", "meta-data"},
        {"1.2.3-rc-1+a.b", 1, 2, 3, "rc-1", "a.b"},
        {"18446744073709551615.0.0", UINT64_MAX, 0, 0, "", ""},
    };
    for (const auto& c : good) {
        const auto parsed = parse_semver(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().display();
        const SemVer& v = parsed.value();
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
        EXPECT_EQ(v.pre, c.pre) << c.text;
        EXPECT_EQ(v.build, c.build) << c.text;
    }
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", " 1.2.3", "1.2.3 ",
                            "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", "1.2.3+a+b", "1..3",
                            "-1.2.3", "1.2.x", "18446744073709551616.0.0"}) {
        // An answer, not an exception: callers in other modules only look at the result.
        const auto parsed = parse_semver(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_EQ(parsed.error().display(), "not a semantic version: \"" + std::string(bad) + "\"");
    }
}

// Versions in rising order of precedence; build metadata never counts.
TEST(ConfigRecordParsers, VersionPrecedence) {
    // Numeric parts compare as numbers, so beta.2 comes before beta.11 and 0.2.31 before 0.10.0. A
    // number ranks below a word, alpha.1 below alpha.beta, and a prerelease ranks below its
    // release.
    const char* rising[] = {"0.2.29",        "0.2.30-alpha",  "0.2.30-alpha.1", "0.2.30-alpha.beta",
                            "0.2.30-beta",   "0.2.30-beta.2", "0.2.30-beta.11", "0.2.30-rc.1",
                            "0.2.30",        "0.2.31",        "0.10.0",         "1.0.0",
                            "10.0.0",        "18446744073709551615.0.0"};
    const std::size_t n = std::size(rising);
    // Each version is compared with each, in both directions and with itself, so the order must be
    // consistent and not just right between neighbours.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const int c = compare_semver(parse_semver(rising[i]).value(), parse_semver(rising[j]).value());
            // Only the sign of the answer counts, not its size.
            EXPECT_EQ(c < 0, i < j) << rising[i] << " vs " << rising[j];
            EXPECT_EQ(c == 0, i == j) << rising[i] << " vs " << rising[j];
        }
    // Zero means equal rank, not equal text: the two differ in their build metadata.
    EXPECT_EQ(compare_semver(parse_semver("1.0.0+a").value(), parse_semver("1.0.0+b").value()), 0);
    EXPECT_EQ(compare_semver(parse_semver("1.0.0-x.1+a").value(), parse_semver("1.0.0-x.1").value()), 0);
}

TEST(ConfigRecordParsers, Addresses) {
    // A missing port becomes the scheme's own, 443 or 80, and a missing path becomes a slash.
    // Scheme and host are lowered in case, and an IPv6 host keeps its brackets. Colons and at
    // signs are allowed in the path.
    const struct {
        const char* text;
        const char* scheme;
        const char* host;
        std::uint16_t port;
        const char* path;
    } good[] = {
        {"http://localhost:1421/", "http", "localhost", 1421, "/"},
        {"https://example.com", "https", "example.com", 443, "/"},
        {"http://example.com/a/b%20c", "http", "example.com", 80, "/a/b%20c"},
        {"HTTP://LocalHost:65535/x", "http", "localhost", 65535, "/x"},
        {"http://127.0.0.1:1/", "http", "127.0.0.1", 1, "/"},
        {"https://[::1]:8080/a:b@c", "https", "[::1]", 8080, "/a:b@c"},
    };
    for (const auto& c : good) {
        const Address a = parse_address(c.text);
        EXPECT_EQ(a.scheme, c.scheme) << c.text;
        EXPECT_EQ(a.host, c.host) << c.text;
        EXPECT_EQ(a.port, c.port) << c.text;
        EXPECT_EQ(a.path, c.path) << c.text;
    }
    // Unlike the version parser, this one throws. Port 0 and ports above 65535 are refused, as are
    // user names, queries, fragments, spaces and incomplete percent escapes.
    for (const char* bad : {"", "localhost:1421", "/index.html", "ftp://example.com/", "http://", "http:///x",
                            "http://h:0/", "http://h:65536/", "http://h:port/", "http://h/?q=1", "http://h/#top",
                            "http://user@h/", "http://h /", "http://h/a b", "http://h/%2", "http://h/%zz",
                            "http://[::g]/", "http://[::1/", "http://h:-80/", "http:h/"})
        EXPECT_THROW(parse_address(bad), std::invalid_argument) << bad;
    // The length is given because the text contains a zero byte. Taken as a C string it would end
    // after the slash, and the byte would never reach the parser.
    EXPECT_THROW(parse_address(std::string_view("http://h/\0x", 11)), std::invalid_argument);
}

// The page asset table as ui/scripts/embed.mjs generates it.
TEST(ConfigRecordAssets, PageRowsAndScriptHashes) {
    const shell::AssetTable& t = product_page_assets();
    // Sets drop duplicates, so two scripts with the same text are expected to have one hash
    // between them.
    std::set<std::string> pages, expected_hashes;
    for (std::size_t i = 0; i < t.count; ++i) {
        const std::string path(t.assets[i].path);
        if (ends_with(path, ".html")) pages.insert(path);
        if (ends_with(path, ".js")) {
            const auto text = shell::load_asset(t, path);
            ASSERT_TRUE(text) << path;
            expected_hashes.insert(script_hash_source(*text));
        }
    }
    // Without this, a table holding no pages at all would pass the comparisons below.
    ASSERT_FALSE(pages.empty());
    std::set<std::string> rows;
    for (std::size_t i = 0; i < t.page_count; ++i) {
        rows.emplace(t.page_hashes[i].path);
        // Pages carry no hashes of their own; the scripts' hashes stand in the table's shared
        // list.
        EXPECT_EQ(t.page_hashes[i].count, 0u) << t.page_hashes[i].path;
    }
    // The count is compared as well as the set, because a page listed twice would vanish in the
    // set.
    EXPECT_EQ(t.page_count, pages.size());
    EXPECT_EQ(rows, pages);

    std::set<std::string> hashes;
    for (std::size_t i = 0; i < t.hash_count; ++i) {
        const std::string h(t.script_hashes[i]);
        // Eight characters up to the dash, 44 for the Base64 of 32 bytes, and the closing quote.
        EXPECT_EQ(h.size(), 53u) << h;
        hashes.insert(h);
    }
    EXPECT_EQ(t.hash_count, expected_hashes.size());
    // The hashes are computed from the texts as load_asset returns them, so a script changed
    // without its hash being renewed fails here.
    EXPECT_EQ(hashes, expected_hashes);
}
