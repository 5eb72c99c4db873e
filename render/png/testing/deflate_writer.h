#pragma once
// Hand-made DEFLATE and zlib streams for tests: raw bits, fixed-code symbols and dynamic-block
// headers, so each malformed form the inflater must refuse can be written exactly.
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "render/png/zlib.h"

namespace vesta::render::png::testing {

class DeflateWriter {
  public:
    // Bits least significant first, as DEFLATE packs its fields.
    DeflateWriter& bits(std::uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i) put_bit((value >> i) & 1);
        return *this;
    }
    // A Huffman code, most significant bit first.
    DeflateWriter& code(std::uint32_t value, unsigned length) {
        for (unsigned i = length; i-- > 0;) put_bit((value >> i) & 1);
        return *this;
    }
    DeflateWriter& header(bool final, unsigned type) {
        return bits(final ? 1 : 0, 1).bits(type, 2);
    }

    // One literal/length symbol (0-287) of the fixed code.
    DeflateWriter& fixed(unsigned sym) {
        if (sym < 144) return code(0x30 + sym, 8);
        if (sym < 256) return code(0x190 + sym - 144, 9);
        if (sym < 280) return code(sym - 256, 7);
        return code(0xC0 + sym - 280, 8);
    }
    // A fixed-code distance symbol (0-31, 5 bits).
    DeflateWriter& fixed_distance(unsigned sym) { return code(sym, 5); }

    // A dynamic-block header whose code-length code gives all 19 symbols 5 bits, so code-length
    // symbol s is the 5-bit code s; `cl_symbols` holds (symbol, extra bits) pairs.
    DeflateWriter& dynamic_header(unsigned hlit, unsigned hdist,
                                  const std::vector<std::pair<unsigned, unsigned>>& cl_symbols) {
        bits(hlit - 257, 5).bits(hdist - 1, 5).bits(19 - 4, 4);
        for (int i = 0; i < 19; ++i) bits(5, 3);
        for (auto [sym, extra] : cl_symbols) {
            code(sym, 5);
            if (sym == 16) bits(extra, 2);
            if (sym == 17) bits(extra, 3);
            if (sym == 18) bits(extra, 7);
        }
        return *this;
    }

    // Pads to a byte boundary and appends whole bytes.
    DeflateWriter& align() {
        while (nbits_ != 0) put_bit(0);
        return *this;
    }
    DeflateWriter& bytes(std::initializer_list<std::uint8_t> list) {
        align();
        out_.insert(out_.end(), list.begin(), list.end());
        return *this;
    }

    std::vector<std::uint8_t> finish() {
        align();
        return out_;
    }

    // A zlib stream around the bits written so far, with the Adler-32 of `content`.
    std::vector<std::uint8_t> zlib(const std::vector<std::uint8_t>& content) {
        std::vector<std::uint8_t> z = {0x78, 0x01};
        const std::vector<std::uint8_t> body = finish();
        z.insert(z.end(), body.begin(), body.end());
        const std::uint32_t a = adler32(content.data(), content.size());
        for (int s = 24; s >= 0; s -= 8) z.push_back(static_cast<std::uint8_t>(a >> s));
        return z;
    }

  private:
    void put_bit(unsigned bit) {
        if (nbits_ == 0) out_.push_back(0);
        out_.back() |= static_cast<std::uint8_t>(bit << nbits_);
        nbits_ = (nbits_ + 1) & 7;
    }

    std::vector<std::uint8_t> out_;
    unsigned nbits_ = 0;
};

}  // namespace vesta::render::png::testing
