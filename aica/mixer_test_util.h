#pragma once
// Test helpers for the voices: a mixer on plain buffers with register writers, a voice set-up,
// and sox for making samples and measuring output.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "aica/arm7_test_util.h"
#include "aica/mixer.h"

namespace vesta::aica::test {

struct MixerRig {
    std::vector<u8> regs = std::vector<u8>(0x8000, 0);
    std::vector<u8> aram = std::vector<u8>((2u << 20) + 16, 0);
    std::unique_ptr<Mixer> mixer = std::make_unique<Mixer>(regs.data(), aram.data());

    MixerRig() { common(Mixer::kMasterReg, 15); }

    u32 reg(u32 offset) const { return regs[offset] | (u32{regs[offset + 1]} << 8); }
    void set16(u32 offset, u32 value) {
        regs[offset] = static_cast<u8>(value);
        regs[offset + 1] = static_cast<u8>(value >> 8);
    }
    // A 16-bit channel register write as the AICA performs it.
    void ch(u32 c, u32 offset, u32 value) {
        set16(c * 0x80 + offset, value);
        mixer->channel_reg_written(c, offset, 2);
    }
    // A byte write into a channel register.
    void ch8(u32 c, u32 offset, u32 value) {
        regs[c * 0x80 + offset] = static_cast<u8>(value);
        mixer->channel_reg_written(c, offset, 1);
    }
    void common(u32 offset, u32 value) { set16(offset, value); }
    Mixer::Channel& voice(u32 c) { return mixer->channels[c]; }

    void put16(u32 addr, const std::vector<i16>& samples) {
        std::memcpy(aram.data() + addr, samples.data(), 2 * samples.size());
    }
    void set16_aram(u32 addr, u16 value) { std::memcpy(aram.data() + addr, &value, 2); }
    void put8(u32 addr, const std::vector<u8>& bytes) {
        std::memcpy(aram.data() + addr, bytes.data(), bytes.size());
    }

    std::pair<i16, i16> sample() {
        i16 l = 0, r = 0;
        mixer->sample(l, r);
        return {l, r};
    }
    std::vector<i16> left(std::size_t n) {
        std::vector<i16> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(sample().first);
        return out;
    }
};

// One voice's registers. The defaults play a looping PCM16 sample at full level, centred,
// with the filter off and an instant attack that holds.
struct VoiceSetup {
    u32 sa = 0x10000;
    u32 format = Mixer::PCM16;
    bool loop = true;
    bool noise = false;
    u32 lsa = 0, lea = 64;
    u32 oct = 0, fns = 0;
    u32 ar = 31, d1r = 0, d2r = 0, rr = 0, dl = 0, krs = 15;
    bool lpslnk = false;
    u32 tl = 0, disdl = 15, dipan = 0;
    bool lpoff = true;
    u32 q = 4;
    u32 flv[5] = {0x1FF8, 0x1FF8, 0x1FF8, 0x1FF8, 0x1FF8};
    u32 far = 0, fd1r = 0, fd2r = 0, frr = 0;
    u32 lfo = 0;
    u32 imxl = 0, isel = 0;

    u32 reg0() const {
        return (noise ? 1u << 10 : 0) | (loop ? 1u << 9 : 0) | ((format & 3) << 7) |
               ((sa >> 16) & 0x7F);
    }
    void write(MixerRig& rig, u32 c) const {
        rig.ch(c, 0x00, reg0());
        rig.ch(c, 0x04, sa & 0xFFFF);
        rig.ch(c, 0x08, lsa);
        rig.ch(c, 0x0C, lea);
        rig.ch(c, 0x10, (d2r << 11) | (d1r << 6) | ar);
        rig.ch(c, 0x14, (lpslnk ? 1u << 14 : 0) | (krs << 10) | (dl << 5) | rr);
        rig.ch(c, 0x18, ((oct & 15) << 11) | fns);
        rig.ch(c, 0x1C, lfo);
        rig.ch(c, 0x20, (imxl << 4) | isel);
        rig.ch(c, 0x24, (disdl << 8) | dipan);
        for (u32 i = 0; i < 5; ++i) rig.ch(c, 0x2C + 4 * i, flv[i]);
        rig.ch(c, 0x40, (far << 8) | fd1r);
        rig.ch(c, 0x44, (fd2r << 8) | frr);
        rig.ch(c, 0x28, (tl << 8) | (lpoff ? 1u << 5 : 0) | q);
    }
    // Writes the voice and keys it on.
    void start(MixerRig& rig, u32 c) const {
        write(rig, c);
        rig.ch(c, 0x00, reg0() | 0xC000);
    }
};

// ---- sox -----------------------------------------------------------------------------------

// Signed 16-bit mono samples that sox makes from `effects` (for example "synth 64s sine 689").
inline std::vector<i16> sox_samples(const std::string& effects, u32 rate = 44100) {
    TempDir dir;
    const std::string raw = dir.path + "/tone.raw";
    run_tool("sox -q -r " + std::to_string(rate) + " -n -r " + std::to_string(rate) +
             " -b 16 -e signed-integer -c 1 -t raw " + raw + " " + effects);
    const std::vector<u8> bytes = read_file(raw);
    std::vector<i16> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), 2 * out.size());
    return out;
}

// A 16-bit PCM WAV file of interleaved samples.
inline void write_wav(const std::string& path, const std::vector<i16>& samples, u32 channels,
                      u32 rate = 44100) {
    std::ofstream out(path, std::ios::binary);
    auto u32le = [&](u32 v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16le = [&](u16 v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const u32 bytes = static_cast<u32>(2 * samples.size());
    out.write("RIFF", 4);
    u32le(bytes + 36);
    out.write("WAVEfmt ", 8);
    u32le(16);
    u16le(1);
    u16le(static_cast<u16>(channels));
    u32le(rate);
    u32le(rate * 2 * channels);
    u16le(static_cast<u16>(2 * channels));
    u16le(16);
    out.write("data", 4);
    u32le(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

// What `sox FILE -n remix 1 stat -freq` says about a file's first channel: amplitudes
// relative to full scale, sox's rough frequency and the strongest bin of its spectrum.
struct SoxStat {
    double max = 0, min = 0, rms = 0, freq = 0, peak_freq = 0;
};

inline SoxStat sox_stat(const std::string& wav) {
    const std::string cmd = "sox " + wav + " -n remix 1 stat -freq 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    if (!p) throw std::runtime_error("cannot run " + cmd);
    SoxStat s;
    char line[256];
    double peak = -1;
    while (std::fgets(line, sizeof line, p.get())) {
        double v, f, a;
        if (std::sscanf(line, "%lf %lf", &f, &a) == 2 && a > peak) {
            peak = a;
            s.peak_freq = f;
        }
        if (std::sscanf(line, "Maximum amplitude: %lf", &v) == 1) s.max = v;
        if (std::sscanf(line, "Minimum amplitude: %lf", &v) == 1) s.min = v;
        if (std::sscanf(line, "RMS amplitude: %lf", &v) == 1) s.rms = v;
        if (std::sscanf(line, "Rough frequency: %lf", &v) == 1) s.freq = v;
    }
    return s;
}

}  // namespace vesta::aica::test
