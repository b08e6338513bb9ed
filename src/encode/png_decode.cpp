#include "encode/png_decode.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>

namespace glimmora {
namespace {

// Deflate spends at least two bits (a one-bit length code for 258 bytes and a one-bit distance
// code) on every 258 bytes it restores, so compressed data inflates to at most 1032 times its
// size. The file holds all of it, so the file's size bounds what a picture can honestly need.
constexpr std::uint64_t kDeflateMaxRatio = 1032;

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bit_depth = 0;
    std::uint8_t color_type = 0;
    std::uint8_t interlace = 0;
};

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The header libpng read. It is not always the first chunk: libpng lets unknown chunks stand
// before it, so the chunks are walked the way libpng walks them, by their lengths.
std::optional<Header> find_header(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t pos = 8;
    while (pos + 8 <= bytes.size()) {
        const std::uint64_t length = be32(&bytes[pos]);
        if (std::memcmp(&bytes[pos + 4], "IHDR", 4) == 0) {
            if (length != 13 || pos + 8 + 13 > bytes.size()) return std::nullopt;
            const std::uint8_t* d = &bytes[pos + 8];
            return Header{be32(d), be32(d + 4), d[8], d[9], d[12]};
        }
        pos += 12 + length;
    }
    return std::nullopt;
}

// Whether the compressed rows can be in the file at all: each row inflates to its filter byte and
// its samples. An interlaced picture inflates to at least that much, since every row is spread
// over passes that each add a filter byte.
bool file_can_hold(const Header& h, std::uint64_t file_size) {
    std::uint64_t channels = 0;
    switch (h.color_type) {
        case PNG_COLOR_TYPE_GRAY: channels = 1; break;
        case PNG_COLOR_TYPE_PALETTE: channels = 1; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
        case PNG_COLOR_TYPE_RGB: channels = 3; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
        default: return false;
    }
    const std::uint64_t row_bytes = 1 + (std::uint64_t{h.width} * channels * h.bit_depth + 7) / 8;
    const std::uint64_t budget = file_size > std::numeric_limits<std::uint64_t>::max() / kDeflateMaxRatio
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : file_size * kDeflateMaxRatio;
    return h.height > 0 && row_bytes <= budget / h.height;
}

// libpng's one-call reader mixes up the passes of an interlaced 16-bit file when it scales it to
// 8 bits: Debian's libpng 1.6.39 gives wrong colours, versions without that fix write past the
// rows. Such files are read here with the conversions that reader applies, pass by pass, and we
// put each pass's pixels in place, so libpng never merges the passes itself.
//
// libpng reports errors by jumping back to the frame that set the jump: that frame and those
// between hold nothing with a destructor.
struct PassReader {
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t offset;
    std::uint32_t width;
    std::uint32_t height;
    std::uint8_t* pixels;  // width * height RGBA, made by the caller
    std::uint8_t* row;     // one row of width RGBA pixels
    std::jmp_buf jump;
    char message[200];
};

[[noreturn]] void on_error(png_structp png, png_const_charp text) {
    auto* reader = static_cast<PassReader*>(png_get_error_ptr(png));
    std::snprintf(reader->message, sizeof reader->message, "%s", text);
    std::longjmp(reader->jump, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_from_memory(png_structp png, png_bytep out, std::size_t need) {
    auto* reader = static_cast<PassReader*>(png_get_io_ptr(png));
    if (need > reader->size - reader->offset) png_error(png, "read beyond end of data");
    std::memcpy(out, reader->bytes + reader->offset, need);
    reader->offset += need;
}

bool read_by_passes(PassReader* reader) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, reader, on_error, on_warning);
    if (png == nullptr) {
        std::snprintf(reader->message, sizeof reader->message, "out of memory while decoding a PNG");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (setjmp(reader->jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    if (info == nullptr) png_error(png, "out of memory while decoding a PNG");
    png_set_read_fn(png, reader, read_from_memory);
    png_set_benign_errors(png, 1);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int color_type = png_get_color_type(png, info);
    if (width != reader->width || height != reader->height) png_error(png, "PNG header read twice differently");

    // The one-call reader's conversions to 8-bit straight-alpha sRGB RGBA, in its order: 16-bit
    // samples without gamma information count as linear.
    png_set_expand(png);
    if ((color_type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, PNG_GAMMA_LINEAR);
    png_set_scale_16(png);
    if ((color_type & PNG_COLOR_MASK_ALPHA) == 0 && png_get_valid(png, info, PNG_INFO_tRNS) == 0)
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
    png_read_update_info(png, info);
    // libpng copies a whole row's worth into `row` for every pass row.
    if (png_get_rowbytes(png, info) != std::size_t{width} * 4) png_error(png, "unexpected PNG row size");

    for (int pass = 0; pass < PNG_INTERLACE_ADAM7_PASSES; ++pass) {
        const png_uint_32 cols = PNG_PASS_COLS(width, pass);
        const png_uint_32 rows = PNG_PASS_ROWS(height, pass);
        if (cols == 0 || rows == 0) continue;  // libpng skips an empty pass too
        for (png_uint_32 r = 0; r < rows; ++r) {
            png_read_row(png, reader->row, nullptr);
            std::uint8_t* out = reader->pixels + std::size_t{PNG_ROW_FROM_PASS_ROW(r, pass)} * width * 4;
            for (png_uint_32 c = 0; c < cols; ++c) {
                std::memcpy(out + std::size_t{PNG_COL_FROM_PASS_COL(c, pass)} * 4,
                            reader->row + std::size_t{c} * 4, 4);
            }
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

Res<RgbaImage> decode_interlaced_16(const std::vector<std::uint8_t>& bytes, const Header& h) {
    RgbaImage out(h.width, h.height);
    std::vector<std::uint8_t> row(std::size_t{h.width} * 4);
    PassReader reader{};
    reader.bytes = bytes.data();
    reader.size = bytes.size();
    reader.width = h.width;
    reader.height = h.height;
    reader.pixels = out.pixels.data();
    reader.row = row.data();
    if (!read_by_passes(&reader)) return AppError::image(reader.message);
    return out;
}

// Frees what libpng holds for `img` on every way out; png_image_finish_read frees it too, and a
// second free does nothing.
struct ImageRelease {
    png_image& img;
    ~ImageRelease() { png_image_free(&img); }
};

Res<RgbaImage> decode_checked(const std::vector<std::uint8_t>& bytes, const PixelLimit& limit) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    const ImageRelease release{img};
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()))
        return AppError::image(img.message[0] ? img.message : "no es un PNG");
    img.format = PNG_FORMAT_RGBA;
    // Only the header has been read: the size it claims is checked before the pixels exist, and
    // so is whether the file is big enough to hold them.
    const std::optional<Header> header = find_header(bytes);
    if (!limit.admits(img.width, img.height) || !header || !file_can_hold(*header, bytes.size()))
        return AppError::image(kUnsupportedImageSize);
    if (header->interlace != PNG_INTERLACE_NONE && header->bit_depth == 16)
        return decode_interlaced_16(bytes, *header);
    RgbaImage out(img.width, img.height);
    if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) return AppError::image(img.message);
    return out;
}

}  // namespace

Res<RgbaImage> decode_png(const std::vector<std::uint8_t>& bytes, const PixelLimit& limit) {
    try {
        return decode_checked(bytes, limit);
    } catch (const std::bad_alloc&) {
        return AppError::image("out of memory while decoding a PNG");
    }
}

}  // namespace glimmora
