// Drawing one Frame: textures fetched before the pass, then the polygons in PowerVR order
// (opaque, punch-through, the opaque modifier volumes, translucent triangles back to front),
// each with the pipeline of its polygon state and the user tile clip.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "render/vk/context.h"
#include "render/vk/renderer.h"

namespace vesta::render::vk {
namespace {

// Only presence counts: a variable set to 0 or to nothing is still set.
bool env_set(const char* name) {
    return std::getenv(name) != nullptr;
}

// Fixed for the life of the process, read at the first draw.
struct SortSwitches {
    // On by default: translucent polygons are split into triangles and sorted one by one. Setting
    // either variable switches to whole polygons.
    bool per_triangle;
    // Keeps translucent polygons in list order, which also rules out the per-triangle path.
    bool no_trans_sort;
    // Sorts the whole item list by depth, the opaque and punch-through polygons included.
    bool sort_all;
};
const SortSwitches& sort_switches() {
    static const SortSwitches s{
        !env_set("VESTA_TRI_SORT") && !env_set("VESTA_NO_TRANS_SORT"),
        env_set("VESTA_NO_TRANS_SORT"),
        env_set("VESTA_SORT_ALL"),
    };
    return s;
}

// Splits a packed colour into floats in R, G, B, A order: 0x80FF0000 becomes 1, 0, 0 and about
// 0.5.
void unpack_argb(u32 argb, float out[4]) {
    out[0] = float((argb >> 16) & 0xFF) / 255.0f;
    out[1] = float((argb >> 8) & 0xFF) / 255.0f;
    out[2] = float(argb & 0xFF) / 255.0f;
    out[3] = float(argb >> 24) / 255.0f;
}

// Host pixel words: R in bits 0-7 up to A in bits 24-31.
void unpack_rgba(u32 rgba, float out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = float((rgba >> (8 * i)) & 0xFF) / 255.0f;
}

// Needs at least one triangle and a vertex range inside the frame. Checking `first` before
// subtracting keeps the unsigned difference from wrapping, and avoids first + count, which could
// overflow. With 10 vertices, first 8 and count 3 fail because 3 > 2.
bool polygon_in_range(const Frame& frame, const Polygon& p) {
    return p.count >= 3 && p.first <= frame.vertices.size() &&
           p.count <= frame.vertices.size() - p.first;
}

// Two-bit fog mode of a polygon. draw() computes table fog only if some polygon has mode 0 or 3.
u32 fog_control(u32 tsp) {
    return (tsp >> 22) & 3;
}

// Binds pipelines, descriptor sets and scissors only when they change.
struct Binder {
    VkCommandBuffer cmd;
    VkPipelineLayout layout;
    // Null means nothing is assumed to be bound. draw() sets it back to null after the modifier
    // volumes have bound their own pipelines.
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    // The scissor last recorded. draw() starts it at the full target without recording a command,
    // so the caller must already have set that scissor.
    VkRect2D scissor{};
    VkRect2D full{};

    void bind(VkPipeline p) {
        if (p == pipeline) return;
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
        pipeline = p;
    }
    void bind_set(VkDescriptorSet s) {
        // A null set is ignored and the previous one stays bound.
        if (s == VK_NULL_HANDLE || s == set) return;
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &s, 0, nullptr);
        set = s;
    }
    void set_scissor(const VkRect2D& r) {
        if (r.offset.x == scissor.offset.x && r.offset.y == scissor.offset.y &&
            r.extent.width == scissor.extent.width && r.extent.height == scissor.extent.height)
            return;
        vkCmdSetScissor(cmd, 0, 1, &r);
        scissor = r;
    }
};

// What a draw reads once: the switches that may change between draws.
struct DrawSwitches {
    // Read again on each draw() call, unlike the sort switches, so these can be toggled while the
    // program runs.
    bool no_fog;
    bool no_tile_clip;
    bool no_textures;
};

}  // namespace

