/*
 * Turns the PVR framebuffer registers into a FramebufferInfo and moves pixels between video memory
 * and host images. A describe function fills the info, which decode_framebuffer and
 * encode_framebuffer then follow line by line: a line is gathered into a buffer and decoded, or
 * encoded into a buffer and scattered back. Addresses stay offsets of the 32-bit view until View32
 * maps them, so bounds are checked twice, first on the view offsets of the whole picture and then
 * on the mapped bytes. Nothing is kept between calls.
 */
#include "render/framebuffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mem/dc_memory.h"
#include "pvr/regs.h"

namespace vesta::render {

namespace {

using namespace pvr::reg;

// `offset` is a byte offset, so the array must hold the registers as 32-bit words from offset 0.
u32 r(const u32* regs, u32 offset) {
    return regs[offset >> 2];
}

constexpr u32 kFormatRgb555 = 0, kFormatRgb565 = 1, kFormatRgb888 = 2, kFormatArgb8888 = 3,
              kFormatArgb4444 = 4;

// A stretch of the 32-bit view of video memory, copied word by word (each word of the view is
// four consecutive bytes of the buffer). Bytes past vram_size read 0 and are not written.
struct View32 {
    // Not owned. decode_framebuffer casts const away to fill this in and calls only gather, which
    // does not write here.
    u8* vram;
    std::size_t size;

