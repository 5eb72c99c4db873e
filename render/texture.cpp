/*
 * Turns texture control words into a TextureInfo and the texture's bytes in video memory into
 * 32-bit pixels. describe_texture fills the info, whose level_offset then tells decode_texture
 * where the largest level starts. Paletted texels are looked up directly in a table that
 * unpack_palette must have filled first. 16-bit texels are first gathered in row order and then
 * converted in one pass. Bounds are checked once before each decoding loop, since the loops
 * themselves read unchecked.
 */
#include "render/texture.h"

#include <cstdio>
#include <cstring>

namespace vesta::render {

namespace {

constexpr u32 kTcwMipmapped = 1u << 31;
constexpr u32 kTcwVq = 1u << 30;
constexpr u32 kTcwScanOrder = 1u << 26;
constexpr u32 kTcwStrideSelect = 1u << 25;

bool paletted(PixelFormat f) {
    return f == PixelFormat::Pal4 || f == PixelFormat::Pal8;
}

u32 rgba(u32 r, u32 g, u32 b, u32 a) {
    return r | g << 8 | b << 16 | a << 24;
}

// Repeats the top bits in the low ones so that the full range is reached: 31 gives 248 | 7 = 255
// and 0 stays 0, where a plain shift would stop at 248.
u32 expand5(u32 c) {
    return c << 3 | c >> 2;
}
u32 expand6(u32 c) {
    return c << 2 | c >> 4;
}

u32 from_1555(u32 t) {
    return rgba(expand5((t >> 10) & 31), expand5((t >> 5) & 31), expand5(t & 31),
                (t & 0x8000) ? 255 : 0);
}
u32 from_565(u32 t) {
    return rgba(expand5((t >> 11) & 31), expand6((t >> 5) & 63), expand5(t & 31), 255);
}
// Multiplying by 17 repeats the nibble, so 15 becomes 255 and 8 becomes 136.
u32 from_4444(u32 t) {
    return rgba(17 * ((t >> 8) & 15), 17 * ((t >> 4) & 15), 17 * (t & 15), 17 * ((t >> 12) & 15));
}
u32 from_8888(u32 t) {
    return rgba((t >> 16) & 255, (t >> 8) & 255, t & 255, t >> 24);
}

constexpr u32 kBumpPixel = 0xFFFF8080;  // R 0x80, G 0x80, B 0xFF, A 0xFF

u32 clamp255(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : static_cast<u32>(v);
}

// u and v must already be centred on zero, from -128 to 127. The sums can leave the byte range,
// hence the clamping. With y = 128, u = 0 and v = 64 the result is R 128 + 88 = 216, G 128 - 44 =
// 84, B 128.
u32 yuv_pixel(int y, int u, int v) {
    return rgba(clamp255(y + (11 * v) / 8), clamp255(y - (22 * v + 11 * u) / 32),
                clamp255(y + (110 * u) / 64), 255);
}

// Assembling the value from bytes reads little-endian data on any host and needs no alignment.
u16 load16(const u8* p) {
    return static_cast<u16>(p[0] | p[1] << 8);
}

// Sum of g x g over the levels smaller than `width`: 1, 2, 4, ...
u32 smaller_levels(u32 width) {
    u32 s = 0;
    for (u32 g = 1; g < width; g <<= 1) s += g * g;
    return s;
}

// The texels of 16-bit textures, laid out row by row, to host pixels.
void convert_16(PixelFormat format, const std::vector<u16>& texels, u32 width, u32 height,
                std::vector<u32>& out) {
    // The caller must have sized out to at least n pixels. Paletted formats fall through to the
    // default and leave it unchanged.
    const std::size_t n = std::size_t{width} * height;
    switch (format) {
        case PixelFormat::Argb1555:
            for (std::size_t i = 0; i < n; ++i) out[i] = from_1555(texels[i]);
            break;
        case PixelFormat::Rgb565:
            for (std::size_t i = 0; i < n; ++i) out[i] = from_565(texels[i]);
            break;
        case PixelFormat::Argb4444:
            for (std::size_t i = 0; i < n; ++i) out[i] = from_4444(texels[i]);
            break;
        case PixelFormat::BumpMap:
            // Bump maps are not decoded: every pixel gets the same constant whatever the texel
            // holds.
            for (std::size_t i = 0; i < n; ++i) out[i] = kBumpPixel;
            break;
        case PixelFormat::Yuv422:
            for (u32 y = 0; y < height; ++y) {
                const std::size_t row = std::size_t{y} * width;
                // Two neighbours share their chroma: the low byte of the first is u, that of the
                // second is v, and each high byte is that pixel's own y. This is why texels must
                // be in row order before conversion. The bound x + 1 keeps a pair from reaching
                // into the next row.
                for (u32 x = 0; x + 1 < width; x += 2) {
                    const u32 t0 = texels[row + x], t1 = texels[row + x + 1];
                    const int u = static_cast<int>(t0 & 0xFF) - 128;
                    const int v = static_cast<int>(t1 & 0xFF) - 128;
                    out[row + x] = yuv_pixel(static_cast<int>(t0 >> 8), u, v);
                    out[row + x + 1] = yuv_pixel(static_cast<int>(t1 >> 8), u, v);
                }
            }
            break;
        default:
            break;
    }
}

// Twiddle index tables: the index of (x, y) is columns[x] | rows[y].
struct Twiddle {
    std::vector<u32> columns, rows;
    // Filling the tables takes width + height calls of twiddle_index instead of one per texel.
    // Joining the halves with OR works because every bit of x and of y has an index bit of its
    // own.
    Twiddle(u32 width, u32 height) : columns(width), rows(height) {
        for (u32 x = 0; x < width; ++x) columns[x] = twiddle_index(x, 0, width, height);
        for (u32 y = 0; y < height; ++y) rows[y] = twiddle_index(0, y, width, height);
    }
    u32 operator()(u32 x, u32 y) const { return columns[x] | rows[y]; }
};

// VQ index bytes per texel, as a shift: 16 texels a byte for Pal4, 8 for Pal8, 4 otherwise.
u32 vq_shift(PixelFormat f) {
    return f == PixelFormat::Pal4 ? 4 : f == PixelFormat::Pal8 ? 3 : 2;
}

}  // namespace

const char* pixel_format_name(PixelFormat format) {
    static const char* const kFormats[8] = {"1555", "565",  "4444", "yuv422",
                                            "bump", "pal4", "pal8", "reserved"};
    return kFormats[static_cast<u32>(format) & 7];
}

// Sets every field of out, so a reused TextureInfo keeps nothing from an earlier texture. Sizes
// run from 8 to 1024 in powers of two. Even when the result is false, the address, size and flags
// are filled in.
bool describe_texture(u32 tcw, u32 tsp, u32 stride, TextureInfo& out) {
    out.stride = 0;
    out.palette_base = 0;
    out.vq = (tcw & kTcwVq) != 0;
    out.mipmapped = (tcw & kTcwMipmapped) != 0;
    out.stride_select = (tcw & kTcwStrideSelect) != 0;
    out.address = (tcw & 0x1FFFFF) << 3;
    out.width = 8u << ((tsp >> 3) & 7);
    out.height = 8u << (tsp & 7);
    out.format = static_cast<PixelFormat>((tcw >> 27) & 7);
    out.twiddled =
        out.vq || paletted(out.format) || (tcw & (kTcwScanOrder | kTcwStrideSelect)) == 0;
    // Bit 25 is the stride select only for linear textures: paletted ones keep a palette bank
    // there, and VQ textures have no rows to stride.
    if (stride != 0 && out.stride_select && !out.twiddled) out.stride = stride;
    switch (out.format) {
        case PixelFormat::Pal4:
            // The bank number counts groups of 16 entries: bank 5 starts at entry 80. For Pal8
            // just two bits remain, counting groups of 256.
            out.palette_base = (tcw >> 17) & 0x3F0;
            break;
        case PixelFormat::Pal8:
            out.palette_base = (tcw >> 17) & 0x300;
            break;
        case PixelFormat::Reserved:
            return false;
        default:
            break;
    }
    // Mip-mapped textures are made square by their width, which level_offset relies on when it
    // sums g x g.
    if (out.mipmapped && out.width != out.height) out.height = out.width;
    return true;
}

u32 TextureInfo::level_offset() const {
    if (!mipmapped) return 0;
    const u32 s = smaller_levels(width);
    // The 1 x 1 level would need a quarter of an index byte; the division drops it and the 1 gives
    // it a whole byte. At width 256 this is 21845 / 4 + 1 = 5462.
    if (vq) return s / 4 + 1;
    const u32 k = format == PixelFormat::Pal4 ? 2 : format == PixelFormat::Pal8 ? 3 : 4;
    // k is the base-2 logarithm of the bits per texel. At width 256, (21845 + 3) texels give 43696
    // bytes for 16-bit formats, 21848 for Pal8 and 10924 for Pal4.
    return ((s + 3) << k) >> 3;
}

u32 TextureInfo::size_bytes() const {
    if (width == 0 || height == 0) return 0;
    // Exactly the bytes decode_texture reads, smaller mip levels included.
    const u32 texels = width * height;
    if (vq) return kVqCodebookBytes + level_offset() + (texels >> vq_shift(format));
    switch (format) {
        case PixelFormat::Pal8:
            return level_offset() + texels;
        case PixelFormat::Pal4:
            return level_offset() + texels / 2;
        case PixelFormat::Reserved:
            return 0;
        default: {
            const u32 pitch = stride ? stride : width;
            // The last row counts only its own width, since nothing after it is read. A linear 256
            // x 256 texture with stride 320 spans 2 * (256 + 255 * 320) = 163712 bytes.
            return level_offset() + 2 * (twiddled ? texels : width + (height - 1) * pitch);
        }
    }
}

std::string TextureInfo::describe() const {
    char text[96];
    std::snprintf(text, sizeof text, "%ux%u %s%s%s%s at 0x%06x", width, height,
                  pixel_format_name(format), twiddled ? " twiddled" : " linear", vq ? " vq" : "",
                  mipmapped ? " mipmapped" : "", address);
    return text;
}

// Interleaves the coordinates' bits, y first. Once the shorter side has used up its bits, those
// left of the longer side follow in sequence. In a 4 x 4 texture (2, 3) gives binary 1101, which
// is 13. Sizes must be powers of two for the indices to cover the texture exactly.
u32 twiddle_index(u32 x, u32 y, u32 width, u32 height) {
    if (width < 2 && height < 2) return 0;
    u32 index = 0, bit = 0;
    while (width > 1 || height > 1) {
        if (height > 1) {
            index |= (y & 1) << bit++;
            y >>= 1;
            height >>= 1;
        }
        if (width > 1) {
            index |= (x & 1) << bit++;
            x >>= 1;
            width >>= 1;
        }
    }
    return index;
}

// The 16-bit formats use only the low half of each word. Both arrays must hold kPaletteEntries
// words.
void unpack_palette(const u32* palette_ram, PaletteFormat format, u32* out) {
    switch (format) {
        case PaletteFormat::Argb1555:
            for (u32 i = 0; i < kPaletteEntries; ++i) out[i] = from_1555(palette_ram[i] & 0xFFFF);
            break;
        case PaletteFormat::Rgb565:
            for (u32 i = 0; i < kPaletteEntries; ++i) out[i] = from_565(palette_ram[i] & 0xFFFF);
            break;
        case PaletteFormat::Argb4444:
            for (u32 i = 0; i < kPaletteEntries; ++i) out[i] = from_4444(palette_ram[i] & 0xFFFF);
            break;
        case PaletteFormat::Argb8888:
            for (u32 i = 0; i < kPaletteEntries; ++i) out[i] = from_8888(palette_ram[i]);
            break;
    }
}

bool decode_texture(const TextureInfo& info, const u8* vram, std::size_t vram_size,
                    const u32* palette, std::vector<u32>& out) {
    const u32 w = info.width, h = info.height;
    // Zeroing comes before the checks, so each failure below leaves a blank image of the right
    // size.
    out.assign(std::size_t{w} * h, 0);
    if (w == 0 || h == 0 || info.format == PixelFormat::Reserved || !vram) return false;
    const bool pal = paletted(info.format);
    if (pal && !palette) return false;
    const u64 texels = u64{w} * h;
    const Twiddle twiddle(w, h);
    // The mask keeps the lookup inside the 1024 entries even when base plus index goes past the
    // end.
    auto colour = [&](u32 index) { return palette[(info.palette_base + index) & 1023]; };
    std::vector<u16> texels16;

    if (info.vq) {
        const u64 index_base = u64{info.address} + kVqCodebookBytes + info.level_offset();
        if (vram_size < u64{info.address} + kVqCodebookBytes ||
            vram_size < index_base + (texels >> vq_shift(info.format)))
            return false;
        const u8* codebook = vram + info.address;
        const u8* index = vram + index_base;
        if (!pal) texels16.resize(texels);
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x) {
                // The high part of t selects the index byte and the low part the texel within that
                // codebook entry. For a 16-bit format t = 13 reads index[3] and texel 1; if that
                // byte is 10, the texel lies at codebook byte (10 * 4 + 1) * 2 = 82.
                const u32 t = twiddle(x, y);
                const std::size_t at = std::size_t{y} * w + x;
                if (info.format == PixelFormat::Pal8) {
                    out[at] = colour(codebook[index[t >> 3] * 8 + (t & 7)]);
                } else if (info.format == PixelFormat::Pal4) {
                    const u8 b = codebook[index[t >> 4] * 8 + ((t & 15) >> 1)];
                    out[at] = colour((t & 1) ? b >> 4 : b & 15);
                } else {
                    texels16[at] = load16(codebook + (index[t >> 2] * 4 + (t & 3)) * 2);
                }
            }
        if (!pal) convert_16(info.format, texels16, w, h, out);
        return true;
    }

