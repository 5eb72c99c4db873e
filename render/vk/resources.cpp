/*
 * Wraps Vulkan buffers and images together with the memory behind them. HostBuffer::ensure and
 * AttachmentImage::create follow one path: release the old objects, create the handle, ask its
 * memory requirements, pick a type through find_memory_type, allocate, bind, then map the memory
 * or make a view. A failure at any step goes through destroy(), which skips null handles, so a
 * half-built object is released and left empty. The caller must make sure the GPU has finished
 * with the old objects before a call that replaces or destroys them.
 */
#include "render/vk/resources.h"

#include <cstring>
#include <utility>

#include "render/vk/context.h"

namespace vesta::render::vk {

u32 find_memory_type(VkPhysicalDevice physical_device, u32 type_bits, u32 required) {
    VkPhysicalDeviceMemoryProperties props;
    vkGetPhysicalDeviceMemoryProperties(physical_device, &props);
    // The bound of 32 keeps the shift below defined, since type_bits has one bit per memory type.
    for (u32 i = 0; i < props.memoryTypeCount && i < 32; ++i) {
        // With type_bits 0b1010 only types 1 and 3 are considered. Comparing the masked flags with
        // `required` demands every requested bit; a plain nonzero test would accept host-visible
        // memory that is not coherent.
        if ((type_bits & (1u << i)) && (props.memoryTypes[i].propertyFlags & required) == required)
            return i;
    }
    return kNoMemoryType;
}

VkFormat pick_depth_format(VkPhysicalDevice physical_device) {
    static constexpr VkFormat kCandidates[] = {VK_FORMAT_D32_SFLOAT_S8_UINT,
                                               VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT,
                                               VK_FORMAT_D16_UNORM};
    // Order is preference: both formats with stencil come before the depth-only ones.
    for (VkFormat f : kCandidates) {
        VkFormatProperties props;
        vkGetPhysicalDeviceFormatProperties(physical_device, f, &props);
        if (props.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) return f;
    }
    return VK_FORMAT_UNDEFINED;
}

bool format_has_stencil(VkFormat format) {
    return format == VK_FORMAT_D16_UNORM_S8_UINT || format == VK_FORMAT_D24_UNORM_S8_UINT ||
           format == VK_FORMAT_D32_SFLOAT_S8_UINT;
}

HostBuffer::HostBuffer(HostBuffer&& other) noexcept
    : device(std::exchange(other.device, VK_NULL_HANDLE)),
      buffer(std::exchange(other.buffer, VK_NULL_HANDLE)),
      memory(std::exchange(other.memory, VK_NULL_HANDLE)),
      mapped(std::exchange(other.mapped, nullptr)),
      size(std::exchange(other.size, 0)) {}

HostBuffer& HostBuffer::operator=(HostBuffer&& other) noexcept {
    // Without this check a self-move would destroy the handles and then move the nulls back in.
    if (this != &other) {
        destroy();
        device = std::exchange(other.device, VK_NULL_HANDLE);
        buffer = std::exchange(other.buffer, VK_NULL_HANDLE);
        memory = std::exchange(other.memory, VK_NULL_HANDLE);
        mapped = std::exchange(other.mapped, nullptr);
        size = std::exchange(other.size, 0);
    }
    return *this;
}

bool HostBuffer::ensure(const Context& ctx, u64 bytes, u32 usage) {
    if (bytes == 0) return true;
    // After ensure(256), a request for 100 returns here with handle, mapping and contents
    // untouched, while 1000 goes on to build a new buffer.
    if (buffer != VK_NULL_HANDLE && size >= bytes) return true;
    destroy();
    if (ctx.device == VK_NULL_HANDLE) return false;
    device = ctx.device;

    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = bytes;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(device, &info, nullptr, &buffer) != VK_SUCCESS) {
        // The handle is not dependable after a failed create, so it is nulled to keep destroy()
        // from passing it to Vulkan.
        buffer = VK_NULL_HANDLE;
        destroy();
        return false;
    }
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device, buffer, &req);
    // Coherent memory lets write() be a bare memcpy, with no flush of mapped ranges.
    const u32 type = find_memory_type(
        ctx.physical_device, req.memoryTypeBits,
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (type == kNoMemoryType) {
        destroy();
        return false;
    }
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = type;
    if (vkAllocateMemory(device, &alloc, nullptr, &memory) != VK_SUCCESS) {
        memory = VK_NULL_HANDLE;
        destroy();
        return false;
    }
    if (vkBindBufferMemory(device, buffer, memory, 0) != VK_SUCCESS ||
        vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) {
        // destroy() unmaps whenever `mapped` is set, so it must be null if binding or mapping
        // failed.
        mapped = nullptr;
        destroy();
        return false;
    }
    // Records the requested size, not req.size, which may be larger through alignment. write()
    // checks against this value.
    size = bytes;
    return true;
}

