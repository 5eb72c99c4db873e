/*
 * Derives a texture's identity from its content and converts it to and from file names.
 * texture_hash_input serialises a header, the top-level bytes and the palette colours in use, and
 * texture_hash runs xxh64 over the result. Any change to the order or width of what is serialised
 * changes the hashes, and with them the names that texture_file_name writes.
 * parse_texture_file_name recovers the hash from the end of such a name.
 */
#include "render/texture_hash.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace vesta::render {
namespace {

constexpr u64 kPrime1 = 0x9E3779B185EBCA87ull;
constexpr u64 kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr u64 kPrime3 = 0x165667B19E3779F9ull;
constexpr u64 kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr u64 kPrime5 = 0x27D4EB2F165667C5ull;

// memcpy permits unaligned input, and the swap on big-endian hosts makes the hash the same
// everywhere.
u64 le64(const u8* p) {
    u64 v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}
u32 le32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

u64 round(u64 acc, u64 input) {
    acc += input * kPrime2;
    acc = std::rotl(acc, 31);
    return acc * kPrime1;
}

u64 merge_round(u64 acc, u64 value) {
    acc ^= round(0, value);
    return acc * kPrime1 + kPrime4;
}

// Version of the hash input; it enters every hash and so every pack's file names.
constexpr u32 kHashInputVersion = 1;

void put_le32(std::vector<u8>& out, u32 v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
}

// Sum of s x s over s = 1, 2, 4, ... below `width`: the texels of the smaller mip levels.
u64 smaller_levels(u32 width) {
    u64 sum = 0;
    for (u64 s = 1; s < width; s *= 2) sum += s * s;
    return sum;
}

}  // namespace

