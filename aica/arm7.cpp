/*
 * Interprets the sound CPU's ARM instructions against a cycle budget and skips repeated passes of
 * idle loops. run takes a waiting FIQ, then execute fetches, tests the condition, looks up the
 * class in a table and calls its handler. During an instruction r[15] is its address plus 8 and
 * `pc` the next address, which branches overwrite. `r` and `spsr` belong to the current mode;
 * switch_mode exchanges them with the banks. Flags live unpacked in n, z, c and v, so `cpsr` is
 * current only after update_cpsr. A short backward branch leads to at_loop_head, which analyses
 * the loop and fast-forwards it.
 */
#include "aica/arm7.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vesta::aica {

namespace {

constexpr u32 kRamMask = 0x1FFFFF;
constexpr u32 kRegisterSpace = 1u << 23;  // addresses with bit 23 set are AICA registers
constexpr u32 kRegMask = 0x7FFF;
constexpr u32 kStatusBits = 0xF00000DF;  // N Z C V, I, F, mode: all this core keeps

// Registers set in each byte of a register list.
constexpr std::array<u8, 256> kBitsSet = [] {
    std::array<u8, 256> t{};
    for (u32 i = 0; i < 256; ++i)
        for (u32 b = i; b; b >>= 1) t[i] += b & 1;
    return t;
}();

// Whether condition `cond` holds for the flags N Z C V packed as bits 3-0.
constexpr std::array<u16, 16> kCondTable = [] {
    std::array<u16, 16> t{};
    for (u32 cond = 0; cond < 16; ++cond) {
        for (u32 f = 0; f < 16; ++f) {
            const bool n = f & 8, z = f & 4, c = f & 2, v = f & 1;
            bool ok = false;
            switch (cond) {
                case 0x0:
                    ok = z;
                    break;  // EQ
                case 0x1:
                    ok = !z;
                    break;  // NE
                case 0x2:
                    ok = c;
                    break;  // CS
                case 0x3:
                    ok = !c;
                    break;  // CC
                case 0x4:
                    ok = n;
                    break;  // MI
                case 0x5:
                    ok = !n;
                    break;  // PL
                case 0x6:
                    ok = v;
                    break;  // VS
                case 0x7:
                    ok = !v;
                    break;  // VC
                case 0x8:
                    ok = c && !z;
                    break;  // HI
                case 0x9:
                    ok = !c || z;
                    break;  // LS
                case 0xA:
                    ok = n == v;
                    break;  // GE
                case 0xB:
                    ok = n != v;
                    break;  // LT
                case 0xC:
                    ok = !z && n == v;
                    break;  // GT
                case 0xD:
                    ok = z || n != v;
                    break;  // LE
                case 0xE:
                    ok = true;
                    break;  // AL
                default:
                    ok = false;
                    break;  // NV: never in this architecture
            }
            if (ok) t[cond] |= static_cast<u16>(1u << f);
        }
    }
    return t;
}();

// `hi` is instruction bits 20-27 and `lo` bits 4-7. The order of the tests matters: multiplies,
// swaps and halfword transfers share their top bits with data processing and are told apart by
// bits 4 and 7 both being set, so they must be sorted out first.
constexpr Arm7::Class classify(u32 hi, u32 lo) {
    using C = Arm7::Class;
    switch (hi >> 5) {
        case 0:
            if ((lo & 0x9) == 0x9) {
                if (lo == 0x9) {
                    if ((hi & 0xFC) == 0x00) return C::Multiply;
                    if ((hi & 0xF8) == 0x08) return C::MultiplyLong;
                    if ((hi & 0xFB) == 0x10) return C::Swap;
                    return C::Undefined;
                }
                // Halfword forms: SH = 01 is LDRH/STRH; SH = 1x loads sign-extended, and as
                // stores are the doubleword forms of later architectures.
                if (((lo >> 1) & 3) == 1 || (hi & 1)) return C::LoadStoreHalf;
                return C::Undefined;
            }
            // Opcodes 8 to 11 with S clear would be compares that set nothing, so that space holds
            // the status transfers. Bit 1 of `hi` tells a write from a read.
            if ((hi & 0x19) == 0x10) {  // TST/TEQ/CMP/CMN without S: status transfers
                if ((hi & 0x02) == 0) return lo == 0 ? C::Mrs : C::Undefined;
                return lo == 0 ? C::MsrReg : C::Undefined;  // BX is lo = 1
            }
            return (lo & 1) ? C::DataProcRegShift : C::DataProcImmShift;
        case 1:
            if ((hi & 0x19) == 0x10) return (hi & 0x02) ? C::MsrImm : C::Undefined;
            return C::DataProcImm;
        case 2:
            return C::LoadStoreImm;
        case 3:
            // Bit 4 set in a register-offset transfer is no load or store, so it traps.
            return (lo & 1) ? C::Undefined : C::LoadStoreReg;
        case 4:
            return C::LoadStoreMultiple;
        case 5:
            return C::Branch;
        case 6:
            return C::Undefined;  // LDC, STC
        default:
            return (hi & 0x10) ? C::Swi : C::Undefined;  // CDP, MRC, MCR
    }
}

// The decoder: bits 20-27 and 4-7 of the instruction select one of 4,096 entries.
constexpr std::array<Arm7::Class, 4096> kDecode = [] {
    std::array<Arm7::Class, 4096> t{};
    for (u32 i = 0; i < 4096; ++i) t[i] = classify(i >> 4, i & 15);
    return t;
}();

// Must pack the bits the way kDecode unpacks them. For 0xE3A01040 (MOV r1, #0x40), bits 20-27 are
// 0x3A and bits 4-7 are 4, giving index 0x3A4.
constexpr u32 decode_index(u32 instr) {
    return ((instr >> 16) & 0xFF0) | ((instr >> 4) & 0xF);
}

// A count of 0 is handled apart because shifting a 32-bit value by 32 is undefined in C++.
constexpr u32 ror(u32 x, u32 n) {
    n &= 31;
    return n ? (x >> n) | (x << (32 - n)) : x;
}

// Barrel shifter with an immediate amount (data processing and register offsets); `carry` comes
// in as the C flag and leaves as the shifter's carry.
inline u32 shift_by_imm(u32 value, u32 type, u32 amount, u32& carry) {
    switch (type) {
        case 0:  // LSL
            if (amount == 0) return value;
            carry = (value >> (32 - amount)) & 1;
            return value << amount;
        case 1:  // LSR; #0 means #32
            if (amount == 0) {
                carry = value >> 31;
                return 0;
            }
            carry = (value >> (amount - 1)) & 1;
            return value >> amount;
        case 2:  // ASR; #0 means #32
            if (amount == 0) {
                carry = value >> 31;
                return static_cast<u32>(static_cast<i32>(value) >> 31);
            }
            carry = (value >> (amount - 1)) & 1;
            return static_cast<u32>(static_cast<i32>(value) >> amount);
        default:  // ROR; #0 means RRX
            if (amount == 0) {
                // The old carry enters at the top and bit 0 leaves: value 3 with carry 1 gives
                // 0x80000001 and carry 1.
                const u32 out = (carry << 31) | (value >> 1);
                carry = value & 1;
                return out;
            }
            carry = (value >> (amount - 1)) & 1;
            return ror(value, amount);
    }
}

// Barrel shifter with the amount from the bottom byte of a register.
inline u32 shift_by_reg(u32 value, u32 type, u32 amount, u32& carry) {
    if (amount == 0) return value;
    switch (type) {
        case 0:  // LSL
            if (amount < 32) {
                carry = (value >> (32 - amount)) & 1;
                return value << amount;
            }
            // At exactly 32 the last bit shifted out is bit 0; beyond that only zeros leave.
            carry = amount == 32 ? value & 1 : 0;
            return 0;
        case 1:  // LSR
            if (amount < 32) {
                carry = (value >> (amount - 1)) & 1;
                return value >> amount;
            }
            carry = amount == 32 ? value >> 31 : 0;
            return 0;
        case 2:  // ASR
            if (amount < 32) {
                carry = (value >> (amount - 1)) & 1;
                return static_cast<u32>(static_cast<i32>(value) >> amount);
            }
            carry = value >> 31;
            return static_cast<u32>(static_cast<i32>(value) >> 31);
        default:  // ROR
            // A non-zero multiple of 32 leaves the value as it was but still sets the carry from
            // bit 31.
            if ((amount & 31) == 0) {
                carry = value >> 31;
                return value;
            }
            carry = (value >> ((amount & 31) - 1)) & 1;
            return ror(value, amount);
    }
}

// Extra cycles of a multiply by the size of its multiplier operand.
inline i32 multiply_cycles(u32 rs, bool sign_folded) {
    const u32 x = sign_folded ? rs ^ static_cast<u32>(static_cast<i32>(rs) >> 31) : rs;
    if (x <= 0xFF) return 1;
    if (x <= 0xFFFF) return 2;
    if (x <= 0xFFFFFF) return 3;
    return 4;
}

// Guest code can put any value in the mode bits, so switch_mode checks them here before it looks
// for a bank.
bool valid_mode(u32 m) {
    switch (m) {
        case Arm7::kUser:
        case Arm7::kFiq:
        case Arm7::kIrq:
        case Arm7::kSupervisor:
        case Arm7::kAbort:
        case Arm7::kUndefined:
        case Arm7::kSystem:
            return true;
        default:
            return false;
    }
}

}  // namespace

