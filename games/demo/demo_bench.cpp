// The demo title's kernels timed three ways: native (the same C built for the host, with and
// without the host compiler's vectorisation), translated (sh4recomp's units) and interpreted
// (devinterp). Not a test: run build/games/demo/demo_bench by hand.
//
//   demo_bench [--min-ms N] [--repeat N] [--scale N] [KERNEL...]
//
// Each kernel's scale is doubled until its native run takes at least --min-ms (default 60), so
// that every figure is far above the timer's resolution (--scale fixes it instead, so that two
// builds do the same work, as counting their cycles with a profiler needs); the native and
// translated times are the best of --repeat rounds (default 5) at that scale, each round one run
// of the three in turn (so that a machine whose speed drifts moves all three alike), the
// interpreter's the best of three at a sixteenth of it, scaled up. Prints the times, the ratios
// to native and their geometric means.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "games/demo/demo_runs.h"
#include "games/demo/kernels.h"

// The same kernels built without vectorisation (kernels.h renames them).
extern "C" const Kernel k_kernels_novec[K_ALL];

using namespace vesta;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double native_ms(uint32_t (*run)(uint32_t), u32 scale, u32& result) {
    const auto t0 = Clock::now();
    result = run(scale);
    return ms_since(t0);
}

// Guest runs: the memory is set up outside the timed part.
double guest_ms(u32 kernel, u32 scale, bool translated, int repeat, u32& result, u64& cycles) {
    double best = 1e300;
    for (int i = 0; i < repeat; ++i) {
        demo::GuestRun run = demo::prepare(VESTA_DEMO_BIN, kernel, scale);
        const auto t0 = Clock::now();
        if (translated)
            demo::run_translated(run);
        else
            demo::run_interpreted(run);
        best = std::min(best, ms_since(t0));
        if (!run.error.empty()) {
            std::fprintf(stderr, "demo_bench: %s failed: %s\n", k_kernels[kernel - 1].name,
                         run.error.c_str());
            std::exit(1);
        }
        result = run.ctx.r[0];
        cycles = run.ctx.cycles;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    double min_ms = 60;
    int repeat = 5;
    u32 fixed_scale = 0;
    std::vector<u32> chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--min-ms" && i + 1 < argc) {
            min_ms = std::strtod(argv[++i], nullptr);
        } else if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--scale" && i + 1 < argc) {
            fixed_scale = static_cast<u32>(std::max(1, std::atoi(argv[++i])));
        } else {
            u32 k = 0;
            while (k < K_ALL && arg != k_kernels[k].name) ++k;
            if (k == K_ALL) {
                std::fprintf(stderr,
                             "usage: demo_bench [--min-ms N] [--repeat N] [--scale N] [KERNEL...]\n"
                             "demo_bench: no kernel named \"%s\"\n",
                             arg.c_str());
                return 2;
            }
            chosen.push_back(k + 1);
        }
    }
    if (chosen.empty())
        for (u32 k = 1; k <= K_ALL; ++k) chosen.push_back(k);

    std::printf("%-10s %6s %10s %10s %11s %12s %8s %8s %8s %8s\n", "kernel", "scale", "native ms",
                "no-vec ms", "translated", "interpreted", "tr/nat", "tr/novec", "int/nat",
                "MIPS tr");
    double log_tr = 0, log_novec = 0, log_in = 0, worst = 0, worst_novec = 0;
    for (u32 k : chosen) {
        const Kernel& kernel = k_kernels[k - 1];
        u32 scale = fixed_scale ? fixed_scale : 1, expected = 0, novec_result = 0;
        while (!fixed_scale && native_ms(kernel.run, scale, expected) < min_ms &&
               scale < (1u << 24))
            scale *= 2;
        u32 tr_result = 0, in_result = 0;
        u64 cycles = 0, in_cycles = 0;
        double n = 1e300, nv = 1e300, t = 1e300;
        for (int round = 0; round < repeat; ++round) {
            n = std::min(n, native_ms(kernel.run, scale, expected));
            nv = std::min(nv, native_ms(k_kernels_novec[k - 1].run, scale, novec_result));
            t = std::min(t, guest_ms(k, scale, true, 1, tr_result, cycles));
        }
        const u32 in_scale = std::max<u32>(1, scale / 16);
        const double i = guest_ms(k, in_scale, false, 3, in_result, in_cycles) * scale / in_scale;
        if (tr_result != expected || novec_result != expected)
            std::printf(
                "demo_bench: %s: results differ: native 0x%08x, no-vec 0x%08x, "
                "translated 0x%08x\n",
                kernel.name, expected, novec_result, tr_result);
        std::printf("%-10s %6u %10.1f %10.1f %11.1f %12.1f %7.2fx %7.2fx %7.1fx %8.0f\n",
                    kernel.name, scale, n, nv, t, i, t / n, t / nv, i / n,
                    static_cast<double>(cycles) / (t * 1000.0));
        std::fflush(stdout);
        log_tr += std::log(t / n);
        log_novec += std::log(t / nv);
        log_in += std::log(i / n);
        worst = std::max(worst, t / n);
        worst_novec = std::max(worst_novec, t / nv);
    }
    const double count = static_cast<double>(chosen.size());
    std::printf(
        "geomean: translated %.2fx native (%.2fx the build without vectorisation), "
        "interpreted %.1fx native\nslowest kernel translated: %.2fx native, %.2fx without "
        "vectorisation\n",
        std::exp(log_tr / count), std::exp(log_novec / count), std::exp(log_in / count), worst,
        worst_novec);
    return 0;
}
