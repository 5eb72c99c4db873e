// Interpreter speed in guest instructions per host second, on the shared C test programs.
//   build/devinterp/devinterp_bench            (all programs)
//   build/devinterp/devinterp_bench --benchmark_filter=control_O2
#include <benchmark/benchmark.h>

#include <string>

#include "devinterp/test_memory.h"

namespace vesta::devinterp {
namespace {

void run_program(benchmark::State& state, const std::string& name) {
    TestMemory mem;
    // Loaded once, before the timed loop, so file reading stays out of the measured time.
    mem.load_image(std::string(VESTA_SH4_PROG_DIR) + "/sh4prog_" + name + ".bin",
                   ProgramCall::kLinkAddress);
    constexpr u32 kScale = 20;
    Stats stats;
    for (auto _ : state) {
        // A run leaves pc and the registers at their end state, so each iteration needs a new
        // context; memory is not reloaded, and the program's writes carry over.
        sh4::Ctx ctx = ProgramCall::context(kScale);
        if (run(ctx, mem, ProgramCall::kReturn, Options{}, &stats) != kReachedStop) {
            state.SkipWithError("the program did not return");
            break;
        }
        benchmark::DoNotOptimize(ctx.r[0]);
    }
    // Guest FPSCR writes change the host's rounding and denormal modes, which would otherwise leak
    // into later benchmarks; the break above reaches this too.
    fenv::reset_host();
    // The count sums all iterations: 3 runs of 1000 instructions in 0.5 s give 6000 per second,
    // and 1000 for the per-iteration counter below.
    state.counters["guest_ips"] =
        benchmark::Counter(static_cast<double>(stats.instructions), benchmark::Counter::kIsRate);
    state.counters["instructions"] = benchmark::Counter(static_cast<double>(stats.instructions),
                                                        benchmark::Counter::kAvgIterations);
}

}  // namespace
}  // namespace vesta::devinterp

int main(int argc, char** argv) {
    for (const char* prog : {"intmath", "control", "fpmath"})
        for (const char* opt : {"O0", "O2"}) {
            const std::string name = std::string(prog) + "_" + opt;
            // The name serves as filter key and image suffix: control_O2 loads
            // sh4prog_control_O2.bin.
            benchmark::RegisterBenchmark(name.c_str(), vesta::devinterp::run_program, name)
                ->Unit(benchmark::kMillisecond);
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
