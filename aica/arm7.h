#pragma once
// The AICA's sound CPU: an ARM7 core interpreting ARM-state code of ARM architecture v4 (no
// Thumb state, so no BX), with a fixed cycle cost per instruction class so that its timing is
// the same on every host. The AICA grants it 512 cycles each 44.1 kHz sample tick, starts and
// holds it through ARMRST and drives its FIQ input.
#include "aica/arm_bus.h"
#include "sh4/types.h"

namespace vesta::aica {

class Arm7 {
  public:
    // Processor modes (CPSR bits 0-4).
    static constexpr u32 kUser = 0x10;
    static constexpr u32 kFiq = 0x11;
    static constexpr u32 kIrq = 0x12;
    static constexpr u32 kSupervisor = 0x13;
    static constexpr u32 kAbort = 0x17;
    static constexpr u32 kUndefined = 0x1B;
    static constexpr u32 kSystem = 0x1F;
    // CPSR bits this core holds.
    static constexpr u32 kFlagN = 1u << 31;
    static constexpr u32 kFlagZ = 1u << 30;
    static constexpr u32 kFlagC = 1u << 29;
    static constexpr u32 kFlagV = 1u << 28;
    static constexpr u32 kIrqDisable = 1u << 7;
    static constexpr u32 kFiqDisable = 1u << 6;
    static constexpr u32 kModeMask = 0x1F;
    // Exception vectors in sound RAM.
    static constexpr u32 kVectorUndefined = 0x04;
    static constexpr u32 kVectorSwi = 0x08;
    static constexpr u32 kVectorFiq = 0x1C;

    // What the decoder makes of an instruction word (bits 20-27 and 4-7).
    enum class Class : u8 {
        DataProcImm,       // rotated immediate operand
        DataProcImmShift,  // register operand shifted by an immediate
        DataProcRegShift,  // register operand shifted by a register
        Mrs,
        MsrReg,
        MsrImm,
        Multiply,       // MUL, MLA
        MultiplyLong,   // UMULL, UMLAL, SMULL, SMLAL
        Swap,           // SWP, SWPB
        LoadStoreHalf,  // LDRH, STRH, LDRSB, LDRSH
        LoadStoreImm,   // LDR, STR, LDRB, STRB with an immediate offset
        LoadStoreReg,   // ... with a shifted register offset
        LoadStoreMultiple,
        Branch,  // B, BL
        Swi,
        Undefined,  // BX, coprocessor transfers, v5 and later encodings, the undefined space
    };
    static Class decode_class(u32 instr);

    explicit Arm7(ArmBus& bus);

    // Registers to their reset values; the core is left held.
    void reset();
    // Running a held core resets it first; holding keeps the registers.
    void set_enabled(bool run);
    // The core's share of one sample tick: `cycles` more cycles, overruns carried over.
    void run(int cycles);
    // One instruction at `pc`, with its cost added to `cycles`.
    void step();
    // The AICA's interrupt output changed (or was re-evaluated): `pending` enabled sources,
    // `level` their 3-bit level.
    void interrupt_change(u32 pending, u32 level);
    // The sound program's write of 1 to the accept register.
    void accept_interrupt();

    void fiq();
    void swi();
    void undefined();
    // Banks the current mode's registers and loads those of `mode`. With `exception` the old
    // status goes to the new mode's SPSR; without, the status comes back from the old SPSR.
    void switch_mode(u32 mode, bool exception);
    // Composes `cpsr` from the flag bytes and the mode, and returns it.
    u32 update_cpsr();
    // Unpacks the flag bytes from `cpsr`.
    void update_flags();
    void update_intc() { take_fiq = fiq_latched ? fiq_enabled : 0; }

    u32 fetch(u32 addr) const;
    template <class T>
    T read(u32 addr);
    template <class T>
    void write(u32 addr, T value);

    struct Bank {
        u32 r13 = 0, r14 = 0, spsr = 0;
    };
    struct UserBank {
        u32 r13 = 0, r14 = 0;
    };
    struct FiqBank {
        u32 r8_12[5] = {};  // FIQ's own r8-r12 while another mode runs, and the reverse
        u32 r13 = 0, r14 = 0, spsr = 0;
    };

    // Off: every pass of an idle loop is stepped too (the reference the loop fast-forward is
    // held against).
    bool fast_forward = true;
    u64 passes_skipped = 0;  // loop passes done in closed form instead of stepped

