// A deflate coder built for the PNG fast mode. After the Up filter a screenshot is mostly long
// runs (unchanged rows become zeros, flat spans repeat one pixel), so looking for repeats only
// one RGBA pixel back finds nearly all of the redundancy at a fraction of a general match
// finder's cost. Each piece of input is one dynamic-Huffman block, or stored blocks when that is
// smaller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace glimmora {

// Streams one zlib stream onto the end of `out`. The input arrives in pieces: the caller writes
// each piece into the room input() gives and then calls compress(). Pieces of about
// kPieceBytes keep the input in cache and let the codes follow the content.
class FastDeflate {
public:
    static constexpr std::size_t kPieceBytes = std::size_t{1} << 18;

    explicit FastDeflate(std::vector<std::uint8_t>& out);  // appends the zlib header
    ~FastDeflate();
    FastDeflate(const FastDeflate&) = delete;
    FastDeflate& operator=(const FastDeflate&) = delete;

    // Room for the next `len` input bytes, valid until compress().
    std::uint8_t* input(std::size_t len);
    // Compresses the bytes placed by input(). The last piece also ends the stream with its
    // Adler-32; nothing may follow it.
    void compress(bool last);

private:
    struct Coder;
    std::unique_ptr<Coder> coder_;
};

// The whole stream of `data` in one call.
std::vector<std::uint8_t> fast_deflate_zlib(const std::uint8_t* data, std::size_t len);

}  // namespace glimmora