bool HostBuffer::write(const void* data, size_t bytes, u64 offset) {
    if (bytes == 0) return true;
    if (mapped == nullptr || data == nullptr) return false;
    // Written so that neither sum can wrap: offset <= size, then bytes <= size - offset.
    if (offset > size || bytes > size - offset) return false;
    std::memcpy(static_cast<u8*>(mapped) + offset, data, bytes);
    return true;
}

void HostBuffer::destroy() {
    // The device handle is kept and the others are nulled afterwards, so a second call does
    // nothing. Unmapping has to precede freeing the memory.
    if (device != VK_NULL_HANDLE) {
        if (mapped != nullptr) vkUnmapMemory(device, memory);
        if (buffer != VK_NULL_HANDLE) vkDestroyBuffer(device, buffer, nullptr);
        if (memory != VK_NULL_HANDLE) vkFreeMemory(device, memory, nullptr);
    }
    buffer = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
    mapped = nullptr;
    size = 0;
}

bool AttachmentImage::create(const Context& ctx, VkFormat format, VkExtent2D extent, u32 usage,
                             u32 aspect) {
    destroy();
    if (ctx.device == VK_NULL_HANDLE) return false;
    device = ctx.device;

    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {extent.width, extent.height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(device, &info, nullptr, &image) != VK_SUCCESS) {
        image = VK_NULL_HANDLE;
        destroy();
        return false;
    }
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(device, image, &req);
    const u32 type = find_memory_type(ctx.physical_device, req.memoryTypeBits,
                                      VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = type;
    // The type test comes first, so the sentinel index never reaches vkAllocateMemory.
    if (type == kNoMemoryType || vkAllocateMemory(device, &alloc, nullptr, &memory) != VK_SUCCESS) {
        memory = VK_NULL_HANDLE;
        destroy();
        return false;
    }
    if (vkBindImageMemory(device, image, memory, 0) != VK_SUCCESS) {
        destroy();
        return false;
    }
    VkImageViewCreateInfo view_info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view_info.image = image;
    view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = format;
    // The fields are aspect, first mip level, level count, first layer and layer count: the single
    // level and layer created above.
    view_info.subresourceRange = {aspect, 0, 1, 0, 1};
    if (vkCreateImageView(device, &view_info, nullptr, &view) != VK_SUCCESS) {
        view = VK_NULL_HANDLE;
        destroy();
        return false;
    }
    return true;
}

void AttachmentImage::destroy() {
    if (device != VK_NULL_HANDLE) {
        // The view refers to the image and the image is bound to the memory, so they are released
        // in that order.
        if (view != VK_NULL_HANDLE) vkDestroyImageView(device, view, nullptr);
        if (image != VK_NULL_HANDLE) vkDestroyImage(device, image, nullptr);
        if (memory != VK_NULL_HANDLE) vkFreeMemory(device, memory, nullptr);
    }
    view = VK_NULL_HANDLE;
    image = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
}

}  // namespace vesta::render::vk
