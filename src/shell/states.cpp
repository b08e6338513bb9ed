/*
 * Hands out one process-wide States object, and ends the program naming the type when state is
 * unmanaged.
 */
#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

#include "shell/internal.h"

namespace shell {

void States::abort_unmanaged(const char* type_name) {
    int status = 0;
    char* readable = abi::__cxa_demangle(type_name, nullptr, nullptr, &status);
    std::fprintf(stderr, "state not managed: %s (register it before fetching it)\n",
                 status == 0 && readable ? readable : type_name);
    std::fflush(stderr);
    std::free(readable);
    std::abort();
}

States& states() {
    // Heap-allocated so no destructor runs at exit, and late static destructors can still use it.
    static auto* s = new States;
    return *s;
}

}  // namespace shell
