// The PNG reader on arbitrary bytes, once as given and once with every chunk's CRC made right, so
// that mutations reach the chunk, colour and image-data logic behind the CRC check. What it
// accepts must also survive our own writer: a decoded image is encoded and decoded again and must
// give back the same pixels.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/png/png.h"
#include "render/png/zlib.h"

namespace {

using namespace vesta::render::png;

void check(const uint8_t* data, size_t size) {
    Image img;
    std::string error;
    if (!decode(data, size, img, &error)) {
        if (error.empty() || img.width != 0 || img.height != 0 || !img.pixels.empty()) std::abort();
        return;
    }
    if (img.pixels.size() != std::size_t{img.width} * img.height) std::abort();
    if (img.pixels.size() > (1u << 20)) return;  // keep each run quick
    const auto file = encode(img.pixels, img.width, img.height);
    Image back;
    if (!decode(file.data(), file.size(), back, &error)) std::abort();
    if (back.width != img.width || back.height != img.height || back.pixels != img.pixels)
        std::abort();
}

uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check(data, size);
    std::vector<uint8_t> fixed(data, data + size);
    bool changed = false;
    for (size_t pos = 8; pos + 12 <= size;) {
        const uint64_t len = be32(&fixed[pos]);
        if (pos + 12 + len > size) break;
        const uint32_t crc = crc32(&fixed[pos + 4], 4 + len);
        for (int i = 0; i < 4; ++i) {
            const auto b = static_cast<uint8_t>(crc >> (24 - 8 * i));
            changed |= fixed[pos + 8 + len + i] != b;
            fixed[pos + 8 + len + i] = b;
        }
        pos += 12 + len;
    }
    if (changed) check(fixed.data(), fixed.size());
    return 0;
}