Arm7::Class Arm7::decode_class(u32 instr) {
    return kDecode[decode_index(instr)];
}

Arm7::Arm7(ArmBus& bus) : bus(bus) {}

// Leaves the core stopped at address 0 in supervisor mode with FIQ masked. The loop cache goes
// too, since a new program may lie at the same addresses. The statistics counters are kept.
void Arm7::reset() {
    ram_ = bus.aram();
    for (Loop& loop : loops_) loop = Loop{};
    loop_back_ = kNoLoop;
    std::memset(r, 0, sizeof r);
    irq_bank = {};
    user_bank = {};
    svc_bank = {};
    abort_bank = {};
    und_bank = {};
    fiq_bank = {};
    spsr = 0;
    r[13] = 0x03007F00;
    irq_bank.r13 = 0x03007FA0;
    svc_bank.r13 = 0x03007FE0;
    r[15] = 4;
    pc = 0;
    mode = kSupervisor;
    cpsr = kFiqDisable | kSupervisor;
    irq_enabled = 1;
    fiq_enabled = 0;
    n = z = c = v = 0;
    cycles = 0;
    take_fiq = 0;
    fiq_line = 0;
    fiq_latched = 0;
    pending_level = 0;
    latched_level = 0;
    enabled = 0;
}

void Arm7::set_enabled(bool run) {
    // Only a change from stopped to running resets, and stopping keeps the registers readable.
    // reset clears `enabled`, so it has to come before the assignment below.
    if (run && !enabled) reset();
    enabled = run ? 1 : 0;
}

// `fiq_line` follows the pending sources, while the latch holds the level being served until
// accept_interrupt. If level 6 is latched and level 2 then arrives, only `pending_level` becomes
// 2, so the handler still reads 6.
void Arm7::interrupt_change(u32 pending, u32 level) {
    fiq_line = pending != 0;
    // Dropping the line does not drop the latch: a handler may clear its source before it accepts.
    if (!pending) return;
    pending_level = level;
    if (!fiq_latched) {
        fiq_latched = 1;
        latched_level = level;
        take_fiq = fiq_enabled;
    }
}

// Ends the interrupt being served. If a source is still pending, its level is latched at once and
// a new FIQ follows as soon as the mask allows, so sources that arrived during the handler are not
// lost.
void Arm7::accept_interrupt() {
    fiq_latched = 0;
    if (fiq_line) {
        fiq_latched = 1;
        latched_level = pending_level;
        take_fiq = fiq_enabled;
    } else {
        take_fiq = 0;
    }
}

// Packs the live fields into `cpsr`. Call it before reading or saving the status, because
// instructions change n, z, c and v without touching `cpsr`.
u32 Arm7::update_cpsr() {
    cpsr = (n ? kFlagN : 0) | (z ? kFlagZ : 0) | (c ? kFlagC : 0) | (v ? kFlagV : 0) |
           (irq_enabled ? 0 : kIrqDisable) | (fiq_enabled ? 0 : kFiqDisable) |
           (static_cast<u32>(mode) & kModeMask);
    return cpsr;
}

// The reverse of update_cpsr; call it after `cpsr` has been assigned.
void Arm7::update_flags() {
    n = (cpsr >> 31) & 1;
    z = (cpsr >> 30) & 1;
    c = (cpsr >> 29) & 1;
    v = (cpsr >> 28) & 1;
    irq_enabled = (cpsr & kIrqDisable) ? 0 : 1;
    fiq_enabled = (cpsr & kFiqDisable) ? 0 : 1;
    // An interrupt latched while F was set becomes due here, when a status write clears F.
    take_fiq = fiq_latched && fiq_enabled;
}

bool Arm7::has_spsr() const {
    return mode != static_cast<i32>(kUser) && mode != static_cast<i32>(kSystem) &&
           valid_mode(static_cast<u32>(mode));
}

// FIQ has no entry because it also banks r8-r12 and is handled on its own. Its null result, like
// that for user and system mode, must not be dereferenced.
Arm7::Bank* Arm7::bank_of(u32 m) {
    switch (m) {
        case kIrq:
            return &irq_bank;
        case kSupervisor:
            return &svc_bank;
        case kAbort:
            return &abort_bank;
        case kUndefined:
            return &und_bank;
        default:
            return nullptr;
    }
}

