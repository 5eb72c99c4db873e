/*
 * Drives a System through its interrupt, trap, return, interpreter and scheduler paths. Host
 * functions are registered at fixed guest addresses, and a test puts a lambda into g_slot to
 * decide what the code at such an address does. The Machine fixture installs a new System as the
 * runtime's hooks; a poll or a TRAPA then opens an exception frame and calls the slot, whose RTE
 * closes the frame or switches tasks. Other tests place short instruction sequences in guest RAM,
 * where no function is registered, and let the interpreter run them.
 */
#include "holly/system.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace vesta {
namespace {

using sh4::Ctx;

// Host functions registered as translated code. Each test sets the behaviour of the slots it
// uses; the registry is process-wide, so the addresses are fixed once.
constexpr u32 kVbr = 0x8C000000;
// Registered addresses are in masked form: an interrupt enters at kVbr + 0x600 = 0x8C000600, and
// the lookup finds the row for 0x0C000600.
constexpr u32 kTrapHandler = 0x0C000100;
constexpr u32 kIrqHandler = 0x0C000600;
constexpr u32 kTaskB = 0x0C002000;  // a "function" with a body, so it can be resumed at its start
constexpr u32 kExit = 0x0C002100;   // ends run_guest by returning non-locally to kExitPr
constexpr u32 kExitPr = 0x8C0FFFF0;

// Registry rows hold plain function pointers, which cannot capture, so slot0 to slot2 forward to
// these.
std::function<void(Ctx&, Memory&)> g_slot[3];
void slot0(Ctx& c, Memory& m) {
    g_slot[0](c, m);
}
void slot1(Ctx& c, Memory& m) {
    g_slot[1](c, m);
}
void slot2(Ctx& c, Memory& m) {
    g_slot[2](c, m);
}
void slot2_resume(Ctx& c, Memory& m, u32) {
    g_slot[2](c, m);
}
void exit_hook(Ctx& c, Memory& m) {
    sh4::nonlocal_return(c, m, kExitPr);
}

// Runs during static initialisation, before gtest starts a test. The table is static so that it
// outlives the call. Slot 0 serves interrupts, slot 1 traps and slot 2 task B.
const bool g_registered = [] {
    static const sh4::FunctionEntry rows[] = {
        {kTrapHandler, slot1, nullptr, 0, 0, nullptr},
        {kIrqHandler, slot0, nullptr, 0, 0, nullptr},
        {kTaskB, slot2, nullptr, 0, kTaskB + 0x10, slot2_resume},
        {kExit, exit_hook, nullptr, 0, 0, nullptr},
    };
    sh4::register_functions(rows, std::size(rows));
    return true;
}();

// What translated code does at an RTE (after its delay slot).
void translated_rte(Ctx& c, Memory& m, u32 at) {
    c.pc = at;
    // rte returns false when no exception frame is open; by then it has already set pc from SPC,
    // and unwinding to that pc is the only way on. When it returns true, the caller simply returns
    // into the entry that opened the frame.
    if (!sh4::rte(c, m)) sh4::nonlocal_return(c, m, c.pc);
}

void put16(mem::DcMemory& m, u32 addr, std::initializer_list<u16> words) {
    for (u16 w : words) {
        m.write16(addr, w);
        addr += 2;
    }
}

// Starts with interrupts open, so a pending source of priority 1 or higher is taken at the next
// poll. ctx refers into sys and must stay declared after it.
struct Machine : ::testing::Test {
    System sys;
    Ctx& ctx = sys.ctx;
    Machine() {
        EXPECT_TRUE(g_registered);
        sys.install();
        ctx.vbr = kVbr;
        ctx.sr = 0x40000000;  // MD, bank 0, BL clear, IMASK 0
        ctx.r[15] = 0x8C00F000;
        ctx.pc = 0x0C004000;
    }
    // The lambdas refer to locals of a test body that has already returned; leaving them set would
    // let a later test call into dead stack objects.
    ~Machine() override {
        for (auto& s : g_slot) s = nullptr;
    }
    // Replaces the whole priority register before raising the source. Each timer has a four-bit
    // field: 0x1000 gives TMU0 priority 1, 0x0100 gives TMU1 priority 1, and 0x1500 gives TMU0 1
    // and TMU1 5.
    void pend(sh4::Irq irq, u32 ipra) {
        sys.sh4_intc.ipra = static_cast<u16>(ipra);
        sys.sh4_intc.set_pending(irq, true);
    }
    void poll() { sys.on_poll(ctx, sys.memory); }
};

TEST_F(Machine, ConstructionMapsItsWindowsAndPowersOn) {
    System fresh;
    EXPECT_EQ(fresh.ctx.sr, 0x700000F0u);
    EXPECT_EQ(fresh.ctx.fpscr, 0x00040001u);
    EXPECT_EQ(fresh.ctx.deadline, 0u);
    EXPECT_EQ(fresh.ctx.pc, 0u);
    EXPECT_EQ(fresh.nesting + fresh.max_nesting, 0u);
    EXPECT_EQ(sh4::hooks(), &sys);  // building a machine installs nothing
    // Each write goes in through the memory map and is checked in the device object, which shows
    // that the window leads to this System's own device. The 0xA05Fxxxx addresses reach the
    // registers at 0x005Fxxxx.
    fresh.memory.write16(0xFFD00004, 0x1234);
    EXPECT_EQ(fresh.sh4_intc.ipra, 0x1234);
    fresh.memory.write32(0xFFD80008, 0xCAFE);
    EXPECT_EQ(fresh.tmu.read(0xFFD80008, 4), 0xCAFEu);
    fresh.memory.write32(0xA05F6930, 0x80000);
    EXPECT_EQ(fresh.holly_intc.iml6nrm, 0x80000u);
    fresh.memory.write32(0xA05F80C8, 0x00030003);
    EXPECT_EQ(fresh.spg.hblank_int, fresh.spg.read(0x005F80C8, 4));
    EXPECT_NE(fresh.spg.hblank_int, 0u);
    EXPECT_EQ(fresh.memory.faults.total, 0u);
}

TEST(System, DestructorUninstallsOnlyItself) {
    {
        System a;
        a.install();
        EXPECT_EQ(sh4::hooks(), &a);
        {
            System b;  // never installed: leaves a's hooks alone
        }
        EXPECT_EQ(sh4::hooks(), &a);
    }
    EXPECT_EQ(sh4::hooks(), nullptr);
}

TEST_F(Machine, PollEntersTheSourceWithTheSh4ExceptionState) {
    struct Seen {
        u32 ssr, spc, sgr, sr, r0, intevt, nesting, pc;
    } seen{};
    // Both banks get distinct values, so r0 alone tells which bank is active: 0 outside the
    // handler, 0x100 inside.
    for (u32 i = 0; i < 8; ++i) {
        ctx.r[i] = i;
        ctx.r_bank[i] = 0x100 + i;
    }
    // T lives outside sr in the context. Entry has to merge it into SSR, giving 0x40000000 | 1 =
    // 0x40000001, and the RTE has to split it out again.
    ctx.t = 1;
    g_slot[0] = [&](Ctx& c, Memory& m) {
        seen = {c.ssr, c.spc, c.sgr, c.sr, c.r[0], sys.memory.intevt, sys.nesting, c.pc};
        // Withdrawn before the RTE, since a source still pending would be entered again as soon as
        // SR is restored.
        sys.sh4_intc.set_pending(sh4::Irq::Tuni0, false);
        translated_rte(c, m, kIrqHandler + 0x20);
    };
    pend(sh4::Irq::Tuni0, 0x1000);
    poll();
    EXPECT_EQ(seen.ssr, 0x40000001u);
    EXPECT_EQ(seen.spc, 0x0C004000u);
    EXPECT_EQ(seen.sgr, 0x8C00F000u);
    EXPECT_EQ(seen.sr, 0x70000001u);  // bit 0: T as of the last whole-SR write
    EXPECT_EQ(seen.r0, 0x100u);       // RB set: the other bank
    EXPECT_EQ(seen.intevt, 0x400u);
    EXPECT_EQ(seen.nesting, 1u);
    EXPECT_EQ(seen.pc, kVbr + 0x600);
    EXPECT_EQ(ctx.sr, 0x40000001u);
    EXPECT_EQ(ctx.t, 1u);
    EXPECT_EQ(ctx.r[0], 0u);
    EXPECT_EQ(ctx.pc, 0x0C004000u);
    EXPECT_EQ(sys.nesting, 0u);
    EXPECT_EQ(sys.max_nesting, 1u);
    EXPECT_TRUE(sys.spc_stack.empty());
    EXPECT_TRUE(sys.r15_stack.empty());
    EXPECT_EQ(sys.interrupts_delivered, 1u);
    EXPECT_EQ(ctx.deadline, sys.scheduler.next_deadline());
}

TEST_F(Machine, PollLeavesMaskedAndBlockedSourcesWaiting) {
    for (u32 sr : {0x400000F0u, 0x50000000u, 0x40000010u}) {
        SCOPED_TRACE(testing::Message() << std::hex << sr);
        g_slot[0] = [](Ctx&, Memory&) { FAIL() << "entered"; };
        ctx.sr = sr;
        pend(sh4::Irq::Tuni0, 0x1000);  // priority 1: not above IMASK 1
        // Zeroed so that the check below shows the poll wrote the deadline. It comes from the
        // scheduler although the source still waits, so a blocked source does not force a stop at
        // once.
        ctx.deadline = 0;
        poll();
        EXPECT_EQ(sys.interrupts_delivered, 0u);
        EXPECT_EQ(ctx.deadline, sys.scheduler.next_deadline());
    }
}

TEST_F(Machine, PollCatchesTheSchedulerUp) {
    u64 fired_at = 0;
    const int id = sys.scheduler.add("probe", [&](u64 now, u64) { fired_at = now; });
    sys.scheduler.request(id, 300);
    ctx.cycles = 1000;
    poll();
    EXPECT_EQ(fired_at, 300u);
    EXPECT_EQ(sys.scheduler.now, 1000u);
}

TEST_F(Machine, AtMost65EntriesPerPoll) {
    u32 entered = 0;
    // After each RTE the SR is open again and the source still pending, so the poll would go on
    // for ever without a limit.
    g_slot[0] = [&](Ctx& c, Memory& m) {
        ++entered;  // never acknowledged
        translated_rte(c, m, kIrqHandler);
    };
    pend(sh4::Irq::Tuni1, 0x0100);
    ctx.cycles = 77;
    poll();
    EXPECT_EQ(entered, 65u);
    EXPECT_EQ(sys.interrupts_delivered, 65u);
    EXPECT_EQ(ctx.deadline, 77u);  // the rest waits for the next poll point, at once
    EXPECT_EQ(sys.deliver_pending(ctx, sys.memory), 65u);
    EXPECT_EQ(sys.interrupts_delivered, 130u);
}

TEST_F(Machine, HigherPriorityNestsOnceTheHandlerClearsBl) {
    std::vector<std::pair<u32, u32>> order;  // {INTEVT, nesting}
    g_slot[0] = [&](Ctx& c, Memory& m) {
        const u32 code = sys.memory.intevt;
        order.emplace_back(code, sys.nesting);
        if (code == 0x400) {
            // A handler that lets interrupts in keeps its own SPC and SSR, as on the SH-4.
            const u32 spc = c.spc, ssr = c.ssr;
            sys.sh4_intc.set_pending(sh4::Irq::Tuni0, false);
            sys.sh4_intc.set_pending(sh4::Irq::Tuni1, true);  // priority 5
            // Entry left SR at 0x70000000; this makes it 0x60000020. RB stays set, so the nested
            // entry keeps the bank, and priority 5 passes IMASK 2.
            sh4::write_sr(c, (c.sr & ~0x100000F0u) | 0x20);   // BL clear, IMASK 2
            c.pc = kIrqHandler + 4;
            if (c.cycles >= c.deadline) sh4::deliver_irq(c, m);
            // BL goes back on before SPC and SSR are restored; an interrupt taken in between would
            // overwrite them, and the outer RTE would return to the wrong place.
            sh4::write_sr(c, c.sr | 0x10000000);
            c.spc = spc;
            c.ssr = ssr;
        } else {
            sys.sh4_intc.set_pending(sh4::Irq::Tuni1, false);
        }
        translated_rte(c, m, kIrqHandler + 0x40);
    };
    pend(sh4::Irq::Tuni0, 0x1500);
    poll();
    const std::vector<std::pair<u32, u32>> expected = {{0x400, 1}, {0x420, 2}};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(sys.max_nesting, 2u);
    EXPECT_EQ(sys.nesting, 0u);
    EXPECT_EQ(sys.interrupts_delivered, 2u);
    EXPECT_EQ(ctx.sr, 0x40000000u);
}

// The handler changes both SPC and r15 before its RTE, so the return no longer matches the frame
// that the entry saved. The runtime must then unwind the host stack to run_guest and go on at task
// B, instead of returning into the interrupted function.
TEST_F(Machine, TaskSwitchingRteContinuesAtTheNewPcAndStack) {
    bool main_went_on = false, b_ran = false;
    u32 b_r15 = 0;
    g_slot[0] = [&](Ctx& c, Memory& m) {
        sys.sh4_intc.set_pending(sh4::Irq::Tuni0, false);
        c.spc = kTaskB;
        c.r[15] = 0x8C00E000;
        translated_rte(c, m, kIrqHandler + 0x10);
    };
    g_slot[2] = [&](Ctx& c, Memory&) {
        b_ran = true;
        b_r15 = c.r[15];
        c.pr = kExitPr;
    };
    // The interrupted code: a translated function whose entry poll takes the interrupt.
    g_slot[1] = [&](Ctx& c, Memory& m) {
        c.pc = 0x0C003000;
        c.deadline = 0;
        sh4::deliver_irq(c, m);
        main_went_on = true;
    };
    pend(sh4::Irq::Tuni0, 0x1000);
    ctx.pr = kExitPr;
    sh4::run_guest(ctx, sys.memory, slot1);
    EXPECT_TRUE(b_ran);
    EXPECT_FALSE(main_went_on);
    EXPECT_EQ(b_r15, 0x8C00E000u);
    EXPECT_EQ(sys.task_switches, 1u);
    ASSERT_EQ(sys.task_switch_log.size(), 1u);
    const std::array<u32, 4> logged = {0x0C003000, 0x8C00F000, kTaskB, 0x8C00E000};
    EXPECT_EQ(sys.task_switch_log[0], logged);
    EXPECT_EQ(sys.nesting, 0u);
    EXPECT_TRUE(sys.spc_stack.empty());
    EXPECT_EQ(sys.interrupts_delivered, 1u);
}

TEST_F(Machine, TrapaEntersWhateverBlAndSavesTheNextInstruction) {
    // TRA holds the low eight bits of the immediate times four: 0x20 gives 0x80, and 0x1FF is cut
    // to 0xFF and gives 0x3FC.
    struct Case {
        u32 imm, tra;
    } cases[] = {{0x20, 0x80}, {0x1FF, 0x3FC}, {0, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.imm);
        u32 spc = 0, tra = 1, expevt = 0, sr = 0;
        g_slot[1] = [&](Ctx& c, Memory& m) {
            spc = c.spc;
            tra = sys.memory.tra;
            expevt = sys.memory.expevt;
            sr = c.sr;
            translated_rte(c, m, kTrapHandler + 8);
        };
        ctx.sr = 0x500000F0;  // BL already set
        ctx.pc = 0x0C004000;  // the TRAPA's own address, as its caller stores it
        sh4::trapa(ctx, sys.memory, k.imm);
        EXPECT_EQ(tra, k.tra);
        EXPECT_EQ(expevt, 0x160u);
        EXPECT_EQ(spc, 0x0C004002u);
        EXPECT_EQ(sr, 0x700000F0u);
        EXPECT_EQ(ctx.pc, 0x0C004002u);
        EXPECT_EQ(ctx.sr, 0x500000F0u);
    }
    EXPECT_EQ(sys.traps, 3u);
    EXPECT_EQ(sys.interrupts_delivered, 0u);
}

// Task A (interpreted) yields with TRAPA #1; the trap handler switches to task B, which yields
// back. A must continue after its TRAPA: resuming at the TRAPA itself would trap a third time.
TEST_F(Machine, TaskSwitchedOutInATrapResumesAfterTheTrapa) {
    constexpr u32 kTaskA = 0x8C020000;
    put16(sys.memory, kTaskA, {0xC301, 0xE901, 0xD001, 0x402B, 0x0009, 0x0009});  // trapa #1
    // The mov.l at offset 4 reads its literal from 4 + 4 + 1 * 4 = 12, so the jump target has to
    // lie exactly here.
    sys.memory.write32(kTaskA + 12, 0x8C000000 | kExit);  // mov #1,r9; jmp @exit
    u32 a_spc = 0, a_r15 = 0;
    std::vector<u32> traps_from;
    // A two-task scheduler: the first trap saves A and moves to B, the second moves back to A. A
    // third means that A was resumed at its TRAPA, and throwing stops it from trapping endlessly.
    g_slot[1] = [&](Ctx& c, Memory& m) {
        traps_from.push_back(c.spc);
        if (traps_from.size() == 1) {
            a_spc = c.spc;
            a_r15 = c.r[15];
            c.spc = kTaskB;
            c.r[15] = 0x8C00E000;
        } else if (traps_from.size() == 2) {
            c.spc = a_spc;
            c.r[15] = a_r15;
        } else {
            throw std::runtime_error("TRAPA ran again");
        }
        translated_rte(c, m, kTrapHandler + 0x10);
    };
    g_slot[2] = [&](Ctx& c, Memory& m) {  // task B: yield at once
        // trapa derives SPC from pc, so pc must hold the TRAPA's own address: kTaskB + 2 gives the
        // kTaskB + 4 expected below.
        c.pc = kTaskB + 2;
        sh4::trapa(c, m, 1);
        FAIL() << "task B resumed";
    };
    ctx.pr = kExitPr;
    sh4::run_guest(ctx, sys.memory, kTaskA);
    const std::vector<u32> expected = {kTaskA + 2, kTaskB + 4};
    EXPECT_EQ(traps_from, expected);
    EXPECT_EQ(ctx.r[9], 1u);
    EXPECT_EQ(ctx.r[15], 0x8C00F000u);
    EXPECT_EQ(sys.traps, 2u);
    EXPECT_EQ(sys.task_switches, 2u);
    EXPECT_EQ(sys.nesting, 0u);
}

TEST_F(Machine, RteWithoutAFrameRestoresAndLeavesTheRestToTheRuntime) {
    ctx.sr = 0x700000F0;
    ctx.ssr = 0x40000031;
    ctx.spc = 0x0C005000;
    for (u32 i = 0; i < 8; ++i) ctx.r_bank[i] = 0x200 + i;
    // With no open frame there is no task switch to detect: rte restores SR, T and pc and reports
    // false, leaving the jump to its caller. RB goes from set to clear, which brings the r_bank
    // values into r0-r7.
    EXPECT_FALSE(sh4::rte(ctx, sys.memory));
    EXPECT_EQ(ctx.sr, 0x40000031u & 0x700083F3u);
    EXPECT_EQ(ctx.t, 1u);
    EXPECT_EQ(ctx.pc, 0x0C005000u);
    EXPECT_EQ(ctx.r[3], 0x203u);
    EXPECT_EQ(ctx.deadline, 0u);
    EXPECT_EQ(sys.task_switches, 0u);
}

TEST_F(Machine, TaskSwitchLogKeepsTheFirstEight) {
    // Opens frames by hand. r15 is the same on both sides, so the differing PC alone, 0x100 + i
    // against 0x200 + i, makes each RTE a task switch.
    for (u32 i = 0; i < 9; ++i) {
        sys.spc_stack.push_back(0x100 + i);
        sys.r15_stack.push_back(0x8C00F000);
        ++sys.nesting;
        ctx.spc = 0x200 + i;
        ctx.r[15] = 0x8C00F000;
        ctx.ssr = 0x40000000;
        try {
            sys.on_rte(ctx, sys.memory);
            ADD_FAILURE() << "no non-local return";
        } catch (const sh4::NonLocalReturn& e) {
            EXPECT_EQ(e.target, 0x200 + i);
        }
        sys.spc_stack.pop_back();
        sys.r15_stack.pop_back();
        --sys.nesting;
    }
    EXPECT_EQ(sys.task_switches, 9u);
    ASSERT_EQ(sys.task_switch_log.size(), 8u);
    const std::array<u32, 4> last = {0x107, 0x8C00F000, 0x207, 0x8C00F000};
    EXPECT_EQ(sys.task_switch_log[7], last);
}

TEST_F(Machine, ExceptionsFromAHandlerCloseItsFrame) {
    g_slot[0] = [&](Ctx&, Memory&) {
        EXPECT_EQ(sys.nesting, 1u);
        // The exception has to pass through the entry to the caller of poll, with the frame closed
        // on the way. The delivery still counts, though the handler never finished.
        throw std::runtime_error("stop");
    };
    pend(sh4::Irq::Tuni0, 0x1000);
    EXPECT_THROW(poll(), std::runtime_error);
    EXPECT_EQ(sys.nesting, 0u);
    EXPECT_TRUE(sys.spc_stack.empty());
    EXPECT_TRUE(sys.r15_stack.empty());
    EXPECT_EQ(sys.interrupts_delivered, 1u);
    EXPECT_EQ(sys.max_nesting, 1u);
}

// A guest handler at VBR + 0x600: acknowledge ISTNRM bit 19, count in RAM at 0x8C030000, RTE.
constexpr std::initializer_list<u16> kGuestHandler = {
    0xD104, 0xD005, 0x2102, 0xD105, 0x6012, 0x7001, 0x2102, 0x002B,
    0x0009, 0x0009, 0x6900, 0xA05F, 0x0000, 0x0008, 0x0000, 0x8C03};

TEST_F(Machine, GuestHandlerInterpretedEitherWay) {
    for (bool interpret : {true, false}) {
        SCOPED_TRACE(interpret ? "interpret_handlers" : "untranslated handler");
        // Takes the hooks from the fixture's machine. The code at VBR + 0x600 has no registered
        // function, so both settings end in the interpreter and must leave the same guest state.
        System m;
        m.install();
        m.interpret_handlers = interpret;
        m.ctx.vbr = 0x8C010000;
        m.ctx.sr = 0x40000000;
        m.ctx.pc = 0x8C004000;
        m.ctx.pr = 0x8C004444;
        put16(m.memory, 0x8C010600, kGuestHandler);
        m.memory.write32(0xA05F6930, 1u << 19);  // level 6 for channel-2 DMA end
        m.holly_intc.raise(holly::Irq::Ch2DmaEnd);
        m.on_poll(m.ctx, m.memory);
        EXPECT_EQ(m.memory.read32(0x8C030000), 1u);
        EXPECT_FALSE(m.holly_intc.raised(holly::Irq::Ch2DmaEnd));
        EXPECT_EQ(m.interrupts_delivered, 1u);
        EXPECT_EQ(m.nesting, 0u);
        EXPECT_EQ(m.ctx.pc, 0x8C004000u);
        EXPECT_EQ(m.ctx.pr, 0x8C004444u);
        EXPECT_EQ(m.ctx.sr, 0x40000000u);
        EXPECT_EQ(m.memory.intevt, 0x320u);
        // Only the untranslated path goes through on_untranslated and its counters.
        EXPECT_EQ(m.untranslated.total, interpret ? 0u : 1u);
        EXPECT_EQ(m.interpreted.instructions, interpret ? 0u : 9u);
    }
}

// mov #5,r0; rts; add #2,r0
constexpr std::initializer_list<u16> kCallee = {0xE005, 0x000B, 0x7002};

TEST_F(Machine, UntranslatedCalleeRunsUntilItReturnsToPr) {
    put16(sys.memory, 0x8C020000, kCallee);
    ctx.pr = 0x8C004010;
    ctx.pc = 0x0C004008;
    sh4::call_indirect(ctx, sys.memory, 0x8C020000);
    // 5 from the mov plus 2 from the delay slot: the interpreter finishes the slot before it stops
    // at PR.
    EXPECT_EQ(ctx.r[0], 7u);
    EXPECT_EQ(sys.interpreted.runs, 1u);
    EXPECT_EQ(sys.interpreted.instructions, 3u);
    ASSERT_EQ(sys.untranslated_calls.size(), 1u);
    EXPECT_EQ(sys.untranslated_calls[0], std::make_pair(0x8C020000u, 0x0C004008u));
    const auto records = sys.untranslated.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].addr, 0x8C020000u);
    EXPECT_EQ(records[0].size, 4u);
    EXPECT_FALSE(records[0].write);
}

