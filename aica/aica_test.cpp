// The AICA's register window, timers and interrupt routing, as the SH-4 and the sound CPU see
// them, on a scheduler and a Holly interrupt controller.
#include "aica/aica.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>

#include "aica/arm7_test_util.h"

namespace vesta::aica {
namespace {

constexpr u32 kBase = Aica::kBase;

struct Chip {
    sched::Scheduler sched;
    sh4::Intc cpu;
    holly::Intc holly{cpu};
    mem::DcMemory memory;
    std::unique_ptr<Aica> aica = std::make_unique<Aica>(sched, holly, memory);

    void ticks(u64 n) { sched.advance_to(sched.now + n * Aica::kTickCycles); }
    void w(u32 offset, u32 value, u32 size = 4) { aica->write(kBase + offset, value, size); }
    u32 r(u32 offset, u32 size = 4) { return aica->read(kBase + offset, size); }
    bool irq() const { return holly.raised(holly::Irq::Aica); }
    // A sound program assembled at test time, loaded at 0 and started.
    void start_arm(const std::string& source) {
        const std::vector<u32> words = test::assemble(source);
        std::memcpy(memory.aram, words.data(), 4 * words.size());
        w(Aica::kArmReset, 0);
    }
};

TEST(AicaRegisters, WordAccessesAreSixteenBitRegisters) {
    Chip c;
    c.w(0x2802, 0xBEEF, 2);
    c.w(0x2800, 0x12345678, 4);
    EXPECT_EQ(c.aica->regs[0x2800], 0x78);
    EXPECT_EQ(c.aica->regs[0x2801], 0x56);
    EXPECT_EQ(c.r(0x2802, 2), 0xBEEFu);
    EXPECT_EQ(c.r(0x2800, 4), 0x5678u);
    EXPECT_EQ(c.r(0x2801, 1), 0x56u);
    EXPECT_EQ(c.r(0x2803, 2), 0xBEEFu);  // 16-bit reads take the register at offset & ~1
    EXPECT_EQ(c.aica->sh4_reg_writes, 2u);
}

TEST(AicaRegisters, WritesAreMaskedLikeReads) {
    // A burst into the window's last 16 bytes runs 16 bytes past its end: those wrap to the
    // start of the image instead of landing past it.
    Chip c;
    const u32 words[8] = {0x11111111, 0x22222222, 0x33333333, 0x44444444,
                          0x55555555, 0x66666666, 0x77777777, 0x88888888};
    c.aica->write_burst(kBase + 0x7FF0, words);
    EXPECT_EQ(c.r(0x7FF0, 2), 0x1111u);
    EXPECT_EQ(c.r(0x7FFC, 2), 0x4444u);
    EXPECT_EQ(c.r(0x0000, 2), 0x5555u);
    EXPECT_EQ(c.r(0x000C, 2), 0x8888u);
    EXPECT_EQ(c.aica->channel_writes, 4u);
    c.w(0xFFFC, 0xABCD, 2);  // an address beyond the window's size
    EXPECT_EQ(c.r(0x7FFC, 2), 0xABCDu);
    EXPECT_EQ(c.aica->read(kBase + 0xFFFC, 2), 0xABCDu);
}

TEST(AicaRegisters, RingBufferRegisterAtAnyOfItsOffsets) {
    Chip c;
    c.w(Aica::kRing + 1, 0x60, 1);  // RBL in the high byte
    EXPECT_EQ(c.aica->mixer.ring_mask, 0xFFFFu);
    c.w(Aica::kRing + 2, 0, 2);  // the slot's upper half: the ring stays
    EXPECT_EQ(c.aica->mixer.ring_mask, 0xFFFFu);
    c.w(Aica::kRing, 0x0003, 1);
    EXPECT_EQ(c.aica->mixer.ring_base, 3u << 11);
}

TEST(AicaRegisters, DspWindowsTakeOnlyTheLowHalfOfTheirSlots) {
    struct Case {
        u32 offset;
        bool stored;  // into the image, counted in dsp_writes
    };
    const Case cases[] = {{0x3000, true},  {0x3002, false}, {0x3201, true},  {0x3BFC, true},
                          {0x3BFE, false}, {0x4580, true},  {0x45C2, false}, {0x7FFC, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.offset);
        Chip c;
        c.w(k.offset, 0xA5, 1);
        EXPECT_EQ(c.aica->regs[k.offset], k.stored ? 0xA5 : 0);
        EXPECT_EQ(c.aica->dsp_writes, k.stored ? 1u : 0u);
    }
    // A program write anywhere in MPRO, up to its last word, makes the DSP decode again.
    Chip c;
    c.ticks(1);
    ASSERT_EQ(c.aica->mixer.dsp_stopped, 1);
    c.w(Aica::kDspProgramEnd - 4, 0x0001, 2);
    c.ticks(1);
    EXPECT_EQ(c.aica->mixer.dsp_steps, 128);
    EXPECT_EQ(c.aica->mixer.dsp_stopped, 0);
    // The work registers: the upper half of each slot reads 0 and takes nothing; writes are
    // counted there, not in dsp_writes.
    c.w(0x4004, 0x1234, 2);
    EXPECT_EQ(c.r(0x4004, 2), 0x1234u);
    EXPECT_EQ(c.r(0x4006, 2), 0u);
    EXPECT_EQ(c.r(0x4002, 2), 0u);
    c.w(0x4006, 0xFFFF, 2);
    EXPECT_EQ(c.r(0x4004, 2), 0x1234u);
    EXPECT_EQ(c.aica->mixer.dsp_state_writes, 1u);
    EXPECT_EQ(c.aica->dsp_writes, 1u);
}

TEST(AicaRegisters, MonitorReadsThroughTheWindowRefreshThem) {
    // Channel 5 plays a 16-sample loop at one sample a tick; MSLC selects it.
    Chip c;
    const u32 ch = 5 * 0x80;
    c.w(ch + 0x0C, 16);
    c.w(ch + 0x10, 31);                  // AR 31
    c.w(ch + 0x14, 15u << 10);           // no key scaling
    c.w(ch + 0x24, 0x0F00);              // DISDL 15
    c.w(ch + 0x00, 0xC000 | (1u << 9));  // looping PCM16, keyed on
    c.w(0x280C, 5u << 8);
    c.ticks(20);
    EXPECT_EQ(c.r(0x2814, 2), 4u);  // CA: 20 positions into a 16-sample loop
    EXPECT_EQ(c.r(0x2815, 1), 0u);
    EXPECT_EQ(c.r(0x2810, 2) >> 15, 1u);  // LP, then cleared by that read
    EXPECT_EQ(c.r(0x2810, 2) >> 15, 0u);
    EXPECT_EQ((c.r(0x2808, 2) >> 8) & 0x1F, 0x09u);
}

TEST(AicaRegisters, DmaRequestsAreCountedOnly) {
    Chip c;
    c.w(0x288C, 1);
    c.w(0x288C, 0);
    c.w(0x288D, 1, 1);  // the high byte: no request
    EXPECT_EQ(c.aica->dma_requests, 1u);
}

TEST(AicaInterrupts, SampleIntervalReachesTheSh4) {
    Chip c;
    c.w(Aica::kMcieb, 0x400);
    EXPECT_FALSE(c.irq());
    EXPECT_EQ(c.aica->sh4_irqs, 0u);
    c.ticks(1);
    EXPECT_TRUE(c.irq());
    EXPECT_EQ(c.aica->sh4_irqs, 1u);
    EXPECT_EQ(c.r(Aica::kMcipd) & 0x400, 0x400u);
    c.w(Aica::kMcire, 0x400);
    EXPECT_FALSE(c.irq());
    EXPECT_EQ(c.r(Aica::kMcipd) & 0x400, 0u);
    c.ticks(1);
    EXPECT_TRUE(c.irq());
    EXPECT_EQ(c.aica->sh4_irqs, 2u);
    c.ticks(3);  // raised only on a change
    EXPECT_EQ(c.aica->sh4_irqs, 2u);
    c.w(Aica::kMcieb, 0);
    EXPECT_FALSE(c.irq());
}

TEST(AicaInterrupts, OnlyTheSoftwareBitSetsPending) {
    Chip c;
    c.w(Aica::kScipd, 0x0001);
    EXPECT_EQ(c.r(Aica::kScipd), 0u);
    EXPECT_EQ(c.aica->arm_irq_requests, 0u);
    c.w(Aica::kScipd, 0x0020);
    EXPECT_EQ(c.r(Aica::kScipd), 0x20u);
    EXPECT_EQ(c.aica->arm_irq_requests, 1u);
    c.w(Aica::kMcipd, 0x0001);
    EXPECT_EQ(c.r(Aica::kMcipd), 0u);
    EXPECT_EQ(c.aica->sh4_irq_requests, 0u);
    c.w(Aica::kMcipd, 0x0021);
    EXPECT_EQ(c.r(Aica::kMcipd), 0x20u);
    EXPECT_EQ(c.aica->sh4_irq_requests, 1u);
}

TEST(AicaInterrupts, ResetClearsOnlyTheSourceBits) {
    Chip c;
    c.w(Aica::kScipd + 1, 0xF8, 1);  // the high byte: stored as it is
    c.w(Aica::kScipd, 0x20);
    c.ticks(1);
    EXPECT_EQ(c.r(Aica::kScipd), 0xFC20u);
    c.w(Aica::kScire, 0xFFFF);
    EXPECT_EQ(c.r(Aica::kScipd), 0xF800u);
    EXPECT_EQ(c.aica->regs[Aica::kScire], 0);  // not stored
    c.w(Aica::kMcipd + 1, 0xF8, 1);
    c.w(Aica::kMcipd, 0x20);
    EXPECT_EQ(c.r(Aica::kMcipd), 0xF820u);
    c.w(Aica::kMcire, 0xFFFF);
    EXPECT_EQ(c.r(Aica::kMcipd), 0xF800u);
    EXPECT_EQ(c.aica->regs[Aica::kMcire], 0);
}

TEST(AicaInterrupts, SideEffectsOnlyAtTheFirstByteOfTheirSlot) {
    // A write to the upper half of a slot, or to a register's high byte, is stored and does
    // nothing else.
    Chip c;
    c.w(Aica::kScipd + 2, 0x20, 2);
    c.w(Aica::kMcipd + 2, 0x20, 2);
    EXPECT_EQ(c.aica->arm_irq_requests, 0u);
    EXPECT_EQ(c.aica->sh4_irq_requests, 0u);
    EXPECT_EQ(c.r(Aica::kScipd), 0u);
    EXPECT_EQ(c.r(Aica::kScipd + 2, 2), 0x20u);
    c.w(Aica::kDmaCtrl + 2, 1, 2);
    EXPECT_EQ(c.aica->dma_requests, 0u);
    c.w(Aica::kDmaCtrl, 2);  // DEXE is bit 0 alone
    EXPECT_EQ(c.aica->dma_requests, 0u);
    c.w(Aica::kTimerA + 2, 0x0700, 2);
    c.w(Aica::kTimerA + 1, 0x07, 1);
    EXPECT_EQ(c.aica->timer_prescale[0], 1);
    c.w(Aica::kScipd, 0x20);
    c.w(Aica::kScire + 2, 0xFFFF, 2);
    c.w(Aica::kScire + 1, 0xFF, 1);
    EXPECT_EQ(c.r(Aica::kScipd), 0x20u);
    c.w(Aica::kScieb + 2, 0xFFFF, 2);
    EXPECT_EQ(c.aica->arm.fiq_latched, 0);
}

TEST(AicaInterrupts, TheLowestPendingSourceGivesTheLevel) {
    Chip c;
    c.w(0x28A8, 0x80);  // SCILV0: bit 7 (sources 7-10) level 1 ...
    c.w(0x28AC, 0x40);  // ... SCILV1: bit 6 (timer A) level 2
    c.w(Aica::kScieb, 0x240);
    c.aica->set16(Aica::kScipd, 0x240);  // sources 6 and 9 pending
    c.aica->update_arm_interrupts();
    EXPECT_EQ(c.aica->arm.latched_level, 2u);
}

TEST(AicaInterrupts, EnableHighByteKeepsBits8To10) {
    Chip c;
    c.w(Aica::kScieb, 0xFFFF);
    EXPECT_EQ(c.r(Aica::kScieb), 0x07FFu);
    c.w(Aica::kScieb, 0x55, 1);  // a byte write still takes the high byte from bits 8-10
    EXPECT_EQ(c.r(Aica::kScieb), 0x0055u);
    c.w(Aica::kMcieb, 0x0400);
    c.ticks(1);
    ASSERT_TRUE(c.irq());
    c.w(Aica::kMcieb + 1, 0x00, 1);  // the high byte: stored, no interrupt update
    EXPECT_EQ(c.r(Aica::kMcieb), 0u);
    EXPECT_TRUE(c.irq());
    c.ticks(1);
    EXPECT_FALSE(c.irq());
}

TEST(AicaInterrupts, LevelsFromScilv) {
    Chip c;
    c.w(0x28A8, 0x80);  // SCILV0 bit 7
    c.w(0x28B0, 0x82);  // SCILV2 bits 7 and 1
    c.w(0x28AC, 0x02);  // SCILV1 bit 1
    EXPECT_EQ(c.aica->level_of(9), 5u);
    EXPECT_EQ(c.aica->level_of(7), 5u);
    EXPECT_EQ(c.aica->level_of(1), 6u);
    EXPECT_EQ(c.aica->level_of(0), 0u);
    // Only bit 9 pending and enabled: bit 7's level is latched for the sound CPU.
    c.w(Aica::kScieb, 0x200);
    c.aica->set16(Aica::kScipd, 0x200);
    c.aica->update_arm_interrupts();
    EXPECT_EQ(c.aica->arm.fiq_latched, 1);
    EXPECT_EQ(c.aica->arm.latched_level, 5u);
    EXPECT_EQ(c.aica->arm_reg_read(Aica::kIntLevel, 4), 5u);
}

// ---- timers --------------------------------------------------------------------------------

TEST(AicaTimers, OverflowAfterTheCountAndPrescale) {
    struct Case {
        u32 timer, select, count;
        u64 ticks;  // (256 - count) x 2^select
    };
    const Case cases[] = {
        {2, 0, 0xFF, 1}, {0, 0, 0xF0, 16}, {1, 3, 0xFE, 16}, {0, 7, 0xFF, 128}, {2, 2, 0x00, 1024}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "timer " << k.timer << " select " << k.select << " count " << k.count);
        Chip c;
        c.w(Aica::kTimerA + 4 * k.timer, (k.select << 8) | k.count);
        const u32 bit = 1u << (6 + k.timer);
        c.ticks(k.ticks - 1);
        EXPECT_EQ(c.r(Aica::kScipd) & bit, 0u);
        const u64 before = c.aica->timer_irqs;
        c.ticks(1);
        // The other two timers, at count 0 and prescale 1, overflow every 256 ticks.
        EXPECT_EQ(c.aica->timer_irqs, before + 1 + (k.ticks % 256 == 0 ? 2 : 0));
        EXPECT_EQ(c.r(Aica::kScipd) & bit, bit);
        EXPECT_EQ(c.r(Aica::kMcipd) & bit, bit);
        EXPECT_EQ(c.r(Aica::kTimerA + 4 * k.timer) & 0xFF, 0u);
    }
}

TEST(AicaTimers, SamePrescaleKeepsTheCountdownRunning) {
    Chip c;
    c.w(Aica::kTimerA, 0x0200);  // prescale 4
    c.ticks(3);
    EXPECT_EQ(c.aica->timer_countdown[0], 1);
    c.w(Aica::kTimerA, 0x0210);  // same select, new count: the countdown runs on
    EXPECT_EQ(c.aica->timer_countdown[0], 1);
    c.ticks(1);
    EXPECT_EQ(c.r(Aica::kTimerA) & 0xFF, 0x11u);
    c.ticks(1);
    c.w(Aica::kTimerA, 0x0311);  // a new select restarts it
    EXPECT_EQ(c.aica->timer_prescale[0], 8);
    EXPECT_EQ(c.aica->timer_countdown[0], 8);
}

// ---- the sound CPU -------------------------------------------------------------------------

TEST(AicaArm, ResetHoldsAndReleases) {
    Chip c;
    EXPECT_EQ(c.aica->regs[Aica::kArmReset], 1);
    EXPECT_EQ(c.aica->arm.enabled, 0);
    c.start_arm("1: add r0, r0, #1\n b 1b\n");
    EXPECT_EQ(c.aica->arm.enabled, 1);
    c.ticks(2);
    const u64 ran = c.aica->arm.instructions;
    EXPECT_GT(ran, 0u);
    EXPECT_GT(c.aica->arm.r[0], 0u);
    c.w(Aica::kArmReset, 0);  // already running: not reset again
    EXPECT_NE(c.aica->arm.r[0], 0u);
    c.w(Aica::kArmReset, 0x1201, 2);  // held: registers kept
    EXPECT_EQ(c.aica->regs[Aica::kArmReset], 1);
    EXPECT_EQ(c.aica->regs[Aica::kArmReset + 1], 0x12);
    EXPECT_EQ(c.aica->arm.enabled, 0);
    const u32 r0 = c.aica->arm.r[0];
    const u64 held_at = c.aica->arm.instructions;
    c.ticks(2);
    EXPECT_EQ(c.aica->arm.r[0], r0);
    EXPECT_EQ(c.aica->arm.instructions, held_at);
    c.w(Aica::kArmReset + 1, 0xFE, 1);  // a byte write: bit 0 of 0x2C00 only
    EXPECT_EQ(c.aica->regs[Aica::kArmReset], 1);
    c.w(Aica::kArmReset, 0xFE, 1);
    EXPECT_EQ(c.aica->regs[Aica::kArmReset], 0);
    EXPECT_EQ(c.aica->arm.enabled, 1);
    EXPECT_EQ(c.aica->arm.r[0], 0u);  // released from held: reset first
}

TEST(AicaArm, RunsFiveHundredTwelveCyclesATick) {
    Chip c;
    c.start_arm("1: b 1b\n");  // 9 cycles each
    c.ticks(9);
    EXPECT_EQ(c.aica->arm.instructions, (9u * 512 + 8) / 9);
    EXPECT_EQ(c.aica->samples, 9u);
}

TEST(AicaArm, AcceptAndLevelRegistersOnTheSoundSide) {
    Chip c;
    c.aica->arm_reg_write(Aica::kIntLevel, 7, 4);
    EXPECT_EQ(c.aica->regs[Aica::kIntLevel], 0);
    EXPECT_EQ(c.aica->arm_reg_read(Aica::kIntAccept, 4), 0u);
    EXPECT_EQ(c.aica->arm_reg_writes, 0u);
    // A latched level: the accept register still reads 0, and only bit 0 accepts.
    c.aica->arm.interrupt_change(0x40, 6);
    EXPECT_EQ(c.aica->arm_reg_read(Aica::kIntAccept, 4), 0u);
    EXPECT_EQ(c.aica->arm_reg_read(Aica::kIntLevel + 2, 2), 6u);
    c.aica->arm.interrupt_change(0, 0);
    c.aica->arm_reg_write(Aica::kIntAccept, 2, 4);
    EXPECT_EQ(c.aica->arm.fiq_latched, 1);
    c.aica->arm_reg_write(Aica::kIntAccept + 1, 1, 1);
    EXPECT_EQ(c.aica->arm.fiq_latched, 0);
    EXPECT_EQ(c.aica->arm_reg_writes, 0u);
    // From the SH-4 the same offsets are plain registers.
    c.w(Aica::kIntLevel, 7);
    EXPECT_EQ(c.r(Aica::kIntLevel), 7u);
    c.aica->arm_reg_write(0x2800, 3, 2);
    EXPECT_EQ(c.aica->arm_reg_writes, 1u);
    EXPECT_EQ(c.r(0x2800), 3u);
}

TEST(AicaArm, TimerFiqHandshake) {
    // The program enables timer A at level 3 and counts FIQs in r9; its handler reads the
    // level, clears the source, reloads the count and accepts.
    Chip c;
    c.start_arm(R"(
        b main
        .org 0x1C
        b fiq
    main:
        ldr r0, =0x802800
        mov r1, #0x40
        str r1, [r0, #0xA8]     @ SCILV0 bit 6
        str r1, [r0, #0xAC]     @ SCILV1 bit 6: level 3
        mov r1, #0xF0
        str r1, [r0, #0x90]     @ timer A: select 0, count 0xF0
        mov r1, #0x40
        str r1, [r0, #0x9C]     @ SCIEB: timer A
        msr cpsr_c, #0x13       @ F clear
    1:  add r4, r4, #1
        b 1b
    fiq:
        ldr r8, =0x802800
        ldr r10, [r8, #0x500]   @ 0x2D00: the level
        mov r11, #0x40
        str r11, [r8, #0xA4]    @ SCIRE: timer A
        mov r11, #0xF0
        str r11, [r8, #0x90]    @ reload the count
        mov r11, #1
        str r11, [r8, #0x504]   @ 0x2D04: accept
        add r9, r9, #1
        subs pc, lr, #4
        .ltorg
    )");
    // Overflows at ticks 16, 32, ..., 160 (the handler's reload restarts the count), each
    // taken at the start of the next tick.
    c.ticks(165);
    Arm7& arm = c.aica->arm;
    EXPECT_EQ(c.aica->timer_irqs, 10u);
    EXPECT_EQ(arm.fiqs, 10u);
    EXPECT_EQ(arm.fiqs_by_level[3], 10u);
    ASSERT_NE(arm.mode, static_cast<i32>(Arm7::kFiq));
    EXPECT_EQ(arm.fiq_bank.r8_12[1], 10u);  // FIQ's r9
    EXPECT_EQ(arm.fiq_bank.r8_12[2], 3u);   // FIQ's r10: the level it read
    EXPECT_GT(arm.r[4], 0u);                // the main loop ran in between
    EXPECT_EQ(arm.fiq_latched, 0);
    EXPECT_EQ(c.aica->arm_reg_writes, 4u + 2 * 10);  // the accepts are not register writes
}

TEST(AicaArm, SoftwareInterruptFromTheSoundCpuReachesTheSh4) {
    Chip c;
    c.w(Aica::kMcieb, 0x20);
    c.start_arm("ldr r0, =0x8028B8\n mov r1, #0x20\n str r1, [r0]\n 1: b 1b\n .ltorg\n");
    c.ticks(1);
    EXPECT_TRUE(c.irq());
    EXPECT_EQ(c.aica->sh4_irq_requests, 1u);
    EXPECT_EQ(c.aica->sh4_irqs, 1u);
    c.w(Aica::kMcire, 0x20);
    EXPECT_FALSE(c.irq());
}

// ---- construction and reset ------------------------------------------------------------------

TEST(AicaReset, ConstructionOverStaleMemoryStartsClean) {
    // Built in storage full of old bytes: the register image is cleared before the mixer
    // replays it, so no voice comes up with a stale sample address or key-on.
    sched::Scheduler sched;
    sh4::Intc cpu;
    holly::Intc holly{cpu};
    mem::DcMemory memory;
    alignas(Aica) static unsigned char storage[sizeof(Aica)];
    std::memset(storage, 0xA5, sizeof storage);
    Aica* aica = new (storage) Aica(sched, holly, memory);
    for (u32 i = 0; i < Mixer::kChannels; ++i) {
        const Mixer::Channel& ch = aica->mixer.channels[i];
        EXPECT_EQ(ch.active, 0);
        EXPECT_EQ(ch.start, 0u);
        EXPECT_EQ(ch.step, 0x400u);
        EXPECT_EQ(ch.loop_end, 0u);
        EXPECT_EQ(ch.att_left, 255u);  // DISDL 0 mutes
    }
    EXPECT_EQ(aica->mixer.key_ons, 0u);
    EXPECT_EQ(aica->regs[Aica::kArmReset], 1);
    aica->~Aica();
}

TEST(AicaReset, ResetClearsTheImageBeforeTheVoices) {
    Chip c;
    c.w(0x00, 0x0001 | (2u << 7));  // channel 0: ADPCM from 0x10000 ...
    c.w(0x04, 0x2000);
    c.w(0x18, 0x3800);  // OCT 7
    c.w(0x24, 0x0F00);
    c.w(0x00, 0xC000 | 0x0001 | (2u << 7));  // ... keyed on
    ASSERT_EQ(c.aica->mixer.channels[0].active, 1);
    ASSERT_EQ(c.aica->mixer.channels[0].start, 0x12000u);
    c.aica->reset();
    const Mixer::Channel& ch = c.aica->mixer.channels[0];
    EXPECT_EQ(ch.active, 0);
    EXPECT_EQ(ch.start, 0u);
    EXPECT_EQ(ch.step, 0x400u);
    EXPECT_EQ(ch.att_left, 255u);
    EXPECT_EQ(c.r(0x00), 0u);
}

}  // namespace
}  // namespace vesta::aica
