#pragma once
// The widescreen HUD correction. A title that draws a wider view stretches every 2D element it
// places in the console's 640 x 480 space with the rest of the picture; `correct` finds the
// head-up display in a finished frame (flat sprites, for some titles flat polygons, in thin
// layers near the viewer), groups its pieces and squeezes each back to 4:3 proportions around
// the left edge, the centre or the right edge. Override lines in hud_overrides.ini correct the
// guesses.
#include <filesystem>
#include <string>
#include <vector>

#include "portkit/port.h"
#include "render/frame.h"

namespace portkit::hud {

using vesta::i32;

enum class Anchor : u8 { kAuto = 0, kLeft = 1, kCenter = 2, kRight = 3, kStretch = 4 };

// "auto", "left", "center", "right", "stretch"; "auto" for any value above 4.
const char* name(Anchor anchor);
// An exact, case-sensitive match of the five texts; `out` is left alone when there is none.
bool parse(const std::string& text, Anchor& out);

struct Override {
    // In the console's 640 x 480 coordinates as drawn (before correction); bounds inclusive.
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::vector<u32> tcw;  // the element's pieces' keys; empty: any piece
    Anchor anchor = Anchor::kAuto;
    bool full = false;  // also applies to pieces wider than the rule's max_width

    bool covers(float x, float y, u32 key) const;
};

struct Overrides {
    // Bounds on what a file may hold; a longer line or more entries stop the load there.
    static constexpr std::size_t kMaxLineBytes = 4096;
    static constexpr std::size_t kMaxEntries = 4096;
    static constexpr std::size_t kMaxFileBytes = 4u << 20;

    std::vector<Override> entries;  // later entries win

    // The index of the last entry that covers the point and key (only `full` ones when `wide`),
    // or -1.
    int match(float x, float y, u32 key, bool wide) const;
    // Appends the file's entries. A missing file adds nothing and is no error; at the first
    // invalid line reading stops with "path:line: expected ..." and what came before is kept.
    bool load(const std::filesystem::path& file, std::string* error);
    bool save(const std::filesystem::path& file, std::string* error) const;
};

// The correction's record of one HUD piece.
struct Item {
    const vesta::render::Polygon* polygon = nullptr;
    float min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    Anchor anchor = Anchor::kAuto;
    i32 override_index = -1;
};

// What a HUD editor is shown of one group, candidate, stretch override or piece.
struct Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;                  // after correction
    float src_x0 = 0, src_y0 = 0, src_x1 = 0, src_y1 = 0;  // as drawn
    u8 anchor = 4;  // 1 left, 2 centre, 3 right, 4 stretch or not corrected
    bool hud = false;
    i32 override_index = -1;
    std::vector<u32> tcw;  // the pieces' keys, each once
};

struct Snapshot {
    std::vector<Box> boxes;   // groups, candidates, stretch overrides
    std::vector<Box> pieces;  // one per corrected piece
    float aspect = 4.0f / 3.0f;
    bool edges = true;
    u64 frame = 0;
    u64 port_count = 0;
    u64 player_count = 0;
    bool editor_flag = false;
    std::string editor_text;
    std::string player_path;
};

struct Stats {
    u64 corrected = 0;  // pieces whose vertices were moved
};

// Finds, groups and (when `widescreen`) squeezes the frame's HUD pieces in place. `aspect` is
// the view's width / height, `edges` the layout ("edges" when true, else "center");
// `snapshot` may be null.
void correct(vesta::render::Frame& frame, const PortInfo::HudRule& rule, float aspect, bool edges,
             bool widescreen, const Overrides& overrides, Snapshot* snapshot, Stats& stats);

}  // namespace portkit::hud
