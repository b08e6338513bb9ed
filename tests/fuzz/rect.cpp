// The region argument of the capture commands, as a page sends it.
#include <cstdint>
#include <variant>

#include "capture/rect.h"
#include "fuzz_check.h"

using namespace glimmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = parse_json_strict(fuzz::as_text(data, size));
    if (!std::holds_alternative<Json>(parsed)) return 0;
    auto read = read_rect(std::get<Json>(parsed));
    if (auto* err = std::get_if<std::string>(&read)) {
        fuzz::check_answerable(*err);
        return 0;
    }
    const Rect& r = std::get<Rect>(read);
    // Regions go back to the pages in this form and come back as arguments.
    auto again = read_rect(Json::parse(rect_json(r).dump()));
    FUZZ_CHECK(std::holds_alternative<Rect>(again) && std::get<Rect>(again) == r, "rect_json does not read back");
    return 0;
}
