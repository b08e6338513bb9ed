/*
 * Encodes an RGBA picture as a PNG in memory and, for files, resizes it if asked and writes the
 * finished bytes. check_picture has to pass first, because the code after it indexes rows straight
 * from the width and height. encode_checked then appends the signature and the chunks to one
 * growing buffer. The image stream goes into that buffer band by band, filtered by filter_rows and
 * compressed by FastDeflate or by zlib at level 6. write_png_file uses the zlib path.
 */
#include "encode/png.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string_view>

#include "encode/escalar.h"
#include "encode/fast_deflate.h"
#include "util/files.h"

namespace glimmora {
namespace {

constexpr std::uint64_t kMaxChunkData = 0x7fffffffu;  // PNG chunk lengths are 31-bit
constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::uint8_t kFilterUp = 2;
// Rows are filtered and compressed a band at a time, so the filtered picture never exists
// whole: a band stays in cache between the filter and the coder.
constexpr std::size_t kBandBytes = FastDeflate::kPieceBytes;

// Gives no value when the picture can be encoded, otherwise the error to return.
std::optional<AppError> check_picture(const RgbaImage& picture) {
    const std::uint64_t w = picture.width;
    const std::uint64_t h = picture.height;
    const std::string dims = std::to_string(w) + "x" + std::to_string(h);
    if (w == 0 || h == 0) return AppError::image("cannot encode a PNG of " + dims + ": a side is 0");
    if (w > kMaxChunkData || h > kMaxChunkData)
        return AppError::image("cannot encode a PNG of " + dims + ": a side exceeds 2147483647");
    // The sides are limited first, so w * h * 4 fits in 64 bits: even the largest pair stays just
    // under 2^64.
    if (picture.pixels.size() != w * h * 4)
        return AppError::image("pixel buffer of " + std::to_string(picture.pixels.size()) +
                               " bytes does not match a " + dims + " RGBA picture");
    return std::nullopt;
}

// Big-endian, as PNG stores its integers: 258 becomes 0, 0, 1, 2.
void put_u32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t b[4];
    put_u32(b, v);
    out.insert(out.end(), b, b + 4);
}

// Appends a chunk; its CRC covers the type and the data.
void put_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data, std::size_t len) {
    // The length counts the data alone, without the type or the CRC. Callers keep len within
    // kMaxChunkData, so the cast loses nothing.
    append_u32(out, static_cast<std::uint32_t>(len));
    const auto* t = reinterpret_cast<const std::uint8_t*>(type);
    out.insert(out.end(), t, t + 4);
    if (len > 0) out.insert(out.end(), data, data + len);
    std::uint32_t crc = libdeflate_crc32(0, t, 4);
    // libdeflate answers a null buffer with the initial value, whatever CRC it was given.
    if (len > 0) crc = libdeflate_crc32(crc, data, len);
    append_u32(out, crc);
}

// GCC's -O2 cost model leaves this loop scalar; an explicit vector type keeps the filter far
// below the coder's cost.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

// Differences wrap modulo 256 (3 - 5 gives 254), which a decoder undoes by adding modulo 256. A
// row of 5 pixels is 20 bytes: one vector step and four single bytes. The memcpy calls allow rows
// at any alignment.
void filter_row_up(const std::uint8_t* cur, const std::uint8_t* prev, std::uint8_t* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        Bytes16 a, b;
        std::memcpy(&a, cur + i, 16);
        std::memcpy(&b, prev + i, 16);
        const Bytes16 d = a - b;
        std::memcpy(out + i, &d, 16);
    }
    for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
}

// Rows [y0, y1) of the filtered stream: the filter-type byte, then each byte minus the one
// above it (the row above the first counts as zeros).
void filter_rows(const RgbaImage& picture, std::size_t y0, std::size_t y1, std::uint8_t* dst) {
    const std::size_t stride = static_cast<std::size_t>(picture.width) * 4;
    for (std::size_t y = y0; y < y1; ++y, dst += stride + 1) {
        dst[0] = kFilterUp;
        const std::uint8_t* cur = picture.pixels.data() + y * stride;
        // The top row is copied, which equals subtracting zeros; cur - stride would point before
        // the buffer here.
        if (y == 0) {
            std::memcpy(dst + 1, cur, stride);
        } else {
            filter_row_up(cur, cur - stride, dst + 1, stride);
        }
    }
}

