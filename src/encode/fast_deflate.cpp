#include "encode/fast_deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace glimmora {
namespace {

static_assert(std::endian::native == std::endian::little, "the bit writer stores little-endian words");

// Pieces of this size are small enough for the codes to follow the picture (text bands, photos,
// flat panels) and large enough that the block headers stay below 1% of the output.
constexpr std::size_t kSlice = FastDeflate::kPieceBytes;
constexpr std::size_t kMaxStored = 65535;
constexpr std::size_t kMinMatch = 4;
constexpr std::size_t kMaxMatch = 258;
// Matches only look one RGBA pixel back: after the Up filter that is where screenshots repeat.
constexpr std::size_t kPixel = 4;
constexpr int kPixelDistCode = 3;  // distance 4 has its own code, without extra bits
constexpr int kLitSymbols = 286;
constexpr int kDistSymbols = 30;
constexpr int kCodeLenSymbols = 19;
constexpr int kEndOfBlock = 256;

// Deflate's length and distance alphabets.
constexpr std::array<std::uint16_t, 29> kLenBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                                    15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                                                    67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLenExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase = {1,    2,    3,    4,    5,    7,     9,     13,
                                                     17,   25,   33,   49,   65,   97,    129,   193,
                                                     257,  385,  513,  769,  1025, 1537,  2049,  3073,
                                                     4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, kCodeLenSymbols> kCodeLenOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                     11, 4,  12, 3, 13, 2, 14, 1, 15};

struct LengthCode {
    std::uint16_t symbol;   // 257..285
    std::uint8_t extra_bits;
    std::uint16_t extra;
};

constexpr std::array<LengthCode, kMaxMatch + 1> make_length_codes() {
    std::array<LengthCode, kMaxMatch + 1> t{};
    for (std::size_t len = 3; len <= kMaxMatch; ++len) {
        std::size_t code = 0;
        while (code + 1 < kLenBase.size() && kLenBase[code + 1] <= len) ++code;
        t[len] = {static_cast<std::uint16_t>(257 + code), kLenExtra[code],
                  static_cast<std::uint16_t>(len - kLenBase[code])};
    }
    return t;
}
constexpr auto kLengthCodes = make_length_codes();

// Tokens: a literal byte is its value, a match is 256 + length - 3.
using Token = std::uint16_t;

// Bits go out least significant first. Completed bytes are stored at the write position; the
// few bits of an unfinished byte stay in the accumulator, so the writer can move on to a fresh
// output area between pieces without losing them.
class BitWriter {
public:
    void reset(std::uint8_t* out) { p_ = out; }
    // `bits` must fit in `count` bits, count <= 56. Always stores a whole word and moves on by
    // the completed bytes, which avoids a hard-to-predict branch per symbol; the output area
    // needs 8 bytes of slack for it.
    void put(std::uint64_t bits, unsigned count) {
        acc_ |= bits << n_;
        n_ += count;
        std::memcpy(p_, &acc_, 8);
        p_ += n_ >> 3;
        acc_ >>= n_ & ~7u;
        n_ &= 7;
    }
    void align() {
        if (n_ > 0) {
            *p_++ = static_cast<std::uint8_t>(acc_);
            acc_ = 0;
            n_ = 0;
        }
    }
    void bytes(const std::uint8_t* src, std::size_t len) {
        std::memcpy(p_, src, len);
        p_ += len;
    }
    std::uint8_t* position() const { return p_; }

private:
    std::uint8_t* p_ = nullptr;
    std::uint64_t acc_ = 0;
    unsigned n_ = 0;
};

// Huffman code lengths no longer than `limit`. Frequencies are flattened until the tree fits,
// which costs a little optimality only on the rare skewed histograms that need it.
void code_lengths(const std::uint32_t* freq, int n, unsigned limit, std::uint8_t* lens) {
    std::vector<std::uint32_t> f(freq, freq + n);
    std::vector<int> order;
    std::vector<std::uint64_t> weight;
    std::vector<int> parent;
    for (;;) {
        std::fill(lens, lens + n, 0);
        order.clear();
        for (int s = 0; s < n; ++s)
            if (f[s] > 0) order.push_back(s);
        // A code needs two symbols to be complete; pad a lone one with a neighbour.
        while (order.size() < 2) {
            int extra = 0;
            while (extra < n && std::find(order.begin(), order.end(), extra) != order.end()) ++extra;
            order.push_back(extra);
            f[extra] = std::max<std::uint32_t>(f[extra], 1);
        }
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return f[a] < f[b]; });
        const int m = static_cast<int>(order.size());
        weight.assign(2 * m - 1, 0);
        parent.assign(2 * m - 1, -1);
        for (int i = 0; i < m; ++i) weight[i] = f[order[i]];
        // Leaves are sorted and internal nodes are made in non-decreasing weight order, so the
        // two smallest are always at the front of one of the two queues.
        int leaf = 0;
        int inner = m;
        for (int next = m; next < 2 * m - 1; ++next) {
            int pick[2];
            for (int& k : pick) {
                if (leaf < m && (inner >= next || weight[leaf] <= weight[inner])) {
                    k = leaf++;
                } else {
                    k = inner++;
                }
            }
            weight[next] = weight[pick[0]] + weight[pick[1]];
            parent[pick[0]] = next;
            parent[pick[1]] = next;
        }
        std::vector<unsigned> depth(2 * m - 1, 0);
        unsigned deepest = 0;
        for (int node = 2 * m - 3; node >= 0; --node) {
            depth[node] = depth[parent[node]] + 1;
            if (node < m) deepest = std::max(deepest, depth[node]);
        }
        if (deepest <= limit) {
            for (int i = 0; i < m; ++i) lens[order[i]] = static_cast<std::uint8_t>(depth[i]);
            return;
        }
        for (auto& v : f)
            if (v > 0) v = (v + 1) / 2;
    }
}