// Saves the registers of the mode being left, loads those of the new one and sets the status. With
// `exception` the old status goes into the new mode's SPSR; without it the old mode's SPSR becomes
// the status, as in an exception return. The caller sets `pc`, r14 and the interrupt masks.
void Arm7::switch_mode(u32 new_mode, bool exception) {
    // Packed before `mode` changes, as the result includes the mode. The old SPSR is copied too,
    // because the new mode's value replaces it below.
    const u32 old_status = update_cpsr();
    const u32 old_spsr = spsr;
    const u32 old_mode = static_cast<u32>(mode);

    // Bank the registers of the mode being left.
    if (old_mode == kUser || old_mode == kSystem) {
        user_bank.r13 = r[13];
        user_bank.r14 = r[14];
    } else if (old_mode == kFiq) {
        // Swapping keeps one rule: outside FIQ mode the bank holds FIQ's r8-r12, and inside it
        // holds the other modes' copies. user_reg and set_user_reg rely on this.
        for (u32 i = 0; i < 5; ++i) std::swap(r[8 + i], fiq_bank.r8_12[i]);
        fiq_bank.r13 = r[13];
        fiq_bank.r14 = r[14];
        fiq_bank.spsr = spsr;
    } else if (Bank* b = bank_of(old_mode)) {
        b->r13 = r[13];
        b->r14 = r[14];
        b->spsr = spsr;
    }

    mode = static_cast<i32>(new_mode);
    // An unknown mode has no bank to load, so the core stops here and the loop in run ends.
    if (!valid_mode(new_mode)) {
        enabled = 0;
        return;
    }
    u32 new_spsr = 0;
    if (new_mode == kUser || new_mode == kSystem) {
        r[13] = user_bank.r13;
        r[14] = user_bank.r14;
    } else if (new_mode == kFiq) {
        for (u32 i = 0; i < 5; ++i) std::swap(r[8 + i], fiq_bank.r8_12[i]);
        r[13] = fiq_bank.r13;
        r[14] = fiq_bank.r14;
        new_spsr = fiq_bank.spsr;
    } else {
        Bank* b = bank_of(new_mode);
        r[13] = b->r13;
        r[14] = b->r14;
        new_spsr = b->spsr;
    }

    if (exception) {
        // This replaces the SPSR banked for the new mode, so a handler that can be re-entered has
        // to save it first.
        spsr = old_status;
        cpsr = (old_status & ~kModeMask) | new_mode;
    } else {
        cpsr = (old_spsr & ~kModeMask) | new_mode;
        spsr = new_spsr;
    }
    update_flags();
}

// Taken between instructions, when `pc` is the one not yet run. With r14 at pc + 4, SUBS pc, r14,
// #4 comes back to exactly that instruction. r14 is set after the switch, otherwise the
// interrupted mode's copy would be overwritten.
void Arm7::fiq() {
    ++fiqs;
    ++fiqs_by_level[latched_level & 7];
    switch_mode(kFiq, true);
    r[14] = pc + 4;
    irq_enabled = 0;
    fiq_enabled = 0;
    cpsr |= kIrqDisable | kFiqDisable;
    pc = kVectorFiq;
    // Has to come after switch_mode: the old status had F clear, so update_flags has just set this
    // again. The latch itself stays until the guest accepts.
    take_fiq = 0;
}

// `pc` has already moved past the instruction, so r14 is the return address without adjustment.
// FIQ stays as it was; only IRQ is masked.
void Arm7::swi() {
    ++swis;
    switch_mode(kSupervisor, true);
    r[14] = pc;
    irq_enabled = 0;
    cpsr |= kIrqDisable;
    pc = kVectorSwi;
}

// The saved r14 is the instruction after the trapping one, so a plain return skips it.
void Arm7::undefined() {
    ++undefined_traps;
    switch_mode(kUndefined, true);
    r[14] = pc;
    irq_enabled = 0;
    cpsr |= kIrqDisable;
    pc = kVectorUndefined;
}

// In user and system mode there is no saved status, so the request does nothing there.
void Arm7::restore_status() {
    if (!has_spsr()) return;
    switch_mode(spsr & kModeMask, false);
}

// Wraps within 2 MB and drops the low two bits, so the four bytes copied stay inside that range.
u32 Arm7::fetch(u32 addr) const {
    u32 word;
    std::memcpy(&word, ram_ + (addr & (kRamMask & ~3u)), 4);
    return word;
}

template <>
u8 Arm7::read<u8>(u32 addr) {
    if (addr & kRegisterSpace) return static_cast<u8>(bus.arm_reg_read(addr & kRegMask, 1));
    return ram_[addr & kRamMask];
}

template <>
u16 Arm7::read<u16>(u32 addr) {
    if (addr & kRegisterSpace) return static_cast<u16>(bus.arm_reg_read(addr & kRegMask & ~1u, 2));
    u16 h;
    std::memcpy(&h, ram_ + (addr & kRamMask & ~1u), 2);
    return h;
}

template <>
u32 Arm7::read<u32>(u32 addr) {
    u32 word;
    if (addr & kRegisterSpace) {
        word = bus.arm_reg_read(addr & kRegMask & ~3u, 4);
    } else {
        std::memcpy(&word, ram_ + (addr & kRamMask & ~3u), 4);
    }
    // An unaligned word load rotates the aligned word so that the addressed byte comes lowest:
    // 0x44332211 read at an address ending in 1 gives 0x11443322.
    return ror(word, 8 * (addr & 3));
}

template <>
void Arm7::write<u8>(u32 addr, u8 value) {
    if (addr & kRegisterSpace) {
        bus.arm_reg_write(addr & kRegMask, value, 1);
        return;
    }
    ram_[addr & kRamMask] = value;
}

template <>
void Arm7::write<u16>(u32 addr, u16 value) {
    if (addr & kRegisterSpace) {
        bus.arm_reg_write(addr & kRegMask & ~1u, value, 2);
        return;
    }
    std::memcpy(ram_ + (addr & kRamMask & ~1u), &value, 2);
}

template <>
void Arm7::write<u32>(u32 addr, u32 value) {
    if (addr & kRegisterSpace) {
        bus.arm_reg_write(addr & kRegMask & ~3u, value, 4);
        return;
    }
    std::memcpy(ram_ + (addr & kRamMask & ~3u), &value, 4);
}

// Writing r15 changes `pc` only. r[15] keeps the running instruction's address plus 8, which later
// steps such as loop detection still need.
void Arm7::set_reg(u32 i, u32 value) {
    if (i == 15) {
        pc = value & ~3u;
        return;
    }
    r[i] = value;
}