TEST_F(Machine, UntranslatedCallLogKeepsTheFirst32) {
    put16(sys.memory, 0x8C020000, kCallee);
    for (u32 i = 0; i < 33; ++i) {
        ctx.pr = 0x8C004010;
        sys.on_untranslated(ctx, sys.memory, 0x8C020000);
    }
    EXPECT_EQ(sys.untranslated_calls.size(), 32u);
    EXPECT_EQ(sys.untranslated.total, 33u);
    // Calls to one address share a record, which counts all 33, while the call log stops at 32.
    // Each run takes three instructions: 33 * 3 = 99.
    EXPECT_EQ(sys.untranslated.records()[0].count, 33u);
    EXPECT_EQ(sys.interpreted.runs, 33u);
    EXPECT_EQ(sys.interpreted.instructions, 99u);
}

TEST_F(Machine, UnservedResumeInterpretsUntilTheFrameEnds) {
    // RTE at 0x8C020000 with r0 set in its slot; the frame was opened by a poll.
    put16(sys.memory, 0x8C020000, {0x002B, 0xE063});
    g_slot[0] = [&](Ctx& c, Memory& m) {
        sys.sh4_intc.set_pending(sh4::Irq::Tuni0, false);
        // No function is registered here, so the interpreter takes over inside the open frame. Its
        // RTE ends the frame, and the slot returns without performing one itself.
        sh4::resume_at(c, m, 0x8C020000);
    };
    pend(sh4::Irq::Tuni0, 0x1000);
    poll();
    EXPECT_EQ(ctx.r_bank[0], 0x63u);  // the slot ran in the handler's bank
    EXPECT_EQ(ctx.pc, 0x0C004000u);
    EXPECT_EQ(sys.nesting, 0u);
    ASSERT_EQ(sys.untranslated_calls.size(), 1u);
    EXPECT_EQ(sys.untranslated_calls[0].first, 0x8C020000u);
    EXPECT_EQ(sys.interpreted.instructions, 2u);
}