    // Copies [offset, offset + n) of the view into `out`, which receives offset & 3 bytes of the
    // first word before the stretch: the stretch starts at out + (offset & 3).
    void gather(u64 offset, u32 n, std::vector<u8>& out) const {
        const u64 first = offset & ~u64{3};
        const u64 end = offset + n;
        // Rounded up to whole words because the loop copies 4 bytes at a time: offset 6 with n 5
        // gives first 4, end 11 and 8 bytes, the stretch starting at out + 2.
        out.resize(static_cast<std::size_t>(end - first + 3) & ~std::size_t{3});
        u8* dst = out.data();
        for (u64 o = first; o < end; o += 4, dst += 4) {
            const u32 at = mem::DcMemory::vram_map32(static_cast<u32>(o));
            if (std::size_t{at} + 4 <= size)
                std::memcpy(dst, vram + at, 4);
            else
                for (u32 i = 0; i < 4; ++i) dst[i] = at + i < size ? vram[at + i] : 0;
        }
    }
    // Writes n bytes from `in` (laid out as gather leaves them) back to [offset, offset + n).
    void scatter(u64 offset, u32 n, const std::vector<u8>& in) const {
        const u64 end = offset + n;
        for (u64 o = offset; o < end;) {
            const u32 at = mem::DcMemory::vram_map32(static_cast<u32>(o));
            const u32 lane = static_cast<u32>(o & 3);
            // The first step stops at a word boundary, since only the bytes within a word are sure
            // to stay together after mapping. Offset 6 with n 5 takes 2 bytes, then 3; the other
            // bytes of those words keep their values.
            const u32 take = static_cast<u32>(std::min<u64>(4 - lane, end - o));
            const u8* src = in.data() + (o - (offset & ~u64{3}));
            for (u32 i = 0; i < take; ++i)
                if (at + i < size) vram[at + i] = src[i];
            o += take;
        }
    }
};

// Built byte by byte, so it serves 3-byte pixels at any alignment.
u32 load_le(const u8* p, u32 bytes) {
    u32 v = 0;
    for (u32 i = 0; i < bytes; ++i) v |= u32{p[i]} << (8 * i);
    return v;
}

void store_le(u8* p, u32 value, u32 bytes) {
    for (u32 i = 0; i < bytes; ++i) p[i] = static_cast<u8>(value >> (8 * i));
}

// Host pixel with R in the lowest byte and alpha 255. The components are not masked, so they must
// already lie in 0-255.
u32 rgba(u32 r, u32 g, u32 b) {
    return r | g << 8 | b << 16 | 0xFF000000u;
}

// `concat` fills the low bits that RGB555 and RGB565 lack: all three bits for a 5-bit component,
// its upper two for the 6-bit green. 0xFFFF as RGB565 gives 248, 252, 248 with concat 0 and 255
// throughout with 7. Above 7 it would spill into the pixel's own bits.
u32 decode_pixel(u32 format, u32 concat, u32 p) {
    switch (format) {
        case kFormatRgb555:
            return rgba(((p >> 10) & 31) << 3 | concat, ((p >> 5) & 31) << 3 | concat,
                        (p & 31) << 3 | concat);
        case kFormatRgb565:
            return rgba(((p >> 11) & 31) << 3 | concat, ((p >> 5) & 63) << 2 | concat >> 1,
                        (p & 31) << 3 | concat);
        case kFormatArgb4444:
            // Multiplying by 17 repeats the nibble, so 15 becomes 255 and 8 becomes 0x88. The
            // stored alpha is dropped.
            return rgba(17 * ((p >> 8) & 15), 17 * ((p >> 4) & 15), 17 * (p & 15));
        default:  // RGB888, ARGB8888: B, G, R from the lowest byte
            return rgba((p >> 16) & 255, (p >> 8) & 255, p & 255);
    }
}

// With the format a template argument, the compiler can settle decode_pixel's switch outside the
// loop.
template <u32 kFormat, u32 kBytes>
void decode_row_as(u32 concat, const u8* p, u32 width, u32* row) {
    for (u32 j = 0; j < width; ++j, p += kBytes)
        row[j] = decode_pixel(kFormat, concat, load_le(p, kBytes));
}

// One line of pixels; the format is chosen once a line so the pixel loop is straight.
void decode_row(u32 format, u32 concat, const u8* p, u32 width, u32* row) {
    switch (format) {
        case kFormatRgb555:
            return decode_row_as<kFormatRgb555, 2>(concat, p, width, row);
        case kFormatRgb565:
            return decode_row_as<kFormatRgb565, 2>(concat, p, width, row);
        case kFormatRgb888:
            return decode_row_as<kFormatRgb888, 3>(concat, p, width, row);
        case kFormatArgb4444:
            return decode_row_as<kFormatArgb4444, 2>(concat, p, width, row);
        default:
            return decode_row_as<kFormatArgb8888, 4>(concat, p, width, row);
    }
}

// Cuts the low bits off instead of rounding and ignores the host alpha. RGB555 leaves bit 15
// clear; the ARGB formats store full alpha.
u32 encode_pixel(u32 format, u32 pixel) {
    const u32 R = pixel & 255, G = (pixel >> 8) & 255, B = (pixel >> 16) & 255;
    switch (format) {
        case kFormatRgb555:
            return (R >> 3) << 10 | (G >> 3) << 5 | B >> 3;
        case kFormatRgb565:
            return (R >> 3) << 11 | (G >> 2) << 5 | B >> 3;
        case kFormatRgb888:
            return B | G << 8 | R << 16;
        case kFormatArgb8888:
            return B | G << 8 | R << 16 | 0xFF000000u;
        default:  // ARGB4444
            return 0xF000 | (R >> 4) << 8 | (G >> 4) << 4 | B >> 4;
    }
}

// Bytes from the first byte of the framebuffer to one past its last.
u64 extent(const FramebufferInfo& info) {
    // Includes the gap after the last line, which framebuffer_span leaves out.
    return u64{info.pitch()} * info.height;
}

}  // namespace

const char* framebuffer_format_name(u32 format) {
    static const char* const kNames[5] = {"RGB555", "RGB565", "RGB888", "ARGB8888", "ARGB4444"};
    // An unknown format takes the first name, while bytes_per_pixel counts 4 bytes for it, in step
    // with decode_row's default.
    return kNames[format <= 4 ? format : 0];
}

u32 FramebufferInfo::bytes_per_pixel() const {
    static const u32 kBytes[5] = {2, 2, 3, 4, 2};
    return format <= 4 ? kBytes[format] : 4;
}

u32 FramebufferInfo::pitch() const {
    return line_bytes ? line_bytes : bytes_per_pixel() * (width + modulus);
}

std::string FramebufferInfo::describe() const {
    char text[96];
    std::snprintf(text, sizeof text, "%ux%u %s at 0x%06x, stride +%u%s", width, height,
                  framebuffer_format_name(format), address, modulus,
                  enabled ? "" : " (display off)");
    return text;
}

bool describe_framebuffer(const u32* regs, FramebufferInfo& info) {
    info = FramebufferInfo{};
    const u32 ctrl = r(regs, FB_R_CTRL);
    info.enabled = (ctrl & 1) != 0;
    info.format = (ctrl >> 2) & 3;
    info.concat = (ctrl >> 4) & 7;
    info.address = r(regs, FB_R_SOF1) & 0xFFFFFF;
    const u32 size = r(regs, FB_R_SIZE);
    const u32 x = size & 0x3FF, y = (size >> 10) & 0x3FF, m = (size >> 20) & 0x3FF;
    // x is the line length in 32-bit words less one, and a word holds two 16-bit pixels: 319 gives
    // 640. m is the gap in words plus one, so 1 means no gap; 0 is treated alike, as m - 1 would
    // wrap.
    const u32 w = 2 * (x + 1);
    const u32 mod = m ? 2 * m - 2 : 0;
    switch (info.format) {
        case kFormatRgb888:
            // Two thirds in fixed point, since a pixel takes three bytes instead of two: w 960
            // gives 640, and w 10 gives 6, rounded down. The modulus is scaled by the same ratio.
            info.width = (w * 43692) >> 16;
            info.modulus = ((mod & 0x7FFF) * 2 * 43691) >> 17;
            break;
        case kFormatArgb8888:
            info.width = w / 2;
            info.modulus = mod / 2;
            break;
        default:
            info.width = w;
            info.modulus = mod;
            break;
    }
    // The registers count a line and its gap in 32-bit words.
    info.line_bytes = 4 * (x + 1) + (m ? 4 * (m - 1) : 0);
    info.height = y + 1;
    // Unless bit 23 is set, the height stops at 240: y 479 gives 240, not 480.
    if (!(ctrl & (1u << 23)) && info.height > 240) info.height = 240;
    return info.width <= 1024;
}

bool decode_framebuffer(const FramebufferInfo& info, const u8* vram, std::size_t vram_size,
                        std::vector<u32>& out) {
    // Comes before `out` is touched, so a refusal leaves the caller's pixels as they were.
    if (!vram || info.address + extent(info) > vram_size) return false;
    out.assign(std::size_t{info.width} * info.height, 0);
    const u32 b = info.bytes_per_pixel();
    const u32 concat = info.concat & 7;
    const View32 view{const_cast<u8*>(vram), vram_size};
    std::vector<u8> line;
    for (u32 i = 0; i < info.height; ++i) {
        const u64 start = info.address + u64{i} * info.pitch();
        view.gather(start, b * info.width, line);
        decode_row(info.format, concat, line.data() + (start & 3), info.width,
                   out.data() + std::size_t{i} * info.width);
    }
    return true;
}

bool describe_write_framebuffer(const u32* regs, u32 width, u32 height, FramebufferInfo& info) {
    info = FramebufferInfo{};
    info.format = kFormatRgb565;
    const u32 x = (r(regs, FB_X_CLIP) >> 16) & 0x7FF;
    const u32 y = (r(regs, FB_Y_CLIP) >> 16) & 0x3FF;
    // The clip fields hold the last pixel, hence the + 1. A zero in either one keeps the caller's
    // size for both.
    if (x && y) {
        width = x + 1;
        height = y + 1;
    }
    info.width = width;
    info.height = height;
    if (width == 0 || height == 0) return false;
    const u32 mode = r(regs, FB_W_CTRL) & 7;
    if (mode == 7) return false;
    // 0555 and 1555 both write RGB555, 0888 and 8888 ARGB8888.
    static const u32 kPack[7] = {kFormatRgb555, kFormatRgb565,   kFormatArgb4444, kFormatRgb555,
                                 kFormatRgb888, kFormatArgb8888, kFormatArgb8888};
    info.format = kPack[mode];
    info.address = r(regs, FB_W_SOF1) & 0xFFFFFF;
    info.enabled = true;
    const u32 b = info.bytes_per_pixel();
    const u32 pitch = (r(regs, FB_W_LINESTRIDE) & 0x1FF) * 8;
    const u32 line = width * b;
    // Whole pixels only: 1280 bytes of RGB888 at width 320 give 426 - 320 = 106. line_bytes keeps
    // the exact stride, raised to the line's own length when the register holds less, so lines do
    // not overlap.
    info.modulus = pitch / b > width ? pitch / b - width : 0;
    info.line_bytes = pitch > line ? pitch : line;
    return true;
}

bool encode_framebuffer(const FramebufferInfo& info, const u32* pixels, u32 width, u32 height,
                        u8* vram, std::size_t vram_size) {
    if (width == 0 || height == 0 || !pixels || !vram) return false;
    if (info.address + extent(info) > vram_size) return false;
    const u32 b = info.bytes_per_pixel();
    const View32 view{vram, vram_size};
    std::vector<u8> line;
    for (u32 i = 0; i < info.height; ++i) {
        const u32 si = height == info.height ? i : static_cast<u32>(u64{height} * i / info.height);
        const u64 start = info.address + u64{i} * info.pitch();
        // Laid out as scatter expects, with start & 3 unused bytes in front. Sized anew each line
        // because a pitch that is no multiple of 4 shifts the alignment.
        line.assign(((start & 3) + u64{b} * info.width + 3) & ~u64{3}, 0);
        u8* p = line.data() + (start & 3);
        const u32* src = pixels + std::size_t{si} * width;
        for (u32 j = 0; j < info.width; ++j, p += b) {
            const u32 sj = width == info.width ? j : static_cast<u32>(u64{j} * width / info.width);
            store_le(p, encode_pixel(info.format, src[sj]), b);
        }
        view.scatter(start, b * info.width, line);
    }
    return true;
}

RenderTarget describe_render_target(const u32* regs) {
    const u32 w = r(regs, FB_W_SOF1) & 0xFFFFFF;
    // Both sides are masked to 24 bits, so higher register bits do not affect the match.
    return {w, w == (r(regs, FB_R_SOF1) & 0xFFFFFF)};
}

std::pair<u32, u32> vram_span32(u32 offset, u32 bytes) {
    if (bytes == 0) return {0, 0};
    const u64 first = offset & ~3u;
    // The word holding the last byte, not the one after it, so a stretch that ends exactly at the
    // 4 MB line still counts as lying in one half.
    const u64 last = (u64{offset} + bytes - 1) & ~u64{3};
    constexpr u32 kHalf = 22;  // the 4 MB halves of the view
    if ((first >> kHalf) != (last >> kHalf)) return {0, mem::DcMemory::kVramSize};
    return {mem::DcMemory::vram_map32(static_cast<u32>(first)),
            mem::DcMemory::vram_map32(static_cast<u32>(last)) + 4};
}

std::pair<u32, u32> framebuffer_span(const FramebufferInfo& info) {
    if (info.width == 0 || info.height == 0) return {0, 0};
    const u64 bytes =
        u64{info.pitch()} * (info.height - 1) + u64{info.bytes_per_pixel()} * info.width;
    // Must come before the cast below, which would cut a larger size down to 32 bits.
    if (bytes >= mem::DcMemory::kVramSize) return {0, mem::DcMemory::kVramSize};
    return vram_span32(info.address, static_cast<u32>(bytes));
}

}  // namespace vesta::render
