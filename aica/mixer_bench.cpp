// The mixer's speed against real time: 64 active voices with envelopes, filters, LFOs and a
// mix of formats and pitches, without and with the effect DSP (64 and 128 steps). Not a test:
// run it by hand,
//   build/aica/aica_mixer_bench [seconds]
// and it prints the samples mixed per second on this core as a multiple of 44,100; the exit
// code is 0 when every case reaches 20 times real time. For instruction counts (callgrind),
//   build/aica/aica_mixer_bench --samples N [case]
// mixes exactly N samples of every case (or of case 0-5 alone) and prints their checksums.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "aica/mixer.h"

using namespace vesta;
using aica::Mixer;

namespace {

struct Bench {
    std::vector<u8> regs = std::vector<u8>(0x8000, 0);
    std::vector<u8> aram = std::vector<u8>((2u << 20) + 16, 0);
    Mixer mixer{regs.data(), aram.data()};

    void set16(u32 offset, u32 value) {
        regs[offset] = static_cast<u8>(value);
        regs[offset + 1] = static_cast<u8>(value >> 8);
    }
    void ch(u32 c, u32 offset, u32 value) {
        set16(c * 0x80 + offset, value);
        mixer.channel_reg_written(c, offset, 2);
    }

    // 64 voices, a third each PCM16, PCM8 and ADPCM, all with envelopes in sustain, the
    // resonant filter on, and pitch and amplitude LFOs. `sweeping`: every voice's filter
    // envelope moves through its levels for the whole run and the pitches lie between half
    // and twice the source rate (the coefficients and up to three decodes a sample each time);
    // otherwise the filter envelopes have settled and the pitches lie near the source rate.
    void voices(bool sweeping) {
        u32 seed = 12345;
        for (u32 i = 0; i < 0x100000; ++i) {
            seed = seed * 1103515245u + 12345u;
            aram[0x40000 + i] = static_cast<u8>(seed >> 16);
        }
        for (u32 c = 0; c < 64; ++c) {
            const u32 format = c % 3;  // PCM16, PCM8, ADPCM
            const u32 sa = 0x40000 + c * 0x4000;
            ch(c, 0x00, (1u << 9) | (format << 7) | (sa >> 16));
            ch(c, 0x04, sa & 0xFFFF);
            ch(c, 0x08, 16);
            ch(c, 0x0C, 0x1F00 + 13 * c);
            ch(c, 0x10, (8u << 6) | 20u);                 // D1R 8, AR 20: sustains at DL
            ch(c, 0x14, (15u << 10) | (12u << 5) | 10u);  // no key scaling, DL 12, RR 10
            const u32 oct = sweeping ? ((c % 3) + 15) % 16 : (c % 2 ? 15 : 0);  // -1 to 1
            ch(c, 0x18, (oct << 11) | ((c * 37) & (sweeping ? 0x3FF : 0x1FF)));
            ch(c, 0x1C, (18u << 10) | (2u << 8) | (3u << 5) | (1u << 3) | 2u);  // both LFOs
            ch(c, 0x20, (12u << 4) | (c & 15));  // send to MIXS[c & 15]
            ch(c, 0x24, (13u << 8) | (c & 0x1F));
            const u32 flv = 0x1000 + 8 * c;
            ch(c, 0x2C, sweeping ? 0x0800 : flv);
            ch(c, 0x30, sweeping ? 0x1C00 : flv);
            ch(c, 0x34, sweeping ? 0x1400 : flv);
            ch(c, 0x38, sweeping ? 0x1000 : flv);
            ch(c, 0x3C, sweeping ? 0x0600 : flv);
            ch(c, 0x40, (20u << 8) | 12u);
            ch(c, 0x44, (6u << 8) | 14u);
            ch(c, 0x28, (24u << 8) | (8u + c % 20));  // TL 24, filter on, Q 8-27
        }
        for (u32 c = 0; c < 64; ++c) regs[c * 0x80 + 1] |= 0x40;  // KYONB on all, then KYONEX
        regs[1] |= 0x80;
        mixer.channel_reg_written(0, 1, 1);
    }

