// A "blur" box drawn over printed text, as the editor's "Tapar datos" sends it, leaves nothing a
// recogniser can read: not as burnt in, and not after the box's contrast is stretched to the full
// range and the box enlarged, which is what someone recovering the data would try first. The same
// text without the box is read, so the recogniser is up to the sizes tried.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>

#include "encode/anotacion.h"
#include "encode/resize_export.h"
#include "fakes/text_picture.h"
#include "platform/ocr.h"

using namespace glimmora;

namespace {

constexpr const char* kNumber = "4096 7281 3355";
constexpr std::uint32_t kWidth = 640;
constexpr std::uint32_t kHeight = 160;

struct Box {
    std::uint32_t left, top, right, bottom;  // inclusive
};

// The text's ink, with the margin a user leaves when drawing a box around it.
Box around_ink(const RgbaImage& img, std::uint32_t margin) {
    Box b{img.width, img.height, 0, 0};
    for (std::uint32_t y = 0; y < img.height; ++y)
        for (std::uint32_t x = 0; x < img.width; ++x)
            if (img.at(x, y)[0] < 128) {
                b.left = std::min(b.left, x), b.right = std::max(b.right, x);
                b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
            }
    return {b.left - margin, b.top - margin, b.right + margin, b.bottom + margin};
}

// The box cut out, each channel stretched from its own darkest to its lightest value over the
// full range, enlarged `scale` times and set on a white page as a recogniser likes it.
RgbaImage stretched(const RgbaImage& img, const Box& b, std::uint32_t scale) {
    std::array<int, 3> lo{255, 255, 255}, hi{0, 0, 0};
    for (std::uint32_t y = b.top; y <= b.bottom; ++y)
        for (std::uint32_t x = b.left; x <= b.right; ++x)
            for (int k = 0; k < 3; ++k) lo[k] = std::min<int>(lo[k], img.at(x, y)[k]), hi[k] = std::max<int>(hi[k], img.at(x, y)[k]);
    RgbaImage cut(b.right - b.left + 1, b.bottom - b.top + 1);
    for (std::uint32_t y = 0; y < cut.height; ++y)
        for (std::uint32_t x = 0; x < cut.width; ++x) {
            const std::uint8_t* p = img.at(b.left + x, b.top + y);
            std::uint8_t* q = cut.at(x, y);
            for (int k = 0; k < 3; ++k)
                q[k] = static_cast<std::uint8_t>(hi[k] > lo[k] ? (p[k] - lo[k]) * 255 / (hi[k] - lo[k]) : p[k]);
            q[3] = 255;
        }
    const RgbaImage big = resize_for_export(cut, cut.width * scale, cut.height * scale);
    const std::uint32_t pad = 30;
    RgbaImage page(big.width + 2 * pad, big.height + 2 * pad);
    std::fill(page.pixels.begin(), page.pixels.end(), std::uint8_t{255});
    for (std::uint32_t y = 0; y < big.height; ++y)
        std::copy_n(big.at(0, y), big.width * 4, page.at(pad, pad + y));
    return page;
}

std::string read_all(platform::OcrEngine& eng, const RgbaImage& img) {
    auto r = eng.recognize(img);
    EXPECT_TRUE(r.ok()) << r.error().display();
    std::string text;
    if (r.ok())
        for (const auto& line : r.value())
            for (const auto& word : line) text += word.text + " ";
    return text;
}

// The characters of `read` that the hidden text holds (spaces aside).
std::string shared_characters(const std::string& read) {
    const std::string hidden = kNumber;
    std::set<char> shared;
    for (char c : read)
        if (c != ' ' && hidden.find(c) != std::string::npos) shared.insert(c);
    return std::string(shared.begin(), shared.end());
}

}  // namespace

TEST(BlurOverText, LeavesNoCharacterToRead) {
    auto eng = platform::make_tesseract_engines()->start("eng");
    ASSERT_NE(eng, nullptr);
    for (const double px : {12.0, 20.0, 40.0}) {
        SCOPED_TRACE("text of " + std::to_string(static_cast<int>(px)) + " px");
        const RgbaImage printed = fakes::text_picture(kWidth, kHeight, kNumber, px, 40);
        const Box box = around_ink(printed, 4);
        // Enlarged until the line is as tall as a recogniser reads best.
        const std::uint32_t scale = std::max<std::uint32_t>(1, 96 / (box.bottom - box.top + 1));

        // Without the box the number is there to read.
        EXPECT_LE(fakes::edit_distance(read_all(*eng, stretched(printed, box, scale)), std::string(kNumber) + " "), 2u);

        Anotacion cover;
        cover.kind = "blur";
        cover.x1 = static_cast<float>(box.left) / kWidth;
        cover.y1 = static_cast<float>(box.top) / kHeight;
        cover.x2 = static_cast<float>(box.right) / kWidth;
        cover.y2 = static_cast<float>(box.bottom) / kHeight;
        RgbaImage covered = printed;
        render_annotations(covered, {cover});
        for (const std::uint32_t s : {1u, scale}) {
            const std::string read = read_all(*eng, stretched(covered, box, s));
            EXPECT_EQ(shared_characters(read), "") << "enlarged " << s << " times, read \"" << read << "\"";
        }
    }
}