// Device accesses catch the scheduler up to the CPU's cycle count first; an access made by an
// event during that catch-up does not start another one.
TEST_F(Machine, DeviceAccessCatchesUpOnceAtATime) {
    std::vector<std::pair<const char*, u64>> runs;
    const int first = sys.scheduler.add("first", [&](u64 now, u64) {
        runs.emplace_back("first", now);
        // The guard makes this access skip the catch-up. Otherwise it would run up to cycle 500
        // from within the event, and "second" would come before "after access".
        sys.memory.read32(0xFFD80004);  // a device access from inside the catch-up
        runs.emplace_back("after access", sys.scheduler.now);
    });
    const int second =
        sys.scheduler.add("second", [&](u64 now, u64) { runs.emplace_back("second", now); });
    sys.scheduler.request(first, 100);
    sys.scheduler.request(second, 200);
    ctx.cycles = 500;
    sys.memory.read32(0xFFD80004);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_STREQ(runs[0].first, "first");
    EXPECT_STREQ(runs[1].first, "after access");
    EXPECT_EQ(runs[1].second, 100u);
    EXPECT_STREQ(runs[2].first, "second");
    EXPECT_EQ(sys.scheduler.now, 500u);
    EXPECT_FALSE(sys.advancing);
    // RAM is no device: no catch-up.
    sys.scheduler.request(first, 10);
    // The event is due at 510, so a catch-up to 600 would have added entries to runs.
    ctx.cycles = 600;
    sys.memory.read32(0x8C000000);
    EXPECT_EQ(runs.size(), 3u);
}

