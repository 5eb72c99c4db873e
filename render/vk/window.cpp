/*
 * Opens an SDL window, presents Vulkan frames to it and reads presented images back as RGB.
 * create() builds the SDL, device, surface and per-slot objects, and destroy() takes them down in
 * dependency order. A frame runs from begin_frame(), which makes or replaces the swapchain when
 * needed and acquires an image, through the caller's recording, to end_frame(), which submits,
 * presents and moves to the next slot. Each slot has its own command buffer, fence, acquire
 * semaphore and copy buffer, so the slot's fence guards them together. When another thread draws,
 * SDL window calls go through a mutex-guarded task list to the main thread.
 */
#include "render/vk/window.h"

#include <SDL_vulkan.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vesta::render::vk {
namespace {

// Must run right after the failing SDL call, since a later SDL failure replaces the message
// SDL_GetError() returns.
std::string sdl_error(const char* what) {
    return std::string(what) + ": " + SDL_GetError();
}

}  // namespace

// Reads four bytes at p and writes three at rgb. An unhandled format returns false and leaves rgb
// untouched, which read_pixels() turns into an error.
bool swapchain_pixel_to_rgb(VkFormat format, const u8* p, u8* rgb) {
    switch (format) {
        case VK_FORMAT_B8G8R8A8_UNORM:
        case VK_FORMAT_B8G8R8A8_SRGB:
            rgb[0] = p[2];
            rgb[1] = p[1];
            rgb[2] = p[0];
            return true;
        case VK_FORMAT_R8G8B8A8_UNORM:
        case VK_FORMAT_R8G8B8A8_SRGB:
        // These packed formats keep red in the lowest eight bits of a 32-bit word, so on a
        // little-endian machine red is the first byte, as in the R8G8B8A8 layouts.
        case VK_FORMAT_A8B8G8R8_UNORM_PACK32:
        case VK_FORMAT_A8B8G8R8_SRGB_PACK32:
            rgb[0] = p[0];
            rgb[1] = p[1];
            rgb[2] = p[2];
            return true;
        case VK_FORMAT_A2R10G10B10_UNORM_PACK32:
        case VK_FORMAT_A2B10G10R10_UNORM_PACK32: {
            // Puts the word together from its low byte up, whatever the alignment of p. The three
            // ten-bit colour fields start at bits 0, 10 and 20, and the two alpha bits on top are
            // dropped.
            const u32 w = u32{p[0]} | (u32{p[1]} << 8) | (u32{p[2]} << 16) | (u32{p[3]} << 24);
            // Each shift skips two bits more than the field's start, keeping the top eight of its
            // ten bits. For bytes 00 00 F0 3F, w is 0x3FF00000, so high is 255 and mid and low are
            // 0: pure red in A2R10G10B10, pure blue in A2B10G10R10.
            const u8 low = static_cast<u8>((w >> 2) & 0xFF);
            const u8 mid = static_cast<u8>((w >> 12) & 0xFF);
            const u8 high = static_cast<u8>((w >> 22) & 0xFF);
            const bool red_high = format == VK_FORMAT_A2R10G10B10_UNORM_PACK32;
            rgb[0] = red_high ? high : low;
            rgb[1] = mid;
            rgb[2] = red_high ? low : high;
            return true;
        }
        default:
            return false;
    }
}

