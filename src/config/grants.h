// Which built-in page operations each family of windows may call.
#pragma once

#include <string_view>

namespace glimmora {

// `identifier` is the page's name of the operation, e.g. "plugin:window|hide".
bool window_may_call(std::string_view label, std::string_view identifier);

}  // namespace glimmora