// Reads a register as user mode would see it, for store multiple with the ^ suffix.
u32 Arm7::user_reg(u32 i) {
    if (mode == static_cast<i32>(kUser) || mode == static_cast<i32>(kSystem) || i == 15 || i < 8)
        return r[i];
    if (i >= 13) return i == 13 ? user_bank.r13 : user_bank.r14;
    // r8-r12 differ only in FIQ mode, where the bank holds the others' copies.
    return mode == static_cast<i32>(kFiq) ? fiq_bank.r8_12[i - 8] : r[i];
}

void Arm7::set_user_reg(u32 i, u32 value) {
    if (mode == static_cast<i32>(kUser) || mode == static_cast<i32>(kSystem) || i == 15 || i < 8) {
        set_reg(i, value);
        return;
    }
    if (i >= 13) {
        (i == 13 ? user_bank.r13 : user_bank.r14) = value;
        return;
    }
    if (mode == static_cast<i32>(kFiq))
        fiq_bank.r8_12[i - 8] = value;
    else
        r[i] = value;
}

// `cycles` is a balance: the budget is subtracted, each instruction adds its cost, and the run
// ends once it is no longer negative. The overshoot carries over. With 9-cycle branches and a
// budget of 512, the first run does 57 instructions, ends at 1, and the next starts from -511.
void Arm7::run(int budget) {
    if (!enabled) return;
    // The variable is read once per object, as an address with an optional count after a comma.
    // The address takes a 0x prefix; the count is decimal and defaults to 8.
    if (!watch_read_) {
        watch_read_ = true;
        if (const char* w = std::getenv("VESTA_ARM7_WATCH")) {
            char* end = nullptr;
            watch_addr_ = static_cast<u32>(std::strtoul(w, &end, 0));
            watch_count_ = 8;
            if (const char* comma = std::strchr(w, ','))
                watch_count_ = static_cast<u32>(std::strtoul(comma + 1, nullptr, 10));
        }
    }
    ram_ = bus.aram();
    // Numbers this run, so that at_loop_head can tell a pass timed in this run from an older one.
    ++runs_;
    loop_back_ = kNoLoop;
    cycles -= budget;
    if (cycles >= 0) return;
    // `enabled` is tested each time round because an instruction can stop the core, through a
    // write to the reset register or a switch to an unknown mode.
    while (enabled) {
        if (take_fiq) fiq();
        if (watch_count_ > 0 && pc == watch_addr_) {
            --watch_count_;
            print_watch();
        }
        ++instructions;
        execute();
        // Tested before any skipping, so a run whose budget is spent never enters at_loop_head.
        if (cycles >= 0) break;
        if (loop_back_ != kNoLoop) {
            const u32 head = loop_back_;
            loop_back_ = kNoLoop;
            // A latched interrupt is taken before the next instruction; a watch wants every
            // pass.
            if (fast_forward && !take_fiq && watch_count_ == 0 && enabled) at_loop_head(head);
        }
    }
}

// ---- idle loops ----------------------------------------------------------------------------

u32 Arm7::value_of(const Sym& s) const {
    u32 base = 0;
    switch (s.kind) {
        case Sym::kConst:
            break;
        case Sym::kReg:
            base = r[s.where];
            break;
        case Sym::kWord:
            std::memcpy(&base, ram_ + s.where, 4);
            break;
        case Sym::kByte:
            base = ram_[s.where];
            break;
    }
    return base + s.add;
}

// Reached `head` by a taken branch back to it. The pass just finished proves the loop when it
// started at the head in this run, ran exactly the loop's instructions (no interrupt, no other
// path) and the loop still reads as analysed.
void Arm7::at_loop_head(u32 head) {
    // A taken branch changes only `pc`, so r[15] still gives the branch's own address. With a head
    // at 0x100 and the branch at 0x108 the loop has 3 instructions.
    const u32 branch_at = r[15] - 8;
    const u32 count = (branch_at - head) / 4 + 1;
    // Heads that map to the same slot evict each other, which costs a new analysis but no
    // correctness, since head, length and code are compared below.
    Loop& loop = loops_[(head >> 2) % kLoopCache];
    // A loop found unfit is looked at again in a later tick: its verdict may have rested on a
    // value (an address in the register window, say) that can change.
    const bool known = loop.head == head && loop.count == count && same_code(loop);
    if (!known || (loop.usable ? !same_bases(loop) : loop.analysed_run != runs_)) {
        analyse_loop(loop, head, count);
        loop.analysed_run = runs_;
    }
    if (!loop.usable) return;
    // An interrupt handler or another path would add to the instruction count, so an exact match
    // shows that one whole pass ran and nothing else.
    const bool proved = loop.armed && loop.armed_run == runs_ &&
                        instructions - loop.armed_instructions == loop.count;
    if (proved) loop.pass_cycles = cycles - loop.armed_cycles;
    // A loop that reads no flags and sets none is the same function of the state at every
    // arrival once its pass is timed. One that does needs this tick's stepped pass: the flags
    // it arrived with may not be the ones its own passes set (an entry past its compare, or a
    // value a FIQ handler changed after the loop read it).
    if (proved || (!loop.flags && loop.pass_cycles > 0)) {
        const i32 pass_cycles = loop.pass_cycles;
        // Stepping would stop after the first instruction that brings `cycles` to 0: only
        // passes that end below it are skipped, and the tick ends in a stepped pass.
        if (pass_cycles > 0 && cycles < 0) {
            // With `cycles` at -95 and 19 a pass this gives 94 / 19 = 4 passes, leaving -19 for
            // one stepped pass that ends at 0. Skipping 5 would reach 0 here, and one instruction
            // too many would run.
            const u32 passes = static_cast<u32>((-static_cast<i64>(cycles) - 1) / pass_cycles);
            if (passes > 0) {
                skip_passes(loop, passes);
                cycles += static_cast<i32>(passes) * pass_cycles;
                instructions += u64{passes} * loop.count;
                passes_skipped += passes;
            }
        }
    }
    // Marks the start of the next pass, after any skipping, so that skipped instructions and
    // cycles are not counted into its timing.
    loop.armed = true;
    loop.armed_instructions = instructions;
    loop.armed_cycles = cycles;
    loop.armed_run = runs_;
}

// The guest may have loaded other code at this address since the analysis, so the words themselves
// are compared.
bool Arm7::same_code(const Loop& loop) const {
    for (u32 i = 0; i < loop.count; ++i)
        if (fetch(loop.head + 4 * i) != loop.words[i]) return false;
    return true;
}

// The analysis used the actual values of these bases, for example to work out load addresses. A
// changed value calls for a new analysis.
bool Arm7::same_bases(const Loop& loop) const {
    for (u32 i = 0; i < loop.base_count; ++i)
        if (value_of(loop.bases[i]) != loop.base_values[i]) return false;
    return true;
}