// The list must not be empty, because the fallback takes its first entry;
// create_vulkan_swapchain() checks that beforehand. A UNORM format is preferred, so shader output
// is stored without an sRGB conversion by the hardware.
VkSurfaceFormatKHR choose_surface_format(const std::vector<VkSurfaceFormatKHR>& formats) {
    for (const auto& f : formats)
        if (f.format == VK_FORMAT_B8G8R8A8_UNORM &&
            f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
            return f;
    return formats.front();
}

// Frees the calling thread's SDL thread-local data, such as its error buffer. Threads started by
// SDL do this themselves when they end, so this serves threads made by other means, and it must be
// called on the thread concerned.
void release_sdl_thread_state() {
    SDL_TLSCleanup();
}

// Returns an empty string when SDL can't supply a folder.
std::string default_bindings_path() {
    // SDL takes an empty XDG_DATA_HOME for a folder at the root of the file system.
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const bool empty_home = data_home != nullptr && *data_home == '\0';
    // With the variable removed, SDL falls back to its default data folder under the user's home.
    if (empty_home) unsetenv("XDG_DATA_HOME");
    char* folder = SDL_GetPrefPath("vesta-recomp", "vesta-recomp");
    // Put back before the null check, so the environment is as it was on both the success and the
    // failure path.
    if (empty_home) setenv("XDG_DATA_HOME", "", 1);
    if (folder == nullptr) return {};
    // SDL ends the folder with a path separator, so the file name can be appended directly.
    std::string path = std::string(folder) + "bindings.txt";
    SDL_free(folder);
    return path;
}

// Makes the fence and acquire semaphore of one slot, for create() and again for end_frame() after
// a failed submit. The slot's old handles are overwritten, so they must have been destroyed
// already. If the semaphore fails, the new fence stays in its slot for destroy() to release.
bool Window::make_frame_sync(u32 slot) {
    VkDevice d = context.device;
    VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    // Starts signalled because begin_frame() waits on the fence before the slot has ever been
    // submitted; an unsignalled one would block that first wait forever.
    fence_info.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    VkSemaphoreCreateInfo sem_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    if (vkCreateFence(d, &fence_info, nullptr, &fences[slot]) != VK_SUCCESS) {
        fences[slot] = VK_NULL_HANDLE;
        return false;
    }
    if (vkCreateSemaphore(d, &sem_info, nullptr, &image_ready[slot]) != VK_SUCCESS) {
        image_ready[slot] = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// After a false return, `error` holds the reason and whatever was already made stays in the
// members. Handles of failed calls are set to null, so destroy() can release a half-built window.
bool Window::create(const char* title, int width, int height, bool validation, bool hidden) {
    // Lets create() be called again on a live window without leaking the earlier objects.
    destroy();
    // The thread calling create() becomes the main thread, on which the queued SDL window tasks
    // are meant to run.
    main_thread_ = std::this_thread::get_id();
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0)
        sdl_pads_ = true;
    else
        SDL_ClearError();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = sdl_error("SDL_Init");
        return false;
    }
    sdl_video_ = true;
    // SDL returns u32(-1) when no event numbers are left. That does not stop creation;
    // run_on_main_thread() checks for it before pushing a wake-up.
    main_thread_event_ = SDL_RegisterEvents(1);
    Uint32 flags = SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE;
    if (hidden) flags |= SDL_WINDOW_HIDDEN;
    sdl_window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width,
                                  height, flags);
    event_queue = std::make_shared<EventQueue>();
    if (sdl_window == nullptr) {
        error = sdl_error("SDL_CreateWindow");
        return false;
    }

    unsigned count = 0;
    std::vector<const char*> extensions;
    // The first call only fetches the count and the second fills the names. If either fails, the
    // list is empty and context.create() runs without the window system's extensions.
    if (SDL_Vulkan_GetInstanceExtensions(sdl_window, &count, nullptr)) {
        extensions.resize(count);
        if (!SDL_Vulkan_GetInstanceExtensions(sdl_window, &count, extensions.data()))
            extensions.clear();
    }
    if (!context.create(extensions, validation)) {
        error = context.error;
        return false;
    }
    if (!SDL_Vulkan_CreateSurface(sdl_window, context.instance, &surface)) {
        surface = VK_NULL_HANDLE;
        error = sdl_error("SDL_Vulkan_CreateSurface");
        return false;
    }
    // Presenting uses the same queue as drawing, so that queue's family must support this surface.
    VkBool32 supported = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(context.physical_device, context.queue_family, surface,
                                         &supported);
    if (!supported) {
        error = "the graphics queue cannot present to this surface";
        return false;
    }

    VkDevice d = context.device;
    VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Lets begin_frame() reset one slot's command buffer without resetting the whole pool, whose
    // other buffers may still be executing.
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = context.queue_family;
    if (vkCreateCommandPool(d, &pool, nullptr, &command_pool) != VK_SUCCESS) {
        command_pool = VK_NULL_HANDLE;
        error = "vkCreateCommandPool failed";
        return false;
    }
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = command_pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = kFrames;
    if (vkAllocateCommandBuffers(d, &alloc, command_buffers) != VK_SUCCESS) {
        for (auto& c : command_buffers) c = VK_NULL_HANDLE;
        error = "vkAllocateCommandBuffers failed";
        return false;
    }
    VkSemaphoreCreateInfo sem_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    // Filled with nulls first, so that if a creation fails midway, destroy() skips the entries not
    // yet made.
    render_done.assign(kRenderDone, VK_NULL_HANDLE);
    for (auto& s : render_done) {
        if (vkCreateSemaphore(d, &sem_info, nullptr, &s) != VK_SUCCESS) {
            s = VK_NULL_HANDLE;
            error = "vkCreateSemaphore failed";
            return false;
        }
    }
    for (u32 i = 0; i < kFrames; ++i) {
        if (!make_frame_sync(i)) {
            error = "vkCreateFence failed";
            return false;
        }
    }
    frame_slot = 0;
    note_drawable_size();
    use_pads(*refresh_devices());
    set_bindings(Bindings::defaults());
    if (!create_swapchain()) {
        // No swapchain yet: frames are skipped until one can be made.
    }
    // True even without a swapchain; `error` may then still hold the reason it could not be made.
    return true;
}

