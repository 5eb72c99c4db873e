#pragma once
// The SDL window with its Vulkan surface, the swapchain and its per-image targets, two frames
// in flight, and the window operations the host calls; and its input half: the event queue
// between the main thread and the guest thread, the host controls, four pad ports of fifteen
// controls fed by the keyboard and the game pads through the bindings, hot-plug, rumble, and
// the capture of one physical input for the bindings menu.
//
// Threads: the main thread owns SDL. It pumps SDL's events into the queue, and is the only one
// that opens, closes and rumbles game pads and asks SDL for the window's size; with each
// hot-plug event it hands over the list of open pads with their state at that moment. The
// guest thread never reads SDL's own state: it keeps the keyboard, the pads and the window's
// size as the queued events describe them.
#include <SDL.h>
#include <vulkan/vulkan.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render/bindings.h"
#include "render/vk/context.h"
#include "render/vk/presenter.h"
#include "render/vk/resources.h"
#include "sh4/types.h"

namespace vesta::render::vk {

// The host controls, with their keys and pad buttons (kScancodes, kNavButtons in the window's
// input code).
enum class Control : u8 {
    up,
    down,
    left,
    right,
    z,
    x,
    a,
    s,
    enter,
    q,
    w,
    f12,
    f11,
    f10,
    f1,
    escape,
};
inline constexpr int kControls = 16;
inline constexpr u32 kPadPorts = 4;

// One open game pad as the main thread saw it when it handed over a hot-plug event: SDL's
// instance id, its name and its buttons and axes at that moment. Later button and axis events
// change the guest's copy.
struct PadState {
    SDL_JoystickID id = -1;
    std::string name;
    std::array<u8, SDL_CONTROLLER_BUTTON_MAX> buttons{};
    std::array<i16, SDL_CONTROLLER_AXIS_MAX> axes{};
};
using PadList = std::vector<PadState>;

// An SDL event as queued; a hot-plug event carries the pads open after it.
struct QueuedEvent {
    SDL_Event event;
    std::shared_ptr<const PadList> pads;
};

// Filled by the main thread's pump, emptied by the guest thread's poll.
struct EventQueue {
    std::mutex mutex;
    std::vector<QueuedEvent> events;
    // The window's size in pixels as the main thread last read it.
    std::atomic<int> drawable_width{0};
    std::atomic<int> drawable_height{0};
};

class Window {
  public:
    static constexpr u32 kFrames = 2;
    static constexpr u32 kRenderDone = 8;
    // The longest an acquire may wait for a swapchain image before the frame is skipped.
    static constexpr u64 kAcquireTimeoutNs = 1'000'000'000;

    // Called with each SDL event before the window handles it; true consumes the event. Quit
    // and window-close requests are never offered.
    std::function<bool(const SDL_Event&)> event_hook;
    float rumble_scale = 1.0f;

    // Input state, all of it the polling thread's (the guest thread while threaded).
    std::shared_ptr<EventQueue> event_queue = std::make_shared<EventQueue>();
    std::array<u8, kControls> held_controls{};
    std::array<u8, kControls> pressed_controls{};  // went down during the last poll
    Bindings bindings;
    // A binding resolved into SDL's codes: kind 0 none, 1 key (a scancode), 2 pad button,
    // 3 pad axis (with the half's sign).
    struct Resolved {
        int kind = 0;
        int code = 0;
        int sign = 1;
    };
    // Keyboard primary, keyboard secondary, game-pad primary, game-pad secondary.
    std::array<std::array<Resolved, kPadControls>, 4> resolved{};
    std::array<std::array<u8, kPadControls>, kPadPorts> port_held{};
    std::array<std::array<u8, kPadControls>, kPadPorts> port_pressed{};
    std::array<std::array<float, kPadControls>, kPadPorts> port_value{};
    std::array<std::array<float, kPadControls>, kPadPorts> port_ramp{};
    u64 last_poll_ns = 0;
    // The open game pads in SDL's order (port p reads entry p), and the menu's device names:
    // "KEYBOARD", then each pad's name.
    PadList pads;
    std::vector<std::string> device_names{"KEYBOARD"};
    std::array<u8, SDL_NUM_SCANCODES> keys{};  // held keys, as the key events tell
    u8 escape_quits = 1;
    u8 pad_menu = 1;
    u8 input_blocked = 0;  // an overlay takes the input: the pad ports read as released
    u8 capturing = 0;
    u8 capture_ready = 0;
    u8 capture_cancelled = 0;
    Binding captured;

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

    // Input. `pump_events` runs on the main thread only; the rest on the polling thread.
    void pump_events(int timeout_ms);
    bool poll();
    // The same at a given time (steady-clock nanoseconds), for stepping time by hand.
    bool poll_at(u64 now_ns);
    // Main thread: closes every open pad, opens each one SDL lists, and returns them with
    // their state. Pads that fail to open are left out, so ports follow the pads that opened.
    std::shared_ptr<const PadList> refresh_devices();
    // Takes the pads a hot-plug event handed over as the ones the ports read.
    void use_pads(const PadList& list);
    void set_bindings(const Bindings& b);
    bool held(Control c) const;
    bool pressed(Control c) const;
    bool pad_held(PadControl c) const { return pad_held(0, c); }
    bool pad_pressed(PadControl c) const;
    float pad_value(PadControl c) const { return pad_value(0, c); }
    bool pad_held(u32 port, PadControl c) const;
    float pad_value(u32 port, PadControl c) const;
    u32 open_pads() const { return static_cast<u32>(pads.size()); }
    void rumble(u32 port, float strength, u32 ms);
    void begin_capture();
    void cancel_capture();
    bool take_capture(Binding& out, bool& cancelled);

  private:
    // The main thread's part of taking one SDL event: tasks run, pads re-opened on hot-plug,
    // the window's size noted; false when the event is not for the guest.
    bool take_event(const SDL_Event& e, std::vector<QueuedEvent>& out);
    void handle_event(const QueuedEvent& q);
    void update_controls();
    void update_ports(u64 now_ns);
    void note_drawable_size();
    void close_pads();
    int pad_index(SDL_JoystickID id) const;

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
    // The main thread's open pads, in SDL's order.
    std::vector<SDL_GameController*> controllers_;
};

// Frees what SDL keeps for the calling thread (its error text and the like). A thread SDL did
// not make calls it before it ends, or that memory is lost with it.
void release_sdl_thread_state();

// SDL's per-user folder for "vesta-recomp" followed by "bindings.txt"; empty without one.
std::string default_bindings_path();

// B8G8R8A8_UNORM in the sRGB non-linear colour space when the surface lists it anywhere, else
// the first format listed. The list must not be empty.
VkSurfaceFormatKHR choose_surface_format(const std::vector<VkSurfaceFormatKHR>& formats);

// The RGB bytes of one 4-byte swapchain pixel of the given format; false for formats the
// read-back cannot turn into 8-bit RGB.
bool swapchain_pixel_to_rgb(VkFormat format, const u8* pixel, u8* rgb);

}  // namespace vesta::render::vk
