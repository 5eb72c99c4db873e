// What the runtime's fast paths buy: a cached indirect call, an overlay lookup among many
// candidates, and a non-local return out of nested translated frames by jump and by exception.
#include <benchmark/benchmark.h>

#include <cstring>

#include "sh4/abi.h"
#include "sh4/test_memory.h"

namespace vesta::sh4 {
namespace {

void leaf(Ctx& ctx, Memory&) {
    ctx.r[0] += 1;
}
void leaf_resume(Ctx& ctx, Memory& m, u32) {
    leaf(ctx, m);
}

// Returns non-locally to r2.
void escape(Ctx& ctx, Memory& memory) {
    nonlocal_return(ctx, memory, ctx.r[2]);
}
void escape_resume(Ctx& ctx, Memory& m, u32) {
    escape(ctx, m);
}

// Calls itself r1 times as nested host frames (as a direct BSR would), then calls escape.
void dive(Ctx& ctx, Memory& memory) {
    ctx.pr = 0x0c200014;
    if (ctx.r[1] == 0) {
        call_indirect(ctx, memory, 0x0c200030);
    } else {
        ctx.r[1] -= 1;
        dive(ctx, memory);
    }
    ctx.r[0] += 1;  // work after the call keeps the frames nested
}
void dive_resume(Ctx& ctx, Memory& m, u32) {
    dive(ctx, m);
}

// Where the non-local return lands: returns to run_guest's caller.
void landing(Ctx& ctx, Memory&) {
    ctx.pr = ctx.r[3];
}
void landing_resume(Ctx& ctx, Memory& m, u32) {
    landing(ctx, m);
}

u16 g_sigs[48][32];

struct Setup {
    Setup() {
        static FunctionEntry rows[52];
        rows[0] = {0x0c200000, leaf, nullptr, 0, 0x0c200004, leaf_resume};
        rows[1] = {0x0c200010, dive, nullptr, 0, 0x0c200014, dive_resume};
        rows[2] = {0x0c200020, landing, nullptr, 0, 0x0c200024, landing_resume};
        rows[51] = {0x0c200030, escape, nullptr, 0, 0x0c200034, escape_resume};
        for (u32 k = 0; k < 48; ++k) {
            for (u32 i = 0; i < 32; ++i) g_sigs[k][i] = static_cast<u16>(0x1000 * k + i);
            rows[3 + k] = {0x0c500020, leaf, g_sigs[k], 32, 0x0c500080, leaf_resume};
        }
        register_functions(rows, 52);
    }
} const setup;

struct Fixture {
    testing::TestMemory memory;
    Ctx ctx;
    Fixture() {
        std::memset(&ctx, 0, sizeof ctx);
        ctx.deadline = sched::kNever;
    }
};

void BM_CallIndirectCached(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) call_indirect(f.ctx, f.memory, 0x8c200000);
    benchmark::DoNotOptimize(f.ctx.r[0]);
}
BENCHMARK(BM_CallIndirectCached);

void BM_OverlayLookupLastOf48(benchmark::State& state) {
    Fixture f;
    for (u32 i = 0; i < 32; ++i) f.memory.put16(0x8c500020 + 2 * i, g_sigs[47][i]);
    for (auto _ : state) benchmark::DoNotOptimize(find_function(0x8c500020, &f.memory));
}
BENCHMARK(BM_OverlayLookupLastOf48);

void run_dive(Fixture& f, u32 depth) {
    f.ctx.pr = 0x0c0fff00;
    f.ctx.r[1] = depth;
    f.ctx.r[2] = 0x0c200020;
    f.ctx.r[3] = 0x0c0fff00;
    run_guest(f.ctx, f.memory, 0x0c200010);
}

void BM_NonLocalReturnByJump(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) run_dive(f, static_cast<u32>(state.range(0)));
}
BENCHMARK(BM_NonLocalReturnByJump)->Arg(4)->Arg(64);

void BM_NonLocalReturnByException(benchmark::State& state) {
    Fixture f;
    FastReturnBlock block;
    for (auto _ : state) run_dive(f, static_cast<u32>(state.range(0)));
}
BENCHMARK(BM_NonLocalReturnByException)->Arg(4)->Arg(64);

}  // namespace
}  // namespace vesta::sh4

BENCHMARK_MAIN();