// Puts registers and memory in the state that `passes` stepped passes would leave. For ADD r4, r4,
// #1 the base is r4 + 1 and the step 1, so 5 passes give r4 + 1 + 4. `passes` must be at least 1.
void Arm7::skip_passes(const Loop& loop, u32 passes) {
    u32 values[kLoopSlots];
    // All results are computed before any is stored, because one effect may start from a location
    // that another overwrites, as with a copy of a counter.
    for (u32 i = 0; i < loop.effect_count; ++i) {
        const Effect& e = loop.effects[i];
        values[i] = value_of(e.base) + (passes - 1) * e.step;
    }
    for (u32 i = 0; i < loop.effect_count; ++i) {
        const Sym& t = loop.effects[i].target;
        if (t.kind == Sym::kReg)
            r[t.where] = values[i];
        else
            std::memcpy(ram_ + t.where, &values[i], 4);
    }
}

// One pass of the block at `head` run on values that name where they came from. Anything
// outside the forms below leaves the loop to the stepper.
void Arm7::analyse_loop(Loop& loop, u32 head, u32 count) {
    // Clears `usable`, so every early return below leaves the loop marked unfit.
    loop = Loop{};
    loop.head = head;
    loop.count = count;
    if (count > kLoopMax || (head & 3)) return;
    for (u32 i = 0; i < count; ++i) loop.words[i] = fetch(head + 4 * i);

    Sym reg[15];
    // At the start of a pass each register holds its own value; the walk below rewrites these
    // entries as instructions assign them.
    for (u32 i = 0; i < 15; ++i) reg[i] = Sym{Sym::kReg, i, 0};
    struct Word {
        u32 offset;
        Sym value;
    };
    // The RAM words the pass has touched, with their values so far. A load after a store to the
    // same word thus sees the stored value and not the old one.
    Word words[kLoopSlots];
    u32 word_count = 0;
    // Values the pass depends on, which must be the same at the start of every pass.
    Sym needed[kLoopSlots];
    u32 needed_count = 0;
    auto need = [&](const Sym& v) {
        if (needed_count == kLoopSlots) return false;
        needed[needed_count++] = v;
        return true;
    };
    auto operand_reg = [&](u32 i, u32 at) {
        return i == 15 ? Sym{Sym::kConst, 0, at + 8} : reg[i];
    };
    auto find_word = [&](u32 offset) -> Word* {
        for (u32 i = 0; i < word_count; ++i)
            if (words[i].offset == offset) return &words[i];
        return nullptr;
    };
    const u32 code_lo = head & kRamMask;
    const u32 code_hi = code_lo + 4 * count;

    // The last instruction is left out, since it is the closing branch and is checked separately.
    for (u32 i = 0; i + 1 < count; ++i) {
        const u32 instr = loop.words[i];
        const u32 at = head + 4 * i;
        if ((instr >> 28) != 0xE) return;  // each pass must run every instruction
        const u32 rd = (instr >> 12) & 15;
        const u32 rn = (instr >> 16) & 15;
        const u32 op = (instr >> 21) & 15;
        const bool s_bit = (instr >> 20) & 1;
        switch (decode_class(instr)) {
            case Class::DataProcImm:
            case Class::DataProcImmShift: {
                Sym b;
                if (decode_class(instr) == Class::DataProcImm) {
                    const u32 rot = 2 * ((instr >> 8) & 15);
                    b = Sym{Sym::kConst, 0, ror(instr & 0xFF, rot)};
                } else {
                    if ((instr >> 4) & 0xFF) return;  // a shifted register
                    b = operand_reg(instr & 15, at);
                }
                const Sym a = operand_reg(rn, at);
                if (op >= 0x8 && op <= 0xB) {  // TST, TEQ, CMP, CMN: flags of fixed values
                    // If the operands are the same in every pass, so are the flags, and the
                    // closing branch keeps its direction. That they stay fixed is checked after
                    // the walk, when later assignments are known.
                    if (!need(a) || !need(b)) return;
                    loop.flags = true;
                    break;
                }
                // Flags from arithmetic would vary with a counter, and a write to r15 would leave
                // the straight path.
                if (s_bit || rd == 15) return;
                Sym result;
                if (op == 0xD) {  // MOV
                    result = b;
                } else if (op == 0x4 && b.kind == Sym::kConst) {  // ADD
                    result = a;
                    result.add += b.add;
                } else if (op == 0x4 && a.kind == Sym::kConst) {
                    result = b;
                    result.add += a.add;
                } else if (op == 0x2 && b.kind == Sym::kConst) {  // SUB
                    // Constants add modulo 2^32, so a subtraction is held as a negative step and
                    // wraps as the register would.
                    result = a;
                    result.add -= b.add;
                } else if (op == 0xF && b.kind == Sym::kConst) {  // MVN
                    result = Sym{Sym::kConst, 0, ~b.add};
                } else {
                    return;
                }
                reg[rd] = result;
                break;
            }
            case Class::LoadStoreImm: {
                // Pre-indexed without write-back: the base does not move.
                if (!((instr >> 24) & 1) || ((instr >> 21) & 1) || rd == 15) return;
                const bool byte = (instr >> 22) & 1;
                const bool load = s_bit;
                const Sym base = operand_reg(rn, at);
                // The address is worked out once with today's value, so the base has to be the
                // same in every pass.
                if (!need(base)) return;
                const u32 addr =
                    value_of(base) + (((instr >> 23) & 1) ? instr & 0xFFF : 0u - (instr & 0xFFF));
                // Register accesses can have side effects and their values can change by
                // themselves, so such a loop must be stepped.
                if (addr & kRegisterSpace) return;
                const u32 offset = addr & kRamMask;
                if (byte) {
                    if (!load) return;
                    const Sym v{Sym::kByte, offset, 0};
                    // The byte must be one the loop leaves alone (checked at the end too).
                    if (const Word* w = find_word(offset & ~3u);
                        w && !(w->value == Sym{Sym::kWord, offset & ~3u, 0}))
                        return;
                    if (!need(v)) return;
                    reg[rd] = v;
                    break;
                }
                // Only aligned word accesses map onto exactly one entry of `words`.
                if (addr & 3) return;  // rotated loads, aligned-down stores
                Word* w = find_word(offset);
                if (!w) {
                    if (word_count == kLoopSlots) return;
                    w = &words[word_count++];
                    *w = Word{offset, Sym{Sym::kWord, offset, 0}};
                }
                if (load) {
                    reg[rd] = w->value;
                } else {
                    // A store over the loop's own instructions would make the words analysed here
                    // out of date.
                    if (offset + 4 > code_lo && offset < code_hi) return;  // its own code
                    w->value = reg[rd];
                }
                break;
            }
            default:
                return;
        }
    }
    // The closing branch: B (not BL) back to the head, taken; a conditional one depends on
    // flags that only the fixed values above set, so every pass takes it.
    const u32 branch = loop.words[count - 1];
    if (decode_class(branch) != Class::Branch || ((branch >> 24) & 1) || (branch >> 28) == 0xF)
        return;
    if ((branch >> 28) != 0xE) loop.flags = true;

    // A location counts as changed when its value at the end of the pass is not simply its value
    // at the start. A register that is altered and then put back is unchanged.
    auto changed_reg = [&](u32 i) { return !(reg[i] == Sym{Sym::kReg, i, 0}); };
    auto changed_word = [&](u32 offset) {
        const Word* w = find_word(offset);
        return w && !(w->value == Sym{Sym::kWord, offset, 0});
    };
    auto fixed = [&](const Sym& v) {
        switch (v.kind) {
            case Sym::kConst:
                return true;
            case Sym::kReg:
                return !changed_reg(v.where);
            case Sym::kWord:
                return !changed_word(v.where);
            case Sym::kByte:
                return !changed_word(v.where & ~3u);
        }
        return false;
    };
    // Done after the walk because an instruction late in the pass may change a value that an
    // earlier one used. A loop that compares its own counter fails here.
    for (u32 i = 0; i < needed_count; ++i)
        if (!fixed(needed[i])) return;

    // Each changed location after k passes: a fixed value plus a constant, or a location that
    // steps by a constant every pass (itself or another), plus a constant.
    auto effect_for = [&](const Sym& target, const Sym& v) {
        if (loop.effect_count == kLoopSlots) return false;
        Effect e{target, v, 0};
        if (v.kind == target.kind && v.where == target.where) {
            e.step = v.add;  // steps itself
        } else if (!fixed(v)) {
            if (v.kind != Sym::kReg && v.kind != Sym::kWord) return false;
            const Sym now = v.kind == Sym::kReg ? reg[v.where] : find_word(v.where)->value;
            if (now.kind != v.kind || now.where != v.where) return false;
            e.step = now.add;  // a copy of a location that steps
        }
        loop.effects[loop.effect_count++] = e;
        return true;
    };
    for (u32 i = 0; i < 15; ++i)
        if (changed_reg(i) && !effect_for(Sym{Sym::kReg, i, 0}, reg[i])) return;
    for (u32 i = 0; i < word_count; ++i)
        if (changed_word(words[i].offset) &&
            !effect_for(Sym{Sym::kWord, words[i].offset, 0}, words[i].value))
            return;

    // These values let same_bases notice when the conclusions no longer hold.
    for (u32 i = 0; i < needed_count; ++i) {
        loop.bases[i] = needed[i];
        loop.base_values[i] = value_of(needed[i]);
    }
    loop.base_count = needed_count;
    loop.usable = true;
}

