// The annotations a page sends with a capture: read, then burnt into a small picture as the
// export does. The first byte picks the picture's size; the rest is the JSON text.
#include <cstdint>
#include <variant>
#include <vector>

#include "encode/anotacion.h"
#include "fuzz_check.h"

using namespace glimmora;

namespace {

// Transparent, so a touched pixel shows by its alpha.
constexpr std::uint8_t kUntouched[4] = {11, 22, 33, 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint32_t width = 1 + (data[0] & 0x1F) * 2;
    const std::uint32_t height = 1 + (data[0] >> 5) * 7;
    auto parsed = parse_json_strict(fuzz::as_text(data + 1, size - 1));
    if (!std::holds_alternative<Json>(parsed)) return 0;
    const Json& value = std::get<Json>(parsed);

    if (auto p = read_punto_anotacion(value); !p) fuzz::check_answerable(p.error().detail);

    // A list, as the commands take it, or one record.
    std::vector<Anotacion> list;
    if (value.is_array() && !value.empty() && (value[0].is_array() || value[0].is_object())) {
        for (const auto& item : value) {
            auto a = read_anotacion(item);
            if (!a) {
                fuzz::check_answerable(a.error().detail);
                return 0;
            }
            list.push_back(std::move(a).value());
        }
    } else {
        auto a = read_anotacion(value);
        if (!a) {
            fuzz::check_answerable(a.error().detail);
            return 0;
        }
        list.push_back(std::move(a).value());
    }

    RgbaImage picture(width, height);
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4)
        std::copy(kUntouched, kUntouched + 4, picture.pixels.begin() + static_cast<std::ptrdiff_t>(i));
    render_annotations(picture, list);
    FUZZ_CHECK(picture.width == width && picture.height == height &&
                   picture.pixels.size() == static_cast<std::size_t>(width) * height * 4,
               "render_annotations changed the picture's size");
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
        const std::uint8_t* px = picture.pixels.data() + i;
        const bool untouched = px[0] == kUntouched[0] && px[1] == kUntouched[1] && px[2] == kUntouched[2] &&
                               px[3] == kUntouched[3];
        FUZZ_CHECK(untouched || px[3] == 255, "a touched pixel does not end with alpha 255");
    }
    return 0;
}
