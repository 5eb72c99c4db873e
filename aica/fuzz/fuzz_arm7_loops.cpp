// libFuzzer entry: a short loop made of the forms the sound CPU's idle-loop fast-forward looks
// at (and of near misses and arbitrary words) runs on two cores, one passing over loops and one
// stepping every instruction; after every tick both must hold the same registers, status,
// cycles, instruction count and sound RAM, while FIQs and writes from outside come in between
// ticks. Any difference traps.
//
// Input: a byte n (the body has n % 12 + 1 instructions), n x 4 bytes per instruction (a form,
// a destination, a base and an immediate), a byte with the closing branch's condition, 8 bytes
// of initial r0-r7 (each picks an address in a small data area, the register window or a
// constant), then events of 3 bytes: tick, kind (FIQ or a word written from outside), value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "aica/arm7.h"
#include "aica/arm_bus.h"

namespace {

using namespace vesta;
using aica::Arm7;

constexpr u32 kTicks = 24;
constexpr u32 kHead = 0x40;
constexpr u32 kData = 0x1000;
constexpr u32 kFiqCounter = 0x2000;

// Sound RAM and a register window whose accept register drops the interrupt line.
struct Bus : aica::ArmBus {
    std::vector<u8> ram = std::vector<u8>((2u << 20) + 16, 0);
    Arm7* arm = nullptr;
    u8* aram() override { return ram.data(); }
    u32 arm_reg_read(u32 offset, u32) override { return offset * 0x9E3779B1u; }
    void arm_reg_write(u32 offset, u32, u32) override {
        if (offset == 0x2D04) {
            arm->interrupt_change(0, 0);
            arm->accept_interrupt();
        }
    }
};

u32 encode(const u8* f) {
    const u32 rd = f[1] & 7, rn = f[2] % 9 == 8 ? 15 : f[2] & 7, imm = f[3];
    constexpr u32 al = 0xE0000000;
    switch (f[0] % 14) {
        case 0:
            return al | 0x03A00000 | rd << 12 | imm;  // MOV rd, #imm
        case 1:
            return al | 0x02800000 | rn << 16 | rd << 12 | imm;  // ADD rd, rn, #imm
        case 2:
            return al | 0x02400000 | rn << 16 | rd << 12 | imm;  // SUB rd, rn, #imm
        case 3:
            return al | 0x01A00000 | rd << 12 | rn;  // MOV rd, rn
        case 4:
            return al | 0x03500000 | rn << 16 | imm;  // CMP rn, #imm
        case 5:
            return al | 0x03100000 | rn << 16 | imm;  // TST rn, #imm
        case 6:
            return al | 0x05900000 | rn << 16 | rd << 12 | (imm & 0xFC);  // LDR rd, [rn, #imm]
        case 7:
            return al | 0x05800000 | rn << 16 | rd << 12 | (imm & 0xFC);  // STR rd, [rn, #imm]
        case 8:
            return al | 0x05D00000 | rn << 16 | rd << 12 | imm;  // LDRB rd, [rn, #imm]
        case 9:
            return al | 0x05100000 | rn << 16 | rd << 12 | (imm & 0xFC);  // LDR rd, [rn, #-imm]
        case 10:
            return al | 0x02900000 | rn << 16 | rd << 12 | imm;  // ADDS: sets flags
        case 11:
            return al | 0x05A00000 | rn << 16 | rd << 12 | (imm & 0xFC);  // STR with write-back
        case 12:
            return 0x00800000 | rn << 16 | rd << 12 | imm;  // ADDEQ: conditional
        default: {
            u32 w;  // anything
            std::memcpy(&w, f, 4);
            return w;
        }
    }
}

u32 initial(u8 pick) {
    switch (pick >> 6) {
        case 0:
            return kData + (pick & 0x3F) * 16;
        case 1:
            return 0x00800000 + (pick & 0x3F) * 0x100;  // the register window
        case 2:
            return kHead + (pick & 0x3F);  // the loop's own code
        default:
            return pick;
    }
}

struct Core {
    Bus bus;
    Arm7 arm{bus};
    Core(const std::vector<u32>& image, const u8* regs, bool fast) {
        bus.arm = &arm;
        std::memcpy(bus.ram.data(), image.data(), 4 * image.size());
        arm.fast_forward = fast;
        arm.set_enabled(true);
        for (u32 i = 0; i < 8; ++i) arm.r[i] = initial(regs[i]);
    }
};

void check_same(Core& a, Core& b) {
    Arm7& x = a.arm;
    Arm7& y = b.arm;
    bool same = std::memcmp(x.r, y.r, sizeof x.r) == 0 && x.update_cpsr() == y.update_cpsr() &&
                x.spsr == y.spsr && x.pc == y.pc && x.cycles == y.cycles &&
                x.instructions == y.instructions && x.fiqs == y.fiqs && x.mode == y.mode &&
                x.enabled == y.enabled && x.undefined_traps == y.undefined_traps &&
                x.swis == y.swis && a.bus.ram == b.bus.ram;
    same = same && std::memcmp(x.fiq_bank.r8_12, y.fiq_bank.r8_12, sizeof x.fiq_bank.r8_12) == 0;
    if (!same) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const u32 count = data[0] % 12 + 1;
    if (size < 1 + 4 * count + 1 + 8) return 0;
    const u8* body = data + 1;
    const u8 cond = data[1 + 4 * count];
    const u8* regs = data + 2 + 4 * count;
    const u8* events = regs + 8;
    const std::size_t event_bytes = size - (events - data);

    // Vectors, the FIQ handler (counts at kFiqCounter, accepts, returns), the loop at kHead and
    // a closing loop that sets flags.
    std::vector<u32> image(kHead / 4 + count + 3, 0);
    image[0] = 0xEA00000E;  // b 0x40
    const u32 handler[] = {0xE59F8014, 0xE5989000, 0xE2899001,  0xE5889000, 0xE59F8008,
                           0xE5889000, 0xE25EF004, kFiqCounter, 0x00802D04};
    std::memcpy(&image[0x1C / 4], handler, sizeof handler);
    for (u32 i = 0; i < count; ++i) image[kHead / 4 + i] = encode(body + 4 * i);
    const u32 conds[4] = {0xE, 0x0, 0x1, static_cast<u32>(cond >> 4)};
    // b loop: back over the body and itself
    image[kHead / 4 + count] = conds[cond & 3] << 28 | 0x0A000000 | ((-(count + 2)) & 0xFFFFFF);
    image[kHead / 4 + count + 1] = 0xE29AA001;  // adds r10, r10, #1
    image[kHead / 4 + count + 2] = 0xEAFFFFFD;  // b back to it

    Core fast(image, regs, true), stepped(image, regs, false);
    for (u32 tick = 0; tick < kTicks; ++tick) {
        for (Core* c : {&fast, &stepped}) {
            for (std::size_t e = 0; e + 3 <= event_bytes && e < 24; e += 3) {
                if (events[e] % kTicks != tick) continue;
                if (events[e + 1] & 1) {
                    c->arm.interrupt_change(0x40, events[e + 1] >> 5);
                } else {
                    const u32 addr = kData + (events[e + 1] >> 1) * 4;
                    const u32 v = events[e + 2];
                    std::memcpy(c->bus.ram.data() + addr, &v, 4);
                }
            }
            c->arm.run(512);
        }
        check_same(fast, stepped);
    }
    return 0;
}
