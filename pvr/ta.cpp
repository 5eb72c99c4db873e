/*
 * Splits a stream of 32-byte blocks into parameters with a small state machine. Each block is
 * counted and, while there is room, kept; then it is either consumed as the second half of the
 * parameter before it or decoded by its control word. Headers latch the list and set the state
 * that fixes the size of the vertices after them, and an end of list clears both. The hooks run
 * inside feed(), so pc must be set before the block it belongs to.
 */
#include "pvr/ta.h"

namespace vesta::pvr {

namespace {

// Parameter control word fields.
constexpr u32 kTextured = 1u << 3;
constexpr u32 kOffset = 1u << 2;
constexpr u32 kTwoVolumes = 1u << 6;
constexpr u32 colour_type(u32 pcw) {
    return (pcw >> 4) & 3;
}
constexpr u32 kFloatColour = 1;
constexpr u32 kIntensityColour = 2;

// Parameter types, bits 29-31.
constexpr u32 kEndOfList = 0;
constexpr u32 kUserTileClip = 1;
constexpr u32 kObjectListSet = 2;
constexpr u32 kPolygonHeader = 4;
constexpr u32 kSpriteHeader = 5;
constexpr u32 kVertex = 7;

// What the next block is: see feed().
enum State : u32 {
    kNoHeader = 0,
    kVertices32 = 1,
    kVertices64 = 2,
    kModifierTriangles = 3,
    kHeaderHalf32 = 4,  // second half of a 64-byte header, 32-byte vertices follow
    kHeaderHalf64 = 5,  // the same, 64-byte vertices follow
    kVertexHalf = 6,
    kTriangleHalf = 7,
};

}  // namespace

// With two volumes the intensity colour type alone decides, so 0x60 gives 64 bytes. Otherwise
// texture and offset are needed too: 0x2C gives 64 bytes, 0x28 gives 32.
bool Ta::header_is_64(u32 pcw) {
    if (pcw & kTwoVolumes) return colour_type(pcw) == kIntensityColour;
    return (pcw & kTextured) && colour_type(pcw) == kIntensityColour && (pcw & kOffset);
}

bool Ta::vertex_is_64(u32 pcw) {
    if (!(pcw & kTextured)) return false;
    return colour_type(pcw) == kFloatColour || (pcw & kTwoVolumes);
}

const char* Ta::list_name(u32 list) {
    static const char* const kNames[kLists] = {"opaque", "opaque-mod", "translucent",
                                               "translucent-mod", "punch-through"};
    return list < kLists ? kNames[list] : "none";
}

void Ta::reset() {
    state = kNoHeader;
    list = kNoList;
    for (ListCounts& c : lists) c = ListCounts{};
    stream.clear();
}

u32 Ta::total_ends() const {
    u32 ends = 0;
    for (const ListCounts& c : lists) ends += c.ends;
    return ends;
}

void Ta::feed(const u32* block) {
    ++blocks;
    if (stream.size() + 8 <= kMaxStreamWords)
        stream.insert(stream.end(), block, block + 8);
    else
        ++dropped;

    // A second half has data where a control word would be, so it must be consumed before block[0]
    // is decoded; a data word with its top three bits zero would otherwise end the list.
    switch (state) {
        case kHeaderHalf32:
            state = kVertices32;
            return;
        case kHeaderHalf64:
        case kVertexHalf:
            state = kVertices64;
            return;
        case kTriangleHalf:
            state = kModifierTriangles;
            return;
        default:
            break;
    }

    const u32 pcw = block[0];
    const u32 pcw_list = (pcw >> 24) & 7;
    ListCounts* open = list < kLists ? &lists[list] : nullptr;
    switch (pcw >> 29) {
        case kEndOfList: {
            // An open list wins over the block's own bits. Lists 5 and 6 are closed without a
            // count or a hook call.
            const u32 ended = list == kNoList ? pcw_list : list;
            if (ended < kLists) {
                ++lists[ended].ends;
                if (list_end_hook) list_end_hook(ended);
            }
            // Cleared after the hook returns, so a callback still sees the list and state from
            // before the end.
            list = kNoList;
            state = kNoHeader;
            break;
        }
        case kUserTileClip:
        case kObjectListSet:
            if (open) ++open->params;
            break;
        case kPolygonHeader: {
            if (list == kNoList) list = pcw_list;
            // Looked up again because the latch above may have just opened the list; 5 to 7 give
            // null and are parsed without counts.
            open = list < kLists ? &lists[list] : nullptr;
            if (open) {
                ++open->params;
                if (header_hook) header_hook(pc, pcw, list);
            }
            if (list & 1) {  // a modifier-volume list
                if (open) ++open->modvols;
                state = kModifierTriangles;
            } else {
                if (open) ++open->polygons;
                const bool wide = vertex_is_64(pcw);
                if (header_is_64(pcw))
                    state = wide ? kHeaderHalf64 : kHeaderHalf32;
                else
                    state = wide ? kVertices64 : kVertices32;
            }
            break;
        }
        case kSpriteHeader:
            if (list == kNoList) list = pcw_list;
            if (list < kLists) {
                ++lists[list].sprites;
                ++lists[list].params;
                if (header_hook) header_hook(pc, pcw, list);
            }
            // A sprite header is one block whatever its flags, and its vertices take two.
            state = kVertices64;
            break;
        case kVertex:
            if (open) {
                ++open->vertices;
                ++open->params;
            }
            // Two-block vertices and triangles move to their half state here; 32-byte vertices
            // leave the state alone, so a strip can have any length.
            switch (state) {
                case kVertices64:
                    state = kVertexHalf;
                    break;
                case kModifierTriangles:
                    state = kTriangleHalf;
                    break;
                case kNoHeader:
                    ++unknown;
                    break;
                default:
                    break;
            }
            break;
        default:  // 3 and 6
            ++unknown;
            break;
    }
}

}  // namespace vesta::pvr