    const u64 start = u64{info.address} + info.level_offset();
    if (info.format == PixelFormat::Pal8) {
        if (vram_size < start + texels) return false;
        const u8* base = vram + start;
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x) {
                // describe_texture marks paletted textures as twiddled, so the linear order
                // applies only to an info filled in another way.
                const u32 t = info.twiddled ? twiddle(x, y) : y * w + x;
                out[std::size_t{y} * w + x] = colour(base[t]);
            }
        return true;
    }
    if (info.format == PixelFormat::Pal4) {
        if (vram_size < start + texels / 2) return false;
        const u8* base = vram + start;
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x) {
                const u32 t = info.twiddled ? twiddle(x, y) : y * w + x;
                const u8 b = base[t >> 1];
                out[std::size_t{y} * w + x] = colour((t & 1) ? b >> 4 : b & 15);
            }
        return true;
    }
    const u32 pitch = info.stride ? info.stride : w;
    // h - 1 cannot wrap here because a zero height has already returned. The sum is 64-bit so that
    // a large stride cannot wrap past the bounds check.
    const u64 span = info.twiddled ? texels : u64{w} + u64{h - 1} * pitch;
    if (vram_size < start + 2 * span) return false;
    const u8* base = vram + start;
    texels16.resize(texels);
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) {
            const u64 t = info.twiddled ? twiddle(x, y) : u64{y} * pitch + x;
            texels16[std::size_t{y} * w + x] = load16(base + 2 * t);
        }
    convert_16(info.format, texels16, w, h, out);
    return true;
}

}  // namespace vesta::render
