#pragma once
// A title's port description: what the port layer may do for it (widescreen, the HUD
// correction's rules, hooks the title runs at start and at every vertical blank). The title's
// registration unit registers one constant record with a static RegisterPort and sets the
// port's version; the port layer reads the record from the argument rewriting on.
#include <cstddef>
#include <string>

#include "sh4/types.h"

namespace vesta {
class System;
}

namespace portkit {

using vesta::u32;
using vesta::u64;
using vesta::u8;

class Settings;

struct PortInfo {
    // How the HUD correction finds a title's head-up display.
    struct HudRule {
        bool enabled = false;       // the correction runs at all
        u32 min_per_depth = 2;      // flat pieces sharing a depth it takes for them to be HUD
        float always_depth = 1000;  // from this 1/w on (nearer), one piece is enough
        float max_width = 600;      // wider pieces are HUD only by an override marked `full`
        bool polygons = false;      // polygons may be HUD, not only sprites
        float max_area = 0.6f;      // a layer covering more of 640 x 480 than this is scenery
    };

    const char* id = nullptr;     // settings folder, configuration file name, memory card
    const char* title = nullptr;  // the start line's name
    u32 tag = 0;                  // part of the description's layout; nothing reads it
    // Widens the title's view; its presence enables every widescreen feature. Called at every
    // vertical blank with the aspect in force and 4:3.
    void (*aspect_hook)(vesta::System&, float aspect, float base_aspect) = nullptr;
    bool render_follows_aspect = true;  // a wider view also widens the render
    float max_aspect = 32.0f / 9.0f;    // the widest aspect allowed
    HudRule hud = {};
    void (*vblank_hook)(vesta::System&, Settings&) = nullptr;
    void (*start_hook)(vesta::System&, Settings&) = nullptr;
    u8 spare[8] = {};  // part of the description's layout; nothing reads it
};

// Registers `info` as the port's description; a later registration replaces an earlier one.
// The record must live as long as the process.
class RegisterPort {
  public:
    explicit RegisterPort(const PortInfo& info);
};

// The registered description, or null.
const PortInfo* port();

void set_port_version(const char* version);  // copied; null is taken as empty
std::string port_version();

// Keeps the pointer and the size (the bytes are not copied).
void set_port_icon(const unsigned char* data, std::size_t size);
// Fills both outputs and answers true when a non-empty icon was set; else leaves them alone.
bool port_icon(const unsigned char** data, std::size_t* size);

// The process-wide settings store.
Settings& settings();

}  // namespace portkit
