// The zlib reader on arbitrary bytes, with and without an output limit; a stream it accepts must
// inflate the same under a limit of exactly its size and fail under one byte less. Some inputs
// also go through our compressor and back.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/png/zlib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vesta::render::png;
    std::vector<uint8_t> out, again;
    std::string error;
    if (zlib_decompress(data, size, out, 0, &error)) {
        if (!zlib_decompress(data, size, again, out.size(), &error) || again != out) std::abort();
        if (!out.empty()) {
            if (zlib_decompress(data, size, again, out.size() - 1, &error)) std::abort();
            if (again.size() > out.size() - 1) std::abort();
        }
    } else if (error.empty()) {
        std::abort();
    }
    // Raw DEFLATE from the same bytes, under a limit.
    constexpr std::size_t kLimit = 1 << 20;
    error.clear();
    if (!inflate(data, size, out, kLimit, &error) && error.empty()) std::abort();
    if (out.size() > kLimit) std::abort();

    // The compressor sets up half a megabyte of tables a call: round trips for one input in eight
    // keep the reader's share of the runs high.
    if (size == 0 || (data[0] & 7) != 0) return 0;
    const std::vector<uint8_t> z = zlib_compress(data, size);
    if (!zlib_decompress(z.data(), z.size(), out, size, &error)) std::abort();
    if (out.size() != size || (size > 0 && !std::equal(out.begin(), out.end(), data))) std::abort();
    return 0;
}
