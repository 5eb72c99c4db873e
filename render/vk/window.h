#pragma once
// The SDL window with its Vulkan surface, the swapchain and its per-image targets, two frames
// in flight, and the window operations the host calls. The input half of the window (event
// queue, keyboard and pad state, rumble) is built on top of this by the window's event code.
#include <SDL.h>
#include <vulkan/vulkan.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render/vk/context.h"
#include "render/vk/presenter.h"
#include "render/vk/resources.h"
#include "sh4/types.h"

namespace vesta::render::vk {

class Window {
  public:
    static constexpr u32 kFrames = 2;
    static constexpr u32 kRenderDone = 8;
    // The longest an acquire may wait for a swapchain image before the frame is skipped.
    static constexpr u64 kAcquireTimeoutNs = 1'000'000'000;

    // Called with each SDL event before the window handles it; true consumes the event.
    std::function<bool(const SDL_Event&)> event_hook;
    float rumble_scale = 1.0f;

    SDL_Window* sdl_window = nullptr;
    Context context;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkExtent2D extent{0, 0};
    std::vector<VkImage> images;
    std::vector<VkImageView> views;
    std::vector<VkFramebuffer> framebuffers;
    VkRenderPass render_pass = VK_NULL_HANDLE;
    AttachmentImage depth;
    VkFormat depth_format = VK_FORMAT_UNDEFINED;
    VkCommandPool command_pool = VK_NULL_HANDLE;
    VkCommandBuffer command_buffers[kFrames] = {};
    VkFence fences[kFrames] = {};
    VkSemaphore image_ready[kFrames] = {};
    // One per swapchain image, by image index modulo the list's size: 8, or more when the
    // swapchain has more images, so that no two images share one.
    std::vector<VkSemaphore> render_done;
    u32 frame_slot = 0;
    u32 last_image = 0;

    u8 running = 1;
    u8 threaded = 0;
    u8 fullscreen = 0;
    int present_mode = 0;  // 0 FIFO, 1 MAILBOX, anything else IMMEDIATE
    int requested_path = 0;
    // Set when the host will read presented images back: every frame then copies its image
    // in its own command buffer, before the present hands it to the presentation engine.
    // `read_pixels` switches it on when it finds it off.
    u8 keep_presented = 0;
    std::string error;
    std::unique_ptr<DxgiPresenter> dxgi;

    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window() { destroy(); }

    bool create(const char* title, int width, int height, bool validation, bool hidden);
    void destroy();
    bool create_swapchain();
    void destroy_swapchain();
    bool recreate_swapchain();
    bool create_vulkan_swapchain(u32& image_count);
    bool create_targets(u32 image_count);
    int choose_present_mode() const;

    bool begin_frame(u32& image, VkCommandBuffer& cmd);
    bool end_frame(u32 image);
    bool read_pixels(std::vector<u8>& rgb, u32& width, u32& height);

    void show();
    void hide();
    bool set_fullscreen(bool on);
    double refresh_rate() const;
    void pixel_size(int& w, int& h) const;
    std::string present_path() const { return "Vulkan swapchain"; }
    bool vblank_grid(std::chrono::steady_clock::time_point& last_vblank,
                     std::chrono::steady_clock::duration& period) const;

    // SDL2 has no call that runs work on the main thread: the work is queued here and an SDL
    // user event wakes the main thread, whose event pump runs `run_main_thread_tasks`.
    bool run_on_main_thread(std::function<void()> task);
    void run_main_thread_tasks();
    u32 main_thread_event() const { return main_thread_event_; }

  private:
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    bool make_frame_sync(u32 slot);
    void abandon_acquired(u32 slot);

    std::thread::id main_thread_ = std::this_thread::get_id();
    u32 main_thread_event_ = 0;
    std::mutex tasks_mutex_;
    std::vector<std::function<void()>> tasks_;

    // Copies of the presented images, one per frame slot.
    struct Presented {
        HostBuffer buffer;
        VkFormat format = VK_FORMAT_UNDEFINED;
        VkExtent2D extent{0, 0};
        bool valid = false;
    };
    Presented presented_[kFrames];
    bool have_presented_ = false;  // some frame was presented (its slot is last_slot_)
    u32 last_slot_ = 0;
    bool sdl_video_ = false;
    bool sdl_pads_ = false;
};

// SDL's per-user folder for "vesta-recomp" followed by "bindings.txt"; empty without one.
std::string default_bindings_path();

// B8G8R8A8_UNORM in the sRGB non-linear colour space when the surface lists it anywhere, else
// the first format listed. The list must not be empty.
VkSurfaceFormatKHR choose_surface_format(const std::vector<VkSurfaceFormatKHR>& formats);

// The RGB bytes of one 4-byte swapchain pixel of the given format; false for formats the
// read-back cannot turn into 8-bit RGB.
bool swapchain_pixel_to_rgb(VkFormat format, const u8* pixel, u8* rgb);

}  // namespace vesta::render::vk
