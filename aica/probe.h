#pragma once
// The mixer's trace (VESTA_AICA_PROBE=FIRST,COUNT[,FILE]): register writes, register changes and
// per-voice state for the samples with index in [FIRST, FIRST + COUNT), written as text to FILE
// (default "aica_probe.txt"). One object per process, set up at its first use.
#include <cstdio>

#include "aica/mixer.h"
#include "sh4/types.h"

namespace vesta::aica {

class Probe {
  public:
    // What a voice was before its step, for the voice line.
    struct VoiceBefore {
        u32 position;
        i32 s0, s1;
        u32 phase;
        i32 attenuation;
        i32 state;
    };

    // The process's probe, or null when the variable is unset, unusable or the file cannot be
    // opened.
    static Probe* get();

    bool covers(u64 sample) const { return sample >= first_ && sample - first_ < count_; }
    void write_line(u32 channel, u32 offset, u32 size, u32 value, u64 next_sample);
    // At the start of a probed sample: the channel-area bytes changed since the last one.
    void changes(const u8* regs);
    void voice_line(const Mixer::Channel& ch, const VoiceBefore& before, int left, int right,
                    int send);
    void sample_line(u64 sample, int dry_left, int dry_right, int dsp_left, int dsp_right);

    ~Probe();

  private:
    Probe(u64 first, u64 count, std::FILE* file) : first_(first), count_(count), file_(file) {}

    u64 first_;
    u64 count_;
    std::FILE* file_;
    bool have_copy_ = false;
    u8 copy_[0x2000] = {};
};

}  // namespace vesta::aica