// Collects the textures a frame needs and stores one descriptor set per texture key for draw() to
// look up. It must run before draw() for the same frame, because `descriptors` is emptied and
// refilled here.
void Renderer::prepare(VkCommandBuffer cmd, const Frame& frame) {
    descriptors.clear();
    fallback = textures.fallback(cmd);
    struct Wanted {
        u32 tcw, tsp;
        bool wrap;
    };
    std::unordered_map<u64, Wanted> wanted;
    for (const auto& list : frame.lists) {
        for (const Polygon& p : list) {
            if (!(p.pcw & pcw::kTextured)) continue;
            const u64 key = texture_key(p.tcw, p.tsp);
            // Polygons with the same key share one entry, so each texture is fetched once. The
            // control words of the last such polygon win.
            auto [it, fresh] = wanted.try_emplace(key, Wanted{p.tcw, p.tsp, false});
            it->second.tcw = p.tcw;
            it->second.tsp = p.tsp;
            // Once one polygon tiles the texture, the flag stays set for all that share it, and
            // later polygons skip the test.
            if (!it->second.wrap) it->second.wrap = polygon_tiles(frame, p);
        }
    }
    // Runs only after every polygon has been seen, so the wrap flag is final when the texture is
    // fetched.
    for (const auto& [key, w] : wanted) descriptors[key] = textures.get(cmd, w.tcw, w.tsp, w.wrap);
}

