// `make run`: the demo title booted from its disc by the BIOS (demo-disc.toml), on the machine
// (System and its memory map) without a BIOS, and on the bare runtime with a plain memory; each
// translated and then interpreted. Prints what the title printed, what the machine and the BIOS
// counted, and whether the two runs of each environment agree.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "games/demo/demo_disc.h"
#include "games/demo/demo_machine.h"

using namespace vesta;

namespace {

// Fractional milliseconds on the steady clock, so a change to the system's date or time during a
// run cannot distort the figure.
double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The first run's text in full, the second's only where it differs.
void print_text(int i, const std::string& text, const std::string& first) {
    // Callers pass run 0's own text as `first` too, so the index test is what gets it printed; on
    // equality alone the first run would show only the note.
    if (i == 0 || text != first)
        std::printf("%s", text.c_str());
    else
        std::printf("  (the same text)\n");
}

// True only when neither run reported an error and both the serial text and the BIOS counters
// match. Guest cycles are printed but take no part in the verdict here, unlike on the machine and
// the bare runtime.
bool disc_runs(const char* toml) {
    const char* names[2] = {"translated", "interpreted, interpret_handlers"};
    // Both runs outlive the loop because the second is printed and judged against the first.
    std::unique_ptr<demo::DiscRun> runs[2];
    for (int i = 0; i < 2; ++i) {
        runs[i] = std::make_unique<demo::DiscRun>(toml, "", i == 1);
        demo::DiscRun& r = *runs[i];
        // The clock starts after construction and is read before any printing, so the time covers
        // run() alone.
        const auto t0 = std::chrono::steady_clock::now();
        r.run();
        const double ms = ms_since(t0);
        std::printf(
            "demo: disc boot (%s), %s run, %llu guest cycles, %.1f ms, %llu GD-ROM sectors\n",
            r.config.disc_image.value_or("").c_str(), names[i],
            static_cast<unsigned long long>(r.sys.ctx.cycles), ms,
            static_cast<unsigned long long>(r.bios.sectors_read));
        std::printf("syscalls:");
        for (const auto& [name, count] : r.bios.counters)
            std::printf(" %s=%llu", name.c_str(), static_cast<unsigned long long>(count));
        std::printf("\n");
        print_text(i, r.serial.text, runs[0]->serial.text);
        // A failure is reported without leaving the loop, so the other run still takes place and
        // its text can be compared.
        if (!r.error.empty())
            std::printf("demo: disc boot, %s run failed: %s\n", names[i], r.error.c_str());
    }
    const demo::DiscRun& a = *runs[0];
    const demo::DiscRun& b = *runs[1];
    // The error checks come first so that two runs which stop early in the same way do not count
    // as agreeing.
    const bool same = a.error.empty() && b.error.empty() && a.serial.text == b.serial.text &&
                      a.bios.counters == b.bios.counters;
    std::printf("demo: disc boot: translated and interpreted runs %s\n", same ? "agree" : "DIFFER");
    return same;
}

// Needs two things for success: the interrupt counts of the translated run balance, and the
// interpreted run matches it in text, cycles, interrupts delivered and main RAM.
bool machine_runs(const char* image) {
    const char* names[2] = {"translated", "interpreted, interpret_handlers"};
    std::unique_ptr<demo::MachineRun> runs[2];
    for (int i = 0; i < 2; ++i) {
        runs[i] = std::make_unique<demo::MachineRun>(image, i == 1, i == 1);
        demo::MachineRun& r = *runs[i];
        const auto t0 = std::chrono::steady_clock::now();
        r.run();
        const double ms = ms_since(t0);
        std::printf(
            "demo: machine, %s run, %llu guest cycles, %.1f ms, %llu interrupts delivered, "
            "nesting %u\n",
            names[i], static_cast<unsigned long long>(r.sys.ctx.cycles), ms,
            static_cast<unsigned long long>(r.sys.interrupts_delivered), r.sys.nesting);
        print_text(i, r.serial.text, runs[0]->serial.text);
        if (!r.error.empty())
            std::printf("demo: machine, %s run failed: %s\n", names[i], r.error.c_str());
    }
    const demo::MachineRun& a = *runs[0];
    const demo::MachineRun& b = *runs[1];
    // Every interrupt delivered is one the title counted: the timer's, the graphics section's and
    // the sound program's reports.
    const bool taken = a.sys.interrupts_delivered == DEMO_TIMER_IRQS + a.word(demo::kWordGfxIrqs) +
                                                         a.word(demo::kWordSound) &&
                       a.word(demo::kWordTimerIrqs) == DEMO_TIMER_IRQS && a.sys.nesting == 0;
    // The 0x1000000 bytes compared are 16 MB of main RAM; being last in the chain, they are read
    // only when all the cheaper comparisons have held.
    const bool same = a.error.empty() && b.error.empty() && a.serial.text == b.serial.text &&
                      a.sys.ctx.cycles == b.sys.ctx.cycles &&
                      a.sys.interrupts_delivered == b.sys.interrupts_delivered &&
                      std::memcmp(a.sys.memory.main_ram, b.sys.memory.main_ram, 0x1000000) == 0;
    // "taken" demands an exact balance: with 4 timer, 6 graphics and 2 sound interrupts counted,
    // 12 must have been delivered, and the nesting level must be back at 0.
    std::printf("demo: machine: %u timer interrupts %s; translated and interpreted runs %s\n",
                DEMO_TIMER_IRQS, taken ? "taken" : "NOT TAKEN", same ? "agree" : "DIFFER");
    return taken && same;
}

// Kernel 0 selects the whole demo, at scale 1. Each GuestRun owns its context and memory, so the
// second starts from a fresh state whatever the first did.
bool bare_runs(const char* image) {
    const char* names[2] = {"translated", "interpreted"};
    demo::GuestRun runs[2] = {demo::prepare(image, 0, 1), demo::prepare(image, 0, 1)};
    for (int i = 0; i < 2; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (i == 0)
            demo::run_translated(runs[i]);
        else
            demo::run_interpreted(runs[i]);
        std::printf("demo: bare runtime, %s run, %llu guest cycles, %.1f ms\n", names[i],
                    static_cast<unsigned long long>(runs[i].ctx.cycles), ms_since(t0));
        print_text(i, runs[i].mem->serial, runs[0].mem->serial);
        if (!runs[i].error.empty())
            std::printf("demo: bare runtime, %s run failed: %s\n", names[i], runs[i].error.c_str());
    }
    // The RAM comparison includes the title's result words: kOut, 0x8C800000, lies at offset
    // 0x800000 of these 0x1000000 bytes.
    const bool same = runs[0].error.empty() && runs[1].error.empty() &&
                      runs[0].mem->serial == runs[1].mem->serial &&
                      runs[0].ctx.cycles == runs[1].ctx.cycles &&
                      std::memcmp(runs[0].mem->ram, runs[1].mem->ram, 0x1000000) == 0;
    std::printf("demo: bare runtime: translated and interpreted runs %s\n",
                same ? "agree" : "DIFFER");
    return same;
}

}  // namespace

// Exits with 0 when all three environments pass, 1 when one does not, and 2 on an exception. The
// disc description is the second argument, so giving it means giving the image as well.
int main(int argc, char** argv) {
    const char* image = argc > 1 ? argv[1] : VESTA_DEMO_BIN;
    const char* toml = argc > 2 ? argv[2] : VESTA_DEMO_DISC_TOML;
    try {
        // Each result is stored before they are combined: calling the functions inside the &&
        // chain would skip the later environments after a first failure.
        const bool disc = disc_runs(toml);
        const bool machine = machine_runs(image);
        const bool bare = bare_runs(image);
        return disc && machine && bare ? 0 : 1;
    } catch (const std::exception& e) {
        // Reached by exceptions not turned into a run's error text, such as one thrown while
        // prepare() loads the image; the environments still to come are then not run.
        std::printf("demo: %s\n", e.what());
        return 2;
    }
}
