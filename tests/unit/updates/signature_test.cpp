// The signature check every package passes before it is kept or installed: keys and signatures
// come from the minisign tool, and each case changes one thing a forged or foreign package
// could change.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "unit/updates/signing.h"
#include "updates/minisign.h"
#include "updates/prepared.h"

using namespace glimmora;
using glimmora::test::base64;
using glimmora::test::SigningKey;

namespace {

// The three control bytes give the cases below a single byte to change. The space after \x03 ends
// the escape, which would otherwise take in any hex digits that followed.
const std::string kPackage = "gzip tar bytes \x01\x02\x03 of release 0.2.30";
const std::string kComment = "timestamp:1\tversion:0.2.30";

// Settings normally name `key`, and `other` makes signatures that are valid in themselves but come
// from a foreign key. Both are created once for the suite.
class Signature : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        key = std::make_unique<SigningKey>();
        other = std::make_unique<SigningKey>();
    }
    static void TearDownTestSuite() {
        key.reset();
        other.reset();
    }
    static Json settings(const std::string& pubkey) { return Json{{"pubkey", pubkey}, {"requireSignedVersion", true}}; }
    static inline std::unique_ptr<SigningKey> key;
    static inline std::unique_ptr<SigningKey> other;
};

// Replaces the first `from` in `text` by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    // Returning the text unchanged would leave a valid key or signature in a case meant to be
    // broken, so a missing `from` stops the test with a clear message.
    if (at == std::string::npos) throw std::runtime_error("no " + from);
    return text.replace(at, from.size(), to);
}

// The public key text with its key id (bytes 2..9 of the key line) changed, the key kept.
std::string with_other_key_id(const std::string& pub_text) {
    // The text is a comment line followed by the key line, and the Base64 lies between the two
    // newlines. The key line must end in a newline, because without one the last substr throws.
    const auto nl = pub_text.find('\n');
    const auto end = pub_text.find('\n', nl + 1);
    auto raw = decode_base64_strict(pub_text.substr(nl + 1, end - nl - 1));
    if (!raw) throw std::runtime_error("key line");
    (*raw)[2] = static_cast<char>((*raw)[2] ^ 0x5a);
    return pub_text.substr(0, nl + 1) + base64(*raw) + pub_text.substr(end);
}

}  // namespace