void Renderer::draw(VkCommandBuffer cmd, const Frame& frame, const FrameGeometry& g,
                    VkExtent2D target) {
    if (frame.vertices.empty() || context == nullptr || pipeline_layout == VK_NULL_HANDLE) return;
    const SortSwitches& sorting = sort_switches();
    const DrawSwitches sw{env_set("VESTA_NO_FOG"), env_set("VESTA_NO_TILE_CLIP"),
                          env_set("VESTA_NO_TEXTURES")};

    // The fog lookup per vertex is skipped when no polygon in the frame uses mode 0 or 3.
    bool fogged = false;
    for (const auto& list : frame.lists)
        for (const Polygon& p : list)
            if (fog_control(p.tsp) == 0 || fog_control(p.tsp) == 3) fogged = true;

    // Converted one for one, so the vertex numbers in the polygons stay valid in the GPU buffer.
    // The member vector keeps its capacity between frames.
    vertices_.resize(frame.vertices.size());
    for (size_t i = 0; i < frame.vertices.size(); ++i) {
        const Vertex& v = frame.vertices[i];
        DrawVertex& d = vertices_[i];
        d.x = v.x;
        d.y = v.y;
        d.z = v.z;
        d.u = v.u;
        d.v = v.v;
        unpack_argb(v.base, d.base);
        unpack_argb(v.offset, d.offset);
        d.fog = fogged ? fog_table_value(g.fog, v.z) : 0.0f;
    }
    // Each draw takes the next of kRing buffers, so one is rewritten only after the others have
    // had their turn. The slot is kept because the index buffer further down uses the same one.
    const u32 slot = ring_slot;
    ring_slot = (ring_slot + 1) % kRing;
    HostBuffer& vb = vertex_ring[slot];
    const u64 vertex_bytes = u64{vertices_.size()} * sizeof(DrawVertex);
    if (!vb.ensure(*context, vertex_bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ||
        !vb.write(vertices_.data(), vertex_bytes, 0))
        return;

    DrawPush push{};
    // Used as position x scale + offset, these map the frame rectangle onto -1 to 1. With x0 = 0
    // and width 640, x = 0 gives -1, 320 gives 0 and 640 gives 1.
    push.scale[0] = 2.0f / g.width;
    push.scale[1] = 2.0f / g.height;
    push.offset[0] = -1.0f - 2.0f * g.x0 / g.width;
    push.offset[1] = -1.0f - 2.0f * g.y0 / g.height;
    unpack_rgba(g.fog.vertex_color, push.vertex_fog);
    unpack_rgba(g.fog.table_color, push.table_fog);
    push.alpha_ref = g.alpha_ref;
    const VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, &vb.buffer, &zero);

    items_.clear();
    // Adds the polygons of one list, using the largest vertex z as depth. Ranges are not validated
    // yet, so the end is clamped to the vertex array and the sum is formed in size_t. A polygon
    // with no usable vertex keeps -1e30 and sorts as the farthest.
    auto add_items = [&](u32 list, u8 translucent, u8 punch) {
        for (const Polygon& p : frame.lists[list]) {
            float depth = -1e30f;
            if (p.first < frame.vertices.size()) {
                const size_t end =
                    std::min<size_t>(size_t{p.first} + p.count, frame.vertices.size());
                for (size_t i = p.first; i < end; ++i)
                    if (frame.vertices[i].z > depth) depth = frame.vertices[i].z;
            }
            items_.push_back(Item{&p, depth, translucent, punch, items_.size()});
        }
    };
    add_items(kListOpaque, 0, 0);
    add_items(kListPunchThrough, 0, 1);
    // Items before this point are opaque or punch-through. The main loop draws the modifier
    // volumes when it gets here.
    const size_t n_solid = items_.size();
    // In per-triangle mode translucent polygons are left out here and drawn from an index buffer
    // at the end.
    if (!sorting.per_triangle) add_items(kListTranslucent, 1, 0);
    // Far polygons first; `index` breaks ties, so both sorts keep list order among equals.
    auto by_depth = [](const Item& a, const Item& b) {
        return a.depth < b.depth || (a.depth == b.depth && a.index < b.index);
    };
    if (sorting.sort_all) std::stable_sort(items_.begin(), items_.end(), by_depth);
    // Only the translucent part is sorted. In per-triangle mode that part is empty and this does
    // nothing.
    if (!sorting.no_trans_sort)
        std::stable_sort(items_.begin() + std::ptrdiff_t(n_solid), items_.end(), by_depth);

    // Target pixels per frame unit, for the tile clip: a 1280-wide target for a 640-wide frame
    // gives 2, so a clip edge at 32 lands on pixel 64.
    const float sx = float(target.width) / g.width;
    const float sy = float(target.height) / g.height;
    Binder b{cmd, pipeline_layout};
    b.full = {{0, 0}, target};
    b.scissor = b.full;

    // Texture, flags, tile clip and fog of one polygon, as every pass sets them.
    auto polygon_state = [&](const Polygon& p, i32 flags) {
        // A textured polygon without a descriptor is drawn untextured. The fallback set is still
        // bound, so the pipeline has a valid set whichever branch runs.
        if ((p.pcw & pcw::kTextured) && !sw.no_textures) {
            auto it = descriptors.find(texture_key(p.tcw, p.tsp));
            if (it != descriptors.end() && it->second != VK_NULL_HANDLE) {
                b.bind_set(it->second);
                flags |= static_cast<i32>((p.tsp >> 6) & 3) | draw_flag::kTextured |
                         ((p.tsp & (1u << 19)) ? draw_flag::kIgnoreTexAlpha : 0);
            } else {
                b.bind_set(fallback);
            }
        } else {
            b.bind_set(fallback);
        }
        // The offset colour applies only to textured polygons, even if the offset bit is set on
        // others.
        if ((p.pcw & pcw::kOffset) && (p.pcw & pcw::kTextured)) flags |= draw_flag::kOffset;
        if (p.tsp & (1u << 20)) flags |= draw_flag::kUseAlpha;
        VkRect2D scissor = b.full;
        // Mode 2 keeps what lies inside the rectangle, which the scissor can do. Mode 3 keeps what
        // lies outside, so the scissor stays full and the rectangle goes out in the push constants
        // with kClipOutside.
        if (!sw.no_tile_clip && (p.clip == 2 || p.clip == 3)) {
            // Edges are clamped to the target, and an inverted rectangle gets extent 0 instead of
            // wrapping to a huge unsigned size.
            const float left = std::max(0.0f, (float(p.clip_x0) - g.x0) * sx);
            const float top = std::max(0.0f, (float(p.clip_y0) - g.y0) * sy);
            const float right = std::min((float(p.clip_x1) - g.x0) * sx, float(target.width));
            const float bottom = std::min((float(p.clip_y1) - g.y0) * sy, float(target.height));
            const VkRect2D rect{
                {i32(left), i32(top)},
                {u32(std::max(0.0f, right - left)), u32(std::max(0.0f, bottom - top))}};
            if (p.clip == 2) {
                scissor = rect;
            } else {
                flags |= draw_flag::kClipOutside;
                push.clip_rect[0] = float(rect.offset.x);
                push.clip_rect[1] = float(rect.offset.y);
                push.clip_rect[2] = float(rect.offset.x) + float(rect.extent.width);
                push.clip_rect[3] = float(rect.offset.y) + float(rect.extent.height);
            }
        }
        b.set_scissor(scissor);
        flags |= sw.no_fog ? draw_flag::kNoFog
                           : static_cast<i32>(fog_control(p.tsp) << draw_flag::kFogShift);
        // `push` is shared by all polygons and sent whole each time. That also restores the values
        // draw_modifier_volumes() overwrote with its own block. clip_rect may be left from an
        // earlier polygon, which is why the flag must say whether it counts.
        push.flags = flags;
        vkCmdPushConstants(cmd, pipeline_layout,
                           VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                           sizeof(push), &push);
    };

    bool volumes_drawn = false;
    for (size_t i = 0; i < items_.size(); ++i) {
        // Reached only if translucent items follow the solid ones; otherwise the check after the
        // loop draws the volumes.
        if (i == n_solid) {
            b.set_scissor(b.full);
            draw_modifier_volumes(cmd, frame, g, vb.buffer);
            volumes_drawn = true;
            b.pipeline = VK_NULL_HANDLE;
        }
        const Item& item = items_[i];
        const Polygon& p = *item.polygon;
        if (!polygon_in_range(frame, p)) continue;
        u32 compare = p.isp >> 29;
        bool depth_write;
        if (item.punch) {
            // Punch-through polygons use compare value 6 and write depth, whatever their own bits
            // say.
            compare = 6;
            depth_write = true;
        } else if (item.translucent) {
            // With autosort the polygon's own compare mode is replaced; without it the mode
            // stands. Depth is not written in either case.
            if (g.autosort) compare = 6;
            depth_write = false;
        } else {
            // Bit 26 set means the polygon must leave the depth buffer alone.
            depth_write = !(p.isp & (1u << 26));
        }
        // Marks solid polygons that modifier volumes may darken. This needs a stencil buffer, so
        // without one the bit is ignored.
        const bool shadow = (p.pcw & (1u << 7)) && !item.translucent && stencil;
        const PipelineKey key =
            PipelineKey::make(compare, depth_write, (p.isp >> 27) & 3, p.tsp >> 29,
                              (p.tsp >> 26) & 7, item.translucent, shadow, false);
        const VkPipeline pipeline = pipeline_for(key);
        // Without a pipeline just this polygon is dropped and the rest of the frame goes on.
        if (pipeline == VK_NULL_HANDLE) continue;
        b.bind(pipeline);
        polygon_state(p, item.punch ? draw_flag::kPunchThrough : 0);
        vkCmdDraw(cmd, p.count, 1, p.first, 0);
    }
    b.set_scissor(b.full);
    // Covers frames without translucent items, and per-triangle mode, where the loop never reaches
    // n_solid.
    if (!volumes_drawn) {
        draw_modifier_volumes(cmd, frame, g, vb.buffer);
        b.pipeline = VK_NULL_HANDLE;
    }

    if (!sorting.per_triangle) return;
    tris_.clear();
    for (const Polygon& p : frame.lists[kListTranslucent]) {
        if (!polygon_in_range(frame, p)) continue;
        // Splits the strip: each vertex from the third on closes a triangle with the two before
        // it, so 5 vertices give 3 triangles. Odd steps swap the first two corners to keep the
        // winding the same, as in (0, 1, 2) then (2, 1, 3); without the swap, culling would drop
        // every other triangle.
        for (u32 i = 2; i < p.count; ++i) {
            const u32 v2 = p.first + i;
            Tri t{&p, 0, 0, v2, 0.0f};
            if (i % 2 == 0) {
                t.v0 = v2 - 2;
                t.v1 = v2 - 1;
            } else {
                t.v0 = v2 - 1;
                t.v1 = v2 - 2;
            }
            // The sort key is the smallest z of the three corners, whereas whole polygons sort by
            // their largest.
            float key = 1e30f;
            for (u32 v : {t.v0, t.v1, t.v2})
                if (frame.vertices[v].z < key) key = frame.vertices[v].z;
            t.key = key;
            tris_.push_back(t);
        }
    }
    if (tris_.empty()) return;
    // Stable, so triangles with equal keys keep the order in which they were submitted.
    std::stable_sort(tris_.begin(), tris_.end(),
                     [](const Tri& a, const Tri& c) { return a.key < c.key; });
    indices_.clear();
    for (const Tri& t : tris_) {
        indices_.push_back(t.v0);
        indices_.push_back(t.v1);
        indices_.push_back(t.v2);
    }
    // The indices refer to the vertex buffer bound earlier, which draw_modifier_volumes() binds
    // again before it returns.
    HostBuffer& ib = index_ring[slot];
    const u64 index_bytes = u64{indices_.size()} * 4;
    if (!ib.ensure(*context, index_bytes, VK_BUFFER_USAGE_INDEX_BUFFER_BIT) ||
        !ib.write(indices_.data(), index_bytes, 0))
        return;
    vkCmdBindIndexBuffer(cmd, ib.buffer, 0, VK_INDEX_TYPE_UINT32);
    for (size_t start = 0; start < tris_.size();) {
        const Polygon& p = *tris_[start].polygon;
        // Neighbours in the sorted list that come from the same polygon share one draw. An order
        // of A, A, B, A needs three draws, as merging across B would break the sort.
        size_t end = start + 1;
        while (end < tris_.size() && tris_[end].polygon == &p) ++end;
        const PipelineKey key = PipelineKey::make(6, false, (p.isp >> 27) & 3, p.tsp >> 29,
                                                  (p.tsp >> 26) & 7, true, false, true);
        const VkPipeline pipeline = pipeline_for(key);
        if (pipeline != VK_NULL_HANDLE) {
            b.bind(pipeline);
            polygon_state(p, 0);
            vkCmdDrawIndexed(cmd, u32(3 * (end - start)), 1, u32(3 * start), 0, 0);
        }
        start = end;
    }
    // Leaves the full scissor in place for whatever is recorded next.
    b.set_scissor(b.full);
}

