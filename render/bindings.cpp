/*
 * Turns bindings between the in-memory structs, the text of a single binding such as key:Z, and
 * the whole settings file. Writing goes from to_text through append_section to Binding::text;
 * reading walks the lines in from_text, keeps track of the current section, and hands values to
 * Binding::parse. Both directions share the control name table, whose order has to follow the enum
 * because control values are used as indexes. A separate atomic mask holds the controls pressed
 * from code, and the file handling doesn't touch it.
 */
#include "render/bindings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace vesta::render {
namespace {

std::atomic<u32> g_touch_controls{0};

// The carriage return is in the set so that files with CRLF line ends read the same.
constexpr std::string_view kSpace = " \t\n\v\f\r";

// Returns a view into the caller's text, so that text has to outlive the result.
std::string_view trim(std::string_view s) {
    const size_t first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    const size_t last = s.find_last_not_of(kSpace);
    return s.substr(first, last - first + 1);
}

// The sign is 1 although keys don't use it: operator== compares it, and parse yields 1 as well, so
// a default that is read back compares equal.
Binding key(const char* name) {
    return {Binding::kKey, name, 1};
}
Binding button(const char* name) {
    return {Binding::kButton, name, 1};
}
Binding axis(const char* name, int sign) {
    return {Binding::kAxis, name, sign};
}

// Files written by builds on the newer SDL name the four face buttons by their place on the
// pad; this build's SDL names them by letter.
std::string_view face_button_name(std::string_view name) {
    if (name == "south") return "a";
    if (name == "east") return "b";
    if (name == "west") return "x";
    if (name == "north") return "y";
    return name;
}

void append_section(std::string& out, const char* name, const DeviceBindings& device) {
    out += "\n[";
    out += name;
    out += "]\n";
    // A cleared primary still gets its line, as in "start = ". Without it the reader would bring
    // back the default.
    for (int i = 0; i < kPadControls; ++i) {
        out += kPadControlNames[i].key;
        out += " = ";
        out += device.primary[i].text();
        out += '\n';
    }
    for (int i = 0; i < kPadControls; ++i) {
        const std::string text = device.secondary[i].text();
        // The defaults have no secondary bindings, so a missing line already reads back as none.
        if (text.empty()) continue;
        out += kPadControlNames[i].key;
        out += ".2 = ";
        out += text;
        out += '\n';
    }
}

// Collects the warnings of one read, listing the first kMaxWarnings.
struct Warnings {
    std::string* out;
    int count = 0;