void Arm7::print_watch() const {
    std::fprintf(stderr, "arm7 @%08x:", pc);
    for (int i = 0; i < 15; ++i) std::fprintf(stderr, " r%d=%08x", i, r[i]);
    std::fprintf(stderr, " mode=%02x\n", static_cast<u32>(mode));
}

// Runs one instruction whatever `enabled` says, without taking a FIQ or fast-forwarding a loop.
void Arm7::step() {
    ram_ = bus.aram();
    execute();
}

void Arm7::execute() {
    const u32 instr = fetch(pc);
    // Both are set before the handler runs: operands read r15 as two instructions ahead, and a
    // branch can then simply overwrite `pc`.
    r[15] = pc + 8;
    pc += 4;
    // Charged even if the condition fails. Handlers add their extra on top, so a taken branch
    // costs 6 + 3 = 9.
    cycles += 6;
    const u32 flags = (n << 3) | (z << 2) | (c << 1) | v;
    if (!((kCondTable[instr >> 28] >> flags) & 1)) return;

    switch (kDecode[decode_index(instr)]) {
        case Class::DataProcImm:
            exec_data_imm(instr);
            break;
        case Class::DataProcImmShift:
            exec_data_imm_shift(instr);
            break;
        case Class::DataProcRegShift:
            exec_data_reg_shift(instr);
            break;
        case Class::Mrs:
            exec_mrs(instr);
            break;
        case Class::MsrReg:
            exec_msr(instr, r[instr & 15]);
            break;
        case Class::MsrImm:
            exec_msr(instr, ror(instr & 0xFF, 2 * ((instr >> 8) & 15)));
            break;
        case Class::Multiply:
            exec_multiply(instr);
            break;
        case Class::MultiplyLong:
            exec_multiply_long(instr);
            break;
        case Class::Swap:
            exec_swap(instr);
            break;
        case Class::LoadStoreHalf:
            exec_load_store_half(instr);
            break;
        case Class::LoadStoreImm:
            exec_load_store(instr, instr & 0xFFF);
            break;
        case Class::LoadStoreReg: {
            // A copy, because the shift needs C as input for RRX but a load or store must not
            // change the flag.
            u32 carry = c;
            exec_load_store(
                instr, shift_by_imm(r[instr & 15], (instr >> 5) & 3, (instr >> 7) & 31, carry));
            break;
        }
        case Class::LoadStoreMultiple:
            exec_load_store_multiple(instr);
            break;
        case Class::Branch:
            exec_branch(instr);
            break;
        case Class::Swi:
            cycles += 3;
            swi();
            break;
        case Class::Undefined:
            undefined();
            break;
    }
}

void Arm7::exec_data_imm(u32 instr) {
    const u32 rot = 2 * ((instr >> 8) & 15);
    const u32 operand = ror(instr & 0xFF, rot);
    // An unrotated constant leaves C alone; otherwise C is the top bit of the result. 0xFF rotated
    // right by 8 is 0xFF000000, so carry is 1.
    const u32 carry = rot ? operand >> 31 : c;
    data_processing(instr, operand, carry, r[(instr >> 16) & 15]);
}

void Arm7::exec_data_imm_shift(u32 instr) {
    u32 carry = c;
    const u32 operand = shift_by_imm(r[instr & 15], (instr >> 5) & 3, (instr >> 7) & 31, carry);
    data_processing(instr, operand, carry, r[(instr >> 16) & 15]);
}

void Arm7::exec_data_reg_shift(u32 instr) {
    cycles += 1;
    // The register-specified shift takes a cycle before the operands are read: r15 is 12 ahead.
    auto operand_reg = [this](u32 i) { return i == 15 ? r[15] + 4 : r[i]; };
    u32 carry = c;
    // Only the low byte of the register counts: 0x120 shifts by 0x20, which is 32.
    const u32 amount = r[(instr >> 8) & 15] & 0xFF;
    const u32 operand = shift_by_reg(operand_reg(instr & 15), (instr >> 5) & 3, amount, carry);
    data_processing(instr, operand, carry, operand_reg((instr >> 16) & 15));
}

