#pragma once
// The console's standard controller: it reports the pad state the host writes into it each
// frame. Also the state's layout and the conversions from host input values to its bytes.
#include <cstddef>

#include "maple/device.h"
#include "sh4/types.h"

namespace vesta::maple {

// The pad state in the order of the get-condition reply. Buttons are active low.
struct ControllerState {
    static constexpr u16 kB = 0x0002;
    static constexpr u16 kA = 0x0004;
    static constexpr u16 kStart = 0x0008;
    static constexpr u16 kUp = 0x0010;
    static constexpr u16 kDown = 0x0020;
    static constexpr u16 kLeft = 0x0040;
    static constexpr u16 kRight = 0x0080;
    static constexpr u16 kY = 0x0200;
    static constexpr u16 kX = 0x0400;
    static constexpr u16 kReleased = 0xFFFF;

    u16 buttons = kReleased;
    u8 rtrigger = 0;
    u8 ltrigger = 0;
    u8 stick_x = 0x80;
    u8 stick_y = 0x80;
    u8 stick2_x = 0x80;
    u8 stick2_y = 0x80;
};
static_assert(sizeof(ControllerState) == 8);
static_assert(offsetof(ControllerState, rtrigger) == 2);
static_assert(offsetof(ControllerState, stick2_y) == 7);

// A stick axis from its two half-axis values (0 to 1 each): 0 at full neg, 0x80 centred, 255
// at full pos.
u8 axis_byte(float neg, float pos);
// A trigger from its value, 0 released to 1 fully pressed.
u8 trigger_byte(float v);

class Controller : public Device {
  public:
    // The buttons this controller has; every other bit reads as released.
    static constexpr u16 kPresentButtons = 0x06FE;
    static constexpr u16 kAbsentButtons = 0xF901;

    u32 functions() const override { return kFunctionController; }
    u8 handle(u8 command, const u32* payload, std::size_t words, Payload& reply) override;

    static const Identity kIdentity;

    ControllerState state;
    u64 polls = 0;  // get-condition commands answered
};

}  // namespace vesta::maple
