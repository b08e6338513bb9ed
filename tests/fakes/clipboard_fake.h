// A clipboard that keeps what was placed on it for the test to read.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace glimmora::fakes {

class FakeClipboard : public platform::Clipboard {
public:
    struct Contents {
        enum class Kind { Empty, Image, Text } kind = Kind::Empty;
        std::vector<std::uint8_t> png, bmp;
        std::string text;
        std::string file;  // the file offered beside the picture, as it was given
    };

    std::mutex mu;
    Contents contents;
    int sets = 0;                     // successful sets
    std::optional<AppError> failure;  // every set fails with it, leaving the contents alone

    VoidRes set_image(std::vector<std::uint8_t> png, std::vector<std::uint8_t> bmp) override {
        std::lock_guard<std::mutex> g(mu);
        if (failure) return *failure;
        contents = {Contents::Kind::Image, std::move(png), std::move(bmp), {}, {}};
        ++sets;
        return Ok{};
    }
    VoidRes set_image_with_file(std::vector<std::uint8_t> png, std::vector<std::uint8_t> bmp,
                                std::string file) override {
        std::lock_guard<std::mutex> g(mu);
        if (failure) return *failure;
        contents = {Contents::Kind::Image, std::move(png), std::move(bmp), {}, std::move(file)};
        ++sets;
        return Ok{};
    }
    VoidRes set_text(std::string utf8) override {
        std::lock_guard<std::mutex> g(mu);
        if (failure) return *failure;
        contents = {Contents::Kind::Text, {}, {}, std::move(utf8), {}};
        ++sets;
        return Ok{};
    }
    Contents read() {
        std::lock_guard<std::mutex> g(mu);
        return contents;
    }
};

inline std::shared_ptr<FakeClipboard> install_fake_clipboard() {
    auto c = std::make_shared<FakeClipboard>();
    platform::install_clipboard(c);
    return c;
}

}  // namespace glimmora::fakes