    u64 instructions = 0;
    u64 fiqs = 0;
    u64 swis = 0;
    u64 undefined_traps = 0;
    u64 fiqs_by_level[8] = {};
    ArmBus& bus;
    u32 r[16] = {};  // during a step r15 reads as the instruction's address + 8
    u32 cpsr = 0;
    u32 spsr = 0;
    Bank irq_bank;
    UserBank user_bank;
    Bank svc_bank;
    Bank abort_bank;
    Bank und_bank;
    FiqBank fiq_bank;
    u32 pc = 0;  // the next instruction
    u8 take_fiq = 0;
    u8 n = 0, z = 0, c = 0, v = 0;
    u8 irq_enabled = 1;
    u8 fiq_enabled = 0;
    u8 enabled = 0;
    i32 mode = kSupervisor;
    i32 cycles = 0;  // negative: cycles still owed to the core
    u8 fiq_line = 0;
    u8 fiq_latched = 0;
    u32 pending_level = 0;
    u32 latched_level = 0;
    u32 accept_value = 0;  // what a read of the accept register gives

  private:
    // Idle loops: a short block that ends in a branch back to its first instruction and whose
    // passes touch only registers and sound RAM, each pass running the same instructions. Such
    // a pass is the same function of the state every time, and for the forms below (counters
    // and copies stepped by constants, polls of values the loop does not change) k passes have
    // a closed form. A run of passes that ends inside the tick's budget is applied at once; the
    // tick's last pass and any pass that could see something new are stepped.
    static constexpr u32 kLoopMax = 16;    // instructions, the branch included
    static constexpr u32 kLoopSlots = 24;  // registers and memory words a loop may touch
    static constexpr u32 kNoLoop = 1;      // no instruction address: they are word aligned
    static constexpr u32 kLoopCache = 4;
    // A value as a function of the state at the start of a pass: a location's value there
    // plus a constant.
    struct Sym {
        enum Kind : u8 { kConst, kReg, kWord, kByte } kind = kConst;
        u32 where = 0;  // register number or sound-RAM offset
        u32 add = 0;
        bool operator==(const Sym&) const = default;
    };
    // After k >= 1 passes, `target` holds base's value + add + (k - 1) * step.
    struct Effect {
        Sym target;  // kReg or kWord, add 0
        Sym base;
        u32 step = 0;
    };
    struct Loop {
        u32 head = kNoLoop;
        u32 count = 0;
        u32 words[kLoopMax] = {};
        bool usable = false;
        bool flags = false;   // sets flags or branches on them
        i32 pass_cycles = 0;  // a pass's cost, once a stepped pass has timed it
        // Addresses were worked out from these locations' values.
        Sym bases[kLoopSlots];
        u32 base_values[kLoopSlots] = {};
        u32 base_count = 0;
        Effect effects[kLoopSlots];
        u32 effect_count = 0;
        // The pass that proves the loop: from the head back to it with nothing in between.
        bool armed = false;
        u64 armed_instructions = 0;
        i32 armed_cycles = 0;
        u64 armed_run = 0;
        u64 analysed_run = 0;
    };
    void execute();
    void at_loop_head(u32 head);
    void analyse_loop(Loop& loop, u32 head, u32 count);
    bool same_code(const Loop& loop) const;
    bool same_bases(const Loop& loop) const;
    u32 value_of(const Sym& s) const;
    void skip_passes(const Loop& loop, u32 passes);

    u8* ram_ = nullptr;        // the bus's sound RAM, fetched once a run
    u32 loop_back_ = kNoLoop;  // a taken backward branch's target, for the run loop
    u64 runs_ = 0;
    Loop loops_[kLoopCache];  // by head address, so that a few loops taking turns keep theirs

    bool has_spsr() const;
    Bank* bank_of(u32 m);
    // A register write; r15 moves `pc`.
    void set_reg(u32 i, u32 value);
    // User-mode r8-r14 as seen from the current mode, for LDM and STM with the S bit.
    u32 user_reg(u32 i);
    void set_user_reg(u32 i, u32 value);
    // Restores the status from the current SPSR after a return that writes r15; a mode
    // without an SPSR keeps its status.
    void restore_status();

    void data_processing(u32 instr, u32 operand, u32 shifter_carry, u32 rn_value);
    void exec_data_imm(u32 instr);
    void exec_data_imm_shift(u32 instr);
    void exec_data_reg_shift(u32 instr);
    void exec_mrs(u32 instr);
    void exec_msr(u32 instr, u32 value);
    void exec_multiply(u32 instr);
    void exec_multiply_long(u32 instr);
    void exec_swap(u32 instr);
    void exec_load_store_half(u32 instr);
    void exec_load_store(u32 instr, u32 offset);
    void exec_load_store_multiple(u32 instr);
    void exec_branch(u32 instr);

    void print_watch() const;

    bool watch_read_ = false;
    u32 watch_addr_ = 0;
    u32 watch_count_ = 0;
};

}  // namespace vesta::aica
