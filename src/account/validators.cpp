#include "account/validators.h"

#include <cstddef>

#include "account/auth_codes.h"
#include "util/text.h"

namespace glimmora {

namespace {

constexpr std::size_t kMaxEmailBytes = 254;
constexpr std::size_t kMaxPasswordChars = 128;
constexpr std::size_t kMinStrictPasswordChars = 8;
constexpr std::size_t kMinCodeBytes = 6;
constexpr std::size_t kMaxCodeBytes = 10;

// Characters, not bytes: each character has exactly one byte that is not a continuation byte.
std::size_t count_characters(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

Res<std::string> validate_email(std::string_view text) {
    const std::string_view address = trim_white_space(text);
    if (address.size() > kMaxEmailBytes || contains_white_space(address)) return AppError::msg(kAuthEmail);
    const std::size_t at = address.find('@');
    if (at == std::string_view::npos || at == 0) return AppError::msg(kAuthEmail);
    // A full stop right behind the at sign or at the very end is let through: the service is
    // the judge of what a deliverable domain is.
    const std::string_view domain = address.substr(at + 1);
    if (domain.find('.') == std::string_view::npos || domain.find('@') != std::string_view::npos)
        return AppError::msg(kAuthEmail);
    return std::string(address);
}

VoidRes validate_password(std::string_view password, bool strict) {
    const std::size_t length = count_characters(password);
    const std::size_t min = strict ? kMinStrictPasswordChars : 1;
    if (length < min || length > kMaxPasswordChars) return AppError::msg(kAuthPassword);
    return Ok{};
}

VoidRes check_otp_code(std::string_view code) {
    if (code.size() < kMinCodeBytes || code.size() > kMaxCodeBytes) return AppError::msg(kAuthCode);
    for (char c : code)
        if (c < '0' || c > '9') return AppError::msg(kAuthCode);
    return Ok{};
}

}  // namespace glimmora
