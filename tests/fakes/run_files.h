// What the tests of the running program read back: a command's output, the PNG files a folder
// holds and their pictures.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "encode/png_decode.h"

namespace glimmora::fakes {

inline std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

// In name order: the saved names carry the time, so the newest comes last.
inline std::vector<std::string> pngs_in(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().extension() == ".png") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

inline std::optional<RgbaImage> read_png(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto img = decode_png(bytes, kPictureLimit);
    if (!img) return std::nullopt;
    return std::move(img).value();
}

}  // namespace glimmora::fakes