    void add(size_t line, std::string_view ending, std::string_view detail = {}) {
        // Counted before the early return, so finish() can report the overflow: 1000 problems list
        // 32 and leave 968.
        ++count;
        if (out == nullptr || count > Bindings::kMaxWarnings) return;
        *out += "line ";
        *out += std::to_string(line);
        *out += ending;
        *out += detail;
        *out += '\n';
    }
    void finish() {
        if (out != nullptr && count > Bindings::kMaxWarnings)
            *out += std::to_string(count - Bindings::kMaxWarnings) + " more problems not listed\n";
    }
};

// The leading decimal integer of a value (a sign allowed), or false.
bool leading_int(std::string_view value, int& out) {
    // strtol needs a terminated string, which a view doesn't promise.
    const std::string text(value);
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    // Text after the digits is ignored, so "35%" gives 35, while a value without digits or outside
    // int is refused. errno is cleared beforehand because strtol doesn't reset it on success.
    if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

const std::array<PadControlName, kPadControls> kPadControlNames = {{
    {PadControl::a, "a", "A"},
    {PadControl::b, "b", "B"},
    {PadControl::x, "x", "X"},
    {PadControl::y, "y", "Y"},
    {PadControl::start, "start", "START"},
    {PadControl::dpad_up, "dpad_up", "D-PAD UP"},
    {PadControl::dpad_down, "dpad_down", "D-PAD DOWN"},
    {PadControl::dpad_left, "dpad_left", "D-PAD LEFT"},
    {PadControl::dpad_right, "dpad_right", "D-PAD RIGHT"},
    {PadControl::ltrigger, "ltrigger", "L TRIGGER"},
    {PadControl::rtrigger, "rtrigger", "R TRIGGER"},
    {PadControl::stick_up, "stick_up", "STICK UP"},
    {PadControl::stick_down, "stick_down", "STICK DOWN"},
    {PadControl::stick_left, "stick_left", "STICK LEFT"},
    {PadControl::stick_right, "stick_right", "STICK RIGHT"},
}};

const char* pad_control_key(PadControl control) {
    // The modulo keeps a value outside the enum within the table: 15 would read entry 0.
    return kPadControlNames[static_cast<size_t>(control) % kPadControls].key;
}

const char* pad_control_label(PadControl control) {
    return kPadControlNames[static_cast<size_t>(control) % kPadControls].label;
}

bool pad_control_from_key(std::string_view key, PadControl& out) {
    for (const PadControlName& n : kPadControlNames)
        if (key == n.key) {
            out = n.value;
            return true;
        }
    return false;
}

// Single atomic bit operations, so threads that change different controls can't undo each other's
// work.
void set_touch_control(PadControl control, bool held) {
    const u32 bit = 1u << static_cast<u32>(control);
    if (held)
        g_touch_controls.fetch_or(bit);
    else
        g_touch_controls.fetch_and(~bit);
}

bool touch_control(PadControl control) {
    return (g_touch_controls.load() >> static_cast<u32>(control)) & 1;
}

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    // A plain range test rather than toupper, so neither the locale nor UTF-8 bytes above 0x7F
    // matter.
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool Binding::storable() const {
    if (kind != kKey && kind != kButton && kind != kAxis) return false;
    // The reader trims the ends of a line, so a key name ending in white space would come back
    // shorter.
    if (name.empty() || trim(name).size() != name.size()) return false;
    // The cast matters where char is signed: UTF-8 bytes would otherwise be negative and count as
    // control characters.
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

bool Binding::same_input(const Binding& other) const {
    return kind == other.kind && name == other.name && (kind != kAxis || sign == other.sign);
}

std::string Binding::text() const {
    // A name that would not read back (empty, a line break in it) is written as no binding,
    // so that the file never holds a line its reader refuses or splits.
    if (!storable()) return {};
    switch (kind) {
        case kKey:
            return "key:" + name;
        case kButton:
            return "button:" + name;
        default:
            return "axis:" + name + (sign < 0 ? "-" : "+");
    }
}

std::string Binding::label() const {
    if (kind == kNone) return "--";
    std::string out = upper_ascii(name);
    if (kind == kAxis) out += sign < 0 ? " -" : " +";
    return out;
}

bool Binding::parse(std::string_view text, Binding& out) {
    // The first colon splits, so "key::" is the key named ":".
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view value = text.substr(colon + 1);
    if (value.empty()) return false;
    // From here on a failure leaves `out` reset to none; the returns above left it untouched.
    out = Binding{};
    const std::string_view kind_text = text.substr(0, colon);
    int kind = kNone;
    if (kind_text == "key")
        kind = kKey;
    else if (kind_text == "button")
        kind = kButton;
    else if (kind_text == "axis")
        kind = kAxis;
    else
        return false;
    int sign = 1;
    if (kind == kAxis) {
        const char last = value.back();
        if (last != '+' && last != '-') return false;
        sign = last == '-' ? -1 : 1;
        value.remove_suffix(1);
        if (value.empty()) return false;
    }
    out.kind = kind;
    // Just buttons are renamed: "key:south" keeps its name, while "button:south" becomes "a".
    out.name = std::string(kind == kButton ? face_button_name(value) : value);
    out.sign = sign;
    return true;
}

Bindings Bindings::defaults() {
    Bindings b;
    // Both arrays follow the enum's order. The arrow keys serve the directional pad and the stick
    // at once.
    const Binding keys[kPadControls] = {
        key("Z"),  key("X"),    key("A"),    key("S"),     key("Return"),
        key("Up"), key("Down"), key("Left"), key("Right"), key("Q"),
        key("W"),  key("Up"),   key("Down"), key("Left"),  key("Right"),
    };
    const Binding pads[kPadControls] = {
        button("a"),
        button("b"),
        button("x"),
        button("y"),
        button("start"),
        button("dpup"),
        button("dpdown"),
        button("dpleft"),
        button("dpright"),
        axis("lefttrigger", 1),
        axis("righttrigger", 1),
        axis("lefty", -1),
        axis("lefty", 1),
        axis("leftx", -1),
        axis("leftx", 1),
    };
    for (int i = 0; i < kPadControls; ++i) {
        b.keyboard.primary[i] = keys[i];
        b.gamepad.primary[i] = pads[i];
    }
    return b;
}

std::string Bindings::to_text() const {
    std::string out =
        "# vesta-recomp input bindings. Rewritten whenever they change in the UI.\n"
        "# Physical inputs are SDL's own names, so this file survives an SDL upgrade.\n"
        "version = 1\n";
    out += "deadzone = " + std::to_string(deadzone) + "\n";
    out += std::string("trigger_ramp = ") + (trigger_ramp ? "1" : "0") + "\n";
    append_section(out, "keyboard", keyboard);
    append_section(out, "gamepad", gamepad);
    return out;
}

Bindings Bindings::from_text(std::string_view text, std::string* warnings) {
    // Starting from the defaults means that controls the file doesn't mention keep theirs.
    Bindings b = defaults();
    Warnings w{warnings};
    // Null stands for the top of the file and also for an unknown section. Lines after an unknown
    // header are read as top-level settings, so a control there gives an "unknown setting"
    // warning.
    DeviceBindings* section = nullptr;
    size_t line_number = 0;
    size_t start = 0;
    // A last line without a line break ends at text.size(); start then becomes size + 1 and stops
    // the loop. Empty text takes one pass with an empty line.
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = trim(text.substr(start, end - start));
        ++line_number;
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            const std::string_view name = trim(line.substr(1, line.size() - 2));
            if (name == "keyboard") {
                section = &b.keyboard;
            } else if (name == "gamepad") {
                section = &b.gamepad;
            } else {
                section = nullptr;
                w.add(line_number, ": unknown section [", std::string(name) + "]");
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            w.add(line_number, ": not a setting");
            continue;
        }
        const std::string_view key_text = trim(line.substr(0, eq));
        const std::string_view value = trim(line.substr(eq + 1));
        if (section == nullptr) {
            if (key_text == "deadzone") {
                int v = 0;
                if (leading_int(value, v))
                    b.deadzone = std::clamp(v, 0, 90);
                else
                    w.add(line_number, ": deadzone is not a number: ", value);
            } else if (key_text == "trigger_ramp") {
                // Anything but exactly "0" turns the ramp on, including "false", "00" and an empty
                // value.
                b.trigger_ramp = value != "0";
            } else if (key_text != "version") {
                // A version line is accepted with any value and isn't acted on.
                w.add(line_number, ": unknown setting ", key_text);
            }
            continue;
        }
        // The length test sends a bare ".2" to the lookup whole, where it matches no key.
        const bool secondary = key_text.size() >= 3 && key_text.ends_with(".2");
        PadControl control;
        if (!pad_control_from_key(secondary ? key_text.substr(0, key_text.size() - 2) : key_text,
                                  control)) {
            w.add(line_number, ": unknown control ", key_text);
            continue;
        }
        Binding& target =
            (secondary ? section->secondary : section->primary)[static_cast<size_t>(control)];
        // An empty value clears the binding, default included, which is how a cleared primary
        // survives a round trip.
        if (value.empty()) {
            target = Binding{};
            continue;
        }
        // parse can reset its output on failure, so it works on a temporary and a bad line leaves
        // the earlier binding in place.
        Binding parsed;
        if (Binding::parse(value, parsed))
            target = std::move(parsed);
        else
            w.add(line_number, ": cannot read binding ", value);
    }
    w.finish();
    return b;
}

}  // namespace vesta::render