// Canonical codes, bit-reversed because deflate sends Huffman codes most significant bit first
// while everything else goes least significant bit first.
void canonical_codes(const std::uint8_t* lens, int n, std::uint16_t* codes) {
    unsigned count[16] = {};
    for (int s = 0; s < n; ++s) ++count[lens[s]];
    count[0] = 0;
    unsigned next[16] = {};
    unsigned code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (int s = 0; s < n; ++s) {
        const unsigned len = lens[s];
        if (len == 0) {
            codes[s] = 0;
            continue;
        }
        unsigned c = next[len]++;
        unsigned rev = 0;
        for (unsigned i = 0; i < len; ++i, c >>= 1) rev = (rev << 1) | (c & 1);
        codes[s] = static_cast<std::uint16_t>(rev);
    }
}

std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// How many bytes from p on equal the bytes one pixel earlier, up to max_len.
std::size_t match_length(const std::uint8_t* p, std::size_t max_len) {
    std::size_t n = 0;
    while (n + 8 <= max_len) {
        const std::uint64_t diff = load64(p + n) ^ load64(p + n - kPixel);
        if (diff != 0) return n + static_cast<std::size_t>(std::countr_zero(diff)) / 8;
        n += 8;
    }
    while (n < max_len && p[n] == p[n - kPixel]) ++n;
    return n;
}

