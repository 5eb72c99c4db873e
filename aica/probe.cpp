/*
 * Writes a text trace of a chosen run of samples, set by an environment variable. The single
 * object is made by the first get() and then shared; callers hand in register writes, register
 * bytes and voice state, and each call becomes text lines in one open file. The register copy is
 * the only state carried from one probed sample to the next.
 */
#include "aica/probe.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace vesta::aica {

Probe* Probe::get() {
    // A static initialiser runs once, so a failed parse or open leaves null for the rest of the
    // process. Two parsed fields are enough: "2,3" keeps the default path, and a given path ends
    // at the first white space.
    static const std::unique_ptr<Probe> probe = []() -> std::unique_ptr<Probe> {
        const char* spec = std::getenv("VESTA_AICA_PROBE");
        if (!spec || !*spec) return nullptr;
        unsigned long long first = 0, count = 0;
        char path[260] = "aica_probe.txt";
        if (std::sscanf(spec, "%llu,%llu,%259s", &first, &count, path) < 2) return nullptr;
        std::FILE* f = std::fopen(path, "w");
        if (!f) return nullptr;
        return std::unique_ptr<Probe>(new Probe(first, count, f));
    }();
    return probe.get();
}

Probe::~Probe() {
    std::fclose(file_);
}

void Probe::write_line(u32 channel, u32 offset, u32 size, u32 value, u64 next_sample) {
    std::fprintf(file_, "    write ch%02u +%02X size %u -> %04X (before sample %llu)\n", channel,
                 offset, size, value, static_cast<unsigned long long>(next_sample));
}

// The first call has nothing to compare with and only takes the copy. After that a byte index
// splits into channel and offset: 0x1A9 gives channel 3, offset 0x29.
void Probe::changes(const u8* regs) {
    if (have_copy_) {
        for (u32 i = 0; i < sizeof copy_; ++i) {
            if (regs[i] == copy_[i]) continue;
            std::fprintf(file_, "    changed ch%02u +%02X: %02X -> %02X\n", i >> 7, i & 0x7F,
                         copy_[i], regs[i]);
        }
    }
    std::memcpy(copy_, regs, sizeof copy_);
    have_copy_ = true;
}

void Probe::voice_line(const Mixer::Channel& ch, const VoiceBefore& b, int left, int right,
                       int send) {
    const u32 r0 = ch.reg(0x00);
    std::fprintf(file_,
                 "  ch%02d fmt%u lp%u CA %5u LSA %5u LEA %5u s0 %6d s1 %6d fp %4u aeg %3d/%d TL "
                 "%3u flt%d L %6d R %6d dsp %7d\n",
                 static_cast<int>(ch.index), (r0 >> 7) & 3, (r0 >> 9) & 1, b.position, ch.reg(0x08),
                 ch.reg(0x0C), b.s0, b.s1, b.phase, b.attenuation, b.state, ch.reg(0x28) >> 8,
                 ch.filter_on, left, right, send);
}

void Probe::sample_line(u64 sample, int dry_left, int dry_right, int dsp_left, int dsp_right) {
    std::fprintf(file_, "sample %llu dry %d %d dsp %d %d\n",
                 static_cast<unsigned long long>(sample), dry_left, dry_right, dsp_left, dsp_right);
    std::fflush(file_);  // a diagnostic: what was probed is on disk even if the run dies
}

}  // namespace vesta::aica
