/*
 * Makes random UUIDs as text and reads UUID text back into bytes. uuid_v4_hex draws and formats
 * the 16 bytes, and uuid_v4_hyphenated only cuts its result into groups. In the other direction
 * parse_uuid picks the form by length and strips any wrapper; each accepted form ends in
 * parse_plain_hex, which checks the digits. Version and variant are not checked when parsing.
 */
#include "util/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace glimmora {

Res<std::string> uuid_v4_hex() {
    std::uint8_t b[16];
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal; `got` keeps what
    // has arrived, so each round asks only for the rest.
    while (got < sizeof b) {
        const ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::io(std::strerror(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    // Only the high bits are replaced: 0xe7 in byte 6 becomes 0x47, and 0xff in byte 8 becomes
    // 0xbf.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // the RFC 4122 variant
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (std::uint8_t v : b) {
        out += digits[v >> 4];
        out += digits[v & 15];
    }
    return out;
}

Res<std::string> uuid_v4_hyphenated() {
    auto hex = uuid_v4_hex();
    if (!hex) return hex;
    const std::string& h = hex.value();
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::array<std::uint8_t, 16>> parse_plain_hex(std::string_view hex) {
    if (hex.size() != 32) return std::nullopt;
    std::array<std::uint8_t, 16> out{};
    for (std::size_t i = 0; i < 16; ++i) {
        const int hi = hex_value(hex[2 * i]);
        const int lo = hex_value(hex[2 * i + 1]);
        // Checked before the digits are joined, since -1 would spoil the byte; "a7" gives 10 << 4
        // | 7 = 167.
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

std::optional<std::array<std::uint8_t, 16>> parse_hyphenated(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::string hex;
    hex.reserve(32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place) {
            if (text[i] != '-') return std::nullopt;
        } else {
            // A hyphen out of place is copied too, and parse_plain_hex then refuses it as a
            // non-digit.
            hex += text[i];
        }
    }
    return parse_plain_hex(hex);
}

}  // namespace

std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text) {
    constexpr std::string_view urn = "urn:uuid:";
    // The lengths are distinct, so one form at most can fit: 38 is 36 plus two braces, 45 is 36
    // plus the nine bytes of `urn`, which must match in lower case.
    switch (text.size()) {
        case 32: return parse_plain_hex(text);
        case 36: return parse_hyphenated(text);
        case 38:
            if (text.front() != '{' || text.back() != '}') return std::nullopt;
            return parse_hyphenated(text.substr(1, 36));
        case 45:
            if (text.substr(0, urn.size()) != urn) return std::nullopt;
            return parse_hyphenated(text.substr(urn.size()));
        default: return std::nullopt;
    }
}

}  // namespace glimmora
