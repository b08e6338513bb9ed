// Minisign public keys and signatures, decoded from their text files and checked with
// libsodium's Ed25519. A package is trusted only when the key, the signature over its bytes,
// the global signature over the trusted comment and the version signed into that comment all
// agree.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace glimmora {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    // Prehashed ("ED": the signature is over the BLAKE2b-512 digest of the data) or legacy
    // ("Ed": over the data itself).
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a `.pub` file: an untrusted-comment line, then the Base64 key line.
std::optional<MinisignPublicKey> decode_minisign_public_key(std::string_view text);
// The text of a `.minisig` file: untrusted comment, signature line, trusted comment, global
// signature.
std::optional<MinisignSignature> decode_minisign_signature(std::string_view text);

// The key ids agree, the signature holds over `data`, the global signature holds over the
// signature and the trusted comment.
bool minisign_verify(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data);

// The first TAB-separated field of the trusted comment that starts with "version:" must carry
// exactly `version`; the fields after it do not count.
bool trusted_comment_names_version(std::string_view trusted_comment, std::string_view version);

// Standard Base64 with padding, nothing else allowed; nothing for any other text.
std::optional<std::string> decode_base64_strict(std::string_view text);

}  // namespace glimmora
