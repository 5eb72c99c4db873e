/*
 * Turns 32-byte blocks of parameter words into strips, sprites and modifier triangles in the
 * inherited Frame. A header block stores its words in `strip` and decides how the vertex blocks
 * after it are read; vertices append to one array, and a finished strip is pushed into the open
 * list as a range of that array. Where a parameter takes 64 bytes, `pending` says what the next
 * block completes and `half` holds a vertex's first block, both kept between feeds. The list
 * opened by a header stays open until an end-of-list block or a reset.
 */
#include "render/display_list.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "render/colour.h"

namespace vesta::render {

namespace {

bool trace_sprites() {
    static const bool on = std::getenv("VESTA_TRACE_SPRITES") != nullptr;
    return on;
}

// Texture coordinates of the 16-bit form: u in the high half, v in the low half.
float uv16_u(u32 word) {
    // A 16-bit coordinate is the upper half of a float whose low bits are zero: 0x3F003E80 gives u
    // from 0x3F000000 = 0.5 and v from 0x3E800000 = 0.25.
    return as_float(word & 0xFFFF0000u);
}
float uv16_v(u32 word) {
    return as_float(word << 16);
}

bool modifier_list(u32 list) {
    return list == kListOpaqueMod || list == kListTranslucentMod;
}

}  // namespace

void DisplayList::reset() {
    clear();
    list = kNoList;
    strip = Polygon{};
    strip.tsp1 = strip.tcw1 = 0xFFFFFFFF;
    strip.clip_x0 = strip.clip_y0 = 0;
    strip.clip_x1 = 1280;
    strip.clip_y1 = 480;
    polygon_open = sprite_open = false;
    pending = kNothing;
    face_base = 0xFFFFFFFF;
    face_offset = 0;
    sprite_base = 0xFFFFFFFF;
    sprite_offset = 0;
    user_clip[0] = user_clip[1] = 0;
    user_clip[2] = 1280;
    user_clip[3] = 480;
    z_started = false;
}

void DisplayList::feed_stream(const u32* words, std::size_t count) {
    for (std::size_t i = 0; i + 8 <= count; i += 8) feed(words + i);
}

void DisplayList::note_z(float z) {
    // A NaN taken as the first depth would stick, and an infinity would swallow the range, so
    // neither takes part.
    if (!std::isfinite(z)) return;
    if (!z_started) {
        z_min = z_max = z;
        z_started = true;
        return;
    }
    z_min = std::min(z_min, z);
    z_max = std::max(z_max, z);
}

void DisplayList::end_strip() {
    // Under three vertices there is no triangle: the strip is dropped, but its vertices stay in
    // the array and the next strip starts after them. The header fields are kept, so vertices
    // after an end of strip begin a new strip with the same parameters.
    if (strip.count >= 3 && list < kListCount) {
        lists[list].push_back(strip);
        ++strips;
    }
    strip.first = static_cast<u32>(vertices.size());
    strip.count = 0;
}

void DisplayList::close_list() {
    end_strip();
    polygon_open = sprite_open = false;
    list = kNoList;
}

void DisplayList::feed(const u32* block) {
    // This test must come first: the second half of a 64-byte parameter is pure data, and its
    // first word must not be decoded as a parameter type.
    if (pending != kNothing) {
        const u32 what = pending;
        pending = kNothing;
        switch (what) {
            case kFaceColours:
                face_base = argb_from_floats(block);
                face_offset = (strip.pcw & pcw::kTwoVolumes) ? 0 : argb_from_floats(block + 4);
                break;
            case kPolygonVertex:
                handle_vertex(half, true, block);
                break;
            case kSpriteVertex:
                handle_sprite_vertex(half, block);
                break;
            case kModifierTriangle:
                handle_modifier_vertex(half, block);
                break;
        }
        return;
    }
    const u32 word = block[0];
    switch (pcw::type(word)) {
        case pcw::kEndOfList:
            close_list();
            break;
        case pcw::kUserTileClip:
            // Tiles become pixels, 32 to a tile, and the far tile is included: a far x field of 3
            // gives (3 + 1) * 32 = 128. Headers copy these values, so a clip block leaves a strip
            // already begun unchanged.
            user_clip[0] = static_cast<u16>(32 * (block[4] & 63));
            user_clip[1] = static_cast<u16>(32 * (block[5] & 31));
            user_clip[2] = static_cast<u16>(32 * ((block[6] & 63) + 1));
            user_clip[3] = static_cast<u16>(32 * ((block[7] & 31) + 1));
            break;
        case pcw::kObjectListSet:
            break;
        case pcw::kPolygon:
        case pcw::kSprite:
            handle_header(block);
            break;
        case pcw::kVertex: {
            if (!polygon_open && !sprite_open) {
                ++strays;
                break;
            }
            // A textured vertex keeps words 4 and 5 for its UVs, so four colour floats or a second
            // volume's values need another block. Untextured float colours fit in words 4 to 7.
            const bool wide =
                (strip.pcw & pcw::kTextured) &&
                ((strip.pcw & pcw::kTwoVolumes) || pcw::colour(strip.pcw) == pcw::kFloat);
            // The list is tested before the sprite flag, so vertices under a sprite header in a
            // modifier list are also read as modifier triangles.
            if (modifier_list(list))
                pending = kModifierTriangle;
            else if (sprite_open)
                pending = kSpriteVertex;
            else if (wide)
                pending = kPolygonVertex;
            else {
                handle_vertex(block, false, nullptr);
                break;
            }
            std::copy(block, block + 8, half);
            break;
        }
        default:  // 3 and 6
            ++unknown;
            break;
    }
}

void DisplayList::handle_header(const u32* block) {
    end_strip();
    polygon_open = false;
    const u32 word = block[0];
    // Only the first header after an end of list or a reset chooses the list; the list bits of
    // later ones are ignored.
    if (list == kNoList) {
        const u32 wanted = pcw::list(word);
        if (wanted >= kListCount) {
            ++unknown;
            return;
        }
        list = wanted;
    }
    strip.first = static_cast<u32>(vertices.size());
    strip.count = 0;
    strip.pcw = word;
    strip.isp = block[1];
    strip.tsp = block[2];
    strip.tcw = block[3];
    strip.tsp1 = strip.tcw1 = 0xFFFFFFFF;
    strip.clip = (word >> pcw::kClipShift) & 3;
    strip.clip_x0 = user_clip[0];
    strip.clip_y0 = user_clip[1];
    strip.clip_x1 = user_clip[2];
    strip.clip_y1 = user_clip[3];

    if (pcw::type(word) == pcw::kSprite) {
        strip.isp ^= 1u << 27;
        sprite_base = block[4];
        sprite_offset = block[5];
        sprite_open = true;
        polygon_open = false;
        return;
    }
    sprite_open = false;
    polygon_open = true;
    // Returning here keeps a modifier header from waiting for face colours or filling the second
    // volume's fields.
    if (modifier_list(list)) {
        ++volumes;
        volume_bit = static_cast<u8>((word >> 6) & 1);
        volume_translucent = list == kListTranslucentMod;
        return;
    }
    if (word & pcw::kTwoVolumes) {
        strip.tsp1 = block[4];
        strip.tcw1 = block[5];
    }
    if (pcw::colour(word) == pcw::kIntensity) {
        // With two volumes, words 4 and 5 already hold the second tsp and tcw; with an offset
        // colour there are eight floats. Either way the face colours come in the next block.
        const bool header64 =
            (word & pcw::kTwoVolumes) || ((word & pcw::kOffset) && (word & pcw::kTextured));
        if (header64) {
            pending = kFaceColours;
        } else {
            face_base = argb_from_floats(block + 4);
            face_offset = 0;
        }
    }
}

void DisplayList::handle_vertex(const u32* first, bool has_second, const u32* second) {
    const u32 p = strip.pcw;
    Vertex v;
    v.x = as_float(first[1]);
    v.y = as_float(first[2]);
    v.z = as_float(first[3]);
    note_z(v.z);
    u32 k = 6;
    // An untextured vertex under a two-volume header never gets an offset colour.
    bool no_offset = false;
    if (p & pcw::kTextured) {
        if (p & pcw::kUv16) {
            v.u = uv16_u(first[4]);
            v.v = uv16_v(first[4]);
        } else {
            v.u = as_float(first[4]);
            v.v = as_float(first[5]);
        }
    } else if (p & pcw::kTwoVolumes) {
        k = 4;
        no_offset = true;
    }
    const bool offset = (p & pcw::kOffset) && !no_offset;
    switch (pcw::colour(p)) {
        case pcw::kPacked:
            v.base = first[k];
            v.offset = offset ? first[7] : 0;
            break;
        case pcw::kFloat:
            if (has_second) {
                v.base = argb_from_floats(second);
                v.offset = (p & pcw::kOffset) ? argb_from_floats(second + 4) : 0;
            } else {
                v.base = argb_from_floats(first + 4);
                v.offset = 0;
            }
            break;
        default:  // intensity
            v.base = scale_by_intensity(face_base, as_float(first[k]));
            v.offset = offset ? scale_by_intensity(face_offset, as_float(first[k + 1])) : 0;
            break;
    }
    vertices.push_back(v);
    ++strip.count;
    if (first[0] & pcw::kEndOfStrip) end_strip();
}

void DisplayList::handle_sprite_vertex(const u32* first, const u32* second) {
    const bool textured = (strip.pcw & pcw::kTextured) != 0;
    Vertex a, b, c, d;
    a.x = as_float(first[1]), a.y = as_float(first[2]), a.z = as_float(first[3]);
    b.x = as_float(first[4]), b.y = as_float(first[5]), b.z = as_float(first[6]);
    c.x = as_float(first[7]), c.y = as_float(second[0]), c.z = as_float(second[1]);
    d.x = as_float(second[2]), d.y = as_float(second[3]);
    if (textured) {
        a.u = uv16_u(second[5]), a.v = uv16_v(second[5]);
        b.u = uv16_u(second[6]), b.v = uv16_v(second[6]);
        c.u = uv16_u(second[7]), c.v = uv16_v(second[7]);
    }
    for (Vertex* corner : {&a, &b, &c, &d}) {
        corner->base = sprite_base;
        corner->offset = textured ? sprite_offset : 0;
    }
    // D's depth and texture coordinates lie on the plane through A, B and C.
    const float det = (c.x - a.x) * (b.y - a.y) - (c.y - a.y) * (b.x - a.x);
    if (det == 0.0f) {
        d.z = a.z;
        d.u = d.v = 0;
    } else {
        // With D - A = s(B - A) + t(C - A), crossing both sides with B - A leaves only t. For A
        // (0,0), B (10,0), C (10,10), D (0,10): det = -100, t = 1, s = -1, so depths 1, 2, 3 give
        // D the depth 1 - 1 + 2 = 2.
        const float t = ((d.x - a.x) * (b.y - a.y) - (d.y - a.y) * (b.x - a.x)) / det;
        float s = 0;
        if (b.x != a.x)
            s = ((d.x - a.x) - t * (c.x - a.x)) / (b.x - a.x);
        else if (b.y != a.y)
            s = ((d.y - a.y) - t * (c.y - a.y)) / (b.y - a.y);
        d.z = a.z + s * (b.z - a.z) + t * (c.z - a.z);
        d.u = a.u + s * (b.u - a.u) + t * (c.u - a.u);
        d.v = a.v + s * (b.v - a.v) + t * (c.v - a.v);
    }
    strip.first = static_cast<u32>(vertices.size());
    strip.count = 4;
    // As a strip this order gives the triangles D, C, A and C, A, B, which meet along the diagonal
    // from A to C.
    for (const Vertex* corner : {&d, &c, &a, &b}) {
        note_z(corner->z);
        vertices.push_back(*corner);
    }
    ++sprites;
    if (list < kListCount) lists[list].push_back(strip);
    // Without this the next header's end_strip would push the sprite a second time.
    strip.count = 0;
    if (trace_sprites()) {
        const float xs[4] = {a.x, b.x, c.x, d.x}, ys[4] = {a.y, b.y, c.y, d.y};
        std::fprintf(stderr,
                     "sprite list %u x %.0f..%.0f y %.0f..%.0f tsp %08x tcw %08x base %08x "
                     "offset %08x\n",
                     list, *std::min_element(xs, xs + 4), *std::max_element(xs, xs + 4),
                     *std::min_element(ys, ys + 4), *std::max_element(ys, ys + 4), strip.tsp,
                     strip.tcw, a.base, a.offset);
    }
}

void DisplayList::handle_modifier_vertex(const u32* first, const u32* second) {
    ModifierTriangle t;
    t.x[0] = as_float(first[1]), t.y[0] = as_float(first[2]), t.z[0] = as_float(first[3]);
    t.x[1] = as_float(first[4]), t.y[1] = as_float(first[5]), t.z[1] = as_float(first[6]);
    t.x[2] = as_float(first[7]), t.y[2] = as_float(second[0]), t.z[2] = as_float(second[1]);
    t.isp = strip.isp;
    // The polygon header raised `volumes` before its triangles arrive, so they share one number,
    // and the first volume gets 1.
    t.volume = volumes;
    t.volume_bit = volume_bit;
    t.translucent = volume_translucent;
    for (float z : t.z) note_z(z);
    modifiers.push_back(t);
}

}  // namespace vesta::render