// Safe to repeat and to call after a partial create(), as handles are tested and then nulled. The
// order matters: device objects go before the device, the surface before its instance, and the SDL
// window after the surface made from it.
void Window::destroy() {
    if (context.device != VK_NULL_HANDLE) {
        // Nothing below may be destroyed while the GPU still uses it.
        context.wait_idle();
        destroy_swapchain();
        dxgi.reset();
        VkDevice d = context.device;
        for (auto& p : presented_) p.buffer.destroy();
        for (u32 i = 0; i < kFrames; ++i) {
            if (fences[i] != VK_NULL_HANDLE) vkDestroyFence(d, fences[i], nullptr);
            if (image_ready[i] != VK_NULL_HANDLE) vkDestroySemaphore(d, image_ready[i], nullptr);
            fences[i] = VK_NULL_HANDLE;
            image_ready[i] = VK_NULL_HANDLE;
        }
        for (auto s : render_done)
            if (s != VK_NULL_HANDLE) vkDestroySemaphore(d, s, nullptr);
        render_done.clear();
        // Destroying the pool also frees its command buffers, so their handles only need to be
        // nulled.
        if (command_pool != VK_NULL_HANDLE) vkDestroyCommandPool(d, command_pool, nullptr);
        command_pool = VK_NULL_HANDLE;
        for (auto& c : command_buffers) c = VK_NULL_HANDLE;
    }
    if (surface != VK_NULL_HANDLE && context.instance != VK_NULL_HANDLE)
        vkDestroySurfaceKHR(context.instance, surface, nullptr);
    surface = VK_NULL_HANDLE;
    context.destroy();
    for (auto& p : presented_) p.valid = false;
    have_presented_ = false;
    close_pads();
    pads.clear();
    device_names.assign(1, "KEYBOARD");
    if (sdl_window != nullptr) SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    // SDL counts subsystem starts, so each one is quit only if create() managed to start it.
    if (sdl_pads_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    if (sdl_video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    sdl_pads_ = sdl_video_ = false;
    std::lock_guard<std::mutex> lock(tasks_mutex_);
    // Tasks not yet run are dropped. Those queued by show(), hide() and set_fullscreen() hold the
    // raw pointer of the window just destroyed.
    tasks_.clear();
}

// Success does not promise a swapchain: a surface of zero size returns true with `swapchain` still
// null. begin_frame() therefore tests both the result and the handle.
bool Window::create_swapchain() {
    u32 image_count = 0;
    if (!create_vulkan_swapchain(image_count)) return false;
    if (swapchain == VK_NULL_HANDLE) return true;
    if (create_targets(image_count)) return true;
    // A swapchain without its targets cannot be drawn into: drop it (keeping the reason), so
    // that the next frame tries again instead of using it.
    const std::string why = error;
    destroy_swapchain();
    error = why;
    return false;
}

bool Window::recreate_swapchain() {
    destroy_swapchain();
    return create_swapchain();
}

// `present_mode` 0 means vsync, 1 means mailbox, and other values mean immediate. FIFO is returned
// unchecked because Vulkan requires each surface that can present to support it, which also makes
// it the fallback.
int Window::choose_present_mode() const {
    if (present_mode == 0) return VK_PRESENT_MODE_FIFO_KHR;
    const VkPresentModeKHR wanted =
        present_mode == 1 ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
    u32 count = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(context.physical_device, surface, &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    vkGetPhysicalDeviceSurfacePresentModesKHR(context.physical_device, surface, &count,
                                              modes.data());
    if (std::find(modes.begin(), modes.end(), wanted) != modes.end()) return wanted;
    std::fprintf(stderr, "present mode not available on this surface; using vsync\n");
    return VK_PRESENT_MODE_FIFO_KHR;
}

// Makes the swapchain and fetches its images; create_targets() adds what is needed to draw into
// them. The old swapchain must be gone already, since `swapchain` is overwritten and no old one is
// handed over.
bool Window::create_vulkan_swapchain(u32& image_count) {
    image_count = 0;
    if (context.device == VK_NULL_HANDLE || surface == VK_NULL_HANDLE) return false;
    VkPhysicalDevice pd = context.physical_device;
    u32 count = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(pd, surface, &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    vkGetPhysicalDeviceSurfaceFormatsKHR(pd, surface, &count, formats.data());
    if (formats.empty()) {
        error = "the surface offers no image formats";
        return false;
    }
    const VkSurfaceFormatKHR chosen = choose_surface_format(formats);
    VkSurfaceCapabilitiesKHR caps;
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(pd, surface, &caps) != VK_SUCCESS) {
        error = "vkGetPhysicalDeviceSurfaceCapabilitiesKHR failed";
        return false;
    }
    int win_w = 0, win_h = 0;
    pixel_size(win_w, win_h);
    VkExtent2D size = caps.currentExtent;
    // This value means the surface takes its size from the swapchain, so the window's pixel size
    // is used within the surface's limits. With limits of 1 to 4096, an 800 pixel width stays 800
    // and 5000 becomes 4096. The max with 0 keeps a negative int from turning into a huge unsigned
    // number.
    if (size.width == 0xFFFFFFFF) {
        size.width = std::clamp<u32>(u32(std::max(win_w, 0)), caps.minImageExtent.width,
                                     caps.maxImageExtent.width);
        size.height = std::clamp<u32>(u32(std::max(win_h, 0)), caps.minImageExtent.height,
                                      caps.maxImageExtent.height);
    }
    if (std::getenv("VESTA_SWAPCHAIN_TRACE") != nullptr) {
        std::fprintf(stderr, "swapchain: %ux%u (window %dx%d)\n", size.width, size.height, win_w,
                     win_h);
        std::fprintf(stderr, "swapchain: transform %d (supported 0x%x) extent %ux%u window %dx%d\n",
                     int(caps.currentTransform), unsigned(caps.supportedTransforms), size.width,
                     size.height, win_w, win_h);
    }
    if (size.width == 0 || size.height == 0) return true;  // minimised: no swapchain for now

    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = surface;
    // One image above the minimum lets the program acquire without waiting so often for the
    // presentation engine. A minimum of 2 gives 3, or 2 again if the maximum is 2; a maximum of 0
    // means there is no limit.
    info.minImageCount = caps.minImageCount + 1;
    if (caps.maxImageCount > 0 && info.minImageCount > caps.maxImageCount)
        info.minImageCount = caps.maxImageCount;
    info.imageFormat = chosen.format;
    info.imageColorSpace = chosen.colorSpace;
    info.imageExtent = size;
    info.imageArrayLayers = 1;
    // The transfer source usage is what lets end_frame() copy the image into a buffer for
    // read_pixels().
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    // Without opaque support, the lowest supported mode is taken. A mask of 0x6 skips bit 1 and
    // settles on bit 2.
    if (!(caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)) {
        for (u32 bit = 1; bit <= VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR; bit <<= 1) {
            if (caps.supportedCompositeAlpha & bit) {
                info.compositeAlpha = static_cast<VkCompositeAlphaFlagBitsKHR>(bit);
                break;
            }
        }
    }
    info.presentMode = static_cast<VkPresentModeKHR>(choose_present_mode());
    info.clipped = VK_TRUE;
    info.oldSwapchain = VK_NULL_HANDLE;
    if (vkCreateSwapchainKHR(context.device, &info, nullptr, &swapchain) != VK_SUCCESS) {
        swapchain = VK_NULL_HANDLE;
        error = "vkCreateSwapchainKHR failed";
        return false;
    }
    // Stored only once the swapchain exists. begin_frame() compares `extent` with the window to
    // notice a resize, and the targets and copies are sized by it.
    format = chosen.format;
    extent = size;
    // The driver may make more images than were asked for, so the count comes from the swapchain
    // and not from minImageCount.
    vkGetSwapchainImagesKHR(context.device, swapchain, &image_count, nullptr);
    images.resize(image_count);
    vkGetSwapchainImagesKHR(context.device, swapchain, &image_count, images.data());
    return true;
}

// Builds the depth buffer, render pass, and a view and framebuffer per image. A failure returns at
// once and leaves the finished parts in place, for create_swapchain() to release through
// destroy_swapchain().
bool Window::create_targets(u32 image_count) {
    VkDevice d = context.device;
    depth_format = pick_depth_format(context.physical_device);
    if (depth_format == VK_FORMAT_UNDEFINED) {
        error = "no supported depth format";
        return false;
    }
    if (!depth.create(context, depth_format, extent, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                      VK_IMAGE_ASPECT_DEPTH_BIT)) {
        error = "could not create the depth buffer";
        return false;
    }
    VkAttachmentDescription attachments[2]{};
    attachments[0].format = format;
    attachments[0].samples = VK_SAMPLE_COUNT_1_BIT;
    attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // The image's old contents may be discarded, which is fine because the pass clears it.
    attachments[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The pass leaves the image ready to present. The first barrier in end_frame() names this same
    // layout as its old one, so the two must change together.
    attachments[0].finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    attachments[1].format = depth_format;
    attachments[1].samples = VK_SAMPLE_COUNT_1_BIT;
    attachments[1].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    // Depth is needed only within the pass, so it isn't written out afterwards.
    attachments[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachments[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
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
    // The image's layout change waits for the acquire semaphore (waited at colour output), and
    // the depth buffer, which both frames in flight share, for the other frame's depth writes.
    VkSubpassDependency dep{};
    dep.srcSubpass = VK_SUBPASS_EXTERNAL;
    dep.dstSubpass = 0;
    dep.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                       VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                       VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    dep.srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    dep.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                       VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                       VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    dep.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    VkRenderPassCreateInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    rp.attachmentCount = 2;
    rp.pAttachments = attachments;
    rp.subpassCount = 1;
    rp.pSubpasses = &subpass;
    rp.dependencyCount = 1;
    rp.pDependencies = &dep;
    if (vkCreateRenderPass(d, &rp, nullptr, &render_pass) != VK_SUCCESS) {
        render_pass = VK_NULL_HANDLE;
        error = "vkCreateRenderPass failed";
        return false;
    }
    // Sized with nulls up front, so cleanup can walk the whole list even if the loop stops early.
    views.assign(image_count, VK_NULL_HANDLE);
    framebuffers.assign(image_count, VK_NULL_HANDLE);
    for (u32 i = 0; i < image_count; ++i) {
        VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        view.image = images[i];
        view.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view.format = format;
        view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        if (vkCreateImageView(d, &view, nullptr, &views[i]) != VK_SUCCESS) {
            views[i] = VK_NULL_HANDLE;
            error = "vkCreateImageView failed";
            return false;
        }
        // All framebuffers share the one depth view, which is why the depth buffer needs the
        // dependency above.
        VkImageView attachments_i[2] = {views[i], depth.view};
        VkFramebufferCreateInfo fb{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
        fb.renderPass = render_pass;
        fb.attachmentCount = 2;
        fb.pAttachments = attachments_i;
        fb.width = extent.width;
        fb.height = extent.height;
        fb.layers = 1;
        if (vkCreateFramebuffer(d, &fb, nullptr, &framebuffers[i]) != VK_SUCCESS) {
            framebuffers[i] = VK_NULL_HANDLE;
            error = "vkCreateFramebuffer failed";
            return false;
        }
    }
    VkSemaphoreCreateInfo sem_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    // Each image gets its own semaphore to signal before its present, as that wait may outlast the
    // slot's fence. The list only grows here and survives swapchain changes: with 3 made and 5
    // images, two are added.
    while (render_done.size() < image_count) {
        VkSemaphore s = VK_NULL_HANDLE;
        if (vkCreateSemaphore(d, &sem_info, nullptr, &s) != VK_SUCCESS) {
            error = "vkCreateSemaphore failed";
            return false;
        }
        render_done.push_back(s);
    }
    return true;
}

// Harmless when there is nothing to destroy. The semaphores in `render_done` are kept for the next
// swapchain.
void Window::destroy_swapchain() {
    if (context.device == VK_NULL_HANDLE) return;
    context.wait_idle();
    VkDevice d = context.device;
    // Framebuffers refer to the views, the depth view and the render pass, so they go first.
    for (auto fb : framebuffers)
        if (fb != VK_NULL_HANDLE) vkDestroyFramebuffer(d, fb, nullptr);
    for (auto v : views)
        if (v != VK_NULL_HANDLE) vkDestroyImageView(d, v, nullptr);
    framebuffers.clear();
    views.clear();
    depth.destroy();
    if (render_pass != VK_NULL_HANDLE) vkDestroyRenderPass(d, render_pass, nullptr);
    render_pass = VK_NULL_HANDLE;
    if (swapchain != VK_NULL_HANDLE) vkDestroySwapchainKHR(d, swapchain, nullptr);
    swapchain = VK_NULL_HANDLE;
    images.clear();
    // A zero extent goes with having no swapchain, so no stale size is left behind.
    extent = {0, 0};
}

// Called when an image was acquired but its frame can't be submitted.
void Window::abandon_acquired(u32 slot) {
    // The acquire signalled `image_ready`; an empty batch consumes that signal so the
    // semaphore can be used again. The image itself goes back with the next swapchain.
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &image_ready[slot];
    submit.pWaitDstStageMask = &stage;
    // No fence is passed, and the slot's own has not been reset at this point, so it remains
    // signalled and the next begin_frame() does not hang on it.
    vkQueueSubmit(context.queue, 1, &submit, VK_NULL_HANDLE);
}

// On true, the caller records into cmd and must then call end_frame() with the same image. On
// false, the frame is skipped and neither output may be used; `error` is not set in every such
// case, for instance while the window is minimised.
bool Window::begin_frame(u32& image, VkCommandBuffer& cmd) {
    if (context.device == VK_NULL_HANDLE || surface == VK_NULL_HANDLE) return false;
    int w = 0, h = 0;
    pixel_size(w, h);
    if (swapchain == VK_NULL_HANDLE) {
        // Lost (minimised, out of date or never made): made again once the window has an
        // extent.
        if (w <= 0 || h <= 0) return false;
        if (!create_swapchain() || swapchain == VK_NULL_HANDLE) return false;
    } else if (w > 0 && h > 0 && (u32(w) != extent.width || u32(h) != extent.height)) {
        destroy_swapchain();
        if (!create_swapchain() || swapchain == VK_NULL_HANDLE) return false;
    }
    const u32 slot = frame_slot;
    // The GPU must be done with this slot's last frame before its command buffer and semaphore are
    // used again. The fence is left signalled, so the early returns below can't make the next wait
    // block.
    vkWaitForFences(context.device, 1, &fences[slot], VK_TRUE, UINT64_MAX);
    const VkResult r = vkAcquireNextImageKHR(context.device, swapchain, kAcquireTimeoutNs,
                                             image_ready[slot], VK_NULL_HANDLE, &image);
    if (r == VK_ERROR_OUT_OF_DATE_KHR) return false;
    // The bounded wait gives control back to the caller if the presentation engine hands out no
    // image.
    if (r == VK_TIMEOUT || r == VK_NOT_READY) {
        error = "vkAcquireNextImageKHR timed out";
        return false;
    }
    // A suboptimal swapchain still delivers an image and signals the semaphore, so the frame goes
    // on.
    if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
        error = "vkAcquireNextImageKHR failed";
        return false;
    }
    cmd = command_buffers[slot];
    vkResetCommandBuffer(cmd, 0);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(cmd, &begin) != VK_SUCCESS) {
        abandon_acquired(slot);
        error = "vkBeginCommandBuffer failed";
        return false;
    }
    return true;
}

// Expects the render pass to have ended, with the image in its present layout. Failures before the
// present leave `frame_slot` unchanged, so the next frame uses the same slot.
bool Window::end_frame(u32 image) {
    const u32 slot = frame_slot;
    VkCommandBuffer cmd = command_buffers[slot];
    Presented& kept = presented_[slot];
    // The slot's earlier copy is about to be replaced, so it is invalid until the new one has been
    // recorded.
    kept.valid = false;
    // Four bytes per pixel, counted in 64 bits to avoid overflow: 800 by 600 needs 1,920,000
    // bytes. If the buffer can't be had, the frame is still presented, just without a copy.
    if (keep_presented && image < images.size() &&
        kept.buffer.ensure(context, u64{extent.width} * extent.height * 4,
                           VK_BUFFER_USAGE_TRANSFER_DST_BIT)) {
        VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        b.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        b.oldLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
        b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = images[image];
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        // Makes the copy wait for the colour writes and moves the image to a layout it can be
        // copied from.
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                             VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
        // The zeroed row length and image height mean tightly packed rows, which read_pixels()
        // relies on when it steps four bytes per pixel.
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {extent.width, extent.height, 1};
        vkCmdCopyImageToBuffer(cmd, images[image], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                               kept.buffer.buffer, 1, &region);
        b.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        b.dstAccessMask = 0;
        // The image has to return to the present layout before it is handed to the presentation
        // engine.
        b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        b.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                             VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0, nullptr, 1,
                             &b);
        // A fence alone does not make GPU writes visible to the CPU, so this barrier covers the
        // later read of the mapped buffer.
        VkMemoryBarrier host{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
        host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                             &host, 0, nullptr, 0, nullptr);
        kept.valid = true;
        // Format and size are kept with the copy, because the swapchain may be replaced before
        // read_pixels() looks at it.
        kept.format = format;
        kept.extent = extent;
    }
    if (vkEndCommandBuffer(cmd) != VK_SUCCESS) {
        kept.valid = false;
        abandon_acquired(slot);
        error = "vkEndCommandBuffer failed";
        return false;
    }
    // Chosen by image and not by slot, since the present waits on it. The remainder keeps the
    // index within the list.
    VkSemaphore done = render_done[image % render_done.size()];
    // Earlier stages may start before the image is available; only colour output waits for it. The
    // render pass dependency names the same stage, which keeps the layout change behind this wait.
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &image_ready[slot];
    submit.pWaitDstStageMask = &wait_stage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &done;
    // The fence is reset only right before the submit that signals it again.
    vkResetFences(context.device, 1, &fences[slot]);
    if (vkQueueSubmit(context.queue, 1, &submit, fences[slot]) != VK_SUCCESS) {
        // Neither the fence nor the acquire semaphore would ever be signalled or waited for:
        // make both anew once nothing runs.
        kept.valid = false;
        context.wait_idle();
        vkDestroyFence(context.device, fences[slot], nullptr);
        vkDestroySemaphore(context.device, image_ready[slot], nullptr);
        fences[slot] = VK_NULL_HANDLE;
        image_ready[slot] = VK_NULL_HANDLE;
        make_frame_sync(slot);
        error = "vkQueueSubmit failed";
        return false;
    }
    VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &done;
    present.swapchainCount = 1;
    present.pSwapchains = &swapchain;
    present.pImageIndices = &image;
    const VkResult r = vkQueuePresentKHR(context.queue, &present);
    // Recorded whatever the present returns, since the work was submitted and the copy will be
    // completed. The slot advances for the same reason; with two slots it goes 0, 1, 0.
    last_image = image;
    last_slot_ = slot;
    have_presented_ = true;
    frame_slot = (frame_slot + 1) % kFrames;
    // False also covers a suboptimal or out-of-date swapchain, so it does not mean that the frame
    // was never submitted.
    return r == VK_SUCCESS;
}

// Returns the last presented frame as tightly packed RGB, top row first. Copies are made only
// while `keep_presented` is set, so a first call may fail, switch it on, and succeed after a later
// frame.
bool Window::read_pixels(std::vector<u8>& rgb, u32& width, u32& height) {
    if (!have_presented_) {
        error = "nothing has been presented yet";
        keep_presented = 1;
        return false;
    }
    Presented& kept = presented_[last_slot_];
    if (!kept.valid) {
        // The image is the presentation engine's now; only frames recorded from here on
        // carry their copy.
        error = "the presented image was not kept; later frames keep theirs";
        keep_presented = 1;
        return false;
    }
    // The copy was recorded in that frame's command buffer, so its bytes are complete once the
    // slot's fence signals.
    vkWaitForFences(context.device, 1, &fences[last_slot_], VK_TRUE, UINT64_MAX);
    width = kept.extent.width;
    height = kept.extent.height;
    const u64 pixels = u64{width} * height;
    rgb.resize(pixels * 3);
    const u8* src = static_cast<const u8*>(kept.buffer.mapped);
    for (u64 i = 0; i < pixels; ++i) {
        // Source pixels take four bytes and results three, so pixel 10 is read at byte 40 and
        // written at byte 30. An unsupported format already fails at the first pixel; rgb is then
        // emptied, but width and height stay set.
        if (!swapchain_pixel_to_rgb(kept.format, src + 4 * i, rgb.data() + 3 * i)) {
            error =
                "cannot read back images of swapchain format " + std::to_string(int(kept.format));
            rgb.clear();
            return false;
        }
    }
    return true;
}

// May be called from any thread. It does not wait for the task, and false means only that no
// wake-up was sent: the task remains queued for the next run_main_thread_tasks().
bool Window::run_on_main_thread(std::function<void()> task) {
    {
        // The task is queued before the event is pushed, so a main thread woken by it finds the
        // task there.
        std::lock_guard<std::mutex> lock(tasks_mutex_);
        tasks_.push_back(std::move(task));
    }
    if (main_thread_event_ == 0 || main_thread_event_ == u32(-1)) return false;
    SDL_Event wake{};
    wake.type = main_thread_event_;
    // SDL returns 0 when an event filter drops the event; that counts as success here, and only a
    // negative result is a failure.
    return SDL_PushEvent(&wake) >= 0;
}

// Must be called on the main thread, as the queued tasks make SDL window calls.
void Window::run_main_thread_tasks() {
    std::vector<std::function<void()>> run;
    {
        std::lock_guard<std::mutex> lock(tasks_mutex_);
        // Taking the whole list lets the tasks run without the lock, so a task can queue another
        // without deadlock. The new one waits for the next call.
        run.swap(tasks_);
    }
    for (auto& t : run) t();
}

// From another thread in threaded mode this returns before the window is shown; otherwise the call
// is direct.
void Window::show() {
    if (sdl_window == nullptr) return;
    SDL_Window* w = sdl_window;
    if (threaded && !on_main_thread())
        run_on_main_thread([w] { SDL_ShowWindow(w); });
    else
        SDL_ShowWindow(w);
}

void Window::hide() {
    if (sdl_window == nullptr) return;
    SDL_Window* w = sdl_window;
    if (threaded && !on_main_thread())
        run_on_main_thread([w] { SDL_HideWindow(w); });
    else
        SDL_HideWindow(w);
}

// When the change is queued for the main thread, true means only that the wake-up was sent, not
// that the mode changed.
bool Window::set_fullscreen(bool on) {
    if (sdl_window == nullptr) return false;
    SDL_Window* w = sdl_window;
    // The desktop variant covers the screen at the current desktop resolution and does not switch
    // the display mode.
    const Uint32 flags = on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0;
    if (threaded && !on_main_thread()) {
        // Set ahead of the change, because the queued task does not report its result. The direct
        // path below updates it only on success.
        fullscreen = on ? 1 : 0;
        return run_on_main_thread([w, flags] { SDL_SetWindowFullscreen(w, flags); });
    }
    if (SDL_SetWindowFullscreen(w, flags) != 0) return false;
    fullscreen = on ? 1 : 0;
    return true;
}

// In hertz, for the display the window is on. 0.0 means unknown: there is no window, a query
// failed, or SDL itself reports an unspecified rate as 0.
double Window::refresh_rate() const {
    if (sdl_window == nullptr) return 0.0;
    const int display = SDL_GetWindowDisplayIndex(sdl_window);
    if (display < 0) return 0.0;
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0.0;
    return mode.refresh_rate;
}

// Gives the size in pixels, which can exceed the window's nominal size on high-density displays.
// Both outputs are 0 without a window, which begin_frame() reads as nothing to draw into.
void Window::pixel_size(int& w, int& h) const {
    w = h = 0;
    if (sdl_window == nullptr) return;
    if (threaded && !on_main_thread()) {
        // SDL's window record is the main thread's; it noted the size as its events came.
        w = event_queue->drawable_width.load();
        h = event_queue->drawable_height.load();
        return;
    }
    SDL_Vulkan_GetDrawableSize(sdl_window, &w, &h);
}

// No vertical blank timing is offered here: the result is false and both outputs are left
// unwritten, so callers must not read them.
bool Window::vblank_grid(std::chrono::steady_clock::time_point&,
                         std::chrono::steady_clock::duration&) const {
    return false;
}

}  // namespace vesta::render::vk
