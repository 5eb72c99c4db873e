#pragma once
// The program's own PNG codec: it reads texture-pack images and writes texture dumps. The writer
// makes 8-bit RGBA files; the reader takes every 8-bit colour type (grey, RGB, palette, grey with
// alpha, RGBA, with tRNS), and refuses 16-bit, sub-byte and interlaced files. No state is kept
// between calls.
//
// Every function that can fail returns false and, when `error` is not null, stores one fixed
// text naming the problem ("png: ...", or the zlib and inflate texts of render/png/zlib.h);
// nothing is printed here: callers print the text with the file's name.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vesta::render::png {

// A decoded picture: `width` x `height` words, row by row from the top, each holding the R, G, B
// and A bytes in memory order.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> pixels;
};

// Largest width or height the reader accepts; beyond it no GPU we draw with can hold the image.
inline constexpr std::uint32_t kMaxDimension = 16384;
// Largest file `read_file` reads: room for the largest accepted image stored without compression
// (the whole RGBA pixel data of kMaxDimension squared plus its filter bytes and stored-block
// framing), with some to spare for ancillary chunks.
inline constexpr std::uint64_t kMaxFileBytes = (std::uint64_t{1} << 30) + (64u << 20);

// The eight bytes every PNG file starts with.
inline constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// A complete PNG file (8-bit RGBA, no interlace) of `width` x `height` pixels. Empty when the size
// is 0 or beyond what PNG allows (2^31 - 1), or `pixels` holds fewer than width x height words.
std::vector<std::uint8_t> encode(std::span<const std::uint32_t> pixels, std::uint32_t width,
                                 std::uint32_t height);

// Reads a PNG file held in memory. `image` is emptied first and stays empty on failure.
bool decode(const std::uint8_t* data, std::size_t length, Image& image, std::string* error);

// Encodes and writes a file, replacing an existing one. The data goes to "<path>.tmp" first and is
// renamed over `path` once it is written and closed, so a failed write leaves no partial file
// behind. True when the file is in place.
bool write_file(const std::filesystem::path& path, std::span<const std::uint32_t> pixels,
                std::uint32_t width, std::uint32_t height);

// Reads a file (at most kMaxFileBytes) and decodes it.
bool read_file(const std::filesystem::path& path, Image& image, std::string* error);

}  // namespace vesta::render::png
