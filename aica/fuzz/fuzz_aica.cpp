// libFuzzer entry: any bytes as a sound program and a stream of register writes must run on
// the chip without a fault: the ARM7 executes whatever the first bytes hold, the voices play
// whatever the registers say from whatever sound RAM holds, and the DSP runs whatever program
// is written.
//
// Input: a length byte n, then n x 64 bytes copied to sound RAM at 0 (the sound CPU's code and
// vectors), then commands of 5 bytes: op (bits 0-1 size 1/2/4, bit 2 from the sound CPU, bits
// 3-7 sample ticks to run after it), a 16-bit offset and a 16-bit value. The sound CPU is
// released before the first command.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "aica/aica.h"

namespace {

using namespace vesta;

constexpr u32 kMaxTicks = 1500;

struct Machine {
    mem::DcMemory memory;
    sched::Scheduler scheduler;
    sh4::Intc cpu_intc;
    holly::Intc intc{cpu_intc};
    std::unique_ptr<aica::Aica> chip = std::make_unique<aica::Aica>(scheduler, intc, memory);
    bool soft_clip = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Machine m;
    m.chip->mixer.soft_clip = &m.soft_clip;
    const std::size_t code = std::min<std::size_t>(size_t{data[0]} * 64, size - 1);
    std::memcpy(m.memory.aram, data + 1, code);
    std::size_t at = 1 + code;
    u64 ticks = 0;
    m.chip->write(aica::Aica::kBase + aica::Aica::kArmReset, 0, 4);
    while (at + 5 <= size && ticks < kMaxTicks) {
        const u8 op = data[at];
        const u32 offset = data[at + 1] | u32{data[at + 2]} << 8;
        const u32 value = data[at + 3] | u32{data[at + 4]} << 8;
        at += 5;
        static constexpr u32 kSizes[4] = {1, 2, 4, 2};
        const u32 width = kSizes[op & 3];
        if (op & 4)
            m.chip->arm_reg_write(offset & 0x7FFF, value, width);
        else
            m.chip->write(aica::Aica::kBase + offset, value, width);
        (void)m.chip->read(aica::Aica::kBase + (offset ^ 0x2810), width);
        const u64 run = op >> 3;
        m.scheduler.advance_to(m.scheduler.now + run * aica::Aica::kTickCycles);
        ticks += run;
    }
    m.scheduler.advance_to(m.scheduler.now + 64 * aica::Aica::kTickCycles);
    return 0;
}
