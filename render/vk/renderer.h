#pragma once
// Turns the PowerVR's per-polygon state into Vulkan pipelines and draws a Frame into an
// off-screen target: the 15-bit pipeline key, the stencil pipelines of the modifier volumes,
// the pipeline-cache file, and the drawing of a frame list by list (opaque, punch-through, the
// opaque modifier volumes, then translucent triangles sorted back to front).
#include <vulkan/vulkan.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "render/fog.h"
#include "render/frame.h"
#include "render/texture.h"
#include "render/vk/resources.h"
#include "render/vk/texture_cache.h"
#include "sh4/types.h"

namespace vesta::render::vk {

struct Context;

// Per-frame drawing inputs the window driver fills.
struct FrameGeometry {
    float x0 = 0.0f, y0 = 0.0f;  // the guest area drawn, in guest pixels
    float width = 640.0f, height = 480.0f;
    float alpha_ref = 1.0f / 255.0f;  // PT_ALPHA_REF & 0xFF / 255
    float shadow = 0.5f;              // FPU_SHAD_SCALE & 0xFF / 256
    bool autosort = true;  // translucent polygons compare greater-or-equal, not by their mode
    FogSettings fog;
};

// PowerVR polygon state as a pipeline: bits 0-2 depth compare (Vulkan's numbering is the
// PowerVR's), 3 depth write, 4-5 cull (2 front, 3 back), 6-8 source and 9-11 destination blend
// instruction, 12 blending, 13 takes shadows (stencil reference 0x80), 14 triangle list.
struct PipelineKey {
    static constexpr u32 kBits = 15;
    static constexpr u32 kCount = 1u << kBits;
    static constexpr u16 kDepthWrite = 1u << 3;
    static constexpr u16 kBlend = 1u << 12;
    static constexpr u16 kShadow = 1u << 13;
    static constexpr u16 kTriangleList = 1u << 14;

    u16 bits = 0;

    static PipelineKey make(u32 compare, bool depth_write, u32 cull, u32 src, u32 dst, bool blend,
                            bool shadow, bool list);
    u32 index() const { return bits & (kCount - 1); }
    u32 compare() const { return bits & 7; }
    bool depth_write() const { return bits & kDepthWrite; }
    u32 cull() const { return (bits >> 4) & 3; }
    u32 src() const { return (bits >> 6) & 7; }
    u32 dst() const { return (bits >> 9) & 7; }
    bool blend() const { return bits & kBlend; }
    bool shadow() const { return bits & kShadow; }
    bool triangle_list() const { return bits & kTriangleList; }
    bool operator==(const PipelineKey& o) const { return index() == o.index(); }
};

enum class ModVol : u32 { toggle = 0, set = 1, include = 2, exclude = 3, shade = 4 };

// The vertex buffer's record, one per Frame vertex.
struct DrawVertex {
    float x, y, z;  // guest pixels; z = 1/w
    float u, v;
    float base[4];    // R, G, B, A, each byte / 255
    float offset[4];  //
    float fog;        // fog-table value at z, 0 when the frame uses no fog table
};
static_assert(sizeof(DrawVertex) == 56);

// The push-constant block both shader pairs share.
struct DrawPush {
    float scale[2];
    float offset[2];
    i32 flags;
    float alpha_ref;
    float pad[2];
    float vertex_fog[4];
    float table_fog[4];
    float clip_rect[4];
};
static_assert(sizeof(DrawPush) == 80);

// `flags` bits of DrawPush.
namespace draw_flag {
inline constexpr i32 kTextured = 1 << 2;
inline constexpr i32 kIgnoreTexAlpha = 1 << 3;
inline constexpr i32 kOffset = 1 << 4;
inline constexpr i32 kPunchThrough = 1 << 5;
inline constexpr i32 kUseAlpha = 1 << 6;
inline constexpr i32 kFogShift = 7;
inline constexpr i32 kNoFog = 2 << kFogShift;
inline constexpr i32 kClipOutside = 1 << 9;
}  // namespace draw_flag

// Blend instruction -> Vulkan factor, as source and as destination factor.
VkBlendFactor src_blend_factor(u32 instruction);
VkBlendFactor dst_blend_factor(u32 instruction);

// The pipeline-cache file: "VRPC", version 1, the key list, then the driver's cache data.
struct PipelineCacheFile {
    static constexpr u32 kVersion = 1;
    std::vector<u16> keys;  // present when the key list was whole
    std::vector<u8> data;   // present when the data part was whole as well
    bool keys_valid = false;
};
// Reads what `bytes` holds; a damaged or foreign file gives neither part.
PipelineCacheFile parse_pipeline_cache(const std::vector<u8>& bytes);
std::vector<u8> serialize_pipeline_cache(const std::vector<u16>& keys, const std::vector<u8>& data);
// Whether the driver's cache data was written by this device and driver (its header's length,
// version, vendor, device and cache UUID), so that it may be handed to vkCreatePipelineCache.
bool pipeline_cache_data_matches(const std::vector<u8>& data,
                                 const VkPhysicalDeviceProperties& props);

class Renderer {
  public:
    static constexpr u32 kRing = 4;

