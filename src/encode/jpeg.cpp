#include "encode/jpeg.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "encode/escalar.h"
#include "encode/png_decode.h"
#include "util/files.h"

namespace glimmora {
namespace {

// libjpeg reports failures through error_exit, whose default prints and calls exit(); this
// one keeps the text and jumps back to the frame that started the work.
struct ErrorTrap {
    jpeg_error_mgr pub;  // first member: libjpeg hands back a pointer to it
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void trap_error(j_common_ptr cinfo) {
    auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, trap->message);
    std::longjmp(trap->jump, 1);
}

// Warnings (level -1) are damaged data: left alone, libjpeg would fill the missing part grey and
// call the picture good. Trace messages are dropped.
void trap_message(j_common_ptr cinfo, int level) {
    if (level < 0) trap_error(cinfo);
}

void arm(ErrorTrap& trap) {
    jpeg_std_error(&trap.pub);
    trap.pub.error_exit = trap_error;
    trap.pub.emit_message = trap_message;
    trap.message[0] = '\0';
}

AppError trapped(const ErrorTrap& trap, const char* fallback) {
    return AppError::image(trap.message[0] != '\0' ? trap.message : fallback);
}

std::string dims(std::uint64_t w, std::uint64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// A side of 0, or one above kJpegMaxSide: libjpeg-turbo itself refuses sides above 65,500, a tad
// below the 65,535 that the format's 16-bit fields could carry.
std::optional<AppError> check_size(std::uint64_t w, std::uint64_t h) {
    if (w == 0 || h == 0) return AppError::image("cannot encode a JPEG of " + dims(w, h) + ": a side is 0");
    if (w > kJpegMaxSide || h > kJpegMaxSide)
        return AppError::image("cannot encode a JPEG of " + dims(w, h) + ": a side exceeds " +
                               std::to_string(kJpegMaxSide));
    return std::nullopt;
}

std::optional<AppError> check_buffer(const RgbaImage& picture) {
    if (picture.pixels.size() != std::uint64_t{picture.width} * picture.height * 4)
        return AppError::image("pixel buffer of " + std::to_string(picture.pixels.size()) +
                               " bytes does not match a " + dims(picture.width, picture.height) +
                               " RGBA picture");
    return std::nullopt;
}

// Everything the libjpeg frames read or leave behind lives here, in the caller's frame, so a
// jump back loses nothing and the plain functions below hold no object that needs a destructor.
struct EncodeJob {
    const std::uint8_t* pixels;  // RGBA, width * height * 4
    std::uint32_t width;
    std::uint32_t height;
    int quality;     // 1..100
    bool flatten;    // blend onto white by alpha; otherwise alpha is dropped
    JSAMPLE* row;    // width * 3 bytes
    unsigned char* out;  // malloc'd by libjpeg's memory destination
    unsigned long out_size;
    ErrorTrap trap;
};

void fill_row(const std::uint8_t* src, JSAMPLE* dst, std::uint32_t width, bool flatten) {
    if (flatten) {
        for (std::uint32_t x = 0; x < width; ++x, src += 4, dst += 3) {
            const unsigned a = src[3];
            const unsigned white = 255u * (255u - a);
            dst[0] = static_cast<JSAMPLE>((src[0] * a + white) / 255u);
            dst[1] = static_cast<JSAMPLE>((src[1] * a + white) / 255u);
            dst[2] = static_cast<JSAMPLE>((src[2] * a + white) / 255u);
        }
    } else {
        for (std::uint32_t x = 0; x < width; ++x, src += 4, dst += 3) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
    }
}

// Baseline, 4:4:4, the Annex K tables scaled for the quality (jpeg_set_quality's scaling), the
// typical Huffman tables, JFIF 1.02 without physical density.
bool run_encode(EncodeJob* job) {
    jpeg_compress_struct cinfo{};
    cinfo.err = &job->trap.pub;
    if (setjmp(job->trap.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &job->out, &job->out_size);
    cinfo.image_width = job->width;
    cinfo.image_height = job->height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, job->quality, TRUE);
    for (int c = 0; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 2;
    cinfo.density_unit = 0;
    cinfo.X_density = 1;
    cinfo.Y_density = 1;
    cinfo.optimize_coding = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(job->width) * 4;
    while (cinfo.next_scanline < cinfo.image_height) {
        fill_row(job->pixels + cinfo.next_scanline * stride, job->row, job->width, job->flatten);
        JSAMPROW rows[1] = {job->row};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

Res<std::vector<std::uint8_t>> encode_checked(const RgbaImage& picture, int quality, bool flatten) {
    std::vector<JSAMPLE> row(static_cast<std::size_t>(picture.width) * 3);
    EncodeJob job{};
    job.pixels = picture.pixels.data();
    job.width = picture.width;
    job.height = picture.height;
    job.quality = std::clamp(quality, 1, 100);
    job.flatten = flatten;
    job.row = row.data();
    arm(job.trap);
    const bool ok = run_encode(&job);
    const std::unique_ptr<unsigned char, decltype(&std::free)> out(job.out, &std::free);
    if (!ok) return trapped(job.trap, "JPEG encoding failed");
    return std::vector<std::uint8_t>(out.get(), out.get() + job.out_size);
}

struct DecodeJob {
    const unsigned char* bytes;
    unsigned long size;
    RgbaImage* picture;  // sized once the header is known
    PixelLimit limit;
    ErrorTrap trap;
};

// Room for the decoded rows; a failed allocation becomes a libjpeg-style failure.
bool make_room(RgbaImage* picture, std::uint32_t w, std::uint32_t h) noexcept {
    try {
        *picture = RgbaImage(w, h);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void fail_with(DecodeJob* job, const char* text) {
    std::snprintf(job->trap.message, sizeof job->trap.message, "%s", text);
}

bool run_decode(DecodeJob* job) {
    jpeg_decompress_struct cinfo{};
    cinfo.err = &job->trap.pub;
    if (setjmp(job->trap.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, job->bytes, job->size);
    jpeg_read_header(&cinfo, TRUE);
    // Only the header has been read: the size it claims is checked before the pixels exist.
    if (!job->limit.admits(cinfo.image_width, cinfo.image_height)) {
        fail_with(job, kUnsupportedImageSize);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = JCS_EXT_RGBA;  // libjpeg-turbo writes alpha 255
    jpeg_start_decompress(&cinfo);
    if (!make_room(job->picture, cinfo.output_width, cinfo.output_height)) {
        fail_with(job, "out of memory while decoding a JPEG");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const std::size_t stride = static_cast<std::size_t>(cinfo.output_width) * 4;
    std::uint8_t* base = job->picture->pixels.data();
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {base + cinfo.output_scanline * stride};
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool starts_with(const std::vector<std::uint8_t>& bytes, std::initializer_list<std::uint8_t> magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

}  // namespace

Res<std::vector<std::uint8_t>> encode_jpeg(const RgbaImage& picture, int quality) {
    if (auto bad = check_size(picture.width, picture.height)) return *bad;
    if (auto bad = check_buffer(picture)) return *bad;
    try {
        return encode_checked(picture, quality, false);
    } catch (const std::bad_alloc&) {
        return AppError::image("out of memory while encoding a JPEG");
    }
}

Res<RgbaImage> decode_jpeg(const std::vector<std::uint8_t>& bytes, const PixelLimit& limit) {
    try {
        RgbaImage picture;
        DecodeJob job{};
        job.bytes = bytes.data();
        job.size = bytes.size();
        job.picture = &picture;
        job.limit = limit;
        arm(job.trap);
        if (!run_decode(&job)) return trapped(job.trap, "JPEG decoding failed");
        return picture;
    } catch (const std::bad_alloc&) {
        return AppError::image("out of memory while decoding a JPEG");
    }
}

bool is_png(const std::vector<std::uint8_t>& bytes) {
    return starts_with(bytes, {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a});
}

Res<RgbaImage> decode_image(const std::vector<std::uint8_t>& bytes, const PixelLimit& limit) {
    if (is_png(bytes)) return decode_png(bytes, limit);
    if (starts_with(bytes, {0xff, 0xd8, 0xff})) return decode_jpeg(bytes, limit);
    return AppError::image("formato de imagen no reconocido");
}

VoidRes write_jpeg_file(const RgbaImage& picture, const std::string& path, std::uint32_t width,
                        std::uint32_t height, int quality) {
    // Every refusal comes before a folder is made or a pixel resized.
    if (picture.width == 0 || picture.height == 0)
        return AppError::image("cannot encode a JPEG of " + dims(picture.width, picture.height) + ": a side is 0");
    if (auto bad = check_buffer(picture)) return *bad;
    const bool own_size = width == picture.width && height == picture.height;
    const std::uint32_t w = own_size ? width : std::max<std::uint32_t>(width, 1);
    const std::uint32_t h = own_size ? height : std::max<std::uint32_t>(height, 1);
    if (auto bad = check_size(w, h)) return *bad;

    const std::filesystem::path target(path);
    if (target.filename().empty()) return io_error_from_errno(path.empty() ? ENOENT : EISDIR);
    const std::filesystem::path parent = target.parent_path();
    if (!parent.empty()) {
        if (auto made = create_dirs(parent.string()); !made) return made.error();
    }
    try {
        auto bytes = own_size ? encode_checked(picture, quality, true)
                              : encode_checked(resize_lanczos3(picture, w, h), quality, true);
        if (!bytes) return bytes.error();
        const std::vector<std::uint8_t>& jpeg = bytes.value();
        return write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()),
                                 0644);
    } catch (const std::bad_alloc&) {
        return AppError::image("out of memory while writing a JPEG");
    }
}

}  // namespace glimmora
