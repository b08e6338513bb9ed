// Optical character recognition: started recognisers, one language each, that read the lines
// and words of a picture. Tesseract on Linux.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encode/image.h"
#include "util/app_error.h"

namespace glimmora::platform {

// One word as the recogniser reports it, in pixels of the recognised picture.
struct OcrWord {
    std::string text;  // UTF-8
    float x = 0, y = 0, width = 0, height = 0;
};
// The words of one recognised line, and the lines of a picture, both in the recogniser's order.
using OcrLine = std::vector<OcrWord>;
using OcrResult = std::vector<OcrLine>;

// A started recogniser. One call at a time per instance.
class OcrEngine {
public:
    virtual ~OcrEngine() = default;
    // The language it reads, as a language tag ("en-US", "zh-Hans-CN", ...).
    virtual std::string language_tag() const = 0;
    // Reads 8-bit RGBA pixels. Failures are Windows-kind errors with a short detail of our own.
    virtual Res<OcrResult> recognize(const RgbaImage& picture) = 0;
};

class OcrEngines {
public:
    virtual ~OcrEngines() = default;
    // A started recogniser for a Tesseract language ("eng", "spa", "chi_sim", "chi_tra", "jpn",
    // "kor"); null when its data is not installed or it does not start. Idle started instances are
    // kept and lent again: the engine goes back when the last holder lets it go. Any thread.
    virtual std::shared_ptr<OcrEngine> start(const std::string& language) = 0;
    // The largest picture side a recogniser is given.
    virtual std::uint32_t max_image_dimension() const = 0;
};

// The engines in force: Tesseract's unless others were installed (tests install fakes).
OcrEngines& ocr_engines();
void install_ocr_engines(std::shared_ptr<OcrEngines> engines);
std::shared_ptr<OcrEngines> make_tesseract_engines();

}  // namespace glimmora::platform