// Calls on_band with the first row, the row past the last, the filtered byte count and whether
// this is the final band. Ten rows in bands of four give 0-4, 4-8 and 8-10, with the flag set on
// the third. The compressors end their stream on that flag, so the height must not be 0.
template <class OnBand>
void for_each_band(const RgbaImage& picture, OnBand&& on_band) {
    const std::size_t row_len = static_cast<std::size_t>(picture.width) * 4 + 1;
    // A row longer than a band still goes through, as a band of one row; a count of 0 would never
    // advance y.
    const std::size_t band_rows = std::max<std::size_t>(1, kBandBytes / row_len);
    for (std::size_t y = 0; y < picture.height; y += band_rows) {
        const std::size_t y1 = std::min<std::size_t>(picture.height, y + band_rows);
        on_band(y, y1, (y1 - y) * row_len, y1 == picture.height);
    }
}

void compress_fast(const RgbaImage& picture, std::vector<std::uint8_t>& out) {
    FastDeflate z(out);
    for_each_band(picture, [&](std::size_t y0, std::size_t y1, std::size_t bytes, bool last) {
        // Filters straight into the coder's own input area, which spares a copy of the band. The
        // area has to be filled before compress is called.
        filter_rows(picture, y0, y1, z.input(bytes));
        z.compress(last);
    });
}

