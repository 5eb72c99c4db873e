/*
 * Exercises the buffer, image and memory-type helpers against a real Vulkan device supplied by the
 * VulkanTest fixture, and the device ranking functions on plain values. The buffer tests read the
 * mapping directly, so they check the bytes stored as well as the returned flags. The ranking
 * tests use no fixture and need no device.
 */
#include "render/vk/resources.h"

#include <gtest/gtest.h>

#include <cstring>

#include "render/vk/testing/vk_test.h"

namespace vesta::render::vk {
namespace {

using vktest::VulkanTest;

class Resources : public VulkanTest {};

TEST_F(Resources, HostBufferGrowsToExactSizeAndNeverShrinks) {
    HostBuffer b;
    ASSERT_TRUE(b.ensure(ctx(), 256, VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
    EXPECT_EQ(b.size, 256u);
    ASSERT_NE(b.mapped, nullptr);
    const VkBuffer first = b.buffer;
    // The pattern shows later whether the smaller request kept the contents.
    std::memset(b.mapped, 0xAB, 256);

    // Smaller: the same buffer, mapping and contents.
    ASSERT_TRUE(b.ensure(ctx(), 100, VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
    EXPECT_EQ(b.buffer, first);
    EXPECT_EQ(b.size, 256u);
    EXPECT_EQ(static_cast<const u8*>(b.mapped)[255], 0xAB);

    // Larger: a new buffer of exactly the new size.
    ASSERT_TRUE(b.ensure(ctx(), 1000, VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
    EXPECT_EQ(b.size, 1000u);

    // A zero-byte request succeeds without creating anything, so success alone does not mean there
    // is a buffer.
    HostBuffer none;
    EXPECT_TRUE(none.ensure(ctx(), 0, VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
    EXPECT_EQ(none.buffer, VK_NULL_HANDLE);
    EXPECT_EQ(none.size, 0u);
}

TEST_F(Resources, HostBufferWriteStaysInsideTheBuffer) {
    HostBuffer b;
    ASSERT_TRUE(b.ensure(ctx(), 64, VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
    std::memset(b.mapped, 0, 64);
    const u8 data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    struct Case {
        size_t bytes;
        u64 offset;
        bool ok;
    };
    // All cases run on one 64-byte buffer. In the wrapping case offset + bytes would come out as
    // 11, and in the last one as 7, so a check on the plain sum would accept both.
    const Case cases[] = {
        {16, 0, true},
        {16, 48, true},   // ends exactly at the end
        {16, 49, false},  // one byte past it
        {1, 64, false},
        {0, 64, true},             // nothing to write anywhere is fine
        {16, ~u64{0} - 4, false},  // offset + bytes wraps
        {size_t(-1), 8, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(b.write(data, c.bytes, c.offset), c.ok) << c.bytes << " bytes at " << c.offset;
    const u8* m = static_cast<const u8*>(b.mapped);
    // The two full writes cover bytes 0 to 15 and 48 to 63, so the first byte holds data[0] and
    // the last holds data[15].
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(m[63], 16);

    // A default-constructed buffer has no mapping, so a nonempty write is refused.
    HostBuffer unmapped;
    EXPECT_FALSE(unmapped.write(data, 4, 0));
}

TEST_F(Resources, MemoryTypeSearch) {
    // With no type allowed the search must fail, even though a `required` of 0 would match any
    // type.
    EXPECT_EQ(find_memory_type(ctx().physical_device, 0, 0), kNoMemoryType);
    VkPhysicalDeviceMemoryProperties props;
    vkGetPhysicalDeviceMemoryProperties(ctx().physical_device, &props);
    ASSERT_GT(props.memoryTypeCount, 0u);
    // One bit per existing type: three types give 0b111. The 32 case is separate because shifting
    // a 32-bit value by 32 is undefined.
    const u32 all = (props.memoryTypeCount >= 32) ? ~0u : (1u << props.memoryTypeCount) - 1;
    const u32 host = find_memory_type(
        ctx().physical_device, all,
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    ASSERT_NE(host, kNoMemoryType);
    EXPECT_TRUE(props.memoryTypes[host].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
    // Excluding the type found moves the search on or fails; it never returns an excluded type.
    const u32 other = find_memory_type(
        ctx().physical_device, all & ~(1u << host),
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    // Holds as well when no other type fits, because the sentinel differs from any valid index.
    EXPECT_NE(other, host);
}

TEST_F(Resources, DepthFormatIsAStencilFormatOnLavapipe) {
    const VkFormat f = pick_depth_format(ctx().physical_device);
    // This is the first candidate, so the test expects the driver to support the top preference.
    // The depth-only formats below check that a depth format is not taken for a stencil one.
    EXPECT_EQ(f, VK_FORMAT_D32_SFLOAT_S8_UINT);
    EXPECT_TRUE(format_has_stencil(f));
    EXPECT_FALSE(format_has_stencil(VK_FORMAT_D32_SFLOAT));
    EXPECT_FALSE(format_has_stencil(VK_FORMAT_D16_UNORM));
}

TEST_F(Resources, AttachmentImageMakesImageAndView) {
    AttachmentImage img;
    ASSERT_TRUE(img.create(ctx(), VK_FORMAT_R8G8B8A8_UNORM, {16, 8},
                           VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT));
    EXPECT_NE(img.image, VK_NULL_HANDLE);
    EXPECT_NE(img.view, VK_NULL_HANDLE);
    const VkImage first = img.image;
    // A second create replaces the first.
    ASSERT_TRUE(img.create(ctx(), VK_FORMAT_R8G8B8A8_UNORM, {4, 4},
                           VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT));
    EXPECT_NE(img.view, VK_NULL_HANDLE);
    (void)first;
    img.destroy();
    // destroy() must null the handles, as the destructor calls it again when the test ends.
    EXPECT_EQ(img.image, VK_NULL_HANDLE);
    EXPECT_EQ(img.view, VK_NULL_HANDLE);
}

// A true flag is worth 4 and the device type at most 2, so a CPU device with the flag (4) outranks
// a discrete GPU without it (2). Within the same flag value, discrete beats integrated and
// integrated beats CPU.
TEST(DeviceChoice, ScoresAndTies) {
    EXPECT_EQ(device_score(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, true), 6);
    EXPECT_EQ(device_score(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, true), 5);
    EXPECT_EQ(device_score(VK_PHYSICAL_DEVICE_TYPE_CPU, true), 4);
    EXPECT_EQ(device_score(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, false), 2);
    EXPECT_EQ(device_score(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, false), 1);
    EXPECT_EQ(device_score(VK_PHYSICAL_DEVICE_TYPE_CPU, false), 0);
    EXPECT_EQ(best_device({5, 6, 6}), 1u) << "a later device needs a strictly higher score";
    EXPECT_EQ(best_device({4, 4, 4}), 0u);
    EXPECT_EQ(best_device({0, 2, 1}), 1u);
    // An empty list also yields 0, so the result is not a valid index unless the caller has
    // checked that there are devices.
    EXPECT_EQ(best_device({}), 0u);
}

}  // namespace
}  // namespace vesta::render::vk
