#pragma once
// How the sound CPU reaches the world: sound RAM directly, the AICA's registers through calls.
#include "sh4/types.h"

namespace vesta::aica {

class ArmBus {
  public:
    virtual ~ArmBus() = default;
    // The first byte of the 2 MB sound RAM.
    virtual u8* aram() = 0;
    // A register access from the sound CPU; `offset` is its address & 0x7FFF.
    virtual u32 arm_reg_read(u32 offset, u32 size) = 0;
    virtual void arm_reg_write(u32 offset, u32 value, u32 size) = 0;
};

}  // namespace vesta::aica