    Context* context = nullptr;
    // The render pass pipelines are made for. The host points it at a new target's pass after
    // a rebuild; the targets' passes are compatible, so pipelines already made stay usable.
    VkRenderPass render_pass = VK_NULL_HANDLE;
    VkShaderModule geometry_vert_module = VK_NULL_HANDLE;
    VkShaderModule geometry_frag_module = VK_NULL_HANDLE;
    VkShaderModule modvol_vert_module = VK_NULL_HANDLE;
    VkShaderModule modvol_frag_module = VK_NULL_HANDLE;
    bool stencil = false;
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
    VkPipelineCache pipeline_cache = VK_NULL_HANDLE;
    std::string cache_path;
    // Indexed by the key's 15 bits; null where no pipeline was made.
    std::vector<VkPipeline> pipeline_map;
    u32 pipelines = 0;
    std::unordered_map<u32, VkPipeline> modvol_map;  // mode x 4 + cull
    u32 prepared = 0;
    TextureCache textures;
    std::unordered_map<u64, VkDescriptorSet> descriptors;
    VkDescriptorSet fallback = VK_NULL_HANDLE;
    HostBuffer vertex_ring[kRing];
    HostBuffer index_ring[kRing];
    u32 ring_slot = 0;
    HostBuffer modvol_ring[kRing];
    u32 modvol_slot = 0;
    std::string error;

    Renderer() = default;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;
    ~Renderer() { destroy(); }

    bool create(Context& ctx, VkRenderPass render_pass);
    void destroy();
    void set_memory(const u8* vram, size_t length, const u32* palette_ram, PaletteFormat format);
    VkPipeline pipeline_for(const PipelineKey& key);
    VkPipeline modvol_pipeline(ModVol mode, u32 cull);
    void use_pipeline_cache(const std::string& path);
    void save_pipeline_cache();

    void prepare(VkCommandBuffer cmd, const Frame& frame);
    void draw(VkCommandBuffer cmd, const Frame& frame, const FrameGeometry& geometry,
              VkExtent2D target);
    void draw_modifier_volumes(VkCommandBuffer cmd, const Frame& frame,
                               const FrameGeometry& geometry, VkBuffer geometry_vertices);

    // One polygon to draw.
    struct Item {
        const Polygon* polygon;
        float depth;  // the largest z (the nearest point); -1e30 without vertices
        u8 translucent;
        u8 punch;
        u64 index;  // position when the list was built
    };
    // One translucent triangle.
    struct Tri {
        const Polygon* polygon;
        u32 v0, v1, v2;
        float key;  // the smallest z of the three (the farthest point)
    };

  private:
    // Scratch lists kept between frames.
    std::vector<DrawVertex> vertices_;
    std::vector<u32> indices_;
    std::vector<Item> items_;
    std::vector<Tri> tris_;
    std::vector<const ModifierTriangle*> mod_tris_;
    std::vector<float> mod_floats_;
};

// The texture key of the renderer's descriptor map: the TCW and the TSP fields that shape a
// texture and its sampling.
inline u64 texture_key(u32 tcw, u32 tsp) {
    return (u64{tcw} << 32) | (tsp & 0x3F) | ((tsp >> 1) & 0x3FF80);
}

}  // namespace vesta::render::vk
