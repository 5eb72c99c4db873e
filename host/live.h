#pragma once
// The window driver: everything a windowed run shows. Each display list the PowerVR core hands
// over at render start is drawn into the off-screen target (`render`); at each guest vertical
// blank `present` chooses the picture the guest displays (the render, or the framebuffer
// decoded from video memory) and puts it in the window with the frame-rate counter, the
// bindings menu and extension overlays on top. It fills the console controllers from the
// window's pad ports, loads and saves the bindings, writes screenshots and captures, and keeps
// the counters of the window's end-of-run lines. It runs on the guest thread, except for
// construction, `start`, `load_bindings` and destruction, which run on the main thread before
// and after the guest's.
#include <set>
#include <string>
#include <vector>

#include "host/pacing.h"
#include "maple/controller.h"
#include "mem/dc_memory.h"
#include "pvr/core.h"
#include "render/display_list.h"
#include "render/frame.h"
#include "render/framebuffer.h"
#include "render/input_menu.h"
#include "render/interpolate.h"
#include "render/vk/offscreen.h"
#include "render/vk/presenter.h"
#include "render/vk/renderer.h"
#include "render/vk/window.h"

namespace vesta::host {

class Extension;

// The render aspect (width / height) a target may be built for; 0 or less asks for 4:3.
inline constexpr float kRenderAspectMin = 0.25f;
inline constexpr float kRenderAspectMax = 4.0f;

class Live {
  public:
    static constexpr u32 kVramBytes = 0x800000;
    // A bindings file larger than this is not read.
    static constexpr u64 kMaxBindingsBytes = 256 * 1024;

    Live(mem::DcMemory& memory, pvr::Core& core);
    ~Live();
    Live(const Live&) = delete;
    Live& operator=(const Live&) = delete;

    Pacing pacing;
    render::vk::Window window;
    render::vk::Renderer renderer;
    render::vk::Offscreen target;
    bool interpolate = false;
    bool paced = true;
    bool have_previous = false;
    bool blended_ready = false;
    u32 scale = 1;
    float aspect = 0;
    float requested_aspect = 0;
    u32 requested_scale = 0;
    bool target_rebuilt = false;
    bool interpolate_auto = false;
    render::vk::Offscreen blend_target;
    render::Frame previous;
    render::Frame blended;
    std::vector<render::StripPair> pairs;
    render::BlendOptions blend_options;
    u64 blends_drawn = 0, blends_presented = 0, camera_cuts = 0;
    u64 strips_rejected = 0, vertices_seen = 0, vertices_paired = 0;
    double blend_ms = 0;
    u64 textures_dropped = 0;
    PaceTime last_present{};
    render::vk::Presenter presenter;
    render::vk::Presenter overlay_presenter;
    u32 overlay_width = 0, overlay_height = 0;
    bool overlay_dirty = false;
    render::DisplayList display_list;
    render::vk::FrameGeometry geometry;
    render::FramebufferInfo picture;
    std::vector<u32> decoded;
    u32 decoded_width = 0, decoded_height = 0;  // the size `decoded` was decoded at
    std::string error;
    u64 renders = 0, written_back = 0, presents = 0, palette_changes = 0, decodes = 0;
    u64 backgrounds = 0;
    u32 last_target_address = 0;
    u64 guest_frame = 0;
    u64 hide_until_frame = 0;
    u64 unthrottled_until_frame = 0;
    u32 show_when_address = 0, show_when_value = 0;
    bool shown = false;
    bool unthrottled = false;
    std::vector<u32> last_words;
    u32 screenshot_count = 0, capture_count = 0;
    bool show_fps = false;
    bool polled = false, poll_result = true;
    DisplaySync display_sync;
    render::InputMenu menu;
    std::vector<Extension*> overlays;
    std::vector<u32> overlay_copy;
    std::string bindings_path;
    bool bindings_dirty = false;
    bool escape_wait = false;
    std::set<u64> screenshot_frames;
    u64 capture_frame = 0;
    PaceTime fps_time{};
    u64 fps_presents = 0;
    double fps_guest_seconds = 0;
    double fps = 0, speed = 0;
    bool writeback = false;
    bool screenshot_presented = false;
    bool have_picture = false;
    bool showing_render = false;
    bool render_error_reported = false;
    bool hold_last_frame = false;
    u64 held = 0;
    mem::DcMemory& memory;
    pvr::Core& core;
    std::vector<u32> rendered_addresses;  // the first eight framebuffers renders wrote

    // Target and window sizes for a scale and aspect.
    static u32 window_width(float aspect);
    static void target_size(u32 scale, float aspect, u32& width, u32& height);
    // A requested render aspect brought into what a target can be built for: 0 for none
    // (0 or less, or not a number), else clamped to kRenderAspectMin..kRenderAspectMax.
    static float bounded_aspect(float aspect);

    bool start(unsigned scale, bool validation, const std::string& title, float aspect,
               bool fullscreen);
    void load_bindings();
    void render(const std::vector<u32>& words);
    bool present(u64 guest_frame, u64 cycles);
    void close_menu();
    void read_controls(maple::ControllerState& state, unsigned port) const;
    void screenshot();
    void capture();
    bool screenshot_to(const std::string& path);
    // The window's end-of-run lines, in their order.
    std::string summary() const;

  private:
    void reveal();
    void rebuild_target();
    void sample_fps(u64 cycles);
    void menu_input();
    bool choose_picture();
    bool present_blend();
    bool present_picture();
    void hot_keys();
    void draw_fps(u32* pixels, u32 width, u32 height) const;
    bool begin_pass(u32& image, VkCommandBuffer& cmd);
    void end_pass(VkCommandBuffer cmd, u32 image);
    void invalidate_dirty_pages();
    void write_back(const render::FramebufferInfo& fb);

    u64 shot_every_ = 0;
    bool target_holds_render_ = false;       // the current target was drawn into since it was made
    std::vector<Extension*> open_overlays_;  // scratch of one present
};

// Writes `text` to `path` through a temporary file beside it, renamed over the old one only
// when the whole text was written and closed: a failed save leaves the old file as it was.
bool write_file_replacing(const std::string& path, const void* data, size_t size, std::string& why);

}  // namespace vesta::host