// Appends a zlib stream to out. On false, out may hold part of a stream, and the caller discards
// the whole buffer.
bool compress_level6(const RgbaImage& picture, std::vector<std::uint8_t>& out) {
    z_stream zs{};
    // Window bits of 15 ask for the zlib wrapper, header and checksum included, which PNG requires
    // around the deflate data.
    if (deflateInit2(&zs, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    struct End {
        z_stream* zs;
        // Frees zlib's state on each way out, including an exception from growing a vector.
        ~End() { deflateEnd(zs); }
    } end{&zs};
    constexpr std::size_t kOutStep = std::size_t{1} << 16;
    std::vector<std::uint8_t> band;
    bool ok = true;
    for_each_band(picture, [&](std::size_t y0, std::size_t y1, std::size_t bytes, bool last) {
        // for_each_band cannot be stopped early, so after a failure the remaining bands are passed
        // over.
        if (!ok) return;
        band.resize(bytes);
        filter_rows(picture, y0, y1, band.data());
        std::size_t fed = 0;
        for (;;) {
            // zlib counts in 32-bit units; a band of one very wide row goes in slices.
            if (zs.avail_in == 0 && fed < bytes) {
                const std::size_t take = std::min<std::size_t>(bytes - fed, UINT_MAX);
                zs.next_in = band.data() + fed;
                zs.avail_in = static_cast<uInt>(take);
                fed += take;
            }
            // Z_FINISH has to wait until the last slice of the last band is handed over, or the
            // stream would end without the rest.
            const bool finish = last && fed == bytes;
            const std::size_t used = out.size();
            // The buffer grows by 64 KiB for each call and is trimmed to what was really written.
            // next_out is set anew each round because growing may move the storage.
            out.resize(used + kOutStep);
            zs.next_out = out.data() + used;
            zs.avail_out = static_cast<uInt>(kOutStep);
            const int rc = deflate(&zs, finish ? Z_FINISH : Z_NO_FLUSH);
            out.resize(used + kOutStep - zs.avail_out);
            if (rc == Z_STREAM_END) return;
            // Z_BUF_ERROR only means that this call could make no progress, so it does not count
            // as a failure.
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                ok = false;
                return;
            }
            // A band that is not the last is done once its input is consumed, and the vector can
            // then be refilled. Output that zlib still holds comes with later calls; the last band
            // keeps looping until Z_STREAM_END.
            if (!finish && zs.avail_in == 0 && fed == bytes) return;
        }
    });
    return ok;
}

// Expects a picture that meets check_picture's conditions. Running out of memory leaves here as an
// exception, which both callers turn into an Image error.
Res<std::vector<std::uint8_t>> encode_checked(const RgbaImage& picture, bool fast) {
    std::vector<std::uint8_t> out;
    // Screenshots usually shrink well below an eighth; anything larger just grows the buffer.
    out.reserve(picture.pixels.size() / 8 + 1024);
    out.insert(out.end(), kSignature, kSignature + sizeof kSignature);

    std::uint8_t ihdr[13] = {};
    put_u32(ihdr, picture.width);
    put_u32(ihdr + 4, picture.height);
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 6;   // colour type: RGBA
    ihdr[10] = 0;  // compression method
    ihdr[11] = 0;  // filter method
    ihdr[12] = 0;  // no interlace
    put_chunk(out, "IHDR", ihdr, sizeof ihdr);

    // The stream is written straight after an IDAT header whose length is filled in after.
    const std::size_t idat_at = out.size();
    out.insert(out.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T'});
    const std::size_t stream_at = out.size();
    if (fast) {
        compress_fast(picture, out);
    } else if (!compress_level6(picture, out)) {
        return AppError::image("zlib compression failed");
    }
    const std::size_t stream_len = out.size() - stream_at;

    if (stream_len <= kMaxChunkData) {
        put_u32(out.data() + idat_at, static_cast<std::uint32_t>(stream_len));
        // Starts after the four length bytes and covers the type and the data: for a stream of
        // 1000 bytes, 1004 bytes are summed.
        append_u32(out, libdeflate_crc32(0, out.data() + idat_at + 4, stream_len + 4));
    } else {
        // Too long for one chunk: the stream is copied aside, the provisional header is cut off,
        // and the data is appended again as consecutive IDAT chunks, which decoders join. A stream
        // of 3000000000 bytes becomes chunks of 2147483647 and 852516353. For a moment this needs
        // memory for the stream twice.
        const std::vector<std::uint8_t> stream(out.begin() + static_cast<std::ptrdiff_t>(stream_at), out.end());
        out.resize(idat_at);
        for (std::size_t pos = 0; pos < stream.size(); pos += kMaxChunkData) {
            const std::size_t take = std::min<std::size_t>(stream.size() - pos, kMaxChunkData);
            put_chunk(out, "IDAT", stream.data() + pos, take);
        }
    }
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace

Res<std::vector<std::uint8_t>> encode_png(const RgbaImage& picture, bool fast) {
    if (auto bad = check_picture(picture)) return *bad;
    try {
        return encode_checked(picture, fast);
    } catch (const std::bad_alloc&) {
        return AppError::image("out of memory while encoding a PNG");
    }
}

// The steps run in order: path, parent folders, picture, encoding, file. The folders therefore
// already exist when an Image error is returned.
VoidRes write_png_file(const std::string& path, const RgbaImage& picture, std::uint32_t want_w,
                       std::uint32_t want_h) {
    const std::filesystem::path target(path);
    // An empty path is reported as missing, and one ending in a slash as a directory.
    if (target.filename().empty()) return io_error_from_errno(path.empty() ? ENOENT : EISDIR);
    const std::filesystem::path parent = target.parent_path();
    if (!parent.empty()) {
        if (auto made = create_dirs(parent.string()); !made) return made.error();
    }
    if (auto bad = check_picture(picture)) return *bad;
    // A wanted side of 0 is raised to 1, so 0 x 50 produces a picture of 1 x 50.
    const std::uint32_t w = std::max<std::uint32_t>(want_w, 1);
    const std::uint32_t h = std::max<std::uint32_t>(want_h, 1);
    try {
        std::optional<Res<std::vector<std::uint8_t>>> bytes;
        if (w == picture.width && h == picture.height) {
            bytes = encode_checked(picture, false);
        } else {
            // Refuse an impossible size before spending memory on the resize.
            if (w > kMaxChunkData || h > kMaxChunkData)
                return AppError::image("cannot encode a PNG of " + std::to_string(w) + "x" +
                                       std::to_string(h) + ": a side exceeds 2147483647");
            // The resized picture does not pass through check_picture; its sides were already held
            // to 1..2147483647 above.
            bytes = encode_checked(resize_lanczos3(picture, w, h), false);
        }
        // The star opens the optional, which both branches have filled by now; the negation then
        // asks whether the encoding failed.
        if (!*bytes) return bytes->error();
        const std::vector<std::uint8_t>& png = bytes->value();
        // The PNG is complete in memory before the file is touched, so a failed encoding leaves
        // any existing file as it was.
        return write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()), 0644);
    } catch (const std::bad_alloc&) {
        return AppError::image("out of memory while writing a PNG");
    }
}

}  // namespace glimmora
