// The checks an address, a password and a code pass before any request goes out.
#pragma once

#include <string>
#include <string_view>

#include "util/app_error.h"

namespace glimmora {

// The address without surrounding white space and with its letter case as typed, or
// "auth_email".
Res<std::string> validate_email(std::string_view text);

// Success, or "auth_password". The password is taken as typed; `strict` is for passwords being
// chosen (sign-up, reset), which need at least 8 characters.
VoidRes validate_password(std::string_view password, bool strict);

// Success, or "auth_code": 6 to 10 ASCII digits, taken as typed.
VoidRes check_otp_code(std::string_view code);

}  // namespace glimmora
