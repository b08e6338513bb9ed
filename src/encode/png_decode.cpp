#include "encode/png_decode.h"

#include <png.h>

namespace glimmora {

Res<RgbaImage> decode_png(const std::vector<std::uint8_t>& bytes, const PixelLimit& limit) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()))
        return AppError::image(img.message[0] ? img.message : "no es un PNG");
    img.format = PNG_FORMAT_RGBA;
    // Only the header has been read: the size it claims is checked before the pixels exist.
    if (!limit.admits(img.width, img.height)) {
        png_image_free(&img);
        return AppError::image(kUnsupportedImageSize);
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
