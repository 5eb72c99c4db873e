#pragma once
// The on-screen controller-bindings menu: it edits a copy of the bindings (device, dead zone,
// trigger ramp, each control's primary input, a reset per device) and draws itself over the
// picture with the built-in font. It reads no input of its own: the window driver feeds it the
// window's menu actions, runs the input capture, and saves the file when it closes.
#include <string>
#include <vector>

#include "render/bindings.h"
#include "sh4/types.h"

namespace vesta::render {

class InputMenu {
  public:
    static constexpr int kRows = 20;
    static constexpr int kFirstControlRow = 3;
    static constexpr int kResetRow = 18;
    static constexpr int kCloseRow = 19;

    // activate()'s answers.
    static constexpr int kNothing = 0;
    static constexpr int kClose = 1;
    static constexpr int kEdited = 2;

    Bindings bindings;  // the edited copy
    bool visible = false;
    bool capturing = false;
    bool changed = false;
    int device = 0;  // 0 the keyboard, any other value the game pads; indexes the device names
    int row = kFirstControlRow;

    InputMenu() = default;

    void open(const Bindings& current);
    const DeviceBindings& editing() const;
    DeviceBindings& editing();
    bool on_binding(int row, PadControl& control) const;
    void move(int delta);
    void adjust(int delta, unsigned device_count);
    int activate();
    void back();
    void apply_capture(const Binding& input, bool cancelled);
    void draw(u32* pixels, u32 stride, u32 width, u32 height,
              const std::vector<std::string>& device_names) const;

    // The label and value text of a row as drawn.
    std::string row_label(int row) const;
    std::string row_value(int row, const std::vector<std::string>& device_names) const;
};

}  // namespace vesta::render
