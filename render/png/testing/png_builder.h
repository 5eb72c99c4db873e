#pragma once
// Hand-made PNG files for tests: chunks with correct (or deliberately wrong) CRCs around rows the
// test filters itself, so each header, chunk and pixel form can be written exactly.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "render/png/png.h"
#include "render/png/zlib.h"

namespace vesta::render::png::testing {

class PngBuilder {
  public:
    PngBuilder() : bytes_(std::begin(kSignature), std::end(kSignature)) {}

    PngBuilder& chunk(const std::string& type, const std::vector<std::uint8_t>& body,
                      bool bad_crc = false) {
        be32(static_cast<std::uint32_t>(body.size()));
        const std::size_t start = bytes_.size();
        bytes_.insert(bytes_.end(), type.begin(), type.end());
        bytes_.insert(bytes_.end(), body.begin(), body.end());
        std::uint32_t crc = crc32(bytes_.data() + start, bytes_.size() - start);
        if (bad_crc) crc ^= 1;
        be32(crc);
        return *this;
    }
    PngBuilder& ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                     std::uint8_t colour, std::uint8_t interlace = 0, std::uint8_t compression = 0,
                     std::uint8_t filter = 0) {
        std::vector<std::uint8_t> b;
        for (std::uint32_t v : {width, height})
            for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
        b.insert(b.end(), {depth, colour, compression, filter, interlace});
        return chunk("IHDR", b);
    }
    // One IDAT holding zlib_compress of `raw` (filter bytes and rows).
    PngBuilder& idat(const std::vector<std::uint8_t>& raw) {
        return chunk("IDAT", zlib_compress(raw.data(), raw.size()));
    }
    PngBuilder& iend() { return chunk("IEND", {}); }
    PngBuilder& raw(const std::vector<std::uint8_t>& b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    void be32(std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) bytes_.push_back(static_cast<std::uint8_t>(v >> s));
    }
    std::vector<std::uint8_t> bytes_;
};

// The RGBA word of four bytes in memory order.
inline std::uint32_t rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    const std::uint8_t bytes[4] = {r, g, b, a};
    std::uint32_t w;
    std::memcpy(&w, bytes, 4);
    return w;
}

}  // namespace vesta::render::png::testing