    // A reverb-like program over `steps` steps: inputs to the ring, taps read back, mixed,
    // fed back and written to the outputs.
    void dsp(u32 steps) {
        set16(Mixer::kRingReg, (2u << 13) | 0x10);
        mixer.ring_buffer_written();
        for (u32 k = 0; k < 64; ++k) set16(Mixer::kMadrs + 4 * k, (k * 523) & 0x7FFF);
        for (u32 i = 0; i < 128; ++i) set16(Mixer::kCoef + 4 * i, ((i * 97) & 0x1FFF) << 3);
        for (u32 i = 0; i < steps; ++i) {
            const u32 base = Mixer::kMpro + 16 * i;
            const u32 w0 = ((i * 5 & 0x7F) << 9) | ((i & 1) << 8) | ((i * 3 & 0x7F) << 1);
            const u32 w1 = ((i & 2) << 14) | ((i % 3) << 13) | (((32 + (i & 15)) & 0x3F) << 7) |
                           ((i & 4) ? 1u << 6 : 0) | ((i & 31) << 1);
            const u32 w2 = ((i % 4 == 1) ? 1u << 14 : 0) | ((i % 4 == 3) ? 1u << 13 : 0) |
                           ((i % 8 == 7) ? 1u << 12 : 0) | ((i & 15) << 8) | ((i % 3) << 4) |
                           ((i & 8) ? 1u << 3 : 0) | ((i & 16) ? 1u : 0);
            const u32 w3 = ((i & 63) << 9) | ((i & 32) ? 1u << 8 : 0);
            set16(base, w0);
            set16(base + 4, w1);
            set16(base + 8, w2);
            set16(base + 12, w3);
        }
        mixer.dsp_program_written();
        for (u32 i = 0; i < 16; ++i) set16(Mixer::kEffectOut + 4 * i, (10u << 8) | (i * 2));
    }
    // The voices keyed on, the DSP program (if any) written, and the mix run past the attacks.
    void start(bool sweeping, u32 dsp_steps) {
        set16(Mixer::kMasterReg, 15);
        voices(sweeping);
        if (dsp_steps) dsp(dsp_steps);
        i16 l, r;
        for (int i = 0; i < 2000; ++i) mixer.sample(l, r);
    }
};

double run(bool sweeping, u32 dsp_steps, double seconds) {
    Bench b;
    b.start(sweeping, dsp_steps);
    i16 l, r;
    long long checksum = 0;
    // Chunks of a tenth of a second of sound; on a shared machine the fastest chunk is the
    // figure, the mean is printed beside it.
    const auto start = std::chrono::steady_clock::now();
    u64 n = 0;
    double elapsed = 0, best = 1e9;
    while (elapsed < seconds) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 4410; ++i) {
            b.mixer.sample(l, r);
            checksum += l + r;
        }
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count() / 4410);
        n += 4410;
        elapsed = std::chrono::duration<double>(t1 - start).count();
    }
    const u32 active = b.mixer.active_channels();
    const double mean = elapsed / n;
    std::printf(
        "%-9s %3u DSP steps, %u voices active: %.1f x real time (%.0f ns a sample), mean "
        "%.1f x (%.0f ns); checksum %lld\n",
        sweeping ? "sweeping," : "settled,", dsp_steps, active, 1 / (best * 44100.0), best * 1e9,
        1 / (mean * 44100.0), mean * 1e9, checksum);
    return 1 / (best * 44100.0);
}

// A fixed number of samples after the attacks: the same work on every run.
void count(bool sweeping, u32 dsp_steps, u32 samples) {
    Bench b;
    b.start(sweeping, dsp_steps);
    i16 l, r;
    long long checksum = 0;
    for (u32 i = 0; i < samples; ++i) {
        b.mixer.sample(l, r);
        checksum += l + r;
    }
    std::printf("%-9s %3u DSP steps, %u samples: checksum %lld\n",
                sweeping ? "sweeping," : "settled,", dsp_steps, samples, checksum);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--samples") == 0) {
        const u32 samples = static_cast<u32>(std::atol(argv[2]));
        const int only = argc > 3 ? std::atoi(argv[3]) : -1;
        int k = 0;
        for (bool sweeping : {false, true})
            for (u32 steps : {0u, 64u, 128u}) {
                if (only < 0 || only == k) count(sweeping, steps, samples);
                ++k;
            }
        return 0;
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    double worst = 1e9;
    for (bool sweeping : {false, true})
        for (u32 steps : {0u, 64u, 128u}) worst = std::min(worst, run(sweeping, steps, seconds));
    return worst >= 20.0 ? 0 : 1;
}
