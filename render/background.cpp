/*
 * Reads the plane's header words and three vertices through a word reader that yields 0 past the
 * given size, builds four corners from them, and puts one polygon at the front of the opaque list.
 * Untextured planes get fixed corners, while textured ones are widened from their own coordinates,
 * with u stretched to match. The cases that add no plane return before the frame is touched.
 */
#include "render/background.h"

#include <cmath>
#include <cstdlib>

#include "mem/dc_memory.h"
#include "pvr/regs.h"
#include "render/colour.h"

namespace vesta::render {

namespace {

using namespace pvr::reg;

constexpr u32 kIspTextured = 1u << 25;
constexpr u32 kIspOffset = 1u << 24;
constexpr u32 kIspUv16 = 1u << 22;

bool bg_debug() {
    static const bool on = std::getenv("VESTA_BG_DEBUG") != nullptr;
    return on;
}

// A word of the 32-bit view of video memory; 0 past its end.
u32 word32(const u8* vram, std::size_t size, u32 address) {
    // The mask aligns the address to a word and wraps it within 8 MB before it is mapped.
    const u32 at = mem::DcMemory::vram_map32(address & 0x7FFFFC);
    if (std::size_t{at} + 4 > size) return 0;
    return u32{vram[at]} | u32{vram[at + 1]} << 8 | u32{vram[at + 2]} << 16 |
           u32{vram[at + 3]} << 24;
}

}  // namespace

bool add_background(Frame& frame, const u32* regs, const u8* vram, std::size_t vram_size) {
    if (!regs || !vram || vram_size == 0) return false;
    const u32 t = regs[ISP_BACKGND_T >> 2];
    const u32 skip = (t >> 24) & 7;
    const bool shadow = (t >> 27) & 1;
    const u32 tag = (regs[PARAM_BASE >> 2] & 0x700000) + ((t >> 1) & 0x7FFFFC);
    // With both bits set the words after x, y, z are counted twice: a skip of 4 gives vertices of
    // (4 + 4) * 4 + 12 = 44 bytes instead of 28.
    const u32 doubled = shadow && (regs[FPU_SHAD_SCALE >> 2] & 0x100) ? skip : 0;
    auto read = [&](u32 address) { return word32(vram, vram_size, address); };

    const u32 isp = read(tag), tsp = read(tag + 4), tcw = read(tag + 8);
    if (isp == 0 && tsp == 0 && tcw == 0) return false;
    const bool textured = (isp & kIspTextured) != 0;
    const u32 vertex_bytes = (skip + doubled) * 4 + 12;
    // fmax returns the operand that is a number, so a NaN depth becomes 1e-11, as do zero and
    // negative ones.
    const float z = std::fmax(as_float(regs[ISP_BACKGND_D >> 2]) - 1e-6f, 1e-11f);

    Vertex v[4];
    u32 at = tag + 12 + vertex_bytes * (t & 7);
    for (u32 i = 0; i < 3; ++i, at += vertex_bytes) {
        v[i].x = as_float(read(at));
        v[i].y = as_float(read(at + 4));
        v[i].z = z;
        u32 colour = at + 12;
        if (textured) {
            if (isp & kIspUv16) {
                // The opposite halves from a TA vertex: u in the low half.
                const u32 uv = read(at + 12);
                v[i].u = as_float(uv << 16);
                v[i].v = as_float(uv & 0xFFFF0000u);
                colour = at + 16;
            } else {
                v[i].u = as_float(read(at + 12));
                v[i].v = as_float(read(at + 16));
                colour = at + 20;
            }
        }
        v[i].base = read(colour);
        v[i].offset = (isp & kIspOffset) ? read(colour + 4) : 0;
    }
    if (!textured) {
        v[3] = v[2];
        v[0].x = -256, v[0].y = 0;
        v[1].x = 896, v[1].y = 0;
        v[2].x = -256, v[2].y = 480;
        v[3].x = 896, v[3].y = 480;
        if (bg_debug())
            for (Vertex& c : v) c.base = 0x0000FF1F;
    } else {
        // 256 / 640 is 0.4: on a plane 640 wide, u from 0 to 1 becomes -0.4 to 1.4.
        const float du = 0.4f * (v[1].u - v[0].u);
        // A third vertex under the second takes x and u from the first. They are read before v[0]
        // and v[1] move, or the shift of 256 would count twice.
        const bool x2_at_x1 = v[2].x == v[1].x;
        const float x2 = x2_at_x1 ? v[0].x : v[2].x;
        const float u2 = x2_at_x1 ? v[0].u : v[2].u;
        v[0].x -= 256, v[0].u -= du;
        v[1].x += 256, v[1].u += du;
        v[2].x = x2 - 256, v[2].u = u2 - du;
        v[3] = v[2];
        v[3].x = v[1].x, v[3].u = v[1].u;
    }

    const u32 first = static_cast<u32>(frame.vertices.size());
    for (const Vertex& c : v) {
        if (std::isfinite(c.z)) {
            // Tested before the push, so at most the first corner seeds the range; a frame that
            // already holds vertices or modifiers has its range widened.
            if (frame.vertices.empty() && frame.modifiers.empty()) {
                frame.z_min = frame.z_max = c.z;
            } else {
                frame.z_min = std::fmin(frame.z_min, c.z);
                frame.z_max = std::fmax(frame.z_max, c.z);
            }
        }
        frame.vertices.push_back(c);
    }
    Polygon p;
    p.first = first;
    p.count = 4;
    p.pcw = ((t >> 27) & 1) << 7 | ((isp >> 22) & 0xF);
    p.isp = 0xE0000000u | (isp & 0x03FFFFFF);  // depth compare always, no culling, depth write
    p.tsp = tsp;
    p.tcw = tcw;
    p.tsp1 = p.tcw1 = 0xFFFFFFFF;
    p.clip = 0;
    p.clip_x0 = p.clip_y0 = 0;
    p.clip_x1 = 1280;
    p.clip_y1 = 480;
    auto& opaque = frame.lists[kListOpaque];
    opaque.insert(opaque.begin(), p);
    return true;
}

}  // namespace vesta::render
