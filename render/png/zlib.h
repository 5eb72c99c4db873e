#pragma once
// The zlib stream and DEFLATE code of the PNG codec: CRC-32 and Adler-32, a fast single-block
// compressor with fixed codes, and a complete inflater. Nothing here keeps state between calls.
//
// Every function that can fail returns false and, when `error` is not null, stores one fixed
// text naming the problem ("zlib: ...", "inflate: ..."); nothing is printed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesta::render::png {

// CRC-32 of PNG and zlib (reflected, polynomial 0xEDB88320), continuing from `crc` (0 to start).
std::uint32_t crc32(const std::uint8_t* data, std::size_t length, std::uint32_t crc = 0);

// Adler-32, continuing from `adler` (1 to start).
std::uint32_t adler32(const std::uint8_t* data, std::size_t length, std::uint32_t adler = 1);

// A complete zlib stream of `data`: one final block with fixed Huffman codes and greedy matches.
std::vector<std::uint8_t> zlib_compress(const std::uint8_t* data, std::size_t length);

// Inflates a complete zlib stream into `out` (emptied first). With `expected` not 0 the output may
// not grow beyond `expected` bytes; the buffer grows with the data that actually arrives, so a
// large `expected` costs nothing until a stream delivers it.
bool zlib_decompress(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& out,
                     std::size_t expected, std::string* error);

// Inflates raw DEFLATE data (no zlib header or trailer) into `out` (emptied first). With `limit`
// not 0 no more than `limit` bytes are written: a stream that wants more fails before writing
// them. After a failure `out` holds what was inflated before it.
bool inflate(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& out,
             std::size_t limit, std::string* error);

}  // namespace vesta::render::png
