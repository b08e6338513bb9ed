// The core's PNG writer. Every PNG it makes is 8-bit RGBA, non-interlaced, carries no ancillary
// chunk and filters every row with Up, so the same picture always gives the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "encode/image.h"
#include "util/app_error.h"

namespace glimmora {

// fast = true is for pictures that only travel inside the program while the user waits: the
// pixel-repeat coder of fast_deflate.h, several times quicker than a general deflate at its
// fastest level and about as small on screenshots. fast = false is zlib at level 6, for files
// the user keeps. A side of 0, a side PNG cannot hold or a pixel buffer that is not exactly
// width * height * 4 bytes is an Image error.
Res<std::vector<std::uint8_t>> encode_png(const RgbaImage& picture, bool fast);

// Writes a PNG file the user keeps. The picture is resized with Lanczos3 first unless the wanted
// size is its own (a wanted side of 0 counts as 1) and encoded in the normal mode. Missing parent
// folders are created. The bytes go to a temporary sibling of the program's own
// (write_file_atomic) that is flushed to disk and renamed over the target, so an older file at
// the path is either kept whole or replaced whole; the temporary is removed on failure.
// Encoding failures are Image errors and write nothing; folder and file failures are Io errors.
VoidRes write_png_file(const std::string& path, const RgbaImage& picture, std::uint32_t want_w,
                       std::uint32_t want_h);

}  // namespace glimmora
