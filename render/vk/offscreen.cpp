/*
 * Renders frames into a colour and depth image of its own, with no window, and hands the finished
 * pixels to the host on request. A successful create comes first; then render or render_with
 * records one command buffer, submits it and returns without waiting for the GPU. One command
 * buffer and one fence serve both drawing and copying, so each new recording first waits for the
 * submission before it. The flags in_flight, copied and pixels_valid track how far the last frame
 * has come: handed to the GPU, copied towards the readback buffer, and ready for the host to read.
 * With readback on, the copy is part of the render; otherwise pixels() makes it later through
 * copy_to_host.
 */
#include "render/vk/offscreen.h"

#include "render/vk/context.h"
#include "render/vk/renderer.h"

namespace vesta::render::vk {
namespace {

constexpr const char* kTimeout = "the GPU did not finish the frame within a second";

// Covers one mip level and one layer of a colour image and keeps it in the same queue family.
// `from` has to match the layout the image is really in at that point of the command stream, or
// its contents are not guaranteed to survive the transition.
void image_barrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to,
                   VkAccessFlags src_access, VkAccessFlags dst_access,
                   VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage) {
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = src_access;
    b.dstAccessMask = dst_access;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cmd, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// The copy's writes made visible to the host's reads once the fence has been waited for.
void host_read_barrier(VkCommandBuffer cmd) {
    VkMemoryBarrier b{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &b,
                         0, nullptr, 0, nullptr);
}

// The image must already be in the transfer source layout. Row length and image height stay zero
// in the region, which means tightly packed rows: in a 16 pixel wide target, pixel (8, 8) is
// element 8 * 16 + 8 = 136 of the buffer.
void copy_image(VkCommandBuffer cmd, VkImage image, VkBuffer buffer, u32 w, u32 h) {
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {w, h, 1};
    vkCmdCopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
}

}  // namespace

// Builds everything for one size, so calling it again is how the target is resized. On failure it
// returns at once with `error` set and leaves what was already made in the members, where the next
// create or destroy frees it.
bool Offscreen::create(Context& ctx, u32 w, u32 h) {
    // Has to run before `context` is replaced, since the old objects belong to the old context's
    // device.
    destroy();
    context = &ctx;
    width = w;
    height = h;
    if (w == 0 || h == 0) {
        error = "an offscreen target needs a non-empty size";
        return false;
    }
    const VkExtent2D extent{w, h};
    if (!color.create(ctx, VK_FORMAT_R8G8B8A8_UNORM, extent,
                      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                          VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                      VK_IMAGE_ASPECT_COLOR_BIT)) {
        error = "could not create the offscreen colour attachment";
        return false;
    }
    depth_format = pick_depth_format(ctx.physical_device);
    // The view needs the stencil aspect as well when the format has one, because the attachment's
    // stencil is cleared at the start of the pass.
    u32 aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
    if (format_has_stencil(depth_format)) aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
    // An undefined format means no usable depth format was found; it is tested first so that no
    // image is created with it.
    if (depth_format == VK_FORMAT_UNDEFINED ||
        !depth.create(ctx, depth_format, extent, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                      aspect)) {
        error = "could not create the offscreen depth attachment";
        return false;
    }

    VkAttachmentDescription attachments[2]{};
    attachments[0].format = VK_FORMAT_R8G8B8A8_UNORM;
    attachments[0].samples = VK_SAMPLE_COUNT_1_BIT;
    attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Starting from the undefined layout discards the old contents, which is fine because the pass
    // clears them. It also means the pass need not know whether the previous frame left the image
    // in the transfer or the sampled layout.
    attachments[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The pass ends with the image ready to be copied; render_with moves it on to the sampled
    // layout when there is no readback.
    attachments[0].finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    attachments[1].format = depth_format;
    attachments[1].samples = VK_SAMPLE_COUNT_1_BIT;
    attachments[1].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    // Depth and stencil serve within a single pass and are not read afterwards, so their contents
    // may be dropped.
    attachments[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachments[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachments[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachments[1].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    attachments[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    VkAttachmentReference color_ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkAttachmentReference depth_ref{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &color_ref;
    subpass.pDepthStencilAttachment = &depth_ref;
    // In: the previous render's attachment writes, a presenter's sampling of the colour image
    // and the read-back copy all finish before this pass clears the images again. Out: the
    // colour image's writes are visible to the copy or to the barrier into the sampled layout.
    VkSubpassDependency deps[2]{};
    deps[0].srcSubpass = VK_SUBPASS_EXTERNAL;
    deps[0].dstSubpass = 0;
    deps[0].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                           VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                           VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
                           VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
    // Only writes are listed: the sampling and the copy are reads, and for those it is enough that
    // their stages finish before the clear.
    deps[0].srcAccessMask =
        VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    deps[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                           VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                           VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    deps[0].dstAccessMask =
        VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    deps[1].srcSubpass = 0;
    deps[1].dstSubpass = VK_SUBPASS_EXTERNAL;
    deps[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    deps[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    deps[1].dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
    deps[1].dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    VkRenderPassCreateInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    rp.attachmentCount = 2;
    rp.pAttachments = attachments;
    rp.subpassCount = 1;
    rp.pSubpasses = &subpass;
    rp.dependencyCount = 2;
    rp.pDependencies = deps;
    if (vkCreateRenderPass(ctx.device, &rp, nullptr, &render_pass) != VK_SUCCESS) {
        // A failed create call leaves the handle undefined, so it is put back to null to keep
        // destroy from freeing garbage. The framebuffer, pool and fence below follow the same
        // rule.
        render_pass = VK_NULL_HANDLE;
        error = "vkCreateRenderPass failed for the offscreen target";
        return false;
    }

    VkImageView views[2] = {color.view, depth.view};
    VkFramebufferCreateInfo fb{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fb.renderPass = render_pass;
    fb.attachmentCount = 2;
    fb.pAttachments = views;
    fb.width = w;
    fb.height = h;
    fb.layers = 1;
    if (vkCreateFramebuffer(ctx.device, &fb, nullptr, &framebuffer) != VK_SUCCESS) {
        framebuffer = VK_NULL_HANDLE;
        error = "vkCreateFramebuffer failed for the offscreen target";
        return false;
    }
    VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Without this flag the single command buffer could not be reset and recorded again for each
    // frame.
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = ctx.queue_family;
    if (vkCreateCommandPool(ctx.device, &pool, nullptr, &command_pool) != VK_SUCCESS) {
        command_pool = VK_NULL_HANDLE;
        error = "vkCreateCommandPool failed for the offscreen target";
        return false;
    }
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = command_pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    if (vkAllocateCommandBuffers(ctx.device, &alloc, &command_buffer) != VK_SUCCESS) {
        command_buffer = VK_NULL_HANDLE;
        error = "vkAllocateCommandBuffers failed for the offscreen target";
        return false;
    }
    // The fence starts unsignalled. That cannot block the first frame, because wait_previous looks
    // at `in_flight` before it touches the fence.
    VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    if (vkCreateFence(ctx.device, &fence_info, nullptr, &fence) != VK_SUCCESS) {
        fence = VK_NULL_HANDLE;
        error = "vkCreateFence failed for the offscreen target";
        return false;
    }
    // Four bytes per pixel, so 16 by 16 needs 1024 bytes. Widening `w` first keeps the product in
    // 64 bits: 32768 by 32768 by 4 is 2^32, which would wrap to 0 in 32 bits.
    if (!readback_buffer.ensure(ctx, u64{w} * h * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT)) {
        error = "could not allocate the readback buffer";
        return false;
    }
    return true;
}

// Can be called repeatedly, before any create, or after one that stopped halfway: null handles are
// skipped and everything is reset at the end. The command buffer has no call of its own because it
// is freed along with its pool.
void Offscreen::destroy() {
    if (context != nullptr && context->device != VK_NULL_HANDLE) {
        // Whatever is still outstanding may read every object below: wait it out, however long.
        if (in_flight) context->wait_idle();
        VkDevice d = context->device;
        if (fence != VK_NULL_HANDLE) vkDestroyFence(d, fence, nullptr);
        if (command_pool != VK_NULL_HANDLE) vkDestroyCommandPool(d, command_pool, nullptr);
        if (framebuffer != VK_NULL_HANDLE) vkDestroyFramebuffer(d, framebuffer, nullptr);
        if (render_pass != VK_NULL_HANDLE) vkDestroyRenderPass(d, render_pass, nullptr);
    }
    fence = VK_NULL_HANDLE;
    command_pool = VK_NULL_HANDLE;
    command_buffer = VK_NULL_HANDLE;
    framebuffer = VK_NULL_HANDLE;
    render_pass = VK_NULL_HANDLE;
    readback_buffer.destroy();
    color.destroy();
    depth.destroy();
    in_flight = 0;
    pixels_valid = 0;
    copied = 0;
}

// Returns true when nothing is outstanding, which makes the command buffer, the fence and the
// readback buffer free to use. A finished submission is reported to the context under the serial
// that submit() got for it.
bool Offscreen::wait_previous() {
    if (!in_flight) return true;
    const VkResult r = vkWaitForFences(context->device, 1, &fence, VK_TRUE, fence_timeout_ns);
    if (r == VK_SUCCESS) {
        in_flight = 0;
        context->note_completed(submit_serial);
        return true;
    }
    // The submission is still outstanding (or the device is gone): nothing it uses may be
    // touched, so `in_flight` stays and the next call waits again.
    error = r == VK_TIMEOUT ? kTimeout : "vkWaitForFences failed";
    return false;
}

// Without a device there is no fence to wait on, so the answer is simply whether a submission is
// still marked as outstanding.
bool Offscreen::wait() {
    if (context == nullptr || context->device == VK_NULL_HANDLE) return !in_flight;
    return wait_previous();
}

// Expects a command buffer in the recording state and no earlier submission in flight, since the
// fence is reset here. `in_flight` is set once the queue has accepted the work, so a failed submit
// leaves nothing to wait for.
bool Offscreen::submit() {
    if (vkEndCommandBuffer(command_buffer) != VK_SUCCESS) {
        error = "vkEndCommandBuffer failed";
        return false;
    }
    // Only reset right before the submit: a fence left reset without a submission would never
    // be signalled.
    vkResetFences(context->device, 1, &fence);
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &command_buffer;
    if (vkQueueSubmit(context->queue, 1, &submit, fence) != VK_SUCCESS) {
        error = "vkQueueSubmit failed";
        return false;
    }
    submit_serial = context->note_submit();
    in_flight = 1;
    return true;
}

// `prepare` records outside the render pass, where transfers are allowed, and `draw` records
// inside it; either may be empty, and with no `draw` the result is just the clear colour. True
// means the frame was submitted, not that it is finished.
bool Offscreen::render_with(const std::function<void(VkCommandBuffer)>& prepare,
                            const std::function<void(VkCommandBuffer, VkExtent2D)>& draw) {
    if (context == nullptr || command_buffer == VK_NULL_HANDLE) return false;
    // A command buffer must not be reset while the GPU may still be executing it, so a timeout
    // here gives up this frame and leaves the earlier one untouched.
    if (!wait_previous()) return false;

    vkResetCommandBuffer(command_buffer, 0);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(command_buffer, &begin) != VK_SUCCESS) {
        error = "vkBeginCommandBuffer failed";
        return false;
    }
    VkCommandBuffer cmd = command_buffer;
    if (prepare) prepare(cmd);
    // Holds back colour output until earlier transfer and fragment work is done. It contains no
    // memory barrier, so it orders stages but makes no writes visible.
    vkCmdPipelineBarrier(
        cmd, VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 0, nullptr);

    VkClearValue clears[2];
    clears[0].color = {{0.0f, 0.0f, 0.0f, 1.0f}};
    // Depth is cleared to 0, the low end of the viewport's range, so a greater-or-equal compare
    // passes on a pixel nothing has drawn yet.
    clears[1].depthStencil = {0.0f, 0};
    VkRenderPassBeginInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    rp.renderPass = render_pass;
    rp.framebuffer = framebuffer;
    rp.renderArea = {{0, 0}, {width, height}};
    rp.clearValueCount = 2;
    rp.pClearValues = clears;
    vkCmdBeginRenderPass(cmd, &rp, VK_SUBPASS_CONTENTS_INLINE);
    VkViewport viewport{0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
    VkRect2D scissor{{0, 0}, {width, height}};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    vkCmdSetScissor(cmd, 0, 1, &scissor);
    if (draw) draw(cmd, {width, height});
    vkCmdEndRenderPass(cmd);

    // The two branches leave the image in different layouts: transfer source after a readback,
    // sampled otherwise. copy_to_host relies on the second.
    if (readback) {
        copy_image(cmd, color.image, readback_buffer.buffer, width, height);
        host_read_barrier(cmd);
    } else {
        image_barrier(cmd, color.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                      VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                      VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                      VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    }
    if (!submit()) return false;
    // The flags change only after a successful submit. The new frame makes the old pixels stale,
    // and `copied` records whether this one brings its own copy.
    pixels_valid = 0;
    copied = readback ? 1 : 0;
    renders += 1;
    return true;
}

bool Offscreen::render(Renderer& renderer, const Frame& frame, const FrameGeometry& geometry) {
    // Capturing by reference is fine here, as render_with calls both functions before it returns.
    return render_with([&](VkCommandBuffer cmd) { renderer.prepare(cmd, frame); },
                       [&](VkCommandBuffer cmd, VkExtent2D extent) {
                           renderer.draw(cmd, frame, geometry, extent);
                       });
}

// Three cases: pixels already waited for are returned at once, a copy already submitted needs just
// the wait, and otherwise a copy is made now. Returns null on failure. The pointer refers to the
// mapped readback buffer, so a later copy overwrites what it shows, and destroy or create ends its
// life.
const u32* Offscreen::pixels() {
    if (pixels_valid) return static_cast<const u32*>(readback_buffer.mapped);
    if (copied) {
        if (context == nullptr || !wait_previous()) return nullptr;
        pixels_valid = 1;
        return static_cast<const u32*>(readback_buffer.mapped);
    }
    if (!copy_to_host()) return nullptr;
    return static_cast<const u32*>(readback_buffer.mapped);
}

// For a last render made without readback: it takes the image from the sampled layout, which a
// readback render does not leave behind. With no render yet there is nothing to copy, so it fails.
// Unlike render_with, it blocks until its own submission is done.
bool Offscreen::copy_to_host() {
    if (context == nullptr || command_buffer == VK_NULL_HANDLE || renders == 0) return false;
    if (!wait_previous()) return false;
    vkResetCommandBuffer(command_buffer, 0);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(command_buffer, &begin) != VK_SUCCESS) {
        error = "vkBeginCommandBuffer failed";
        return false;
    }
    VkCommandBuffer cmd = command_buffer;
    image_barrier(cmd, color.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                  VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_READ_BIT,
                  VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                  VK_PIPELINE_STAGE_TRANSFER_BIT);
    copy_image(cmd, color.image, readback_buffer.buffer, width, height);
    // Puts the image back in the sampled layout, so it can still be sampled and a further copy
    // finds the layout it expects.
    image_barrier(cmd, color.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT,
                  VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                  VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    host_read_barrier(cmd);
    if (!submit()) return false;
    // From here the buffer is what the last render drew, once the fence says so.
    copied = 1;
    // If this wait times out, `copied` is already set, so the next call to pixels() waits for the
    // same copy instead of recording another.
    if (!wait_previous()) return false;
    pixels_valid = 1;
    return true;
}

}  // namespace vesta::render::vk
