// The demo title as a port: its description for the port layer and its icon. The title widens
// its view when the port layer asks (the aspect hook leaves the aspect where the title's
// drawing reads it, DEMO_ASPECT), so every widescreen feature runs on its frames; its head-up
// display is flat sprites in the 640 x 480 screen space, which the HUD correction keeps in
// place.
#include <cstring>

#include "games/demo/demo.h"
#include "holly/system.h"
#include "portkit/port.h"

namespace vesta::demo {
namespace {

void widen_view(System& sys, float aspect, float /*base_aspect*/) {
    std::memcpy(sys.memory.main_ram + (DEMO_ASPECT & 0xFFFFFF), &aspect, sizeof aspect);
}

constexpr portkit::PortInfo kInfo = {
    .id = "demo",
    .title = "vesta demo title",
    .tag = 4,
    .aspect_hook = widen_view,
    .render_follows_aspect = true,
    .max_aspect = 32.0f / 9.0f,
    .hud = {.enabled = true,
            .min_per_depth = 2,
            .always_depth = 1000,
            .max_width = 600,
            .polygons = false,
            .max_area = 0.6f},
    .vblank_hook = nullptr,
    .start_hook = nullptr,
    .spare = {},
};

// The PNG file made by make_icon.py at build time.
constexpr unsigned char kIcon[] = {
#include "demo_icon.inc"
};

const portkit::RegisterPort g_port{kInfo};
const bool g_icon = (portkit::set_port_icon(kIcon, sizeof kIcon), true);

}  // namespace
}  // namespace vesta::demo
