/*
 * Keeps the state of a 20-row menu and paints it over a picture. open() copies the caller's
 * bindings in, and move(), adjust() and activate() then act on the selected row. Activating a
 * control row sets capturing, which turns those three into no-ops until apply_capture() or back()
 * ends the capture. Edits stay in bindings and set changed, so the caller has to fetch them from
 * there. draw() alters no menu state and takes its row texts from row_label() and row_value().
 */
#include "render/input_menu.h"

#include <algorithm>

#include "render/font.h"

namespace vesta::render {
namespace {

// The top byte is alpha. This is the one translucent colour here, so the picture stays dimly
// visible around the panel; it has to be painted before the opaque ones.
constexpr u32 kBackdrop = 0xB4000000;
constexpr u32 kPanel = 0xFFFFFFFF;
constexpr u32 kAccent = 0xFF2D8BEE;
constexpr u32 kText = 0xFF241E1C;
constexpr u32 kSelectedText = 0xFFFFFFFF;
constexpr u32 kMuted = 0xFF8A8A8A;

// Geometry is worked out in 64-bit signed arithmetic: on a buffer narrower or lower than the
// panel's margins the sizes go negative, which fill_rect and draw_text then clip away.
int to_int(i64 v) {
    // Saturates instead of wrapping: a width of 4294967295 becomes INT32_MAX, where a plain cast
    // would give -1.
    return static_cast<int>(std::clamp<i64>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

// device is deliberately not reset, so a reopened menu is still on the device it last edited.
// Edits left from an earlier opening are overwritten.
void InputMenu::open(const Bindings& current) {
    bindings = current;
    visible = true;
    capturing = false;
    changed = false;
    row = kFirstControlRow;
}

const DeviceBindings& InputMenu::editing() const {
    return device == 0 ? bindings.keyboard : bindings.gamepad;
}

DeviceBindings& InputMenu::editing() {
    return device == 0 ? bindings.keyboard : bindings.gamepad;
}

// Writes control only when it returns true. Callers ask this before they compare with kResetRow
// and kCloseRow, so both must lie past the last control: row 3 is control 0, row 17 is control 14.
bool InputMenu::on_binding(int r, PadControl& control) const {
    if (r < kFirstControlRow || r >= kFirstControlRow + kPadControls) return false;
    control = static_cast<PadControl>(r - kFirstControlRow);
    return true;
}

void InputMenu::move(int delta) {
    if (capturing) return;
    // delta % kRows lies in -19 to 19, so adding kRows keeps the sum positive for any delta: row 0
    // by -1 gives (0 - 1 + 20) % 20 = 19.
    row = (row + delta % kRows + kRows) % kRows;
}

void InputMenu::adjust(int delta, unsigned device_count) {
    if (delta == 0 || capturing) return;
    switch (row) {
        case 0: {
            const i64 n = std::max(device_count, 1u);
            // The second % n also brings back a device that is past the end: 4 by +1 with two
            // devices gives 5 % 2 = 1. Choosing a device is no edit, so changed stays as it was.
            device = static_cast<int>(((i64{device} + delta % n) % n + n) % n);
            break;
        }
        case 1:
            // Multiplied in 64 bits because 5 * INT32_MIN does not fit an int. changed is set even
            // if the clamp leaves the value where it was.
            bindings.deadzone =
                static_cast<int>(std::clamp<i64>(i64{bindings.deadzone} + 5 * i64{delta}, 0, 90));
            changed = true;
            break;
        case 2:
            bindings.trigger_ramp = !bindings.trigger_ramp;
            changed = true;
            break;
        default:
            break;
    }
}

int InputMenu::activate() {
    if (capturing) return kNothing;
    PadControl control;
    if (row == 2) {
        bindings.trigger_ramp = !bindings.trigger_ramp;
        changed = true;
        return kEdited;
    }
    if (on_binding(row, control)) {
        capturing = true;
        return kNothing;
    }
    if (row == kResetRow) {
        const Bindings d = Bindings::defaults();
        editing() = device == 0 ? d.keyboard : d.gamepad;
        changed = true;
        return kEdited;
    }
    if (row == kCloseRow) return kClose;
    return kNothing;
}

void InputMenu::back() {
    if (capturing)
        capturing = false;
    else
        visible = false;
}

void InputMenu::apply_capture(const Binding& input, bool cancelled) {
    if (!capturing) return;
    // Cleared before the checks below, so a cancelled or unusable input ends the capture too.
    capturing = false;
    PadControl control;
    if (cancelled || !on_binding(row, control)) return;
    // An input that the file could not keep (no name) binds nothing.
    if (!input.storable()) return;
    DeviceBindings& d = editing();
    // An input drives one control per device, so it is first removed from both lists. Clearing
    // must precede the write to target, or the new binding would be wiped as well.
    for (auto* list : {&d.primary, &d.secondary})
        for (Binding& b : *list)
            if (b.same_input(input)) b = Binding{};
    Binding& target = d.primary[static_cast<size_t>(control)];
    target.kind = input.kind;
    target.name = input.name;
    target.sign = input.kind == Binding::kAxis ? (input.sign < 0 ? -1 : 1) : 1;
    changed = true;
}

std::string InputMenu::row_label(int r) const {
    PadControl control;
    if (on_binding(r, control)) return pad_control_label(control);
    switch (r) {
        case 0:
            return "DEVICE";
        case 1:
            return "DEAD ZONE";
        case 2:
            return "TRIGGER RAMP";
        case kResetRow:
            return "RESET THIS DEVICE";
        case kCloseRow:
            return "CLOSE";
        default:
            return {};
    }
}

std::string InputMenu::row_value(int r, const std::vector<std::string>& device_names) const {
    PadControl control;
    if (on_binding(r, control)) {
        if (capturing && r == row) return "PRESS ANY INPUT";
        return editing().primary[static_cast<size_t>(control)].label();
    }
    switch (r) {
        case 0: {
            const bool named = device >= 0 && static_cast<size_t>(device) < device_names.size();
            return "< " + (named ? device_names[static_cast<size_t>(device)] : "KEYBOARD") + " >";
        }
        case 1:
            return "< " + std::to_string(bindings.deadzone) + "% >";
        case 2:
            return bindings.trigger_ramp ? "< ON >" : "< OFF >";
        default:
            return {};
    }
}

void InputMenu::draw(u32* pixels, u32 stride, u32 width, u32 height,
                     const std::vector<std::string>& device_names) const {
    if (pixels == nullptr || width == 0 || height == 0 || !visible) return;
    const i64 w = width;
    const i64 h = height;
    // One font dot is s pixels: 1280 wide gives 4, and anything under 640 gives 1.
    const i64 s = std::max<i64>(w / 320, 1);
    const i64 th = text_height(static_cast<unsigned>(s));
    const i64 row_h = s + th;
    auto fill = [&](i64 x, i64 y, i64 fw, i64 fh, u32 color) {
        fill_rect(pixels, stride, width, height, to_int(x), to_int(y), to_int(fw), to_int(fh),
                  color);
    };
    auto text = [&](i64 x, i64 y, const std::string& t, u32 color) {
        draw_text(pixels, stride, width, height, to_int(x), to_int(y), t,
                  TextStyle{color, 0, static_cast<int>(s)});
    };

    fill(0, 0, w, h, kBackdrop);
    const i64 pw = std::min(250 * s, w - 12 * s);
    const i64 ph = std::min(25 * row_h + 12 * s, h - 12 * s);
    const i64 x0 = (w - pw) / 2;
    const i64 y0 = (h - ph) / 2;
    fill(x0, y0, pw, ph, kPanel);

    const i64 hh = row_h + 6 * s;
    fill(x0, y0, pw, hh, kAccent);
    const i64 q = hh / 3;
    fill(x0 + 6 * s, y0 + (hh - q) / 2, q, q, kPanel);
    text(x0 + 12 * s + q, y0 + 3 * s, "CONTROLLER", kSelectedText);

    const i64 xl = x0 + 6 * s;
    const i64 xr = x0 + pw - 6 * s;
    i64 y = y0 + hh + 6 * s;
    // Draws at the shared y and moves it down one row, so the calls must run from top to bottom.
    auto draw_row = [&](int r) {
        const bool selected = r == row;
        if (selected) fill(xl - 2 * s, y - s, xr - xl + 4 * s, row_h, kAccent);
        const u32 color = selected ? kSelectedText : kText;
        text(xl, y, row_label(r), color);
        const std::string value = row_value(r, device_names);
        if (!value.empty())
            text(xr - i64{text_width(value, static_cast<unsigned>(s))}, y, value, color);
        y += row_h;
    };
    for (int r = 0; r < kFirstControlRow; ++r) draw_row(r);
    y += 2 * s;
    fill(xl, y, xr - xl, s, kMuted);
    y += 3 * s;
    for (int r = kFirstControlRow; r < kResetRow; ++r) draw_row(r);
    y += 2 * s;
    draw_row(kResetRow);
    draw_row(kCloseRow);

    text(xl, y0 + ph - row_h,
         capturing ? "PRESS AN INPUT TO BIND IT, OR ESCAPE TO CANCEL"
                   : "ARROWS MOVE, RETURN BINDS, ESCAPE CLOSES",
         kMuted);
}

}  // namespace vesta::render
