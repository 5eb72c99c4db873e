#pragma once
// The host's own small texts and boxes, drawn on the CPU into 32-bit pixel buffers (R, G, B, A
// bytes in memory order, `stride` words per row): a fixed 5 x 7 dot font in 6 x 8 cells,
// magnified by an integer scale. The frame-rate counter and the bindings menu draw with it.
#include <string_view>

#include "sh4/types.h"

namespace vesta::render {

struct TextStyle {
    u32 color = 0xFFFFFFFF;
    u32 background = 0;  // the box behind the text; 0 draws none
    int scale = 1;       // side of one dot in pixels; 0 draws nothing
};

unsigned text_width(std::string_view text, unsigned scale);
unsigned text_height(unsigned scale);

// Fills (x, y, w, h), clipped to the buffer. Alpha 0 draws nothing, 0xFF stores the colour,
// anything between blends it over the buffer and leaves the pixel opaque.
void fill_rect(u32* pixels, unsigned stride, unsigned width, unsigned height, int x, int y, int w,
               int h, u32 color);

// Draws the text with its top-left dot at (x, y); lower-case letters draw as capitals and
// characters without a glyph leave an empty cell.
void draw_text(u32* pixels, unsigned stride, unsigned width, unsigned height, int x, int y,
               std::string_view text, const TextStyle& style);

// Whether the font has a glyph for the character.
bool has_glyph(char c);

}  // namespace vesta::render