// The first two cases show that both signature forms pass, and most others alter one input from
// there. Refusals must all give the same error, whatever the cause.
TEST_F(Signature, OnlyTheRightKeyBytesAndSignedVersionPass) {
    struct Case {
        const char* name;
        // The loop calls these once per case, so each case makes its own key text and signature.
        std::function<std::string()> pubkey;     // `pubkey` of the settings
        std::function<std::string()> signature;  // Base64 of the .minisig text
        std::string package;
        std::string version;
        bool ok;
    };
    const auto own_key = [] { return key->pubkey_base64(); };
    const auto signed_with = [](const std::string& comment, bool legacy = false) {
        // The returned function is called long after signed_with has ended, so it must hold
        // copies. References to the parameters would dangle.
        return [comment, legacy] { return base64(key->signature_text(kPackage, comment, legacy)); };
    };
    const Case cases[] = {
        {"prehashed", own_key, signed_with(kComment), kPackage, "0.2.30", true},
        {"legacy", own_key, signed_with(kComment, true), kPackage, "0.2.30", true},
        {"signed by another key", own_key,
         [] { return base64(other->signature_text(kPackage, kComment)); }, kPackage, "0.2.30", false},
        {"same key under another key id", [] { return base64(with_other_key_id(key->public_key_text())); },
         signed_with(kComment), kPackage, "0.2.30", false},
        {"one package byte changed", own_key, signed_with(kComment), replaced(kPackage, "\x02", "\x03"), "0.2.30",
         false},
        {"one package byte changed, legacy", own_key, signed_with(kComment, true), replaced(kPackage, "\x02", "\x03"),
         "0.2.30", false},
        {"trusted comment changed after signing", own_key,
         [] {
             // The version field still reads 0.2.30 and the package is untouched, so the refusal
             // has to come from the global signature, which covers the trusted comment.
             return base64(replaced(key->signature_text(kPackage, kComment), "timestamp:1\t", "timestamp:2\t"));
         },
         kPackage, "0.2.30", false},
        {"version with one more character", own_key, signed_with(kComment), kPackage, "0.2.30x", false},
        {"version with one character less", own_key, signed_with(kComment), kPackage, "0.2.3", false},
        {"no version field", own_key, signed_with("timestamp:1\tfile:package.bin"), kPackage, "0.2.30", false},
        {"version field only as part of another", own_key, signed_with("timestamp:1 version:0.2.30"), kPackage,
         "0.2.30", false},
        {"of two version fields the first counts", own_key, signed_with("timestamp:1\tversion:0.2.30\tversion:0.2.31"),
         kPackage, "0.2.30", true},
        {"the second version field does not count", own_key,
         signed_with("timestamp:1\tversion:0.2.30\tversion:0.2.31"), kPackage, "0.2.31", false},
        {"version field first of all", own_key, signed_with("version:0.2.30"), kPackage, "0.2.30", true},
        {"pubkey not Base64", [] { return std::string("not base64 at all!"); }, signed_with(kComment), kPackage,
         "0.2.30", false},
        {"pubkey Base64 of garbage", [] { return base64("untrusted comment: x\ngarbage"); }, signed_with(kComment),
         kPackage, "0.2.30", false},
        {"pubkey Base64 of the key line alone",
         [] {
             // Dropping the comment line leaves a good key line, yet it is refused: the setting
             // has to hold the whole text of the public key file.
             const auto text = key->public_key_text();
             return base64(text.substr(text.find('\n') + 1));
         },
         signed_with(kComment), kPackage, "0.2.30", false},
        {"pubkey text not UTF-8",
         [] { return base64(replaced(key->public_key_text(), "untrusted comment: ", "untrusted comment: \xff")); },
         signed_with(kComment), kPackage, "0.2.30", false},
        {"signature text not UTF-8", own_key,
         [] {
             // The bytes c0 af are an overlong form that UTF-8 forbids. They go into the untrusted
             // comment, which no signature covers, so the case tests the encoding and not a broken
             // signature.
             return base64(replaced(key->signature_text(kPackage, kComment), "untrusted comment: ",
                                    "untrusted comment: \xc0\xaf"));
         },
         kPackage, "0.2.30", false},
        {"signature not Base64", own_key, [] { return std::string("RWQ%%%"); }, kPackage, "0.2.30", false},
        {"signature Base64 without its global signature", own_key,
         [] {
             const auto text = key->signature_text(kPackage, kComment);
             // Starting at size - 2 skips the newline that ends the text, so rfind finds the one
             // before the last line. For "a\nb\n", of size 4, the search starts at 2, finds 1 and
             // keeps "a\n".
             return base64(text.substr(0, text.rfind('\n', text.size() - 2) + 1));
         },
         kPackage, "0.2.30", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OfferedRelease release{c.version, c.signature(), "https://updates.example/glimmora.tar.gz"};
        const auto res = verify_prepared_update(settings(c.pubkey()), release, c.package);
        EXPECT_EQ(res.ok(), c.ok);
        if (!res.ok()) {
            EXPECT_EQ(res.error().kind, AppError::Kind::Msg);
            // Bad key, bad signature and wrong version share one message, so the caller learns
            // only that the package was refused.
            EXPECT_EQ(res.error().display(), "更新签名验证失败，未安装");
        }
    }
}

TEST_F(Signature, SettingsWithoutAStringPubkeyRefuseEveryPackage) {
    const OfferedRelease release{"0.2.30", base64(key->signature_text(kPackage, kComment)), "https://u/x"};
    // The same offer and package pass with proper settings first, so each refusal below is due to
    // the settings alone.
    ASSERT_TRUE(verify_prepared_update(settings(key->pubkey_base64()), release, kPackage).ok());
    // In turn: null, an array holding the key, an object without the member, a number, and the
    // right key nested one level too deep.
    const Json refusing[] = {
        Json(),
        Json::array({key->pubkey_base64()}),
        Json{{"endpoints", Json::array()}},
        Json{{"pubkey", 7}},
        Json{{"pubkey", Json{{"pubkey", key->pubkey_base64()}}}},
    };
    for (const auto& s : refusing) {
        SCOPED_TRACE(s.dump());
        const auto res = verify_prepared_update(s, release, kPackage);
        ASSERT_FALSE(res.ok());
        EXPECT_EQ(res.error().display(), "更新签名验证失败，未安装");
    }
}

// Fields are separated by tabs and the name is matched with its colon and case. The value must be
// equal as a whole, so "version:" names the empty version while "version" is no field at all. In
// the fourth case 0.2.30x comes first and fails, and the matching field after it is not tried.
TEST(TrustedCommentVersion, FirstVersionFieldDecides) {
    struct Case {
        const char* comment;
        const char* version;
        bool ok;
    } cases[] = {
        {"timestamp:1\tversion:0.2.30", "0.2.30", true},
        {"timestamp:1\tversion:0.2.30", "0.2.30x", false},
        {"timestamp:1\tversion:0.2.30\tfile:x", "0.2.30", true},
        {"timestamp:1\tversion:0.2.30x\tversion:0.2.30", "0.2.30", false},
        {"timestamp:1\tversion:", "", true},
        {"timestamp:1\tversion", "", false},
        {"timestamp:1\tVersion:0.2.30", "0.2.30", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        EXPECT_EQ(trusted_comment_names_version(c.comment, c.version), c.ok);
    }
}

// Nothing is verified here, only decoded. The form of the signature must be recognised from its
// text, and the trusted comment must come back without its label.
TEST_F(Signature, DecodesBothAlgorithmsTheToolWrites) {
    const auto prehashed = decode_minisign_signature(key->signature_text(kPackage, kComment));
    const auto legacy = decode_minisign_signature(key->signature_text(kPackage, kComment, true));
    ASSERT_TRUE(prehashed && legacy);
    EXPECT_TRUE(prehashed->prehashed);
    EXPECT_FALSE(legacy->prehashed);
    EXPECT_EQ(prehashed->trusted_comment, kComment);
    const auto pub = decode_minisign_public_key(key->public_key_text());
    ASSERT_TRUE(pub);
    // The key id ties a signature to its public key. The case with a changed key id above relies
    // on both decoders reading it alike.
    EXPECT_EQ(pub->key_id, prehashed->key_id);
}
