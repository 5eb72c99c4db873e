/*
 * Builds the Vulkan pipelines for geometry and for modifier volumes on first request and keeps
 * them for reuse, indexed by a packed key or by mode and culling. `create` must succeed before a
 * pipeline can be had; `use_pipeline_cache` may follow it to load a file and rebuild the geometry
 * pipelines listed there ahead of the first draw. That file holds the keys and the driver's own
 * cache data as separate parts, so the keys stay useful when the data doesn't fit the device.
 * `destroy` writes the file back before it releases what it is made from. Both kinds of pipeline
 * share one layout and split the stencil byte between them: bit 7 marks pixels that take shadows,
 * bits 0 and 1 hold volume state.
 */
#include "render/vk/renderer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "render/vk/context.h"
#include "render/vk/shaders.h"

namespace vesta::render::vk {
namespace {

// First field of the cache file, which continues with version, key count, one 32-bit word per key,
// data length and data. The fixed fields take 16 bytes, so 2 keys and 100 bytes of data make 16 +
// 8 + 100 = 124 bytes.
constexpr char kMagic[4] = {'V', 'R', 'P', 'C'};
// VkPipelineCacheHeaderVersionOne: length, version, vendor, device, 16-byte UUID.
constexpr size_t kDriverHeaderBytes = 32;

// Tests presence, not value: a variable set to "0" still counts as set. It is read while a
// pipeline is being built, so a later change doesn't touch pipelines already kept.
bool env_set(const char* name) {
    return std::getenv(name) != nullptr;
}

// Little-endian whatever the host's byte order, matching what `put` writes below. The caller must
// have checked that four bytes are there.
u32 read_u32(const u8* p) {
    return u32{p[0]} | (u32{p[1]} << 8) | (u32{p[2]} << 16) | (u32{p[3]} << 24);
}

// 2 culls front faces and 3 back faces, front being counter-clockwise as PipelineState sets it; 0
// and 1 cull nothing.
VkCullModeFlags cull_mode(u32 cull) {
    if (env_set("VESTA_NO_CULL")) return VK_CULL_MODE_NONE;
    if (cull == 2) return VK_CULL_MODE_FRONT_BIT;
    if (cull == 3) return VK_CULL_MODE_BACK_BIT;
    return VK_CULL_MODE_NONE;
}

// The fixed parts every pipeline of the renderer shares.
struct PipelineState {
    VkPipelineShaderStageCreateInfo stages[2]{};
    VkPipelineInputAssemblyStateCreateInfo assembly{
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    VkPipelineViewportStateCreateInfo viewport{
        VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    VkPipelineRasterizationStateCreateInfo raster{
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    VkPipelineMultisampleStateCreateInfo multisample{
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    VkPipelineDepthStencilStateCreateInfo depth{
        VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    VkPipelineColorBlendAttachmentState attachment{};
    VkPipelineColorBlendStateCreateInfo blend{
        VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    VkDynamicState dynamic_states[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};

    // `blend` and `dynamic` end up pointing at members of this same object, so it must not be
    // copied: the copy would still point into the original.
    PipelineState(VkShaderModule vert, VkShaderModule frag) {
        for (auto& s : stages) s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
        stages[0].module = vert;
        stages[0].pName = "main";
        stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[1].module = frag;
        stages[1].pName = "main";
        // Counts without pointers: viewport and scissor are dynamic states, so they must be set in
        // the command buffer before drawing.
        viewport.viewportCount = 1;
        viewport.scissorCount = 1;
        raster.polygonMode = VK_POLYGON_MODE_FILL;
        raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
        raster.lineWidth = 1.0f;
        multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        blend.attachmentCount = 1;
        blend.pAttachments = &attachment;
        dynamic.dynamicStateCount = 2;
        dynamic.pDynamicStates = dynamic_states;
    }

    // The result points into this object and at `input`, so both must stay alive until the
    // pipeline has been created.
    VkGraphicsPipelineCreateInfo info(const VkPipelineVertexInputStateCreateInfo* input,
                                      VkPipelineLayout layout, VkRenderPass pass) const {
        VkGraphicsPipelineCreateInfo i{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
        i.stageCount = 2;
        i.pStages = stages;
        i.pVertexInputState = input;
        i.pInputAssemblyState = &assembly;
        i.pViewportState = &viewport;
        i.pRasterizationState = &raster;
        i.pMultisampleState = &multisample;
        i.pDepthStencilState = &depth;
        i.pColorBlendState = &blend;
        i.pDynamicState = &dynamic;
        i.layout = layout;
        i.renderPass = pass;
        i.subpass = 0;
        return i;
    }
};

constexpr VkColorComponentFlags kAllChannels = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                               VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;

// The test puts the reference on the left: (reference & compare_mask) compare (stored &
// compare_mask). Bits outside write_mask keep their stored value whichever operation runs.
VkStencilOpState stencil_op(VkStencilOp fail, VkStencilOp pass, VkStencilOp depth_fail,
                            VkCompareOp compare, u32 compare_mask, u32 write_mask, u32 reference) {
    VkStencilOpState s{};
    s.failOp = fail;
    s.passOp = pass;
    s.depthFailOp = depth_fail;
    s.compareOp = compare;
    s.compareMask = compare_mask;
    s.writeMask = write_mask;
    s.reference = reference;
    return s;
}

}  // namespace

// Packs compare into bits 0 to 2, cull into 4 and 5, src into 6 to 8 and dst into 9 to 11, beside
// the flag bits. Compare 6, cull 3, src 4 and dst 5 without flags give 6 + 48 + 256 + 2560 =
// 0xB36. Each number is masked first, so an oversized one cannot spill into its neighbour.
PipelineKey PipelineKey::make(u32 compare, bool depth_write, u32 cull, u32 src, u32 dst, bool blend,
                              bool shadow, bool list) {
    PipelineKey k;
    k.bits = static_cast<u16>((compare & 7) | (depth_write ? kDepthWrite : 0) | ((cull & 3) << 4) |
                              ((src & 7) << 6) | ((dst & 7) << 9) | (blend ? kBlend : 0) |
                              (shadow ? kShadow : 0) | (list ? kTriangleList : 0));
    return k;
}

// Codes 2 and 3 refer to the other side's colour: the destination's here, the source's in
// `dst_blend_factor`. The other six codes mean the same in both tables. Higher bits of the
// argument are ignored.
VkBlendFactor src_blend_factor(u32 instruction) {
    static constexpr VkBlendFactor kTable[8] = {
        VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,
        VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
        VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
        VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA};
    return kTable[instruction & 7];
}

VkBlendFactor dst_blend_factor(u32 instruction) {
    static constexpr VkBlendFactor kTable[8] = {
        VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,
        VK_BLEND_FACTOR_SRC_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
        VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
        VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA};
    return kTable[instruction & 7];
}

// Fails in two stages. A bad magic, version, count or key list gives an empty result with
// keys_valid unset; a bad data part loses just the data and keeps the keys.
PipelineCacheFile parse_pipeline_cache(const std::vector<u8>& bytes) {
    PipelineCacheFile out;
    // Every size below is a 64-bit sum of 32-bit fields, so no field can wrap a bound.
    const u64 size = bytes.size();
    // 12 bytes cover the magic, version and count, the fields read before the next size check.
    if (size < 12 || std::memcmp(bytes.data(), kMagic, 4) != 0) return out;
    if (read_u32(bytes.data() + 4) != PipelineCacheFile::kVersion) return out;
    const u64 count = read_u32(bytes.data() + 8);
    // Bounds the reservation below, so a damaged count cannot ask for a huge allocation.
    if (count > PipelineKey::kCount) return out;
    // 16 rather than 12, so that the data length word after the keys is known to be present too.
    if (size < 16 + 4 * count) return out;
    out.keys.reserve(count);
    // The mask keeps each key below kCount, the size of the table it will index.
    for (u64 i = 0; i < count; ++i)
        out.keys.push_back(
            static_cast<u16>(read_u32(bytes.data() + 12 + 4 * i) & (PipelineKey::kCount - 1)));
    out.keys_valid = true;
    const u64 n = read_u32(bytes.data() + 12 + 4 * count);
    const u64 data_at = 16 + 4 * count;
    // Data cut short is dropped whole rather than passed on in part. Bytes after the declared
    // length are ignored.
    if (size >= data_at + n) out.data.assign(bytes.begin() + data_at, bytes.begin() + data_at + n);
    return out;
}

// Writes the layout `parse_pipeline_cache` reads; the two must change together, with a new
// kVersion so that older files are rejected.
std::vector<u8> serialize_pipeline_cache(const std::vector<u16>& keys,
                                         const std::vector<u8>& data) {
    std::vector<u8> out(16 + 4 * keys.size() + data.size());
    u8* p = out.data();
    // Stores the low byte first and moves `p` on, so the order of the calls is the order of the
    // fields.
    auto put = [&p](u32 v) {
        for (int i = 0; i < 4; ++i) *p++ = static_cast<u8>(v >> (8 * i));
    };
    std::memcpy(p, kMagic, 4);
    p += 4;
    put(PipelineCacheFile::kVersion);
    put(static_cast<u32>(keys.size()));
    for (u16 k : keys) put(k & (PipelineKey::kCount - 1));
    put(static_cast<u32>(data.size()));
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!data.empty()) std::memcpy(p, data.data(), data.size());
    return out;
}

// Compares the header the driver puts at the front of its cache data with the current device.
// Vendor, device and UUID must all agree, so data from before a driver update that changes the
// UUID is refused as well.
bool pipeline_cache_data_matches(const std::vector<u8>& data,
                                 const VkPhysicalDeviceProperties& props) {
    if (data.size() < kDriverHeaderBytes) return false;
    const u32 header_size = read_u32(data.data());
    // The header may state a length above 32 bytes, but not one that runs past the data.
    if (header_size < kDriverHeaderBytes || header_size > data.size()) return false;
    if (read_u32(data.data() + 4) != VK_PIPELINE_CACHE_HEADER_VERSION_ONE) return false;
    if (read_u32(data.data() + 8) != props.vendorID) return false;
    if (read_u32(data.data() + 12) != props.deviceID) return false;
    return std::memcmp(data.data() + 16, props.pipelineCacheUUID, VK_UUID_SIZE) == 0;
}

// On failure it returns false with `error` set and leaves what was already made in place for
// `destroy` to release. The pass is kept because each pipeline is later built against it.
bool Renderer::create(Context& ctx, VkRenderPass pass) {
    destroy();
    // Set before the first step that can fail, since `destroy` does nothing without a context.
    context = &ctx;
    render_pass = pass;
    VkDevice d = ctx.device;
    geometry_vert_module = make_shader_module(d, geometry_vert);
    geometry_frag_module = make_shader_module(d, geometry_frag);
    modvol_vert_module = make_shader_module(d, modvol_vert);
    modvol_frag_module = make_shader_module(d, modvol_frag);
    // Missing volume shaders or a depth format without stencil are not errors: volumes are then
    // unavailable and geometry pipelines leave stencil alone.
    stencil = format_has_stencil(pick_depth_format(ctx.physical_device)) &&
              modvol_vert_module != VK_NULL_HANDLE && modvol_frag_module != VK_NULL_HANDLE;
    pipeline_map.assign(PipelineKey::kCount, VK_NULL_HANDLE);
    pipelines = 0;
    if (geometry_vert_module == VK_NULL_HANDLE || geometry_frag_module == VK_NULL_HANDLE) {
        error = "failed to create the geometry shader modules";
        return false;
    }
    VkDescriptorSetLayoutBinding binding{};
    binding.binding = 0;
    binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    binding.descriptorCount = 1;
    binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    VkDescriptorSetLayoutCreateInfo layout_info{
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    layout_info.bindingCount = 1;
    layout_info.pBindings = &binding;
    if (vkCreateDescriptorSetLayout(d, &layout_info, nullptr, &set_layout) != VK_SUCCESS) {
        // The handle's value after a failed call can't be relied on, and `destroy` would release
        // anything that isn't null.
        set_layout = VK_NULL_HANDLE;
        error = "vkCreateDescriptorSetLayout failed";
        return false;
    }
    // Must come after the set layout, which the texture side is handed here.
    if (!textures.create(ctx, set_layout)) {
        error = textures.error;
        return false;
    }
    VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                              sizeof(DrawPush)};
    VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pl.setLayoutCount = 1;
    pl.pSetLayouts = &set_layout;
    pl.pushConstantRangeCount = 1;
    pl.pPushConstantRanges = &range;
    if (vkCreatePipelineLayout(d, &pl, nullptr, &pipeline_layout) != VK_SUCCESS) {
        pipeline_layout = VK_NULL_HANDLE;
        error = "vkCreatePipelineLayout failed";
        return false;
    }
    return true;
}

// Can be called repeatedly: the context is cleared at the end, so a second call returns at once.
// The device must still exist when it runs.
void Renderer::destroy() {
    if (context == nullptr || context->device == VK_NULL_HANDLE) return;
    // Pipelines and buffers may still be in use by submitted work, and Vulkan forbids destroying
    // them until it has finished.
    context->wait_idle();
    // Has to run before the releases below, because it reads both the driver's cache object and
    // the table of built pipelines.
    save_pipeline_cache();
    VkDevice d = context->device;
    if (pipeline_cache != VK_NULL_HANDLE) vkDestroyPipelineCache(d, pipeline_cache, nullptr);
    pipeline_cache = VK_NULL_HANDLE;
    for (VkPipeline& p : pipeline_map) {
        if (p != VK_NULL_HANDLE) vkDestroyPipeline(d, p, nullptr);
        p = VK_NULL_HANDLE;
    }
    pipelines = 0;
    for (auto& [key, p] : modvol_map)
        if (p != VK_NULL_HANDLE) vkDestroyPipeline(d, p, nullptr);
    modvol_map.clear();
    for (auto& b : modvol_ring) b.destroy();
    for (VkShaderModule* m :
         {&geometry_vert_module, &geometry_frag_module, &modvol_vert_module, &modvol_frag_module}) {
        if (*m != VK_NULL_HANDLE) vkDestroyShaderModule(d, *m, nullptr);
        *m = VK_NULL_HANDLE;
    }
    textures.destroy();
    descriptors.clear();
    fallback = VK_NULL_HANDLE;
    if (set_layout != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(d, set_layout, nullptr);
    set_layout = VK_NULL_HANDLE;
    for (auto& b : vertex_ring) b.destroy();
    for (auto& b : index_ring) b.destroy();
    if (pipeline_layout != VK_NULL_HANDLE) vkDestroyPipelineLayout(d, pipeline_layout, nullptr);
    pipeline_layout = VK_NULL_HANDLE;
    context = nullptr;
}

// The descriptor entries are dropped with the change, so none made for the previous memory or
// palette is found again.
void Renderer::set_memory(const u8* vram, size_t length, const u32* palette_ram,
                          PaletteFormat format) {
    textures.set_memory(vram, length, palette_ram, format);
    descriptors.clear();
}

// Returns the kept pipeline or builds it now, which can make the first draw with a new key slow.
// Null means not created or a failed build; a failure isn't remembered, so the next call with that
// key tries again.
VkPipeline Renderer::pipeline_for(const PipelineKey& key) {
    if (context == nullptr || pipeline_layout == VK_NULL_HANDLE) return VK_NULL_HANDLE;
    VkPipeline& slot = pipeline_map[key.index()];
    if (slot != VK_NULL_HANDLE) return slot;

    // Locations and formats must agree with the inputs of the geometry vertex shader; offsets
    // follow DrawVertex, so moving its fields needs no change here.
    static constexpr VkVertexInputAttributeDescription kAttributes[] = {
        {0, 0, VK_FORMAT_R32G32B32_SFLOAT, offsetof(DrawVertex, x)},
        {1, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(DrawVertex, u)},
        {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, offsetof(DrawVertex, base)},
        {3, 0, VK_FORMAT_R32G32B32A32_SFLOAT, offsetof(DrawVertex, offset)},
        {4, 0, VK_FORMAT_R32_SFLOAT, offsetof(DrawVertex, fog)},
    };
    const VkVertexInputBindingDescription binding{0, sizeof(DrawVertex),
                                                  VK_VERTEX_INPUT_RATE_VERTEX};
    VkPipelineVertexInputStateCreateInfo input{
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    input.vertexBindingDescriptionCount = 1;
    input.pVertexBindingDescriptions = &binding;
    input.vertexAttributeDescriptionCount = 5;
    input.pVertexAttributeDescriptions = kAttributes;

    PipelineState s(geometry_vert_module, geometry_frag_module);
    s.assembly.topology = key.triangle_list() ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST
                                              : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    s.raster.cullMode = cull_mode(key.cull());
    u32 compare = key.compare();
    if (env_set("VESTA_DEPTH_REVERSE")) {
        // Swaps less (1) with greater (4) and less-or-equal (3) with greater-or-equal (6). Never,
        // equal, not-equal and always read the same in both directions and stay put.
        static constexpr u32 kReverse[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        compare = kReverse[compare];
    }
    const bool depth_on = !env_set("VESTA_NO_DEPTH");
    s.depth.depthTestEnable = depth_on;
    s.depth.depthWriteEnable = depth_on && key.depth_write();
    // The key's compare code is used as a VkCompareOp number directly, without a translation
    // table.
    s.depth.depthCompareOp = static_cast<VkCompareOp>(compare);
    s.attachment.colorWriteMask = kAllChannels;
    // Blended pixels leave the stencil mark of the opaque surface behind them untouched. Without
    // stencil, opaque keys come this way too, with blending disabled and the factors unused.
    if (key.blend() || !stencil) {
        s.attachment.blendEnable = key.blend();
        s.attachment.srcColorBlendFactor = src_blend_factor(key.src());
        s.attachment.dstColorBlendFactor = dst_blend_factor(key.dst());
        s.attachment.colorBlendOp = VK_BLEND_OP_ADD;
        s.attachment.srcAlphaBlendFactor = src_blend_factor(key.src());
        s.attachment.dstAlphaBlendFactor = dst_blend_factor(key.dst());
        s.attachment.alphaBlendOp = VK_BLEND_OP_ADD;
    } else {
        // Every opaque or punch-through pixel that passes the depth test records in stencil
        // bit 7 whether its polygon takes shadows.
        s.depth.stencilTestEnable = VK_TRUE;
        // Write mask 0x80 leaves bits 0 and 1 to the volume passes. The mark is written as 0 too,
        // so a surface without shadows that covers one with them clears its mark.
        s.depth.front = stencil_op(VK_STENCIL_OP_KEEP, VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_KEEP,
                                   VK_COMPARE_OP_ALWAYS, 0, 0x80, key.shadow() ? 0x80 : 0);
        s.depth.back = s.depth.front;
    }
    const VkGraphicsPipelineCreateInfo info = s.info(&input, pipeline_layout, render_pass);
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (vkCreateGraphicsPipelines(context->device, pipeline_cache, 1, &info, nullptr, &pipeline) !=
        VK_SUCCESS) {
        error = "vkCreateGraphicsPipelines failed";
        return VK_NULL_HANDLE;
    }
    slot = pipeline;
    pipelines += 1;
    return pipeline;
}

// Keeps one pipeline per mode and cull pair, numbered mode * 4 + cull: mode value 2 with cull 3 is
// 11. Returns null when stencil is unavailable, so callers must be ready to skip volumes.
VkPipeline Renderer::modvol_pipeline(ModVol mode, u32 cull) {
    if (context == nullptr || !stencil || pipeline_layout == VK_NULL_HANDLE) return VK_NULL_HANDLE;
    const u32 key = static_cast<u32>(mode) * 4 + (cull & 3);
    if (auto it = modvol_map.find(key); it != modvol_map.end()) return it->second;

    const VkVertexInputAttributeDescription attribute{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0};
    // Volume vertices are bare positions: three floats, 12 bytes.
    const VkVertexInputBindingDescription binding{0, 12, VK_VERTEX_INPUT_RATE_VERTEX};
    VkPipelineVertexInputStateCreateInfo input{
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    input.vertexBindingDescriptionCount = 1;
    input.pVertexBindingDescriptions = &binding;
    input.vertexAttributeDescriptionCount = 1;
    input.pVertexAttributeDescriptions = &attribute;

    PipelineState s(modvol_vert_module, modvol_frag_module);
    s.assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    s.raster.cullMode = cull_mode(cull & 3);
    // These two modes look at volume faces against the scene's depth and count those with a
    // greater depth value. The other modes work on stencil alone, so they reach every pixel they
    // cover.
    const bool counting = mode == ModVol::toggle || mode == ModVol::set;
    s.depth.depthTestEnable = counting;
    s.depth.depthWriteEnable = VK_FALSE;
    s.depth.depthCompareOp = VK_COMPARE_OP_GREATER;
    s.depth.stencilTestEnable = VK_TRUE;
    switch (mode) {
        case ModVol::toggle:
            // Flips bit 1 for each face that passes. Starting from 0, three faces give 2, 0, 2, so
            // an odd count leaves the bit set and an even one clears it.
            s.depth.front = stencil_op(VK_STENCIL_OP_KEEP, VK_STENCIL_OP_INVERT, VK_STENCIL_OP_KEEP,
                                       VK_COMPARE_OP_ALWAYS, 0, 2, 2);
            break;
        case ModVol::set:
            // Sets bit 1 however many faces pass, so a second face doesn't undo the first.
            s.depth.front = stencil_op(VK_STENCIL_OP_KEEP, VK_STENCIL_OP_REPLACE,
                                       VK_STENCIL_OP_KEEP, VK_COMPARE_OP_ALWAYS, 2, 2, 2);
            break;
        case ModVol::include:
            // Passes where 1 <= (stored & 3). Values 1, 2 and 3 become 1 and 0 stays 0: bit 0
            // gathers the union of the volumes so far, and bit 1 is cleared for the next one.
            s.depth.front = stencil_op(VK_STENCIL_OP_ZERO, VK_STENCIL_OP_REPLACE,
                                       VK_STENCIL_OP_ZERO, VK_COMPARE_OP_LESS_OR_EQUAL, 3, 3, 1);
            break;
        case ModVol::exclude:
            // Passes where (stored & 3) is exactly 1. A pixel in the gathered area but outside
            // this volume keeps 1; 3, which is in both, and 2, which is in this volume alone,
            // become 0.
            s.depth.front = stencil_op(VK_STENCIL_OP_ZERO, VK_STENCIL_OP_REPLACE,
                                       VK_STENCIL_OP_ZERO, VK_COMPARE_OP_EQUAL, 3, 3, 1);
            break;
        case ModVol::shade:
            // Shades where bit 7 (takes shadows) and bit 0 (inside) are both set. Pass or fail,
            // bits 0 and 1 are zeroed, so overlapping triangles cannot darken a pixel twice and
            // the next group starts clean; write mask 3 preserves bit 7.
            s.depth.front = stencil_op(VK_STENCIL_OP_ZERO, VK_STENCIL_OP_ZERO, VK_STENCIL_OP_ZERO,
                                       VK_COMPARE_OP_EQUAL, 0x81, 3, 0x81);
            break;
    }
    s.depth.back = s.depth.front;
    if (mode == ModVol::shade) {
        s.attachment.blendEnable = VK_TRUE;
        s.attachment.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
        s.attachment.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        s.attachment.colorBlendOp = VK_BLEND_OP_ADD;
        s.attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
        s.attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        s.attachment.alphaBlendOp = VK_BLEND_OP_ADD;
        s.attachment.colorWriteMask = kAllChannels;
    } else {
        // The other modes change stencil and must leave the picture as it is.
        s.attachment.colorWriteMask = 0;
    }
    const VkGraphicsPipelineCreateInfo info = s.info(&input, pipeline_layout, render_pass);
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (vkCreateGraphicsPipelines(context->device, pipeline_cache, 1, &info, nullptr, &pipeline) !=
        VK_SUCCESS) {
        error = "vkCreateGraphicsPipelines failed (modifier volume)";
        return VK_NULL_HANDLE;
    }
    modvol_map.emplace(key, pipeline);
    return pipeline;
}

// Needs a successful `create` first, for the layout and the table. A missing or unreadable file
// still leaves an empty cache and the path to save to, so a first run creates the file.
void Renderer::use_pipeline_cache(const std::string& path) {
    if (context == nullptr || context->device == VK_NULL_HANDLE || path.empty()) return;
    cache_path = path;
    std::vector<u8> bytes;
    if (std::ifstream in(path, std::ios::binary); in) {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A read error may leave a partial file in `bytes`; it is treated as no file.
        if (in.bad()) bytes.clear();
    }
    PipelineCacheFile file = parse_pipeline_cache(bytes);
    // Data of another device or driver is never handed over: a driver need not check it.
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(context->physical_device, &props);
    // The keys survive this: pipelines are then rebuilt from them without the driver's help.
    if (!pipeline_cache_data_matches(file.data, props)) file.data.clear();

    if (pipeline_cache != VK_NULL_HANDLE) {
        vkDestroyPipelineCache(context->device, pipeline_cache, nullptr);
        pipeline_cache = VK_NULL_HANDLE;
    }
    VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
    info.initialDataSize = file.data.size();
    info.pInitialData = file.data.empty() ? nullptr : file.data.data();
    // A driver may still refuse the data, so an empty cache is tried next. If that fails too,
    // pipelines are built with a null cache, which Vulkan allows, and nothing is saved later.
    if (vkCreatePipelineCache(context->device, &info, nullptr, &pipeline_cache) != VK_SUCCESS) {
        info.initialDataSize = 0;
        info.pInitialData = nullptr;
        if (vkCreatePipelineCache(context->device, &info, nullptr, &pipeline_cache) != VK_SUCCESS)
            pipeline_cache = VK_NULL_HANDLE;
    }
    for (u16 bits : file.keys) {
        PipelineKey key;
        key.bits = bits;
        // Noted before the call, so `prepared` counts pipelines built here and not those that
        // already existed.
        const bool had = pipeline_map[key.index()] != VK_NULL_HANDLE;
        if (pipeline_for(key) != VK_NULL_HANDLE && !had) prepared += 1;
    }
}

// Writes the geometry keys and the driver's data. Volume pipelines have no keys in the file and
// are built on request in the next run.
void Renderer::save_pipeline_cache() {
    if (cache_path.empty() || pipeline_cache == VK_NULL_HANDLE || context == nullptr) return;
    std::vector<u8> data;
    size_t size = 0;
    // The first call asks for the size, the second fills the buffer. If the second fails, the data
    // is left empty and the keys are still saved.
    if (vkGetPipelineCacheData(context->device, pipeline_cache, &size, nullptr) == VK_SUCCESS &&
        size != 0) {
        data.resize(size);
        if (vkGetPipelineCacheData(context->device, pipeline_cache, &size, data.data()) !=
            VK_SUCCESS)
            size = 0;
        data.resize(size);
    }
    std::vector<u16> keys;
    // A table index doubles as the key's bits when the file is read back.
    for (u32 i = 0; i < PipelineKey::kCount; ++i)
        if (pipeline_map[i] != VK_NULL_HANDLE) keys.push_back(static_cast<u16>(i));
    const std::vector<u8> bytes = serialize_pipeline_cache(keys, data);
    // Sits beside the real file, so the rename stays within one directory.
    const std::string tmp = cache_path + ".tmp";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    // A failed open, write or close each leaves the stream in a failed state, so this one test
    // after closing covers all three.
    if (!out) return;  // the old file stays as it was
    // One rename replaces the old file, so a reader sees either it or the new one, never
    // neither.
    std::rename(tmp.c_str(), cache_path.c_str());
}

}  // namespace vesta::render::vk
