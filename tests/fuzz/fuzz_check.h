// What every fuzz target shares: a check that stays on in the replay build (plain g++, no
// sanitizer), so a broken property fails the corpus replay in the normal test run too.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "util/json.h"

#define FUZZ_CHECK(cond, what)                                                               \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, what); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

namespace glimmora::fuzz {

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A rejection reaches the page as a JSON string (json_quote), which throws on invalid UTF-8.
inline void check_answerable(std::string_view message) {
    FUZZ_CHECK(is_valid_utf8(message), "a rejection text is not valid UTF-8, so it cannot be answered");
}

}  // namespace glimmora::fuzz
