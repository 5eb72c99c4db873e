#pragma once
// A small guest program in translated form, written by hand as the recompiler would emit it:
// plain entries, resume twins with their dispatch, entry polls, cycles per block, calls through
// call_indirect, RTS checks against entry_pr, an RTE and an unimplemented halfword. Plus two
// host hooks that stand for frames holding state (one inside a FastReturnBlock, one with a
// catch-all handler). Every block notes its address and the pc it found.
#include <utility>
#include <vector>

#include "sh4/runtime_internal.h"

namespace vesta::gen {

using sh4::Ctx;

inline std::vector<std::pair<u32, u32>> g_blocks;  // {block address, ctx.pc on arrival}
inline bool g_cleanup_ran = false;
inline bool g_caught = false;
inline int g_depth_inside = -1;

inline void note(const Ctx& ctx, u32 block) {
    g_blocks.emplace_back(block, ctx.pc);
}

// 0c100000: mov r4,r0 / rts / add r5,r0
inline void fn_0c100000__resume(Ctx& ctx, Memory& memory, u32 pc) {
    const u32 entry_pr = ctx.pr;
    if (ctx.cycles >= ctx.deadline) {
        ctx.pc = pc ? pc : 0x0c100000;
        sh4::deliver_irq(ctx, memory);
    }
    if (pc != 0 && pc != 0x0c100000) {
        sh4::resume_miss(ctx, memory, pc);
        return;
    }
    note(ctx, 0x0c100000);
    ctx.r[0] = ctx.r[4];
    ctx.cycles += 3;
    const u32 target = ctx.pr;
    ctx.r[0] += ctx.r[5];
    if (pc == 0 && target != entry_pr) sh4::nonlocal_return(ctx, memory, target);
}
inline void fn_0c100000(Ctx& ctx, Memory& memory) {
    fn_0c100000__resume(ctx, memory, 0);
}

// 0c100010: mov #1,r4 / jsr @r1 / mov #2,r5
// 0c100016: mov r0,r2 / lds.l @r15+,pr / rts / nop
inline void fn_0c100010__resume(Ctx& ctx, Memory& memory, u32 pc) {
    const u32 entry_pr = ctx.pr;
    if (ctx.cycles >= ctx.deadline) {
        ctx.pc = pc ? pc : 0x0c100010;
        sh4::deliver_irq(ctx, memory);
    }
    switch (pc) {
        case 0:
        case 0x0c100010:
            goto block_0c100010;
        case 0x0c100016:
            goto block_0c100016;
        default:
            sh4::resume_miss(ctx, memory, pc);
            return;
    }
block_0c100010 : {
    note(ctx, 0x0c100010);
    ctx.r[4] = 1;
    ctx.cycles += 3;
    const u32 target = ctx.r[1];
    ctx.pr = 0x0c100016;
    ctx.r[5] = 2;
    ctx.pc = 0x0c100012;
    sh4::call_indirect(ctx, memory, target);
}
block_0c100016 : {
    note(ctx, 0x0c100016);
    ctx.r[2] = ctx.r[0];
    ctx.pr = memory.read32(ctx.r[15]);
    ctx.r[15] += 4;
    ctx.cycles += 4;
    const u32 target = ctx.pr;
    if (pc == 0 && target != entry_pr) sh4::nonlocal_return(ctx, memory, target);
}
}
inline void fn_0c100010(Ctx& ctx, Memory& memory) {
    fn_0c100010__resume(ctx, memory, 0);
}

// 0c100020: lds r6,pr / rts / nop
inline void fn_0c100020__resume(Ctx& ctx, Memory& memory, u32 pc) {
    const u32 entry_pr = ctx.pr;
    if (ctx.cycles >= ctx.deadline) {
        ctx.pc = pc ? pc : 0x0c100020;
        sh4::deliver_irq(ctx, memory);
    }
    if (pc != 0 && pc != 0x0c100020) {
        sh4::resume_miss(ctx, memory, pc);
        return;
    }
    note(ctx, 0x0c100020);
    ctx.pr = ctx.r[6];
    ctx.cycles += 3;
    const u32 target = ctx.pr;
    if (pc == 0 && target != entry_pr) sh4::nonlocal_return(ctx, memory, target);
}
inline void fn_0c100020(Ctx& ctx, Memory& memory) {
    fn_0c100020__resume(ctx, memory, 0);
}

// 0c100030: rte / nop
inline void fn_0c100030__resume(Ctx& ctx, Memory& memory, u32 pc) {
    if (ctx.cycles >= ctx.deadline) {
        ctx.pc = pc ? pc : 0x0c100030;
        sh4::deliver_irq(ctx, memory);
    }
    if (pc != 0 && pc != 0x0c100030) {
        sh4::resume_miss(ctx, memory, pc);
        return;
    }
    note(ctx, 0x0c100030);
    ctx.cycles += 2;
    ctx.pc = 0x0c100030;
    if (!sh4::rte(ctx, memory)) sh4::nonlocal_return(ctx, memory, ctx.pc);
}
inline void fn_0c100030(Ctx& ctx, Memory& memory) {
    fn_0c100030__resume(ctx, memory, 0);
}

// 0c100040: .word 0xfffd
inline void fn_0c100040__resume(Ctx& ctx, Memory& memory, u32 pc) {
    if (ctx.cycles >= ctx.deadline) {
        ctx.pc = pc ? pc : 0x0c100040;
        sh4::deliver_irq(ctx, memory);
    }
    if (pc != 0 && pc != 0x0c100040) {
        sh4::resume_miss(ctx, memory, pc);
        return;
    }
    sh4::unimplemented(ctx, 0xfffd, 0x0c100040);
}
inline void fn_0c100040(Ctx& ctx, Memory& memory) {
    fn_0c100040__resume(ctx, memory, 0);
}

// Two overlays loaded at 0x8c500000 by the guest, told apart only by their code in memory
// (K is the overlay's immediate, its only difference):
// 0c500020: mov #K,r0 / bf 0c500026 / add #16,r0 / 0c500026: rts / add #1,r0
inline constexpr u16 kSigOverlay1[] = {0xE001, 0x8B01, 0x7010, 0x000B, 0x7001};
inline constexpr u16 kSigOverlay2[] = {0xE002, 0x8B01, 0x7010, 0x000B, 0x7001};

inline void overlay_body(Ctx& ctx, Memory& memory, u32 pc, u32 k) {
    const u32 entry_pr = ctx.pr;
    if (ctx.cycles >= ctx.deadline) {
        ctx.pc = pc ? pc : 0x0c500020;
        sh4::deliver_irq(ctx, memory);
    }
    switch (pc) {
        case 0:
        case 0x0c500020:
            goto block_0c500020;
        case 0x0c500024:
            goto block_0c500024;
        case 0x0c500026:
            goto block_0c500026;
        default:
            sh4::resume_miss(ctx, memory, pc);
            return;
    }
block_0c500020:
    note(ctx, 0x0c500020 + k);
    ctx.r[0] = k;
    ctx.cycles += 2;
    if (!ctx.t) {
        ctx.cycles += 1;
        goto block_0c500026;
    }
block_0c500024:
    note(ctx, 0x0c500024 + k);
    ctx.r[0] += 16;
    ctx.cycles += 1;
block_0c500026 : {
    note(ctx, 0x0c500026 + k);
    ctx.cycles += 2;
    const u32 target = ctx.pr;
    ctx.r[0] += 1;
    if (pc == 0 && target != entry_pr) sh4::nonlocal_return(ctx, memory, target);
}
}
inline void fn_0c500020_8c500000__resume(Ctx& ctx, Memory& memory, u32 pc) {
    overlay_body(ctx, memory, pc, 1);
}
inline void fn_0c500020_8c500000(Ctx& ctx, Memory& memory) {
    fn_0c500020_8c500000__resume(ctx, memory, 0);
}
inline void fn_0c500020_8c500000_2__resume(Ctx& ctx, Memory& memory, u32 pc) {
    overlay_body(ctx, memory, pc, 2);
}
inline void fn_0c500020_8c500000_2(Ctx& ctx, Memory& memory) {
    fn_0c500020_8c500000_2__resume(ctx, memory, 0);
}

// Host frames that run guest code beneath them: calls the guest address in r8.
struct Cleanup {
    ~Cleanup() { g_cleanup_ran = true; }
};
inline void hook_with_state(Ctx& ctx, Memory& memory) {
    sh4::FastReturnBlock block;
    Cleanup cleanup;
    g_depth_inside = sh4::g_fast_block_depth;
    sh4::call_indirect(ctx, memory, ctx.r[8]);
}
inline void hook_catch_all(Ctx& ctx, Memory& memory) {
    try {
        sh4::call_indirect(ctx, memory, ctx.r[8]);
    } catch (...) {
        g_caught = true;
        throw;
    }
}

inline const sh4::FunctionEntry kTable[] = {
    {0x0c001000, hook_with_state, nullptr, 0, 0, nullptr},
    {0x0c001010, hook_catch_all, nullptr, 0, 0, nullptr},
    {0x0c100000, fn_0c100000, nullptr, 0, 0x0c100006, fn_0c100000__resume},
    {0x0c100010, fn_0c100010, nullptr, 0, 0x0c10001e, fn_0c100010__resume},
    {0x0c100020, fn_0c100020, nullptr, 0, 0x0c100026, fn_0c100020__resume},
    {0x0c100030, fn_0c100030, nullptr, 0, 0x0c100034, fn_0c100030__resume},
    {0x0c100040, fn_0c100040, nullptr, 0, 0x0c100042, fn_0c100040__resume},
};
inline const sh4::FunctionEntry kTableOverlay1[] = {
    {0x0c500020, fn_0c500020_8c500000, kSigOverlay1, 5, 0x0c50002a, fn_0c500020_8c500000__resume},
};
inline const sh4::FunctionEntry kTableOverlay2[] = {
    {0x0c500020, fn_0c500020_8c500000_2, kSigOverlay2, 5, 0x0c50002a,
     fn_0c500020_8c500000_2__resume},
};

inline const bool kRegistered =
    (sh4::register_functions(kTable, std::size(kTable)), sh4::register_functions(kTableOverlay1, 1),
     sh4::register_functions(kTableOverlay2, 1), true);

}  // namespace vesta::gen
