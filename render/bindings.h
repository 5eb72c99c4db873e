#pragma once
// The host side of the console pad: its fifteen controls, the physical inputs bound to each
// (keyboard keys, game-pad buttons and axis halves, by SDL's own names), and bindings.txt, the
// text file that keeps them. The window resolves the names into live lookups; the window
// driver loads and saves the file; the bindings menu edits a copy.
#include <array>
#include <string>
#include <string_view>

#include "sh4/types.h"

namespace vesta::render {

enum class PadControl : u8 {
    a,
    b,
    x,
    y,
    start,
    dpad_up,
    dpad_down,
    dpad_left,
    dpad_right,
    ltrigger,
    rtrigger,
    stick_up,
    stick_down,
    stick_left,
    stick_right,
};
inline constexpr int kPadControls = 15;

struct PadControlName {
    PadControl value;
    const char* key;    // in the file
    const char* label;  // in the menu
};
extern const std::array<PadControlName, kPadControls> kPadControlNames;

const char* pad_control_key(PadControl control);
const char* pad_control_label(PadControl control);
// Exact, case-sensitive match of one of the fifteen keys.
bool pad_control_from_key(std::string_view key, PadControl& out);

// Controls held on port A by code rather than by a physical input (a process-wide mask, bit n
// for control n, changed and read atomically from any thread).
void set_touch_control(PadControl control, bool held);
bool touch_control(PadControl control);

struct Binding {
    static constexpr int kNone = 0;
    static constexpr int kKey = 1;
    static constexpr int kButton = 2;
    static constexpr int kAxis = 3;

    int kind = kNone;
    std::string name;  // SDL's name of the key's scancode, the pad button or the pad axis
    int sign = 1;      // the half of an axis: +1 or -1; 1 for every other kind

    // "key:NAME", "button:NAME", "axis:NAME+" or "axis:NAME-"; empty for none, and for a
    // binding whose name could not be read back from the file.
    std::string text() const;
    // The menu's form: "--" for none, the name in capitals, an axis with " +" or " -".
    std::string label() const;
    // Whether the binding can be written and read back: a kind, and a name that is not empty,
    // has no control characters and does not begin or end with white space.
    bool storable() const;
    // Same kind and name, and for an axis the same half.
    bool same_input(const Binding& other) const;
    bool operator==(const Binding& other) const = default;

    // Reads the text form; false leaves `out` unchanged or reset, as the form fails early or
    // late.
    static bool parse(std::string_view text, Binding& out);
};

struct DeviceBindings {
    std::array<Binding, kPadControls> primary;
    std::array<Binding, kPadControls> secondary;
    bool operator==(const DeviceBindings& other) const = default;
};

struct Bindings {
    DeviceBindings keyboard;
    DeviceBindings gamepad;  // shared by every pad
    int deadzone = 20;       // percent of an axis's travel that reads as zero, 0 to 90
    bool trigger_ramp = true;

    // At most this many problems are listed by `from_text`; the rest are counted.
    static constexpr int kMaxWarnings = 32;

    static Bindings defaults();
    // The file, in its fixed order.
    std::string to_text() const;
    // The file read back, starting from the defaults; each problem is appended to `warnings`
    // (when given) as one line. Never fails.
    static Bindings from_text(std::string_view text, std::string* warnings = nullptr);

    bool operator==(const Bindings& other) const = default;
};

// ASCII upper case; every other byte stays as it is.
std::string upper_ascii(std::string_view text);

}  // namespace vesta::render