TEST_F(Machine, ThrowingEventReleasesTheCatchUpGuard) {
    int later = 0;
    const int bad = sys.scheduler.add("bad", [](u64, u64) { throw std::runtime_error("stop"); });
    const int good = sys.scheduler.add("good", [&](u64, u64) { ++later; });
    sys.scheduler.request(bad, 100);
    ctx.cycles = 150;
    EXPECT_THROW(sys.memory.read32(0xFFD80004), std::runtime_error);
    // Left set, the guard would turn off later catch-ups, and "good" would not run.
    EXPECT_FALSE(sys.advancing);
    sys.scheduler.request(good, 100);  // due at 200 or thereabouts
    ctx.cycles = 1000;
    sys.memory.read32(0xFFD80004);
    EXPECT_EQ(later, 1);
    EXPECT_EQ(sys.scheduler.now, 1000u);
}

TEST_F(Machine, ResetRestoresPowerOnStateAndKeepsTheLogs) {
    ctx.pc = 0x1234;
    ctx.cycles = 99;
    sys.traps = 4;
    sys.interrupts_delivered = 5;
    sys.max_nesting = 3;
    sys.task_switches = 6;
    sys.untranslated.record(0x8C020000, 4, false);
    sys.scheduler.advance_to(50);
    // Only part of the state goes back: the context, the trap and interrupt counts and the deepest
    // nesting. Task switches, the untranslated log and the scheduler's clock carry on, so now
    // stays at 50 while the CPU's cycles restart at 0.
    sys.reset();
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(ctx.cycles, 0u);
    EXPECT_EQ(ctx.vbr, 0u);
    EXPECT_EQ(ctx.sr, 0x700000F0u);
    EXPECT_EQ(ctx.fpscr, 0x00040001u);
    EXPECT_EQ(ctx.deadline, 0u);
    EXPECT_EQ(sys.traps + sys.interrupts_delivered + sys.max_nesting, 0u);
    EXPECT_EQ(sys.task_switches, 6u);
    EXPECT_EQ(sys.untranslated.total, 1u);
    EXPECT_EQ(sys.scheduler.now, 50u);
}

}  // namespace
}  // namespace vesta
