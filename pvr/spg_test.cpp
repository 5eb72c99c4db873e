/*
 * Drives Spg through a scheduler and interrupt controllers and checks its timing to the cycle.
 * Each test builds its own Fixture, so no state passes between tests. They write registers, then
 * advance the clock to a computed time or step one line at a time with next_line, and compare
 * counters, status bits, pending interrupts and the next deadline. Unless a test writes other
 * values, the figures come from the power-on registers: 263 lines of 12,711 cycles.
 */
#include "pvr/spg.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace vesta::pvr {
namespace {

constexpr u32 kVblankInBit = 1u << 3, kVblankOutBit = 1u << 4, kHblankBit = 1u << 5;

// Member order matters: holly is built on cpu, and spg keeps references to sched and holly and
// arms its event while being constructed.
struct Fixture {
    sched::Scheduler sched;
    sh4::Intc cpu;
    holly::Intc holly{cpu};
    Spg spg{sched, holly};
    Fixture() { holly.reset(); }
    u64 deadline() const { return sched.deadlines[static_cast<std::size_t>(spg.event)]; }
    // Runs the next line event and returns the ISTNRM bits it raised (and clears them).
    u32 next_line() {
        // Stopping exactly at the deadline runs one line event, since on_line rearms a full period
        // later.
        sched.advance_to(deadline());
        u32 raised = holly.istnrm;
        // Without this clearing, a bit raised on one line would still be set on later ones and be
        // counted again there.
        holly.write(0x005F6900, raised, 4);
        return raised;
    }
};

TEST(Spg, PowerOnTimingFigures) {
    Fixture f;
    EXPECT_EQ(f.sched.events[static_cast<std::size_t>(f.spg.event)].name, "spg-line");
    // 858 pixels * 200 MHz / 13.5 MHz is 12,711.1, and the fraction is dropped; the frame length
    // is built from the truncated value, so it carries no remainder from line to line.
    EXPECT_EQ(f.spg.line_cycles, 12'711u);
    EXPECT_EQ(f.deadline(), 12'711u);
    const u64 frame = 263 * f.spg.line_cycles;
    EXPECT_EQ(frame, 3'342'993u);
    EXPECT_EQ(f.spg.frame_period(), frame);
    EXPECT_NEAR(200e6 / static_cast<double>(frame), 59.826, 0.001);
    // One cycle short of the frame, 262 line events have run; the 263rd, at the frame's exact end,
    // wraps the counter and counts the frame.
    f.sched.advance_to(frame - 1);
    EXPECT_EQ(f.spg.line, 262u);
    EXPECT_EQ(f.spg.frames, 0u);
    f.sched.advance_to(frame);
    EXPECT_EQ(f.spg.line, 0u);
    EXPECT_EQ(f.spg.frames, 1u);
    EXPECT_EQ(f.spg.field, 0u);
    f.sched.advance_to(10 * frame);
    EXPECT_EQ(f.spg.frames, 10u);
}

TEST(Spg, VerticalBlankInterruptsAndHook) {
    Fixture f;
    std::vector<u32> hook_lines;
    std::vector<bool> hook_blank;
    f.spg.vblank_hook = [&] {
        // Called right after VblankOut is raised, before the line's blank flag is updated.
        EXPECT_TRUE(f.holly.istnrm & kVblankOutBit);
        hook_lines.push_back(f.spg.line);
        hook_blank.push_back(f.spg.in_vblank);
    };
    std::vector<u32> in_lines, out_lines;
    for (int i = 0; i < 2 * 263; ++i) {
        u32 raised = f.next_line();
        EXPECT_EQ(raised & ~(kVblankInBit | kVblankOutBit), 0u) << "power-on: no hblank";
        if (raised & kVblankInBit) in_lines.push_back(f.spg.line);
        if (raised & kVblankOutBit) out_lines.push_back(f.spg.line);
    }
    EXPECT_EQ(in_lines, (std::vector<u32>{260, 260}));
    EXPECT_EQ(out_lines, (std::vector<u32>{21, 21}));
    EXPECT_EQ(hook_lines, (std::vector<u32>{21, 21}));
    // The first frame reaches line 21 before any blank began; the second ends the blank.
    EXPECT_EQ(hook_blank, (std::vector<bool>{false, true}));
    EXPECT_EQ(f.spg.line, 0u);
    EXPECT_TRUE(f.spg.in_vblank);
}

TEST(Spg, StatusRegister) {
    Fixture f;
    auto status = [&] { return f.spg.read(Spg::kStatus, 4); };
    auto to_line = [&](u32 line) {
        // Steps before it tests, so asking for the present line would run a whole frame.
        do f.next_line();
        while (f.spg.line != line);
    };
    to_line(100);
    EXPECT_EQ(status(), 0x00000064u);
    to_line(259);
    EXPECT_EQ(status(), 259u);
    to_line(260);
    EXPECT_EQ(status(), 0x00002904u);
    to_line(5);  // the blank carries over the wrap
    EXPECT_EQ(status(), 0x00002805u);
    to_line(21);
    EXPECT_EQ(status(), 21u);
    // Blank without the vsync flag: a first-blank line moved below the present line.
    f.spg.write(Spg::kVblank, 0x00150010, 4);
    EXPECT_EQ(status(), 0x00000815u);
    f.spg.write(Spg::kStatus, 0xFFFFFFFF, 4);
    EXPECT_EQ(status(), 0x00000815u);
    EXPECT_EQ(f.spg.line, 21u);
}

TEST(Spg, BlankFlagEndsFalseWhenBothFieldsHoldOneLine) {
    Fixture f;
    f.spg.write(Spg::kVblank, 0x00320032, 4);
    while (f.spg.line != 50) f.next_line();
    EXPECT_FALSE(f.spg.in_vblank);
}

TEST(Spg, InterlacedFrame) {
    Fixture f;
    // 0x20C is 524, for 525 lines; the pixel field is unchanged, so the line period stays the same
    // until interlace is switched on.
    f.spg.write(Spg::kLoad, 0x020C0359, 4);
    EXPECT_EQ(f.spg.line_cycles, 12'711u);
    f.spg.write(Spg::kControl, 0x10, 4);
    // Interlace halves the period after its division: 12,711 >> 1 is 6,355.
    EXPECT_EQ(f.spg.line_cycles, 6'355u);
    const u64 frame = 525 * f.spg.line_cycles;
    EXPECT_EQ(frame, 3'336'375u);
    EXPECT_EQ(f.spg.frame_period(), frame);
    EXPECT_NEAR(200e6 / static_cast<double>(frame), 59.945, 0.001);
    // The control write has just rearmed the line event at this time, so whole frames can be
    // measured from here.
    const u64 start = f.sched.now;
    f.sched.advance_to(start + frame - 1);
    EXPECT_EQ(f.spg.line, 524u);
    EXPECT_EQ(f.spg.field, 0u);
    f.sched.advance_to(start + frame);
    EXPECT_EQ(f.spg.frames, 1u);
    EXPECT_EQ(f.spg.field, 1u);
    EXPECT_EQ(f.spg.read(Spg::kStatus, 4) & Spg::kStatusField, Spg::kStatusField);
    f.sched.advance_to(start + 2 * frame);
    EXPECT_EQ(f.spg.field, 0u);
    f.sched.advance_to(start + 3 * frame);
    EXPECT_EQ(f.spg.field, 1u);
    f.spg.write(Spg::kControl, 0, 4);  // progressive again: the field resets at the next wrap
    f.sched.advance_to(f.sched.now + 525 * 12'711);
    EXPECT_EQ(f.spg.field, 0u);
}

TEST(Spg, PixelClock) {
    Fixture f;
    struct Case {
        bool div;
        u32 control;
        u64 cycles;
    };
    // At 27 MHz, 858 pixels take 6,355.6 cycles, cut to 6,355; with interlace as well, 6,355 >> 1
    // is 3,177.
    const Case cases[] = {
        {true, 0, 6'355}, {false, 0, 12'711}, {true, 0x10, 3'177}, {false, 0x10, 6'355}};
    for (const auto& c : cases) {
        f.spg.write(Spg::kControl, c.control, 4);
        f.spg.set_vclk_div(c.div);
        EXPECT_EQ(f.spg.line_cycles, c.cycles) << c.div << " " << c.control;
        // Changing the clock divider rearms the event from the present time, even when the period
        // comes out the same.
        EXPECT_EQ(f.deadline(), f.sched.now + c.cycles);
    }
    // The choice survives a reset, which otherwise restores the power-on registers.
    f.spg.set_vclk_div(true);
    f.sched.advance_to(100'000);
    f.spg.reset();
    EXPECT_EQ(f.spg.control, 0u);
    // reset() clears the interlace bit but recalculates with the kept divider, which gives 6,355
    // and not 12,711.
    EXPECT_EQ(f.spg.line_cycles, 6'355u);
    EXPECT_EQ(f.deadline(), 100'000u + 6'355);
}

TEST(Spg, HorizontalBlankModes) {
    struct Case {
        u32 hblank_int;
        u32 per_frame;
    };
    const Case cases[] = {
        {0x031D0000, 0},    // power-on: line 797, beyond the frame
        {0x00642000, 263},  // mode 2: every line
        {0x00640000, 1},    // mode 0, line 100
        {0x00000064, 0},    // mode 0 compares bits 16-25, not 0-9: line 0 (the wrap) instead
        {0x00641000, 0},    // modes 1 and 3 raise nothing
        {0x00643000, 0},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.spg.write(Spg::kHblankInt, c.hblank_int, 4);
        u32 count = 0;
        std::vector<u32> lines;
        for (int i = 0; i < 263; ++i) {
            if (f.next_line() & kHblankBit) {
                ++count;
                lines.push_back(f.spg.line);
            }
        }
        if (c.hblank_int == 0x00000064) {
            EXPECT_EQ(lines, (std::vector<u32>{0}));
        } else {
            EXPECT_EQ(count, c.per_frame) << std::hex << c.hblank_int;
        }
        if (c.hblank_int == 0x00640000) {
            EXPECT_EQ(lines, (std::vector<u32>{100}));
        }
    }
}

TEST(Spg, PeriodChangeRearmsAFullPeriodFromTheWrite) {
    Fixture f;
    f.sched.advance_to(12'711 + 5'000);  // mid-line 1
    EXPECT_EQ(f.spg.line, 1u);
    // 0x1AC is 428, so 429 pixels; 429 * 200 / 13.5 is 6,355.6, cut to 6,355. The line count stays
    // at 263.
    f.spg.write(Spg::kLoad, 0x010601AC, 4);  // 429 pixels: half the line
    EXPECT_EQ(f.spg.line_cycles, 6'355u);
    EXPECT_EQ(f.deadline(), 12'711u + 5'000 + 6'355);
    EXPECT_EQ(f.spg.line, 1u);
    f.sched.advance_to(f.deadline());
    EXPECT_EQ(f.spg.line, 2u);
    EXPECT_EQ(f.deadline(), 12'711u + 5'000 + 2 * 6'355);
    f.sched.advance_to(f.sched.now + 100);
    // A recalculation with unchanged registers still restarts the wait, so the 100 cycles just
    // spent are added to the line, and the counter does not move.
    f.spg.recalc();
    EXPECT_EQ(f.deadline(), f.sched.now + 6'355);
    EXPECT_EQ(f.spg.line, 2u);
}

TEST(Spg, ShorterFrameWrapsAtTheNewCount) {
    Fixture f;
    while (f.spg.line != 200) f.next_line();
    f.spg.write(Spg::kLoad, 0x00640359, 4);  // 101 lines: line 200 is past the end
    f.next_line();
    EXPECT_EQ(f.spg.line, 201u % 101);
}

TEST(Spg, RegistersReadBackAndResetRestoresThem) {
    Fixture f;
    struct Reg {
        u32 addr;
        u32 power_on;
    };
    const Reg regs[] = {{0x005F80C8, 0x031D0000}, {0x005F80CC, 0x00150104},
                        {0x005F80D0, 0x00000000}, {0x005F80D4, 0x007E0345},
                        {0x005F80D8, 0x01060359}, {0x005F80DC, 0x00150104},
                        {0x005F80E0, 0x07F1933F}};
    for (const auto& r : regs) EXPECT_EQ(f.spg.read(r.addr, 4), r.power_on) << std::hex << r.addr;
    for (const auto& r : regs) {
        // Mixing in the address gives every register a different value.
        f.spg.write(r.addr, 0x00AA0155 ^ r.addr, 4);
        // The access size is ignored: a 2-byte read returns all 32 bits.
        EXPECT_EQ(f.spg.read(r.addr, 2), 0x00AA0155 ^ r.addr) << std::hex << r.addr;
    }
    // Only exact register addresses are decoded, so 0x005F80C9, one byte into SPG_HBLANK_INT,
    // reads 0 as the unassigned ones do.
    for (u32 addr : {0x005F80C9u, 0x005F80E4u, 0x005F8100u, 0x005F8108u}) {
        f.spg.write(addr, 0xFFFFFFFF, 4);
        EXPECT_EQ(f.spg.read(addr, 4), 0u) << std::hex << addr;
    }
    bool hooked = false;
    f.spg.vblank_hook = [&] { hooked = true; };
    // The values written above give 246 lines of 5,896 cycles, so several frames pass and reset()
    // has a nonzero frame count to clear.
    f.sched.advance_to(10'000'000);
    f.spg.reset();
    for (const auto& r : regs) EXPECT_EQ(f.spg.read(r.addr, 4), r.power_on) << std::hex << r.addr;
    EXPECT_EQ(f.spg.line, 0u);
    EXPECT_EQ(f.spg.frames, 0u);
    EXPECT_EQ(f.spg.field, 0u);
    EXPECT_FALSE(f.spg.in_vblank);
    EXPECT_EQ(f.deadline(), 10'000'000u + 12'711);
    // reset() restores registers and counters but leaves the host's hook installed.
    ASSERT_TRUE(f.spg.vblank_hook);
    f.spg.vblank_hook();
    EXPECT_TRUE(hooked);
}

TEST(Spg, StopThrownByTheHookLeavesTheLineUnfinished) {
    Fixture f;
    f.spg.vblank_hook = [] { throw std::runtime_error("frame limit"); };
    f.spg.write(Spg::kVblankInt, 0x00050104, 4);  // blank out at line 5
    f.spg.write(Spg::kHblankInt, 0x00002000, 4);  // and hblank on every line
    // The fifth line event falls at 5 * 12,711; it raises the blank-out interrupt and then calls
    // the hook, whose exception passes out through advance_to.
    EXPECT_THROW(f.sched.advance_to(5 * 12'711), std::runtime_error);
    EXPECT_EQ(f.spg.line, 5u);
    EXPECT_TRUE(f.holly.istnrm & kVblankOutBit);
    EXPECT_EQ(f.sched.depth, 0);
    f.holly.write(0x005F6900, kHblankBit, 4);
    EXPECT_FALSE(f.holly.istnrm & kHblankBit) << "the rest of the line did not run";
}

}  // namespace
}  // namespace vesta::pvr
