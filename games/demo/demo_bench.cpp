// The demo title's kernels timed three ways: native (the same C built for the host), translated
// (sh4recomp's units) and interpreted (devinterp). Prints the time per unit of work and the
// ratios to native, with their geometric means. Not a test: run build/games/demo/demo_bench.
//   demo_bench [scale]     (default 16; the interpreter runs a sixteenth of that)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "games/demo/demo_runs.h"
#include "games/demo/kernels.h"

using namespace vesta;

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double best_ms(int repeats, F&& f) {
    double best = 1e300;
    for (int i = 0; i < repeats; ++i) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return best;
}

// One guest run of a kernel; the memory is set up outside the timed part.
double guest_ms(u32 kernel, u32 scale, bool translated, u32& result, u64& cycles) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        demo::GuestRun run = demo::prepare(VESTA_DEMO_BIN, kernel, scale);
        const auto t0 = Clock::now();
        if (translated)
            demo::run_translated(run);
        else
            demo::run_interpreted(run);
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!run.error.empty()) {
            std::fprintf(stderr, "demo_bench: kernel %u failed: %s\n", kernel, run.error.c_str());
            std::exit(1);
        }
        result = run.ctx.r[0];
        cycles = run.ctx.cycles;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const u32 scale = argc > 1 ? static_cast<u32>(std::strtoul(argv[1], nullptr, 0)) : 16;
    const u32 interp_scale = std::max<u32>(1, scale / 16);
    uint32_t (*const native[K_COUNT])(uint32_t) = {k_crc32, k_sort, k_matrix, k_strings, k_lz};
    const char* names[K_COUNT] = {"crc32", "sort", "matrix", "strings", "lz"};
    std::printf("%-8s %12s %12s %12s %10s %10s %12s\n", "kernel", "native ms", "translated",
                "interpreted", "tr/native", "int/native", "guest MIPS");
    double log_tr = 0, log_in = 0, worst = 0;
    for (u32 k = 0; k < K_COUNT; ++k) {
        volatile u32 sink = 0;
        const double n = best_ms(3, [&] { sink = native[k](scale); }) / scale;
        u32 tr_result = 0, in_result = 0;
        u64 cycles = 0, in_cycles = 0;
        const double t_all = guest_ms(k + 1, scale, true, tr_result, cycles);
        const double t = t_all / scale;
        const double i = guest_ms(k + 1, interp_scale, false, in_result, in_cycles) / interp_scale;
        if (tr_result != sink)
            std::printf("demo_bench: %s: translated result differs from native\n", names[k]);
        std::printf("%-8s %12.3f %12.3f %12.3f %9.2fx %9.1fx %12.0f\n", names[k], n, t, i, t / n,
                    i / n, static_cast<double>(cycles) / (t_all * 1000.0));
        log_tr += std::log(t / n);
        log_in += std::log(i / n);
        worst = std::max(worst, t / n);
    }
    std::printf(
        "geomean: translated %.2fx native, interpreted %.1fx native; slowest kernel "
        "translated %.2fx\n",
        std::exp(log_tr / K_COUNT), std::exp(log_in / K_COUNT), worst);
    return 0;
}
