#include "encode/png_decode.h"

#include <png.h>

#include <limits>

namespace glimmora {

Res<RgbaImage> decode_png(const std::vector<std::uint8_t>& bytes) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()))
        return AppError::image(img.message[0] ? img.message : "no es un PNG");
    img.format = PNG_FORMAT_RGBA;
    // Bound the allocation before trusting the header's size.
    const std::uint64_t size = static_cast<std::uint64_t>(img.width) * img.height * 4;
    if (img.width == 0 || img.height == 0 || size > (1ull << 32)) {
        png_image_free(&img);
        return AppError::image("tamaño de imagen no admitido");
    }
    RgbaImage out(img.width, img.height);
    if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) {
        std::string msg = img.message;
        png_image_free(&img);
        return AppError::image(msg);
    }
    return out;
}

}  // namespace glimmora