// `a` is the first operand and `b` the shifter's output. Carry and overflow are worked out in
// locals and stored only for compares or with S set, so an instruction without S leaves the flags
// alone.
void Arm7::data_processing(u32 instr, u32 b, u32 shifter_carry, u32 a) {
    const u32 op = (instr >> 21) & 15;
    const bool s = (instr >> 20) & 1;
    const u32 rd = (instr >> 12) & 15;
    u32 result = 0;
    u32 carry = c;
    u32 overflow = v;
    bool logical = false;
    switch (op) {
        case 0x0:  // AND
        case 0x8:  // TST
            result = a & b;
            logical = true;
            break;
        case 0x1:  // EOR
        case 0x9:  // TEQ
            result = a ^ b;
            logical = true;
            break;
        case 0x2:  // SUB
        case 0xA:  // CMP
            result = a - b;
            // Carry after a subtraction means no borrow: 5 - 3 sets it and 3 - 5 clears it.
            carry = a >= b;
            // Overflow needs operands of different sign and a result whose sign differs from the
            // first: 0x80000000 - 1 gives 0x7FFFFFFF and sets V.
            overflow = ((a ^ b) & (a ^ result)) >> 31;
            break;
        case 0x3:  // RSB
            result = b - a;
            carry = b >= a;
            overflow = ((b ^ a) & (b ^ result)) >> 31;
            break;
        case 0x4:  // ADD
        case 0xB:  // CMN
        {
            const u64 sum = u64{a} + b;
            result = static_cast<u32>(sum);
            carry = static_cast<u32>(sum >> 32);
            overflow = (~(a ^ b) & (a ^ result)) >> 31;
            break;
        }
        case 0x5: {  // ADC
            const u64 sum = u64{a} + b + c;
            result = static_cast<u32>(sum);
            carry = static_cast<u32>(sum >> 32);
            overflow = (~(a ^ b) & (a ^ result)) >> 31;
            break;
        }
        case 0x6:  // SBC
            result = a - b - (1 - c);
            // Compared in 64 bits, because 0xFFFFFFFF plus a borrow of 1 would wrap to 0 and
            // wrongly show no borrow.
            carry = u64{a} >= u64{b} + (1 - c);
            overflow = ((a ^ b) & (a ^ result)) >> 31;
            break;
        case 0x7:  // RSC
            result = b - a - (1 - c);
            carry = u64{b} >= u64{a} + (1 - c);
            overflow = ((b ^ a) & (b ^ result)) >> 31;
            break;
        case 0xC:  // ORR
            result = a | b;
            logical = true;
            break;
        case 0xD:  // MOV
            result = b;
            logical = true;
            break;
        case 0xE:  // BIC
            result = a & ~b;
            logical = true;
            break;
        case 0xF:  // MVN
            result = ~b;
            logical = true;
            break;
    }
    // Logical operations take C from the shifter and leave V as it was.
    if (logical) carry = shifter_carry;

    // TST, TEQ, CMP and CMN only set the flags; a destination field of r15 is ignored.
    if (op >= 0x8 && op <= 0xB) {
        n = result >> 31;
        z = result == 0;
        c = static_cast<u8>(carry);
        v = static_cast<u8>(overflow);
        return;
    }
    if (rd == 15) {
        set_reg(15, result);
        // With r15 as destination, S means an exception return: the whole status comes back from
        // the SPSR instead of flags from the result.
        if (s) {
            cycles += 1;
            restore_status();
        }
        return;
    }
    r[rd] = result;
    if (s) {
        n = result >> 31;
        z = result == 0;
        c = static_cast<u8>(carry);
        v = static_cast<u8>(overflow);
    }
}

void Arm7::exec_mrs(u32 instr) {
    // MRS Rd, CPSR / SPSR
    r[(instr >> 12) & 15] = (instr & (1u << 22)) ? spsr : update_cpsr();
}

// `fields` has one bit for each byte of the status register, lowest byte first. Bytes whose bit is
// clear keep their old value.
void Arm7::exec_msr(u32 instr, u32 value) {
    const u32 fields = (instr >> 16) & 15;
    if (instr & (1u << 22)) {  // MSR SPSR_<fields>
        // The range test leaves out user mode below and system mode above, which have no SPSR.
        if (mode < static_cast<i32>(kFiq) || mode > 0x1E) return;
        for (u32 byte = 0; byte < 4; ++byte)
            if (fields & (1u << byte))
                spsr = (spsr & ~(0xFFu << (8 * byte))) | (value & (0xFFu << (8 * byte)));
        return;
    }
    // MSR CPSR_<fields>: user mode may change the flags only.
    u32 status = update_cpsr();
    if (fields & 8) status = (status & 0x00FFFFFF) | (value & 0xFF000000);
    if (mode == static_cast<i32>(kUser)) {
        cpsr = status;
        update_flags();
        return;
    }
    for (u32 byte = 0; byte < 3; ++byte)
        if (fields & (1u << byte))
            status = (status & ~(0xFFu << (8 * byte))) | (value & (0xFFu << (8 * byte)));
    // Bit 4 is forced on, so a written mode of 0x03 becomes 0x13, supervisor.
    status = (status & kStatusBits) | 0x10;
    // The switch exchanges the banks but derives the status from the old SPSR, so the two lines
    // after it put the requested status in place. Clearing F this way can make a latched FIQ due
    // at once.
    switch_mode(status & kModeMask, false);
    cpsr = status;
    update_flags();
}

void Arm7::exec_multiply(u32 instr) {
    // MUL Rd, Rm, Rs / MLA Rd, Rm, Rs, Rn
    const u32 rs = r[(instr >> 8) & 15];
    u32 result = r[instr & 15] * rs;
    const bool accumulate = instr & (1u << 21);
    if (accumulate) result += r[(instr >> 12) & 15];
    // With a multiplier of 0x1234, MUL costs 6 + 1 + 2 = 9 cycles and MLA one more.
    cycles += (accumulate ? 2 : 1) + multiply_cycles(rs, true);
    const u32 rd = (instr >> 16) & 15;
    set_reg(rd, result);
    // Multiplies set N and Z only; C and V keep their values.
    if (instr & (1u << 20)) {
        n = result >> 31;
        z = result == 0;
    }
}

void Arm7::exec_multiply_long(u32 instr) {
    // UMULL / UMLAL / SMULL / SMLAL RdLo, RdHi, Rm, Rs
    const bool is_signed = instr & (1u << 22);
    const bool accumulate = instr & (1u << 21);
    const u32 rs = r[(instr >> 8) & 15];
    const u32 rm = r[instr & 15];
    const u32 lo = (instr >> 12) & 15;
    const u32 hi = (instr >> 16) & 15;
    u64 result = is_signed ? static_cast<u64>(i64{static_cast<i32>(rm)} * static_cast<i32>(rs))
                           : u64{rm} * rs;
    // The accumulator is read here in full, before either half of the result is written over it.
    if (accumulate) result += (u64{r[hi]} << 32) | r[lo];
    cycles += (accumulate ? 2 : 1) + multiply_cycles(rs, is_signed);
    set_reg(lo, static_cast<u32>(result));
    set_reg(hi, static_cast<u32>(result >> 32));
    if (instr & (1u << 20)) {
        n = static_cast<u8>(result >> 63);
        z = result == 0;
    }
}

