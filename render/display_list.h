#pragma once
// The display-list parser: turns the tile accelerator's parameter words, 32-byte block by block,
// into a Frame. It never fails; what it cannot use it counts (`strays`, `unknown`).
#include <cstddef>

#include "render/frame.h"
#include "sh4/types.h"

namespace vesta::render {

class DisplayList : public Frame {
  public:
    static constexpr u32 kNoList = 5;

    // What the next block completes.
    enum Pending : u32 {
        kNothing = 0,
        kFaceColours = 1,  // second half of a 64-byte polygon header
        kPolygonVertex = 2,
        kSpriteVertex = 3,
        kModifierTriangle = 4,
    };

    DisplayList() { reset(); }

    u32 list = kNoList;  // the open TA list 0-4, kNoList for none
    Polygon strip;       // the strip being built
    bool polygon_open = false;
    u32 volumes = 0;  // modifier-volume headers seen; grows across frames
    u8 volume_bit = 0;
    u8 volume_translucent = 0;
    u16 user_clip[4] = {0, 0, 1280, 480};  // x0, y0, x1, y1 in pixels
    u32 pending = kNothing;
    u32 half[8] = {};  // first half of the pending parameter
    u32 face_base = 0xFFFFFFFF;
    u32 face_offset = 0;
    u32 sprite_base = 0xFFFFFFFF;
    u32 sprite_offset = 0;
    bool sprite_open = false;
    bool z_started = false;  // a finite z has set the frame's range

    // Starts a new frame. The volume counter and the last volume's fields carry over.
    void reset();
    // Feeds count / 8 whole blocks; a trailing partial block is ignored.
    void feed_stream(const u32* words, std::size_t count);
    void feed(const u32* block);

    void handle_header(const u32* block);
    void handle_vertex(const u32* first, bool has_second, const u32* second);
    void handle_sprite_vertex(const u32* first, const u32* second);
    void handle_modifier_vertex(const u32* first, const u32* second);
    void end_strip();
    void close_list();
    void note_z(float z);
};

}  // namespace vesta::render
