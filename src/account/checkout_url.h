// The payment page the credits service sends the user to. Without a WHATWG URL reader at hand,
// the check accepts only addresses that such a reader and RFC 3986 read alike, so the host and
// path judged here are the ones the browser opens; anything else is "支付链接无效".
#pragma once

#include <string>
#include <string_view>

#include "util/app_error.h"
#include "util/json.h"

namespace glimmora {

// At most 2,048 bytes, plain ASCII URI characters only (no white space, control, backslash or
// other byte outside RFC 3986); "https://" in lower case; the host, in any letter case,
// `checkout_host` or its "www." form, with no user information and no port but ":443"; no "."
// or ".." path segment (also spelled with "%2e"); a path that begins with "/test/". An empty
// `checkout_host` accepts nothing.
VoidRes check_checkout_url(std::string_view url, std::string_view checkout_host);

// The `checkout_url` member of the service's checkout answer when it is a string that passes
// check_checkout_url. The text comes back exactly as received: that, not a re-serialised form,
// is what gets opened.
Res<std::string> checkout_url_from_answer(const Json& answer, std::string_view checkout_host);

}  // namespace glimmora