// The top bit of each byte of the result is set exactly where that byte of x is zero.
std::uint64_t zero_bytes(std::uint64_t x) {
    constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// Codes one piece of input as one block. `data` holds the piece at [begin, end); matches may
// reach back to `first_source`, where the previous pieces' last bytes are kept.
class BlockCoder {
public:
    void write_block(BitWriter& w, const std::uint8_t* data, std::size_t first_source, std::size_t begin,
                     std::size_t end, bool last) {
        data_ = data;
        if (tokens_.size() < end - begin) tokens_.resize(end - begin);
        tokenize(first_source + kPixel, begin, end);
        lit_freq_[kEndOfBlock] = 1;
        std::uint64_t extra_bits = 0;
        for (std::size_t len = 3; len <= kMaxMatch; ++len) {
            lit_freq_[kLengthCodes[len].symbol] += len_freq_[len];
            extra_bits += static_cast<std::uint64_t>(len_freq_[len]) * kLengthCodes[len].extra_bits;
        }
        std::uint32_t dist_freq[kDistSymbols] = {};
        dist_freq[kPixelDistCode] = matches_;

        std::uint8_t lit_len[kLitSymbols];
        std::uint8_t dist_len[kDistSymbols];
        code_lengths(lit_freq_, kLitSymbols, 15, lit_len);
        code_lengths(dist_freq, kDistSymbols, 15, dist_len);
        const Header header = make_header(lit_len, dist_len);

        std::uint64_t bits = header.bits + extra_bits;
        for (int s = 0; s < kLitSymbols; ++s) bits += static_cast<std::uint64_t>(lit_freq_[s]) * lit_len[s];
        for (int s = 0; s < kDistSymbols; ++s) bits += static_cast<std::uint64_t>(dist_freq[s]) * dist_len[s];
        const std::size_t size = end - begin;
        const std::uint64_t stored_bits = 8 * (size + 5 * ((size + kMaxStored - 1) / kMaxStored)) + 7;
        if (bits >= stored_bits) {
            write_stored(w, begin, end, last);
            return;
        }
        write_header(w, header, last);

        std::uint16_t lit_code[kLitSymbols];
        std::uint16_t dist_code[kDistSymbols];
        canonical_codes(lit_len, kLitSymbols, lit_code);
        canonical_codes(dist_len, kDistSymbols, dist_code);
        // A whole match (length symbol, its extra bits, the distance symbol) as one word.
        std::uint64_t match_word[kMaxMatch + 1];
        std::uint8_t match_bits[kMaxMatch + 1];
        const std::uint64_t dist_word = dist_code[kPixelDistCode];
        const unsigned dist_bits = dist_len[kPixelDistCode];
        for (std::size_t len = 3; len <= kMaxMatch; ++len) {
            const LengthCode& lc = kLengthCodes[len];
            const unsigned sym_bits = lit_len[lc.symbol];
            const unsigned len_bits = sym_bits + lc.extra_bits;
            match_word[len] = lit_code[lc.symbol] | (static_cast<std::uint64_t>(lc.extra) << sym_bits) |
                              (dist_word << len_bits);
            match_bits[len] = static_cast<std::uint8_t>(len_bits + dist_bits);
        }
        // A local writer keeps its state in registers; stores through the output pointer would
        // otherwise force it back to memory after every symbol.
        BitWriter out = w;
        // Two literals go out as one write: busy areas (photos, noise) are runs of literals.
        std::size_t k = 0;
        while (k < ntokens_) {
            const Token t = tokens_[k];
            if (t >= 256) {
                const std::size_t len = t - 256 + 3;
                out.put(match_word[len], match_bits[len]);
                ++k;
                continue;
            }
            const Token u = k + 1 < ntokens_ ? tokens_[k + 1] : Token{256};
            if (u < 256) {
                out.put(lit_code[t] | (static_cast<std::uint64_t>(lit_code[u]) << lit_len[t]), lit_len[t] + lit_len[u]);
                k += 2;
            } else {
                out.put(lit_code[t], lit_len[t]);
                ++k;
            }
        }
        out.put(lit_code[kEndOfBlock], lit_len[kEndOfBlock]);
        w = out;
    }

private:
    struct Rle {
        std::uint8_t symbol;
        std::uint8_t extra;
    };
    struct Header {
        int hlit = 0;
        int hdist = 0;
        int hclen = 0;
        std::uint8_t cl_len[kCodeLenSymbols] = {};
        std::uint16_t cl_code[kCodeLenSymbols] = {};
        std::vector<Rle> rle;
        std::uint64_t bits = 0;
    };
    static constexpr unsigned kRleExtraBits[3] = {2, 3, 7};

    // Greedy parse of [begin, end) into literals and pixel-distance matches, counting symbols
    // as it goes. Positions before `first_match` have nothing one pixel back.
    void tokenize(std::size_t first_match, std::size_t begin, std::size_t end) {
        std::fill(std::begin(lit_freq_), std::end(lit_freq_), 0);
        std::fill(std::begin(len_freq_), std::end(len_freq_), 0);
        matches_ = 0;
        Token* out = tokens_.data();
        std::size_t i = begin;
        auto literal = [&](std::size_t at) {
            const std::uint8_t b = data_[at];
            *out++ = b;
            ++lit_freq_[b];
        };
        auto match = [&](std::size_t len) {
            *out++ = static_cast<Token>(256 + len - 3);
            ++len_freq_[len];
            ++matches_;
        };
        while (i < end) {
            const std::size_t room = end - i;
            if (i >= first_match && room >= 8) {
                const std::uint64_t diff = load64(data_ + i) ^ load64(data_ + i - kPixel);
                if (static_cast<std::uint32_t>(diff) == 0) {
                    const std::size_t len = match_length(data_ + i, std::min(kMaxMatch, room));
                    match(len);
                    i += len;
                    continue;
                }
                // The same word tells where the next match of at least four bytes could start:
                // every position before it is a literal.
                const std::uint64_t z = zero_bytes(diff);
                const std::uint64_t run4 = z & (z >> 8) & (z >> 16) & (z >> 24);
                const std::size_t skip = run4 ? static_cast<std::size_t>(std::countr_zero(run4)) / 8 : 5;
                for (std::size_t k = 0; k < skip; ++k) literal(i + k);
                i += skip;
                continue;
            }
            if (i >= first_match && room >= kMinMatch) {
                const std::size_t len = match_length(data_ + i, std::min(kMaxMatch, room));
                if (len >= kMinMatch) {
                    match(len);
                    i += len;
                    continue;
                }
            }
            literal(i);
            ++i;
        }
        ntokens_ = static_cast<std::size_t>(out - tokens_.data());
    }

    static Header make_header(const std::uint8_t* lit_len, const std::uint8_t* dist_len) {
        Header h;
        h.hlit = kLitSymbols;
        while (h.hlit > 257 && lit_len[h.hlit - 1] == 0) --h.hlit;
        h.hdist = kDistSymbols;
        while (h.hdist > 1 && dist_len[h.hdist - 1] == 0) --h.hdist;

        // Both length lists in run-length form, as one sequence.
        std::uint8_t seq[kLitSymbols + kDistSymbols];
        std::memcpy(seq, lit_len, static_cast<std::size_t>(h.hlit));
        std::memcpy(seq + h.hlit, dist_len, static_cast<std::size_t>(h.hdist));
        const int seq_len = h.hlit + h.hdist;
        h.rle.reserve(static_cast<std::size_t>(seq_len));
        for (int i = 0; i < seq_len;) {
            const std::uint8_t v = seq[i];
            int run = 1;
            while (i + run < seq_len && seq[i + run] == v) ++run;
            i += run;
            if (v == 0) {
                while (run >= 11) {
                    const int take = std::min(run, 138);
                    h.rle.push_back({18, static_cast<std::uint8_t>(take - 11)});
                    run -= take;
                }
                if (run >= 3) {
                    h.rle.push_back({17, static_cast<std::uint8_t>(run - 3)});
                    run = 0;
                }
            } else {
                h.rle.push_back({v, 0});
                --run;
                while (run >= 3) {
                    const int take = std::min(run, 6);
                    h.rle.push_back({16, static_cast<std::uint8_t>(take - 3)});
                    run -= take;
                }
            }
            for (; run > 0; --run) h.rle.push_back({v, 0});
        }
        std::uint32_t cl_freq[kCodeLenSymbols] = {};
        for (const Rle& r : h.rle) ++cl_freq[r.symbol];
        code_lengths(cl_freq, kCodeLenSymbols, 7, h.cl_len);
        canonical_codes(h.cl_len, kCodeLenSymbols, h.cl_code);
        h.hclen = kCodeLenSymbols;
        while (h.hclen > 4 && h.cl_len[kCodeLenOrder[h.hclen - 1]] == 0) --h.hclen;

        h.bits = 3 + 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(h.hclen);
        for (const Rle& r : h.rle) h.bits += h.cl_len[r.symbol] + (r.symbol >= 16 ? kRleExtraBits[r.symbol - 16] : 0);
        return h;
    }

    static void write_header(BitWriter& w, const Header& h, bool last) {
        w.put(last ? 1 : 0, 1);
        w.put(2, 2);  // dynamic Huffman codes
        w.put(static_cast<std::uint32_t>(h.hlit - 257), 5);
        w.put(static_cast<std::uint32_t>(h.hdist - 1), 5);
        w.put(static_cast<std::uint32_t>(h.hclen - 4), 4);
        for (int i = 0; i < h.hclen; ++i) w.put(h.cl_len[kCodeLenOrder[i]], 3);
        for (const Rle& r : h.rle) {
            w.put(h.cl_code[r.symbol], h.cl_len[r.symbol]);
            if (r.symbol >= 16) w.put(r.extra, kRleExtraBits[r.symbol - 16]);
        }
    }

    void write_stored(BitWriter& w, std::size_t begin, std::size_t end, bool last) const {
        std::size_t pos = begin;
        do {
            const std::size_t take = std::min(kMaxStored, end - pos);
            const bool final_piece = last && pos + take == end;
            w.put(final_piece ? 1 : 0, 3);  // stored: block type 0
            w.align();
            const std::uint8_t hdr[4] = {static_cast<std::uint8_t>(take), static_cast<std::uint8_t>(take >> 8),
                                         static_cast<std::uint8_t>(~take), static_cast<std::uint8_t>(~take >> 8)};
            w.bytes(hdr, 4);
            w.bytes(data_ + pos, take);
            pos += take;
        } while (pos < end);
    }

    const std::uint8_t* data_ = nullptr;
    std::vector<Token> tokens_;
    std::size_t ntokens_ = 0;
    std::uint32_t lit_freq_[kLitSymbols] = {};
    std::uint32_t len_freq_[kMaxMatch + 1] = {};
    std::uint32_t matches_ = 0;
};

}  // namespace

