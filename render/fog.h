#pragma once
// A frame's fog state from the fog registers and the 128-word fog table, and the table lookup
// the renderer does per vertex.
#include "sh4/types.h"

namespace vesta::render {

struct FogSettings {
    float density = 1.0f;
    u32 table_color = 0;   // host pixels: R, G, B, A bytes in memory order
    u32 vertex_color = 0;  //
    // Entries 0-127: bits 8-15 of fog-table word i; entries 128-255: bits 0-7 of word i - 128.
    u8 table[256] = {};
    bool clamp = false;  // a clamp register differs from its default
    u32 clamp_min = 0;
    u32 clamp_max = 0xFFFFFFFF;
};

// Without registers the defaults stay.
void describe_fog(const u32* regs, FogSettings& fog);
// The fog factor (0-1) for a vertex depth z (1/w).
float fog_table_value(const FogSettings& fog, float z);
// The table position of density x z: its integer part indexes the table.
float fog_table_index(float density, float z);

}  // namespace vesta::render
