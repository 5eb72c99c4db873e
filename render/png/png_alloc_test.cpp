// What the reader allocates for a file whose header claims the largest image: memory must follow
// the data that arrives, not the header. Global operator new is replaced in this program only, to
// see the largest single request.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "render/png/png.h"
#include "render/png/testing/png_builder.h"
#include "render/png/zlib.h"

namespace {
std::atomic<std::size_t> g_largest{0};
}  // namespace

void* operator new(std::size_t n) {
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    while (n > seen && !g_largest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The replacement new above takes its memory from malloc, so free is its matching release.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace vesta::render::png {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(PngMemory, AHugeHeaderWithLittleDataAllocatesLittle) {
    // 16384 x 16384 RGBA claims a gigabyte; the stream holds 64 KiB of rows.
    const Bytes rows(64 * 1024, 0);
    const Bytes file = testing::PngBuilder().ihdr(16384, 16384, 8, 6).idat(rows).iend().bytes();
    g_largest = 0;
    Image img;
    std::string error;
    EXPECT_FALSE(decode(file.data(), file.size(), img, &error));
    EXPECT_EQ(error, "png: image data is the wrong size");
    EXPECT_LT(g_largest.load(), std::size_t{4} << 20);

    // A stream that keeps going grows its buffer with the data, up to the claimed size only.
    const Bytes many(5u << 20, 0);
    const Bytes z = zlib_compress(many.data(), many.size());
    Bytes out;
    g_largest = 0;
    EXPECT_FALSE(zlib_decompress(z.data(), z.size(), out, (3u << 20) + 5, &error));
    EXPECT_EQ(error, "inflate: more data than the image needs");
    EXPECT_LE(g_largest.load(), (3u << 20) + 5);
}

}  // namespace
}  // namespace vesta::render::png
