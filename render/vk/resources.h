#pragma once
// The small pieces every Vulkan object here is made of: a memory-type search, the depth format,
// a host-visible buffer that stays mapped and grows on demand, and a device-local image with
// its view. None of them prints: a false result (or a sentinel) tells the caller, which owns
// the error text.
#include <vulkan/vulkan.h>

#include "sh4/types.h"

namespace vesta::render::vk {

struct Context;

inline constexpr u32 kNoMemoryType = 0xFFFFFFFF;

// First memory type allowed by `type_bits` whose properties include all of `required`.
u32 find_memory_type(VkPhysicalDevice physical_device, u32 type_bits, u32 required);

// First of D32_SFLOAT_S8_UINT, D24_UNORM_S8_UINT, D32_SFLOAT, D16_UNORM usable as an optimal
// depth-stencil attachment; VK_FORMAT_UNDEFINED when none is.
VkFormat pick_depth_format(VkPhysicalDevice physical_device);
bool format_has_stencil(VkFormat format);

// A host-visible, host-coherent buffer mapped for its whole life. Grows, never shrinks.
struct HostBuffer {
    VkDevice device = VK_NULL_HANDLE;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
    u64 size = 0;

    HostBuffer() = default;
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;
    HostBuffer(HostBuffer&& other) noexcept;
    HostBuffer& operator=(HostBuffer&& other) noexcept;
    ~HostBuffer() { destroy(); }

    // True when the buffer holds at least `bytes`; a larger request replaces it (contents lost).
    bool ensure(const Context& ctx, u64 bytes, u32 usage);
    // Copies into the mapping. Refuses (false, nothing written) a range that does not lie
    // inside the buffer; zero bytes are a successful no-op.
    bool write(const void* data, size_t bytes, u64 offset);
    void destroy();
};

// A device-local 2D image of one level and layer with a view of the given aspect.
struct AttachmentImage {
    VkDevice device = VK_NULL_HANDLE;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;

    AttachmentImage() = default;
    AttachmentImage(const AttachmentImage&) = delete;
    AttachmentImage& operator=(const AttachmentImage&) = delete;
    ~AttachmentImage() { destroy(); }

    bool create(const Context& ctx, VkFormat format, VkExtent2D extent, u32 usage, u32 aspect);
    void destroy();
};

}  // namespace vesta::render::vk
