/*
 * Turns minisign key and signature texts into fixed-size byte arrays and checks Ed25519 signatures
 * with them. Both decoders split the text into lines, check the line count and comment prefixes,
 * then pass the Base64 lines through one strict decoder that demands an exact length. The
 * verification takes the two decoded records. The version check reads the trusted comment on its
 * own and proves nothing unless the verification has passed for that signature.
 */
#include "updates/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace glimmora {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The static runs sodium_init once, even with several threads calling; its result 1 (already
// initialised) counts as success too.
bool sodium_ready() {
    static const bool ready = ::sodium_init() >= 0;
    return ready;
}

// The file's lines without their line ends; empty lines at the end (a final newline) are not
// lines of their own.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, so the caller's buffer must outlive them.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        // Leaves before the step below: npos + 1 wraps to 0, which would remove nothing and loop
        // forever.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

// `out` is written only when the decoded length is exactly N, so a failure leaves it untouched.
template <std::size_t N>
bool decode_exact(std::string_view b64, std::array<std::uint8_t, N>& out) {
    const auto bytes = decode_base64_strict(b64);
    if (!bytes || bytes->size() != N) return false;
    std::memcpy(out.data(), bytes->data(), N);
    return true;
}

}  // namespace

std::optional<std::string> decode_base64_strict(std::string_view text) {
    if (!sodium_ready()) return std::nullopt;
    // The extra 3 covers the rounding down and keeps the buffer non-empty: 56 characters get 45
    // bytes, and the resize below cuts that to the 42 decoded.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    if (::sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                            &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // libsodium stops quietly at the first character it does not know; trailing text is not Base64.
    if (end != text.data() + text.size()) return std::nullopt;
    out.resize(len);
    return out;
}

std::optional<MinisignPublicKey> decode_minisign_public_key(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return std::nullopt;
    // 2 algorithm bytes, 8 of key id and 32 of key make 42.
    std::array<std::uint8_t, 42> raw{};
    if (!decode_exact(lines[1], raw) || raw[0] != 'E' || raw[1] != 'd') return std::nullopt;
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw.data() + 2, 8);
    std::memcpy(key.key.data(), raw.data() + 10, 32);
    return key;
}

std::optional<MinisignSignature> decode_minisign_signature(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return std::nullopt;
    // The layout of the key line with a 64-byte signature in place of the key: 2 + 8 + 64 = 74.
    std::array<std::uint8_t, 74> raw{};
    if (!decode_exact(lines[1], raw) || raw[0] != 'E' || (raw[1] != 'D' && raw[1] != 'd')) return std::nullopt;
    MinisignSignature sig;
    sig.prehashed = raw[1] == 'D';
    std::memcpy(sig.key_id.data(), raw.data() + 2, 8);
    std::memcpy(sig.signature.data(), raw.data() + 10, 64);
    // Stored without its prefix, because the global signature covers just the text after it.
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    if (!decode_exact(lines[3], sig.global_signature)) return std::nullopt;
    return sig;
}

bool minisign_verify(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data) {
    if (!sodium_ready() || key.key_id != sig.key_id) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t len = data.size();
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    static_assert(crypto_generichash_BYTES_MAX == 64);
    if (sig.prehashed) {
        if (::crypto_generichash(digest.data(), digest.size(), bytes, len, nullptr, 0) != 0) return false;
        bytes = digest.data();
        len = digest.size();
    }
    if (::crypto_sign_verify_detached(sig.signature.data(), bytes, len, key.key.data()) != 0) return false;
    // The global signature's message is the 64 signature bytes followed by the comment, so a
    // 40-byte comment gives 104 bytes. This ties the comment to this one signature: a comment
    // moved over from another signature fails.
    std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    global += sig.trusted_comment;
    return ::crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                         global.size(), key.key.data()) == 0;
}

bool trusted_comment_names_version(std::string_view trusted_comment, std::string_view version) {
    constexpr std::string_view kField = "version:";
    for (;;) {
        const auto tab = trusted_comment.find('\t');
        const std::string_view field = trusted_comment.substr(0, tab);
        // The first match decides: in "file:a", TAB, "version:1.2.0" the second field answers true
        // for 1.2.0 and false for 1.2.
        if (field.starts_with(kField)) return field.substr(kField.size()) == version;
        if (tab == std::string_view::npos) return false;
        trusted_comment.remove_prefix(tab + 1);
    }
}

}  // namespace glimmora
