#pragma once
// The vibration pack in a controller's expansion slot: it turns the game's vibration commands
// into a strength and a duration for the host pad's rumble. It keeps no timer of its own: the
// host pad rumbles for the time it is given, until the next command replaces it.
#include <cstddef>
#include <functional>

#include "maple/device.h"
#include "sh4/types.h"

namespace vesta::maple {

class VibrationPack : public Device {
  public:
    static constexpr u32 kMediaInfo = 0x3B07E010;
    static constexpr u32 kAutoStopStepMs = 250;

    u32 functions() const override { return kFunctionVibration; }
    u8 handle(u8 command, const u32* payload, std::size_t words, Payload& reply) override;

    static const Identity kIdentity;

    // Strength 0 to 1 and duration in milliseconds; (0, 0) stops the rumble.
    std::function<void(float strength, unsigned ms)> rumble_hook;
    u32 condition = 0;        // the last set-condition word
    u32 auto_stop_ms = 5000;  // longest a vibration runs

  private:
    void set_condition(u32 w);
    void rumble(float strength, unsigned ms) {
        if (rumble_hook) rumble_hook(strength, ms);
    }
};

}  // namespace vesta::maple
