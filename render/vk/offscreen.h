#pragma once
// The render target of the guest's frames: a colour and depth-stencil image of the render size
// with its own render pass, command buffer and fence. The renderer draws one frame into it; the
// host then either samples the colour image directly when presenting or reads the pixels back.
#include <vulkan/vulkan.h>

#include <functional>
#include <string>

#include "render/vk/resources.h"
#include "sh4/types.h"

namespace vesta::render {
struct Frame;
}

namespace vesta::render::vk {

struct Context;
struct FrameGeometry;
class Renderer;

class Offscreen {
  public:
    // Set before `create`: every render copies the colour image into host memory; otherwise it
    // is left in the sampled layout for direct presentation.
    bool readback = false;

    Context* context = nullptr;
    u32 width = 0;
    u32 height = 0;
    AttachmentImage color;  // R8G8B8A8_UNORM
    AttachmentImage depth;
    VkFormat depth_format = VK_FORMAT_UNDEFINED;
    VkRenderPass render_pass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VkCommandPool command_pool = VK_NULL_HANDLE;
    VkCommandBuffer command_buffer = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    HostBuffer readback_buffer;  // width x height x 4 bytes
    u64 renders = 0;             // successful submissions
    u8 pixels_valid = 0;         // the host copy matches the last render
    u8 in_flight = 0;            // the last submission's fence has not been waited for
    u8 copied = 0;               // the last render already copied into the read-back buffer
    std::string error;
    // How long one wait for the GPU may take before the caller is told. A time-out only
    // reports: the submission stays outstanding and the next call waits for it again.
    u64 fence_timeout_ns = 1'000'000'000;
    u64 submit_serial = 0;  // the context's number of the last submission

    Offscreen() = default;
    Offscreen(const Offscreen&) = delete;
    Offscreen& operator=(const Offscreen&) = delete;
    ~Offscreen() { destroy(); }

    bool create(Context& ctx, u32 width, u32 height);
    void destroy();
    bool wait();
    bool render(Renderer& renderer, const Frame& frame, const FrameGeometry& geometry);
    // The read-back RGBA pixels, width x height, rows top to bottom; null on failure.
    const u32* pixels();
    bool copy_to_host();

    // One render with the given recording steps: `prepare` before the render pass (uploads),
    // `draw` inside it after the viewport and scissor cover the target. `render` is this with
    // the renderer's two steps.
    bool render_with(const std::function<void(VkCommandBuffer)>& prepare,
                     const std::function<void(VkCommandBuffer, VkExtent2D)>& draw);

  private:
    bool wait_previous();
    bool submit();
};

}  // namespace vesta::render::vk