void Arm7::exec_swap(u32 instr) {
    // SWP{B} Rd, Rm, [Rn]
    const u32 addr = r[(instr >> 16) & 15];
    // Read before the load is written back, so a swap may name the same register as source and
    // destination.
    const u32 value = r[instr & 15];
    u32 old;
    if (instr & (1u << 22)) {
        old = read<u8>(addr);
        write<u8>(addr, static_cast<u8>(value));
    } else {
        old = read<u32>(addr);
        write<u32>(addr, value);
    }
    set_reg((instr >> 12) & 15, old);
}

void Arm7::exec_load_store_half(u32 instr) {
    // LDRH / STRH / LDRSB / LDRSH Rd, [Rn, #+-imm8 or +-Rm]{!} or [Rn], ...
    const bool pre = instr & (1u << 24);
    const bool up = instr & (1u << 23);
    // Post-indexed forms always move the base, whatever the write-back bit says.
    const bool writeback = !pre || (instr & (1u << 21));
    const bool load = instr & (1u << 20);
    const u32 rn = (instr >> 16) & 15;
    const u32 rd = (instr >> 12) & 15;
    // The immediate is split over two nibbles: 2 in bits 8-11 and 4 in bits 0-3 make 0x24.
    const u32 offset = (instr & (1u << 22)) ? ((instr >> 4) & 0xF0) | (instr & 0xF) : r[instr & 15];
    const u32 base = r[rn];
    const u32 moved = up ? base + offset : base - offset;
    const u32 addr = pre ? moved : base;
    if (load) {
        cycles += 4;
        u32 value;
        switch ((instr >> 5) & 3) {
            case 1:
                value = read<u16>(addr);
                break;
            case 2:
                value = static_cast<u32>(static_cast<i32>(static_cast<i8>(read<u8>(addr))));
                break;
            default:
                value = static_cast<u32>(static_cast<i32>(static_cast<i16>(read<u16>(addr))));
                break;
        }
        // If base and destination are the same register, the loaded value wins and the moved base
        // is dropped.
        if (writeback && rn != rd) set_reg(rn, moved);
        set_reg(rd, value);
    } else {
        cycles += 3;
        // Stored before the write-back, so storing the base register itself writes its old value.
        write<u16>(addr, static_cast<u16>(r[rd]));
        if (writeback) set_reg(rn, moved);
    }
}

void Arm7::exec_load_store(u32 instr, u32 offset) {
    // LDR{B} / STR{B} Rd, [Rn, offset]{!} or [Rn], offset
    const bool pre = instr & (1u << 24);
    const bool up = instr & (1u << 23);
    const bool byte = instr & (1u << 22);
    const bool writeback = !pre || (instr & (1u << 21));
    const bool load = instr & (1u << 20);
    const u32 rn = (instr >> 16) & 15;
    const u32 rd = (instr >> 12) & 15;
    const u32 base = r[rn];
    const u32 moved = up ? base + offset : base - offset;
    const u32 addr = pre ? moved : base;
    if (load) {
        const u32 value = byte ? read<u8>(addr) : read<u32>(addr);
        // Loading r15 costs more, as it is also a jump.
        cycles += rd == 15 ? 6 : 4;
        if (writeback && rn != rd) set_reg(rn, moved);
        set_reg(rd, value);
    } else {
        cycles += 3;
        if (byte)
            write<u8>(addr, static_cast<u8>(r[rd]));
        else
            write<u32>(addr, r[rd]);
        if (writeback) set_reg(rn, moved);
    }
}

// The lowest register goes to the lowest address in all four modes, so the descending ones start
// from the final base and also work upwards. With base 0x100 and two registers, DB uses 0xF8 and
// 0xFC, and DA 0xFC and 0x100.
void Arm7::exec_load_store_multiple(u32 instr) {
    // LDM / STM{IA,IB,DA,DB} Rn{!}, {list}{^}
    const bool pre = instr & (1u << 24);
    const bool up = instr & (1u << 23);
    const bool user = instr & (1u << 22);
    const bool writeback = instr & (1u << 21);
    const bool load = instr & (1u << 20);
    const u32 rn = (instr >> 16) & 15;
    const u32 list = instr & 0xFFFF;
    const u32 count = kBitsSet[list & 0xFF] + kBitsSet[list >> 8];
    cycles += 2 + 2 * static_cast<i32>(count);
    // An empty list moves nothing and leaves the base alone, but its 2 extra cycles are already
    // charged.
    if (count == 0) return;

    const u32 base = r[rn];
    const u32 final_base = up ? base + 4 * count : base - 4 * count;
    u32 addr = up ? base : final_base;
    if (pre == up) addr += 4;  // IB and DA start one word away from the lowest address

    if (load) {
        const bool pc_loaded = list & 0x8000;
        if (pc_loaded) cycles += 1;
        // The ^ suffix has two meanings on a load: user-mode registers if r15 is not in the list,
        // a status restore if it is.
        const bool user_bank_regs = user && !pc_loaded;
        for (u32 i = 0; i < 16; ++i) {
            if (!(list & (1u << i))) continue;
            // Aligned here so that read does not rotate the word as it does for a single load.
            const u32 value = read<u32>(addr & ~3u);
            addr += 4;
            if (user_bank_regs)
                set_user_reg(i, value);
            else
                set_reg(i, value);
        }
        // A base that is in the list keeps its loaded value.
        if (writeback && !(list & (1u << rn))) set_reg(rn, final_base);
        // Comes last, because the registers must be loaded into the mode being left before the
        // banks change.
        if (pc_loaded && user) restore_status();
        return;
    }
    bool first = true;
    for (u32 i = 0; i < 16; ++i) {
        if (!(list & (1u << i))) continue;
        write<u32>(addr & ~3u, user ? user_reg(i) : r[i]);
        addr += 4;
        // Write-back follows the first store, so a base that is the first register in the list is
        // stored with its old value, and one further on with its new value.
        if (first && writeback) set_reg(rn, final_base);
        first = false;
    }
}

void Arm7::exec_branch(u32 instr) {
    // B / BL label
    cycles += 3;
    // Sign-extends the 24-bit field and multiplies it by 4 in one step. 0xEAFFFFFE gives -8, which
    // cancels the 8 in r[15]: a branch to itself.
    const u32 offset = static_cast<u32>(static_cast<i32>(instr << 8) >> 6);
    // `pc` already points to the next instruction, so it is saved before the jump below overwrites
    // it.
    if (instr & (1u << 24)) r[14] = pc;
    set_reg(15, r[15] + offset);
    // Back to itself or a few instructions before: perhaps an idle loop.
    if (pc <= r[15] - 8 && r[15] - 8 - pc < 4 * kLoopMax) loop_back_ = pc;
}

}  // namespace vesta::aica
