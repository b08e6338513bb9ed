// The toolbar icons' PNG files as the build embedded them, in the order of their file names
// (light-theme picture first in each pair).
#pragma once

#include <array>
#include <cstddef>

namespace glimmora {

struct ScrollIconBytes {
    const unsigned char* data;
    std::size_t size;
};

extern const std::array<ScrollIconBytes, 14> kScrollIconBytes;

}  // namespace glimmora