// Draws the opaque modifier volumes as stencil operations, then shades the marked area with one
// full-frame pass. It replaces the bound pipeline and the push constants, so the caller must set
// both again.
void Renderer::draw_modifier_volumes(VkCommandBuffer cmd, const Frame& frame,
                                     const FrameGeometry& g, VkBuffer geometry_vertices) {
    if (!stencil || frame.modifiers.empty() || env_set("VESTA_NO_MODVOL")) return;
    // Holds pointers into frame.modifiers, valid only while the frame is unchanged.
    mod_tris_.clear();
    for (const ModifierTriangle& t : frame.modifiers)
        if (!t.translucent) mod_tris_.push_back(&t);
    if (mod_tris_.empty()) return;

    mod_floats_.clear();
    for (const ModifierTriangle* t : mod_tris_)
        for (int c = 0; c < 3; ++c)
            mod_floats_.insert(mod_floats_.end(), {t->x[c], t->y[c], t->z[c]});
    const float x1 = g.x0 + g.width, y1 = g.y0 + g.height;
    // Two triangles covering the whole frame go after the volume triangles, so the final shading
    // pass can draw from the same buffer.
    mod_floats_.insert(mod_floats_.end(), {g.x0, g.y0, 1.0f, x1, g.y0, 1.0f, g.x0, y1, 1.0f, x1,
                                           g.y0, 1.0f, x1, y1, 1.0f, g.x0, y1, 1.0f});
    HostBuffer& buffer = modvol_ring[modvol_slot];
    modvol_slot = (modvol_slot + 1) % kRing;
    const u64 bytes = u64{mod_floats_.size()} * sizeof(float);
    // Returning here is harmless to the caller, because nothing has been bound or pushed yet.
    if (!buffer.ensure(*context, bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ||
        !buffer.write(mod_floats_.data(), bytes, 0))
        return;
    const VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, &buffer.buffer, &zero);

    DrawPush push{};
    push.scale[0] = 2.0f / g.width;
    push.scale[1] = 2.0f / g.height;
    push.offset[0] = -1.0f - 2.0f * g.x0 / g.width;
    push.offset[1] = -1.0f - 2.0f * g.y0 / g.height;
    // The alpha_ref field carries the shading strength in this pass: a shadow factor of 0.25 is
    // sent as 0.75.
    push.alpha_ref = 1.0f - g.shadow;
    vkCmdPushConstants(cmd, pipeline_layout,
                       VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(push),
                       &push);

    // Tracks the pipeline locally, since the caller's Binder knows nothing of the binds made here.
    VkPipeline bound = VK_NULL_HANDLE;
    auto draw_with = [&](VkPipeline p, size_t first_tri, size_t tri_count) {
        if (p == VK_NULL_HANDLE || tri_count == 0) return;
        if (p != bound) {
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
            bound = p;
        }
        vkCmdDraw(cmd, u32(3 * tri_count), 1, u32(3 * first_tri), 0);
    };
    // A volume may span several runs of triangles. It stays open, with volume_start at its first
    // triangle, until a run with instruction 1 or 2 closes it.
    bool open = false;
    size_t volume_start = 0;
    for (size_t start = 0; start < mod_tris_.size();) {
        const ModifierTriangle& first = *mod_tris_[start];
        size_t end = start + 1;
        while (end < mod_tris_.size() && mod_tris_[end]->volume == first.volume) ++end;
        if (!open) {
            open = true;
            volume_start = start;
        }
        const u32 instruction = first.isp >> 29;
        const u32 cull = (first.isp >> 27) & 3;
        // Runs with instruction 0, or with volume_bit set, toggle the stencil mark; other runs set
        // it.
        const ModVol count_mode =
            instruction != 0 && !first.volume_bit ? ModVol::set : ModVol::toggle;
        draw_with(modvol_pipeline(count_mode, cull), start, end - start);
        if (instruction == 1 || instruction == 2) {
            const ModVol resolve = instruction == 1 ? ModVol::include : ModVol::exclude;
            // Draws every triangle since the volume opened a second time to resolve the marks. If
            // triangles 0-11 have instruction 0 and triangle 12 has instruction 1, both runs are
            // marked first and then 0-12 are resolved together.
            draw_with(modvol_pipeline(resolve, cull), volume_start, end - volume_start);
            open = false;
        }
        start = end;
    }
    // Starts at the first triangle after the volumes: the pair that covers the frame.
    draw_with(modvol_pipeline(ModVol::shade, 0), mod_tris_.size(), 2);
    // Puts the polygon vertices back, since the draws that follow in draw() rely on them being
    // bound.
    vkCmdBindVertexBuffers(cmd, 0, 1, &geometry_vertices, &zero);
}

}  // namespace vesta::render::vk
