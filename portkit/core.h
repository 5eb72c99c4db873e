#pragma once
// The port layer's one extension of the host. Before the host parses its options it loads the
// player's settings file, finds the title's configuration beside the executable and turns the
// settings into ordinary options (command-line options always win); it takes a few options of
// its own; at every vertical blank it follows the window's shape for titles with widescreen
// support; on every rendered frame it applies sharp 2D and, where the title enables it, the
// widescreen HUD correction; at the end it prints its counters and saves the settings when
// asked.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "portkit/extension.h"
#include "portkit/hud.h"
#include "portkit/port.h"

namespace portkit {

// The aspect in force for the view and the HUD (4:3 until a wider one is chosen), and the one
// fixed by `--aspect W:H` (0 when none wider than 4:3 was given).
extern float g_aspect_now;
extern float g_fixed_aspect;

inline constexpr float kAspect4x3 = 4.0f / 3.0f;
inline constexpr float kAspectWider = kAspect4x3 + 0.01f;  // "wider than 4:3" means above this
inline constexpr float kAspect16x9 = 16.0f / 9.0f;

class Core : public vesta::host::Extension {
  public:
    bool save_settings = false;         // --save-settings was given
    std::filesystem::path config_path;  // --config of the rewritten command line
    bool hud_fix = true;                // cleared by PORTKIT_NO_HUD_FIX
    bool hud_edges = true;              // HUD layout "edges" (false: "center")
    float pending_aspect = 0;           // the window aspect being watched for stability
    u32 stable_vblanks = 0;             // vertical blanks it has held
    u64 hud_corrected = 0;              // pieces the HUD correction moved
    u64 sharp_quads = 0;                // quads sharp 2D switched to point sampling
    bool sharp_2d = true;
    hud::Overrides port_overrides;    // shipped beside the configuration file
    hud::Overrides player_overrides;  // beside the settings file
    hud::Overrides overrides;         // the port's, then the player's (later entries win)
    std::filesystem::path port_overrides_path;
    std::filesystem::path player_overrides_path;
    // For a HUD editor, which this system does not have: it would set these and read the
    // published snapshot.
    bool editor_flag = false;
    std::string editor_text;
    bool snapshot_wanted = false;
    u64 snapshot_frames = 0;
    std::mutex snapshot_lock;  // guards `snapshot` and `snapshot_ready`
    hud::Snapshot snapshot;
    bool snapshot_ready = false;
    bool changed_at_start = false;  // the settings' `changed` flag at on_start

    const char* name() const override;
    void adjust_args(std::vector<std::string>& args) override;
    int parse_arg(int i, int argc, char** argv) override;
    void usage(std::FILE* out) override;
    void on_start(vesta::System& system) override;
    void on_vblank(vesta::System& system) override;
    void on_frame(vesta::render::Frame& frame) override;
    void on_stop(vesta::System& system, const char* reason) override;
    bool wants_overlay() override;
};

// Whether the view is wider than 4:3 for this run: the port has an aspect hook and the
// settings ask for a wider aspect (the default).
bool expanded_aspect();

// The process-wide core, built and registered with the host by the port layer's static
// initialiser (the `vesta_portkit_core` object library).
Core& core();

}  // namespace portkit
