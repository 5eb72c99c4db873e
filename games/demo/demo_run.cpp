// `make run`: the demo title, translated and then interpreted, each on the bare runtime with a
// plain memory; prints what the title printed and whether the two runs agree.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "games/demo/demo_runs.h"

using namespace vesta;

int main(int argc, char** argv) {
    const char* image = argc > 1 ? argv[1] : VESTA_DEMO_BIN;
    demo::GuestRun runs[2] = {demo::prepare(image, 0, 1), demo::prepare(image, 0, 1)};
    const char* names[2] = {"translated", "interpreted"};
    for (int i = 0; i < 2; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (i == 0) demo::run_translated(runs[i]);
        else demo::run_interpreted(runs[i]);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::printf("demo: %s run, %llu guest cycles, %.1f ms\n%s", names[i],
                    static_cast<unsigned long long>(runs[i].ctx.cycles), ms,
                    runs[i].mem->serial.c_str());
        if (!runs[i].error.empty()) std::printf("demo: %s run failed: %s\n", names[i], runs[i].error.c_str());
    }
    const bool same = runs[0].error.empty() && runs[1].error.empty() &&
                      runs[0].mem->serial == runs[1].mem->serial &&
                      runs[0].ctx.cycles == runs[1].ctx.cycles &&
                      std::memcmp(runs[0].mem->ram, runs[1].mem->ram, 0x1000000) == 0;
    std::printf("demo: translated and interpreted runs %s\n", same ? "agree" : "DIFFER");
    return same ? 0 : 1;
}
