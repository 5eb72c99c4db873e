#pragma once
// The Vulkan instance, the chosen physical device, the logical device and its graphics queue.
// Owned by the window (or by whoever draws without one); every other Vulkan object borrows it.
#include <vulkan/vulkan.h>

#include <string>
#include <vector>

#include "sh4/types.h"

namespace vesta::render::vk {

struct Context {
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    u32 queue_family = 0;
    // Device facts, read once when the device is chosen.
    u32 max_image_2d = 0;
    std::string device_name;
    std::string error;
    // Whether the instance was made with VK_KHR_surface: only then does the device get the
    // swapchain extension (a context that only draws off screen has neither).
    bool presents = false;
    // Submissions to `queue` that GPU objects outlive are numbered in order; `completed` is the
    // highest number known to have finished (a waited fence, an idle device). One queue runs its
    // batches in submission order, so every earlier submission has finished as well: objects
    // last used by submission n may be freed or refilled once `completed` >= n.
    u64 submitted = 0;
    u64 completed = 0;

    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context() { destroy(); }

    // Instance (with the given instance extensions), optional validation messenger, device.
    // On failure `error` says why and everything made so far is gone again.
    bool create(const std::vector<const char*>& extensions, bool validation);
    bool pick_device();
    void destroy();

    u64 note_submit() { return ++submitted; }
    void note_completed(u64 serial) {
        if (serial > completed) completed = serial;
    }
    // vkDeviceWaitIdle; afterwards everything submitted counts as finished.
    void wait_idle();
};

// How many warnings and errors the validation messenger has printed in this process. Tests
// read it to fail on any message; the program itself only prints them.
u64 debug_message_count();

// Scores a device as the device choice does: 4 for fragmentStoresAndAtomics, plus 2 for a
// discrete or 1 for an integrated GPU. The first device of the highest score is chosen.
int device_score(VkPhysicalDeviceType type, bool fragment_stores);
// The index of the first of the highest scores (0 for an empty list).
size_t best_device(const std::vector<int>& scores);

}  // namespace vesta::render::vk
