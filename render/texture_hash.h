#pragma once
// The content hash that names a texture across runs: XXH64 of a small header, the texture's
// bytes in video memory and the palette colours those bytes use, never of its address. It names
// texture-pack and texture-dump files ("256x128_4444_0123456789abcdef.png").
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "render/texture.h"
#include "sh4/types.h"

namespace vesta::render {

// XXH64 of the published xxHash specification.
u64 xxh64(const void* data, std::size_t length, u64 seed);

// The bytes a texture's hash is made of, little-endian:
//   "DCTX", version 1, width, height, flags (bits 0-2 pixel format, 3 twiddled, 4 vq,
//   5 mipmapped, 6 stride_select), then the texture's top-level bytes in video memory (VQ: the
//   codebook, then the index bytes), then for a palette format the unpacked palette word of each
//   entry those bytes use, in increasing entry order.
// Empty when `vram` is null, the format is reserved, the bytes do not lie wholly inside video
// memory, or a palette format comes without `palette` (the 1024 words of `unpack_palette`).
std::vector<u8> texture_hash_input(const TextureInfo& info, const u8* vram, std::size_t vram_size,
                                   const u32* palette);

// xxh64 of `texture_hash_input` with seed 0; false (and `out` untouched) when the input is empty.
bool texture_hash(const TextureInfo& info, const u8* vram, std::size_t vram_size,
                  const u32* palette, u64& out);

// "vq" when VQ, the pixel format's name, "mm" when mip-mapped: "565", "vq1555mm", "pal8".
std::string texture_format_name(const TextureInfo& info);

// "<width>x<height>_<format name>_<hash as 16 lower-case hex digits>.png".
std::string texture_file_name(const TextureInfo& info, u64 hash);

// The hash of a pack or dump file name: anything, "_", 16 hexadecimal digits, ".png" (the
// extension in any case). Only the hash is read: the size and format part is free.
bool parse_texture_file_name(std::string_view name, u64& out);

}  // namespace vesta::render
