#pragma once
// How a port follows a run of the host application and drives it back. The host knows no
// particular port: each registers one static Extension before main runs, and the host calls
// every registered extension at fixed points of the run (argument rewriting, option parsing,
// usage text, start, each vertical blank, each rendered frame, stop, window events, overlay
// drawing, pausing). The extension reaches the host only through the HostControls, which
// the host binds all at once when a window with an overlay extension is set up, or never.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sh4/types.h"

namespace vesta {
class System;
}
namespace vesta::render {
struct Frame;
}

namespace vesta::host {

class Extension {
  public:
    virtual ~Extension();

    // A short constant name.
    virtual const char* name() const = 0;
    // The whole command line, program name first, before any option is parsed; entries may be
    // inserted, removed and rewritten in place.
    virtual void adjust_args(std::vector<std::string>& args) = 0;
    // argv[i] is an option the host does not know: the number of entries consumed (the option
    // included), or 0 or less when it is not this extension's.
    virtual int parse_arg(int i, int argc, char** argv) = 0;
    // Appends the extension's block to the usage text.
    virtual void usage(std::FILE* out) = 0;
    // Once, after the machine is built and the entry function found, before the guest runs.
    virtual void on_start(System& system) = 0;
    // At every guest vertical blank, on the guest's thread, before the host's own work.
    virtual void on_vblank(System& system) = 0;
    // Each frame rendered with a window, before it is drawn; may rewrite it in place.
    virtual void on_frame(render::Frame& frame) = 0;
    // Once after the run, with the stop reason, before the end-of-run output.
    virtual void on_stop(System& system, const char* reason) = 0;
    // Asked once while a window is set up: whether this extension draws an overlay.
    virtual bool wants_overlay() = 0;

    // A window event (an SDL event record); true when consumed.
    virtual bool on_event(const void* event);
    // While true, the window keeps the game's input and asks for the overlay.
    virtual bool overlay_open();
    // While true, the host holds the guest and calls on_paused_tick once per host frame.
    virtual bool guest_paused();
    virtual void on_paused_tick();
    // A whole width x height image to show over the game, or null; `changed` asks for upload.
    virtual const u32* overlay_image(unsigned width, unsigned height, bool& changed);
    // Draws into the picture about to be presented; the window's size is given for scaling.
    virtual void draw_overlay(u32* pixels, unsigned width, unsigned height, unsigned window_width,
                              unsigned window_height);
};

// The registration list, filled by static initialisers; pointers are not owned.
std::vector<Extension*>& extensions();

// The host's callbacks for a port. Each is empty until the host binds them (all at once);
// an extension tests a member before calling it.
struct HostControls {
    std::function<void()> quit;
    std::function<void()> open_bindings;
    std::function<void(float)> set_rumble;  // 0 to 1
    std::function<void(bool)> set_fullscreen;
    std::function<bool()> fullscreen;
    std::function<void(float)> set_volume;  // 0 to 1
    std::function<void(bool)> set_soft_clip;
    std::function<float()> window_aspect;  // width / height, 0 while the window has no size
    std::function<void(float)> set_render_aspect;
    std::function<void(unsigned)> set_scale;  // 0 taken as 1, above 8 as 8
    std::function<std::string()> bindings_path;
    std::function<void()> reload_bindings;
};

HostControls& host_controls();

}  // namespace vesta::host
