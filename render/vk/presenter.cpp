/*
 * Draws one picture into a window's render pass with a single three-vertex draw. The picture comes
 * either from host pixels, which upload copies into the presenter's own image for draw to sample,
 * or from another image's view, which draw_view samples directly. Both ways end in draw_set, which
 * takes its scaling from present_push and the shared options. The order is create, then upload
 * outside the render pass, then draw inside it; draw_view needs no upload. Each command buffer has
 * its own slot with a staging buffer and a descriptor set, so recording one frame leaves the data
 * of another still in flight alone.
 */
#include "render/vk/presenter.h"

#include <cstring>

#include "render/vk/context.h"
#include "render/vk/shaders.h"

namespace vesta::render::vk {

// One instance for the whole process, handed out by reference. draw_set reads it at every draw, so
// a change shows in the next recorded frame without making the pipeline anew.
PresentOptions& present_options() {
    static PresentOptions options;
    return options;
}

// Works out how much of the window the picture covers on each axis, 1 being all of it. For 640 x
// 480 in a 1920 x 1080 window, picture is 1.333 and win 1.778. Fit 0 shows the whole picture with
// bars: scale 0.75 x 1. Fit 1 fills the window and lets the picture run over: scale 1 x 1.333.
// Other values stretch it to 1 x 1. All sizes must be non-zero because they are divided by;
// draw_set refuses zero before calling.
PresentPush present_push(u32 w, u32 h, VkExtent2D window, u8 fit, float aspect, bool overlay) {
    PresentPush p{};
    // A positive aspect replaces the shape given by the pixel counts, for pictures whose pixels
    // are not square. An overlay ignores it.
    const float picture = overlay         ? float(w) / float(h)
                          : aspect > 0.0f ? aspect
                                          : float(w) / float(h);
    const float win = float(window.width) / float(window.height);
    // An overlay covers the window exactly, whatever fit the options ask for.
    const u8 mode = overlay ? 2 : fit;
    p.scale[0] = p.scale[1] = 1.0f;
    if (mode == 0) {
        if (picture < win)
            p.scale[0] = picture / win;
        else
            p.scale[1] = win / picture;
    } else if (mode == 1) {
        if (picture < win)
            p.scale[1] = win / picture;
        else
            p.scale[0] = picture / win;
    }
    // The step from one source pixel to the next in texture coordinates.
    p.texel[0] = 1.0f / float(w);
    p.texel[1] = 1.0f / float(h);
    // Source pixels per window pixel on each axis, below 1 when the picture is enlarged. In the
    // example with fit 0 the picture is 1440 x 1080 on screen, so both ratios are 0.444. A zero
    // scaled size gives 1 instead of a division by zero.
    const float sx = float(window.width) * p.scale[0];
    const float sy = float(window.height) * p.scale[1];
    p.ratio[0] = sx > 0.0f ? float(w) / sx : 1.0f;
    p.ratio[1] = sy > 0.0f ? float(h) / sy : 1.0f;
    p.blend = overlay ? 1.0f : 0.0f;
    return p;
}

// This build's version cannot succeed: it returns null with the reason in error, so callers need
// another way to present.
std::unique_ptr<DxgiPresenter> DxgiPresenter::create(Context&, void*, std::string& error) {
    error = "DXGI exists only on Windows";
    return nullptr;
}

// Can be called again at any time, since it first releases what an earlier call made. The pipeline
// may be used only in render passes compatible with pass. On failure it returns false with error
// set and keeps the objects made so far; destroy or the next create releases them.
bool Presenter::create(Context& ctx, VkRenderPass pass) {
    destroy();
    // Set before anything is made, because destroy does nothing without a context and could not
    // clean up after a later failure.
    context = &ctx;
    render_pass = pass;
    VkDevice d = ctx.device;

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
        // The handle's value cannot be relied on after a failed call, and destroy releases
        // whatever is not null. The same holds for the resets below.
        set_layout = VK_NULL_HANDLE;
        error = "vkCreateDescriptorSetLayout failed for the presenter";
        return false;
    }
    // One set for the presenter's own image and one per slot for views of other images.
    constexpr u32 kSets = 1 + kSlots;
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kSets};
    VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pool_info.maxSets = kSets;
    pool_info.poolSizeCount = 1;
    pool_info.pPoolSizes = &size;
    if (vkCreateDescriptorPool(d, &pool_info, nullptr, &pool) != VK_SUCCESS) {
        pool = VK_NULL_HANDLE;
        error = "vkCreateDescriptorPool failed for the presenter";
        return false;
    }
    // The allocation takes one layout per set, even when all are the same.
    VkDescriptorSetLayout layouts[kSets];
    for (auto& l : layouts) l = set_layout;
    VkDescriptorSet sets[kSets];
    VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    alloc.descriptorPool = pool;
    alloc.descriptorSetCount = kSets;
    alloc.pSetLayouts = layouts;
    if (vkAllocateDescriptorSets(d, &alloc, sets) != VK_SUCCESS) {
        error = "vkAllocateDescriptorSets failed for the presenter";
        return false;
    }
    // The sets are never freed one by one; they go when destroy releases the pool.
    image_set = sets[0];
    for (u32 i = 0; i < kSlots; ++i) slots[i].view_set = sets[1 + i];

    VkSamplerCreateInfo sampler_info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    // The filter is fixed in the sampler here, so changing it takes another create.
    sampler_info.magFilter = filter ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    sampler_info.minFilter = sampler_info.magFilter;
    sampler_info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    // With linear filtering, samples at the border would otherwise blend in pixels from the
    // opposite edge.
    sampler_info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler_info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler_info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler_info.maxLod = 1000.0f;
    if (vkCreateSampler(d, &sampler_info, nullptr, &sampler) != VK_SUCCESS) {
        sampler = VK_NULL_HANDLE;
        error = "vkCreateSampler failed for the presenter";
        return false;
    }

    // The stages and size have to agree with the vkCmdPushConstants call in draw_set.
    VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                              sizeof(PresentPush)};
    VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pl.setLayoutCount = 1;
    pl.pSetLayouts = &set_layout;
    pl.pushConstantRangeCount = 1;
    pl.pPushConstantRanges = &range;
    if (vkCreatePipelineLayout(d, &pl, nullptr, &pipeline_layout) != VK_SUCCESS) {
        pipeline_layout = VK_NULL_HANDLE;
        error = "vkCreatePipelineLayout failed for the presenter";
        return false;
    }

    vert = make_shader_module(d, present_vert);
    frag = make_shader_module(d, present_frag);
    if (vert == VK_NULL_HANDLE || frag == VK_NULL_HANDLE) {
        error = "the presentation shaders would not load";
        return false;
    }
    VkPipelineShaderStageCreateInfo stages[2]{};
    stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vert;
    stages[0].pName = "main";
    stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = frag;
    stages[1].pName = "main";
    // Left empty: there are no vertex buffers, and the vertex shader has to place the corners from
    // the vertex index and the push constants.
    VkPipelineVertexInputStateCreateInfo vertex_input{
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    VkPipelineInputAssemblyStateCreateInfo assembly{
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo viewport{
        VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // Only the counts are given. Both states are dynamic, so the caller must set viewport and
    // scissor in the command buffer before a draw.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster{
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    // Depth and stencil tests stay off, but the structure must be supplied because the render pass
    // may have a depth attachment, as the offscreen target's does.
    VkPipelineDepthStencilStateCreateInfo depth{
        VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    VkPipelineColorBlendAttachmentState attachment{};
    attachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    // Blending is built into the pipeline here, while draw_set passes overlay to the shader at
    // every draw. The flag must therefore be set before create and left alone afterwards. Without
    // it the picture replaces what is there, alpha included.
    if (overlay) {
        // Pre-multiplied alpha.
        attachment.blendEnable = VK_TRUE;
        attachment.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
        attachment.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        attachment.colorBlendOp = VK_BLEND_OP_ADD;
        attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        attachment.alphaBlendOp = VK_BLEND_OP_ADD;
    }
    VkPipelineColorBlendStateCreateInfo blend{
        VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blend.attachmentCount = 1;
    blend.pAttachments = &attachment;
    const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamic_states;
    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertex_input;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = pipeline_layout;
    info.renderPass = render_pass;
    info.subpass = 0;
    if (vkCreateGraphicsPipelines(d, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline) != VK_SUCCESS) {
        pipeline = VK_NULL_HANDLE;
        error = "vkCreateGraphicsPipelines failed for the presenter";
        return false;
    }
    return true;
}

// Does nothing if create was never called or destroy has already run, since context is cleared at
// the end. It waits for the device first, as submitted frames may still use these objects.
void Presenter::destroy() {
    if (context == nullptr || context->device == VK_NULL_HANDLE) return;
    context->wait_idle();
    destroy_image();
    VkDevice d = context->device;
    // The view sets belong to the pool destroyed below, so the slots must not keep their handles.
    for (auto& s : slots) s = Slot{};
    if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(d, pipeline, nullptr);
    if (pipeline_layout != VK_NULL_HANDLE) vkDestroyPipelineLayout(d, pipeline_layout, nullptr);
    if (vert != VK_NULL_HANDLE) vkDestroyShaderModule(d, vert, nullptr);
    if (frag != VK_NULL_HANDLE) vkDestroyShaderModule(d, frag, nullptr);
    if (sampler != VK_NULL_HANDLE) vkDestroySampler(d, sampler, nullptr);
    if (pool != VK_NULL_HANDLE) vkDestroyDescriptorPool(d, pool, nullptr);
    if (set_layout != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(d, set_layout, nullptr);
    pipeline = VK_NULL_HANDLE;
    pipeline_layout = VK_NULL_HANDLE;
    vert = frag = VK_NULL_HANDLE;
    sampler = VK_NULL_HANDLE;
    pool = VK_NULL_HANDLE;
    set_layout = VK_NULL_HANDLE;
    image_set = VK_NULL_HANDLE;
    context = nullptr;
}

// Does not wait for the GPU: the caller must know that no submitted frame still reads the image.
// It copes with a half-made image, so ensure_image also uses it to clean up after a failure.
void Presenter::destroy_image() {
    if (context == nullptr || context->device == VK_NULL_HANDLE) return;
    VkDevice d = context->device;
    if (image_view != VK_NULL_HANDLE) vkDestroyImageView(d, image_view, nullptr);
    if (image != VK_NULL_HANDLE) vkDestroyImage(d, image, nullptr);
    if (image_memory != VK_NULL_HANDLE) vkFreeMemory(d, image_memory, nullptr);
    image_view = VK_NULL_HANDLE;
    image = VK_NULL_HANDLE;
    image_memory = VK_NULL_HANDLE;
    image_width = image_height = 0;
    // Makes draw refuse until the next upload, and makes that upload start from the undefined
    // layout of a new image.
    uploaded = 0;
}

// Points a set at a view together with the presenter's sampler. The set must not be in use by a
// submitted command buffer, and has to be written before it is bound. The image must be in the
// shader-read layout by the time the draw executes.
void Presenter::write_set(VkDescriptorSet set, VkImageView view) {
    VkDescriptorImageInfo image_info{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = set;
    write.dstBinding = 0;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image_info;
    vkUpdateDescriptorSets(context->device, 1, &write, 0, nullptr);
}

// Keeps the image while the size stays the same; any change of size replaces it. After a failure
// no image is left, so the next upload tries again from the start.
bool Presenter::ensure_image(u32 w, u32 h) {
    if (image != VK_NULL_HANDLE && image_width == w && image_height == h) return true;
    // The image (and the set that names it) may be read by frames still in flight.
    if (image != VK_NULL_HANDLE) context->wait_idle();
    destroy_image();
    VkDevice d = context->device;
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.extent = {w, h, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(d, &info, nullptr, &image) != VK_SUCCESS) {
        image = VK_NULL_HANDLE;
        error = "vkCreateImage failed for the presenter";
        return false;
    }
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(d, image, &req);
    const u32 type = find_memory_type(context->physical_device, req.memoryTypeBits,
                                      VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (type == kNoMemoryType) {
        destroy_image();
        error = "no device-local memory for the presenter's image";
        return false;
    }
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = type;
    if (vkAllocateMemory(d, &alloc, nullptr, &image_memory) != VK_SUCCESS ||
        vkBindImageMemory(d, image, image_memory, 0) != VK_SUCCESS) {
        destroy_image();
        error = "vkAllocateMemory failed for the presenter's image";
        return false;
    }
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = VK_FORMAT_R8G8B8A8_UNORM;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (vkCreateImageView(d, &view, nullptr, &image_view) != VK_SUCCESS) {
        image_view = VK_NULL_HANDLE;
        destroy_image();
        error = "vkCreateImageView failed for the presenter";
        return false;
    }
    image_width = w;
    image_height = h;
    // Needed just once per image: later uploads change its contents, not its view.
    write_set(image_set, image_view);
    return true;
}

// Finds the slot that belongs to a command buffer, or gives it a free one. The pairing lasts, so a
// command buffer recorded again gets its own staging buffer and set back. That is sound because
// Vulkan forbids recording a command buffer again while it is still pending.
Presenter::Slot& Presenter::slot_for(VkCommandBuffer cmd) {
    for (auto& s : slots)
        if (s.cmd == cmd) return s;
    for (auto& s : slots) {
        if (s.cmd == VK_NULL_HANDLE) {
            s.cmd = cmd;
            return s;
        }
    }
    // More command buffers than slots (a window made anew): start over once nothing runs.
    context->wait_idle();
    // The staging buffers and view sets stay with the slots for their next owners, which will
    // overwrite them; hence the wait above.
    for (auto& s : slots) {
        s.cmd = VK_NULL_HANDLE;
        s.view = VK_NULL_HANDLE;
    }
    slots[0].cmd = cmd;
    return slots[0];
}

// Records the copy of w x h tightly packed pixels into the presenter's image. It must be called
// while cmd is recording and outside a render pass, where copies are not allowed. The pixels are
// read before it returns, so the caller may reuse them at once. False means that no copy was
// recorded.
bool Presenter::upload(VkCommandBuffer cmd, const u32* pixels, u32 w, u32 h,
                       const Overlay& draw_overlay) {
    if (w == 0 || h == 0 || pixels == nullptr || context == nullptr) return false;
    if (!ensure_image(w, h)) return false;
    Slot& slot = slot_for(cmd);
    // Widened first: 32768 x 32768 x 4 is 2^32, which would wrap to 0 in 32 bits.
    const u64 bytes = u64{w} * h * 4;
    if (!slot.staging.ensure(*context, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT)) {
        error = "could not allocate the presenter's staging buffer";
        return false;
    }
    std::memcpy(slot.staging.mapped, pixels, bytes);
    // Draws on the staging copy, so the caller's pixels stay as they were.
    if (draw_overlay) draw_overlay(static_cast<u32*>(slot.staging.mapped), w, h);

    // The previous frame may still be sampling the image: the barrier orders this copy after
    // those reads, which the queue submitted earlier.
    VkImageMemoryBarrier to_dst{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    // A new image has no earlier reads to wait for and no contents worth keeping, hence no source
    // access and the undefined layout.
    to_dst.srcAccessMask = uploaded ? VK_ACCESS_SHADER_READ_BIT : 0;
    to_dst.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    to_dst.oldLayout =
        uploaded ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED;
    to_dst.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    to_dst.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    to_dst.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    to_dst.image = image;
    to_dst.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(
        cmd, uploaded ? VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT : VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
        VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &to_dst);
    // The row length stays 0, which tells Vulkan that rows follow each other without padding.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {w, h, 1};
    vkCmdCopyBufferToImage(cmd, slot.staging.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                           &region);
    // Takes over the image and range, then makes the copied pixels visible to the fragment shader
    // and returns the image to the layout named in its descriptor set.
    VkImageMemoryBarrier to_read = to_dst;
    to_read.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    to_read.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    to_read.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    to_read.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                         0, 0, nullptr, 0, nullptr, 1, &to_read);
    // Set when the copy is recorded, not when it runs. The next upload's barrier relies on it, so
    // command buffers must be submitted in the order they were recorded.
    uploaded = 1;
    return true;
}

// Must be recorded inside the render pass. Empty sizes, such as those of a minimised window, are
// refused before present_push divides by them, and nothing is recorded then.
bool Presenter::draw_set(VkCommandBuffer cmd, VkDescriptorSet set, u32 w, u32 h,
                         VkExtent2D window) {
    if (window.width == 0 || window.height == 0 || pipeline == VK_NULL_HANDLE || w == 0 || h == 0)
        return false;
    const PresentOptions& options = present_options();
    const PresentPush push = present_push(w, h, window, options.fit, options.aspect, overlay);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout, 0, 1, &set, 0,
                            nullptr);
    vkCmdPushConstants(cmd, pipeline_layout,
                       VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(push),
                       &push);
    vkCmdDraw(cmd, 3, 1, 0, 0);
    return true;
}

// The image keeps its pixels between frames, so drawing without a new upload shows the last
// picture again.
bool Presenter::draw(VkCommandBuffer cmd, VkExtent2D window) {
    if (!uploaded) return false;
    return draw_set(cmd, image_set, image_width, image_height, window);
}

// Samples an image the presenter does not own: it must stay alive until the frame has finished. w
// and h serve only the scaling. The slot has one view set, so a command buffer can carry just one
// such draw per recording.
bool Presenter::draw_view(VkCommandBuffer cmd, VkImageView view, u32 w, u32 h, VkExtent2D window) {
    if (view == VK_NULL_HANDLE || context == nullptr || pool == VK_NULL_HANDLE) return false;
    Slot& slot = slot_for(cmd);
    // Still null if create stopped before the sets were allocated, although the pool already
    // exists by then.
    if (slot.view_set == VK_NULL_HANDLE) return false;
    // Written every time, not only for a new handle: a target made anew may get the handle
    // value of the view it replaced.
    write_set(slot.view_set, view);
    slot.view = view;
    return draw_set(cmd, slot.view_set, w, h, window);
}

}  // namespace vesta::render::vk
