#pragma once
// Draws a picture into the window's swapchain render pass, scaled to the window by fit, crop or
// stretch, with a box filter where the picture is reduced. The window driver owns two: the
// frame presenter and an overlay presenter that blends a full-window overlay on top.
#include <vulkan/vulkan.h>

#include <functional>
#include <memory>
#include <string>

#include "render/vk/resources.h"
#include "sh4/types.h"

namespace vesta::render::vk {

struct Context;

// The frame presenter's fit mode and aspect, process-wide. `fit` 0 fits the whole picture
// (letterbox or pillarbox), 1 fills the window and crops, anything else stretches; `aspect` 0
// is the picture's own width / height, a positive value overrides it.
struct PresentOptions {
    u8 fit = 0;
    float aspect = 0.0f;
};
PresentOptions& present_options();

// What `draw_set` pushes: 40 bytes for both stages.
struct PresentPush {
    float scale[2];
    float offset[2];
    float texel[2];
    float ratio[2];
    float blend;
    float pad;
};
static_assert(sizeof(PresentPush) == 40);

// The scale and sampling ratio of a w x h picture in a window of the given size: fit mode
// `fit` and aspect `aspect` as in PresentOptions; the overlay presenter passes its own rule.
PresentPush present_push(u32 w, u32 h, VkExtent2D window, u8 fit, float aspect, bool overlay);

class Presenter {
  public:
    // Frame slots: the data the CPU writes for a frame (staging pixels, the descriptor set of
    // another image's view) is kept once per command buffer it is recorded into, so a frame
    // still in flight never sees it change. A command buffer cannot be recorded again before
    // its last submission has finished, so its slot is free whenever it records.
    static constexpr u32 kSlots = 4;

    u8 filter = 0;   // set before `create`: 0 nearest, 1 linear
    u8 overlay = 0;  // set before `create`: the overlay presenter

    Context* context = nullptr;
    VkRenderPass render_pass = VK_NULL_HANDLE;
    VkShaderModule vert = VK_NULL_HANDLE;
    VkShaderModule frag = VK_NULL_HANDLE;
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet image_set = VK_NULL_HANDLE;  // the presenter's own image
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory image_memory = VK_NULL_HANDLE;
    VkImageView image_view = VK_NULL_HANDLE;
    u32 image_width = 0;
    u32 image_height = 0;
    u8 uploaded = 0;  // the image holds data and is in the sampled layout
    std::string error;

    struct Slot {
        VkCommandBuffer cmd = VK_NULL_HANDLE;
        HostBuffer staging;
        VkDescriptorSet view_set = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;  // last written into view_set
    };
    Slot slots[kSlots];

    Presenter() = default;
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;
    ~Presenter() { destroy(); }

    bool create(Context& ctx, VkRenderPass render_pass);
    void destroy();
    bool ensure_image(u32 w, u32 h);
    void destroy_image();

    using Overlay = std::function<void(u32* pixels, u32 width, u32 height)>;
    bool upload(VkCommandBuffer cmd, const u32* pixels, u32 width, u32 height,
                const Overlay& overlay = nullptr);
    bool draw(VkCommandBuffer cmd, VkExtent2D window);
    bool draw_view(VkCommandBuffer cmd, VkImageView view, u32 width, u32 height, VkExtent2D window);
    bool draw_set(VkCommandBuffer cmd, VkDescriptorSet set, u32 width, u32 height,
                  VkExtent2D window);

  private:
    Slot& slot_for(VkCommandBuffer cmd);
    void write_set(VkDescriptorSet set, VkImageView view);
};

// The presentation path of another platform; here it can never be made.
class DxgiPresenter {
  public:
    static std::unique_ptr<DxgiPresenter> create(Context& ctx, void* window, std::string& error);
    std::string description() const { return {}; }
    unsigned queue_depth() const { return 0; }
    VkSemaphore submit_chain(u32) { return VK_NULL_HANDLE; }
};

}  // namespace vesta::render::vk