u64 xxh64(const void* data, std::size_t length, u64 seed) {
    const u8* p = static_cast<const u8*>(data);
    const u8* const end = p + length;
    u64 h;
    if (length >= 32) {
        // The four lanes rely on unsigned arithmetic wrapping modulo 2^64; with seed 0, v4 starts
        // as the negated prime.
        u64 v1 = seed + kPrime1 + kPrime2;
        u64 v2 = seed + kPrime2;
        u64 v3 = seed;
        u64 v4 = seed - kPrime1;
        for (; end - p >= 32; p += 32) {
            v1 = round(v1, le64(p));
            v2 = round(v2, le64(p + 8));
            v3 = round(v3, le64(p + 16));
            v4 = round(v4, le64(p + 24));
        }
        h = std::rotl(v1, 1) + std::rotl(v2, 7) + std::rotl(v3, 12) + std::rotl(v4, 18);
        h = merge_round(h, v1);
        h = merge_round(h, v2);
        h = merge_round(h, v3);
        h = merge_round(h, v4);
    } else {
        h = seed + kPrime5;
    }
    h += static_cast<u64>(length);
    // What the 32-byte stripes leave is taken in ever smaller steps. An input of 47 bytes goes
    // through one stripe, one 8-byte step, one 4-byte step and three single bytes.
    for (; end - p >= 8; p += 8) {
        h ^= round(0, le64(p));
        h = std::rotl(h, 27) * kPrime1 + kPrime4;
    }
    if (end - p >= 4) {
        h ^= u64{le32(p)} * kPrime1;
        h = std::rotl(h, 23) * kPrime2 + kPrime3;
        p += 4;
    }
    for (; p < end; ++p) {
        h ^= *p * kPrime5;
        h = std::rotl(h, 11) * kPrime1;
    }
    // The closing shifts and multiplications spread the last bytes' influence over all 64 bits.
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

std::vector<u8> texture_hash_input(const TextureInfo& info, const u8* vram, std::size_t vram_size,
                                   const u32* palette) {
    const bool pal4 = info.format == PixelFormat::Pal4;
    const bool pal8 = info.format == PixelFormat::Pal8;
    if (!vram || info.format == PixelFormat::Reserved || ((pal4 || pal8) && !palette)) return {};

    // The byte ranges hashed, as offsets into video memory: one, or for VQ the codebook and the
    // top level's indices. 64-bit sums: no address or size can wrap.
    struct Range {
        u64 start, length;
    } ranges[2];
    int count = 0;
    const u64 address = info.address, w = info.width, h = info.height;
    const u64 s = smaller_levels(info.width);
    if (info.vq) {
        // m skips the smaller levels with the same arithmetic as TextureInfo::level_offset, so the
        // top level hashed starts where decode_texture reads it. The two must be changed together.
        const u64 m = info.mipmapped ? s / 4 + 1 : 0;
        ranges[count++] = {address, kVqCodebookBytes};
        ranges[count++] = {address + kVqCodebookBytes + m, (w / 2) * (h / 2)};
    } else {
        const u64 bits = pal4 ? 4 : pal8 ? 8 : 16;
        const u64 m = info.mipmapped ? (s + 3) * bits / 8 : 0;
        u64 n;
        if (pal8) {
            n = w * h;
        } else if (pal4) {
            n = w * h / 2;
        } else {
            const u64 pitch = info.stride ? info.stride : w;
            // Without the test for zero, h - 1 would wrap to a huge unsigned value. With a stride,
            // the gaps between rows are hashed too, but not the one after the last row.
            n = h == 0 ? 0 : 2 * (w + pitch * (h - 1));
        }
        ranges[count++] = {address + m, n};
    }
    // Comparing start first keeps the subtraction from wrapping, and no byte is copied until all
    // ranges have passed.
    for (int i = 0; i < count; ++i)
        if (ranges[i].start > vram_size || ranges[i].length > vram_size - ranges[i].start)
            return {};

    std::vector<u8> input;
    u64 total = 0;
    for (int i = 0; i < count; ++i) total += ranges[i].length;
    // 20 is the header: four tag bytes and four 32-bit words. The palette part is at most 256 or
    // 16 words.
    input.reserve(20 + total + (pal8 ? 1024 : pal4 ? 64 : 0));
    input.insert(input.end(), {'D', 'C', 'T', 'X'});
    put_le32(input, kHashInputVersion);
    put_le32(input, info.width);
    put_le32(input, info.height);
    // A twiddled, mip-mapped 565 texture gives 1 + 8 + 32 = 41.
    const u32 flags = (static_cast<u32>(info.format) & 7) | (info.twiddled ? 1u << 3 : 0) |
                      (info.vq ? 1u << 4 : 0) | (info.mipmapped ? 1u << 5 : 0) |
                      (info.stride_select ? 1u << 6 : 0);
    put_le32(input, flags);
    // Remembers where the texture bytes begin, so that header bytes are not taken for palette
    // indices below.
    const std::size_t bytes_at = input.size();
    for (int i = 0; i < count; ++i)
        input.insert(input.end(), vram + ranges[i].start,
                     vram + ranges[i].start + ranges[i].length);

    if (pal4 || pal8) {
        // Only the colours the texture uses: a palette change elsewhere keeps its hash.
        bool used[256] = {};
        for (std::size_t i = bytes_at, end = input.size(); i < end; ++i) {
            if (pal8) {
                used[input[i]] = true;
            } else {
                used[input[i] & 15] = true;
                used[input[i] >> 4] = true;
            }
        }
        const u32 slots = pal8 ? 256 : 16;
        // Colours are added by slot within the bank, and palette_base is not part of the input.
        // The same image with the same colours in another bank therefore keeps its hash.
        for (u32 i = 0; i < slots; ++i) {
            if (!used[i]) continue;
            const u64 entry = u64{info.palette_base} + i;
            put_le32(input, entry < kPaletteEntries ? palette[entry] : 0);
        }
    }
    return input;
}

bool texture_hash(const TextureInfo& info, const u8* vram, std::size_t vram_size,
                  const u32* palette, u64& out) {
    const std::vector<u8> input = texture_hash_input(info, vram, vram_size, palette);
    // Empty can only mean failure, since a successful input has at least its 20 header bytes.
    if (input.empty()) return false;
    out = xxh64(input.data(), input.size(), 0);
    return true;
}

std::string texture_format_name(const TextureInfo& info) {
    std::string name = info.vq ? "vq" : "";
    name += pixel_format_name(info.format);
    if (info.mipmapped) name += "mm";
    return name;
}

std::string texture_file_name(const TextureInfo& info, u64 hash) {
    char buf[96];
    // Zero padding keeps the hash at 16 digits, the fixed length parse_texture_file_name counts
    // back from the end.
    std::snprintf(buf, sizeof buf, "%ux%u_%s_%016llx.png", info.width, info.height,
                  texture_format_name(info).c_str(), static_cast<unsigned long long>(hash));
    return buf;
}

bool parse_texture_file_name(std::string_view name, u64& out) {
    constexpr std::size_t kTail = 21;  // "_", 16 digits, ".png"
    // This check must come first: the subtractions from name.size() below would wrap on a shorter
    // name.
    if (name.size() < kTail) return false;
    const std::string_view ext = name.substr(name.size() - 4);
    const char* const png = ".png";
    for (int i = 0; i < 4; ++i) {
        const char c = ext[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != png[i]) return false;
    }
    if (name[name.size() - kTail] != '_') return false;
    u64 hash = 0;
    for (char c : name.substr(name.size() - kTail + 1, 16)) {
        u32 digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<u32>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<u32>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<u32>(c - 'A' + 10);
        else
            return false;
        // Sixteen digits of four bits fill the 64-bit value exactly, so no digit is shifted out.
        hash = hash << 4 | digit;
    }
    // Written only after every check has passed, so a rejected name leaves out unchanged.
    out = hash;
    return true;
}

}  // namespace vesta::render
