#pragma once
// One rendered frame as the PowerVR core's display list describes it, free of any graphics API:
// one vertex array, the five TA lists of triangle strips and sprites, the triangles of the
// modifier volumes, the depth range and a few counters. The TA's own encodings are kept (colours
// as ARGB words, z as 1/w, the header's control words unchanged); their meaning is the
// renderer's business.
#include <array>
#include <cstddef>
#include <vector>

#include "sh4/types.h"

namespace vesta::render {

// TA list numbers, as the parameter control word's bits 24-26 give them.
inline constexpr u32 kListOpaque = 0;
inline constexpr u32 kListOpaqueMod = 1;
inline constexpr u32 kListTranslucent = 2;
inline constexpr u32 kListTranslucentMod = 3;
inline constexpr u32 kListPunchThrough = 4;
inline constexpr u32 kListCount = 5;

// Parameter control word (the first word of every TA parameter).
namespace pcw {
inline constexpr u32 kUv16 = 1u << 0;      // 16-bit texture coordinates
inline constexpr u32 kGouraud = 1u << 1;   //
inline constexpr u32 kOffset = 1u << 2;    // offset (specular) colour present
inline constexpr u32 kTextured = 1u << 3;  //
inline constexpr u32 kColourShift = 4;     // colour type, bits 4-5
inline constexpr u32 kColourMask = 3u << 4;
inline constexpr u32 kTwoVolumes = 1u << 6;
inline constexpr u32 kClipShift = 16;  // user clip mode, bits 16-17
inline constexpr u32 kListShift = 24;  // list type, bits 24-26
inline constexpr u32 kEndOfStrip = 1u << 28;
inline constexpr u32 kTypeShift = 29;  // parameter type, bits 29-31

// Colour types (bits 4-5).
inline constexpr u32 kPacked = 0;
inline constexpr u32 kFloat = 1;
inline constexpr u32 kIntensity = 2;      // intensity with its own face colour
inline constexpr u32 kIntensityPrev = 3;  // intensity with the previous face colour

// Parameter types (bits 29-31).
inline constexpr u32 kEndOfList = 0;
inline constexpr u32 kUserTileClip = 1;
inline constexpr u32 kObjectListSet = 2;
inline constexpr u32 kPolygon = 4;  // polygon or modifier-volume header
inline constexpr u32 kSprite = 5;
inline constexpr u32 kVertex = 7;

constexpr u32 type(u32 word) {
    return word >> kTypeShift;
}
constexpr u32 list(u32 word) {
    return (word >> kListShift) & 7;
}
constexpr u32 colour(u32 word) {
    return (word >> kColourShift) & 3;
}
}  // namespace pcw

struct Vertex {
    float x = 0, y = 0;  // screen pixels
    float z = 0;         // 1/w as the TA gives it: larger is nearer
    float u = 0, v = 0;
    u32 base = 0;    // ARGB, A in bits 24-31
    u32 offset = 0;  // ARGB offset colour
};

// One triangle strip or sprite. Its triangles are vertices (i, i+1, i+2) for i from `first` to
// `first` + `count` - 3.
struct Polygon {
    u32 first = 0;          // index of its first vertex in Frame::vertices
    u32 count = 0;          // 3 or more for a strip, 4 for a sprite
    u32 pcw = 0;            // the header's parameter control word
    u32 isp = 0;            // ISP/TSP instruction word
    u32 tsp = 0;            // TSP instruction word
    u32 tcw = 0;            // texture control word
    u32 tsp1 = 0xFFFFFFFF;  // second volume's TSP and TCW; all ones without a second volume
    u32 tcw1 = 0xFFFFFFFF;
    u32 clip = 0;  // user clip mode, PCW bits 16-17
    u16 clip_x0 = 0, clip_y0 = 0;
    u16 clip_x1 = 1280, clip_y1 = 480;  // right and bottom exclusive
};

struct ModifierTriangle {
    float x[3] = {}, y[3] = {}, z[3] = {};
    u32 isp = 0;         // the ISP/TSP word of the volume's header
    u32 volume = 0;      // the volume's header number, counted by the parser since it was made
    u8 volume_bit = 0;   // PCW bit 6 of the volume's header
    u8 translucent = 0;  // 1 for the translucent modifier-volume list
};

struct Frame {
    std::vector<Vertex> vertices;
    // By TA list; lists 1 and 3 stay empty, modifier volumes go to `modifiers`.
    std::array<std::vector<Polygon>, kListCount> lists;
    std::vector<ModifierTriangle> modifiers;  // both modifier-volume lists, in stream order
    float z_min = 0, z_max = 0;  // over every vertex and modifier corner; 0, 0 when empty
    u32 strips = 0;              // triangle strips added
    u32 sprites = 0;             // sprites parsed
    u32 strays = 0;              // vertex parameters with no open header
    u32 unknown = 0;             // parameters of types 3 and 6, headers of lists above 4

    // Empties the lists, keeping their storage, and zeroes the range and the counters.
    void clear();
    std::size_t polygon_count() const;
};

// True when a texture coordinate of the polygon lies outside [-1/64, 65/64]: its texture must
// repeat. Vertices past the end of the frame's array are not looked at.
bool polygon_tiles(const Frame& frame, const Polygon& polygon);

}  // namespace vesta::render