struct FastDeflate::Coder {
    std::vector<std::uint8_t>& out;
    // kPixel bytes of history, then the current piece.
    std::vector<std::uint8_t> in;
    std::size_t in_len = 0;
    std::size_t history = 0;
    std::vector<std::uint8_t> scratch;
    BitWriter bits;
    BlockCoder blocks;
    std::uint32_t adler = 1;
    bool done = false;

    explicit Coder(std::vector<std::uint8_t>& o) : out(o), in(kPixel) {}
};

FastDeflate::FastDeflate(std::vector<std::uint8_t>& out) : coder_(std::make_unique<Coder>(out)) {
    out.push_back(0x78);  // deflate, 32 KiB window
    out.push_back(0x01);  // fastest compression, no dictionary; 0x7801 is a multiple of 31
}

FastDeflate::~FastDeflate() = default;

std::uint8_t* FastDeflate::input(std::size_t len) {
    Coder& c = *coder_;
    if (c.in.size() < kPixel + len) c.in.resize(kPixel + len);
    c.in_len = len;
    return c.in.data() + kPixel;
}

void FastDeflate::compress(bool last) {
    Coder& c = *coder_;
    if (c.done) return;
    const std::size_t len = c.in_len;
    // A piece is at worst stored: 6 bytes per stored block besides the data; then the end of
    // the stream and the writer's 8-byte slack.
    const std::size_t room = len + 6 * (len / kMaxStored + 2) + 32;
    if (c.scratch.size() < room) c.scratch.resize(room);
    c.bits.reset(c.scratch.data());
    const std::uint8_t* piece = c.in.data() + kPixel;
    c.blocks.write_block(c.bits, c.in.data(), kPixel - c.history, kPixel, kPixel + len, last);
    c.adler = libdeflate_adler32(c.adler, piece, len);
    if (last) {
        c.bits.align();
        const std::uint8_t tail[4] = {static_cast<std::uint8_t>(c.adler >> 24), static_cast<std::uint8_t>(c.adler >> 16),
                                      static_cast<std::uint8_t>(c.adler >> 8), static_cast<std::uint8_t>(c.adler)};
        c.bits.bytes(tail, 4);
        c.done = true;
    }
    c.out.insert(c.out.end(), c.scratch.data(), c.bits.position());

    // Keep the last bytes seen for the next piece's matches.
    const std::size_t keep = std::min(kPixel, c.history + len);
    std::memmove(c.in.data() + kPixel - keep, c.in.data() + kPixel + len - keep, keep);
    c.history = keep;
    c.in_len = 0;
}

std::vector<std::uint8_t> fast_deflate_zlib(const std::uint8_t* data, std::size_t len) {
    std::vector<std::uint8_t> out;
    FastDeflate z(out);
    std::size_t pos = 0;
    do {
        const std::size_t take = std::min(kSlice, len - pos);
        std::uint8_t* room = z.input(take);
        if (take > 0) std::memcpy(room, data + pos, take);
        pos += take;
        z.compress(pos == len);
    } while (pos < len);
    return out;
}

}  // namespace glimmora
