#pragma once
// Randomised register programs for the voices and the effect DSP: a seed gives sound RAM, a set
// of voices with every format, loop mode, pitch, envelope, LFO and filter setting, key-ons and
// key-offs, register rewrites while they play, and often a DSP program with its ring buffer.
// The chip runs a scenario through its SH-4 register window, one sample tick at a time.
#include <cstring>
#include <memory>
#include <vector>

#include "aica/aica.h"

namespace vesta::aica::test {

struct ScenarioEvent {
    enum Kind : u8 { kRegister = 0, kRam = 1 };
    u32 sample;  // happens before this sample is mixed
    Kind kind;
    u8 size;
    u32 addr;  // register window offset, or sound RAM address
    u32 value;
};

struct Scenario {
    u32 samples = 0;
    std::vector<u8> ram = std::vector<u8>(2u << 20, 0);
    std::vector<ScenarioEvent> events;
};

class ScenarioMaker {
  public:
    explicit ScenarioMaker(u64 seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}

    // `sparse`: DSP steps with few actions each, many of them only a multiply-accumulate or
    // only a move into MEMS, as a program's unused or bookkeeping steps are.
    Scenario make(u32 samples, u32 voices, bool dsp, bool sparse = false) {
        sparse_ = sparse;
        Scenario s;
        s.samples = samples;
        scenario_ = &s;
        fill_ram();
        at_ = 0;
        reg(0x2800, (chance(20) ? 0x8000 : 0) | (chance(10) ? 0x100 : 0) | (10 + below(6)), 2);
        if (dsp) program_dsp();
        std::vector<u32> chans;
        for (u32 i = 0; i < voices; ++i) chans.push_back(i == 0 ? 0 : i == 1 ? 63 : below(64));
        for (u32 c : chans) setup_voice(c);
        key(chans, true);
        // Rewrites, key-offs and new key-ons while the voices play.
        const u32 changes = 4 + below(12);
        std::vector<u32> times;
        for (u32 i = 0; i < changes; ++i) times.push_back(1 + below(samples - 1));
        std::sort(times.begin(), times.end());
        for (u32 t : times) {
            at_ = t;
            const u32 c = chans[below(static_cast<u32>(chans.size()))];
            switch (below(10)) {
                case 0:
                case 8:
                    key({c}, false);
                    break;
                case 1:
                    setup_voice(c);
                    key({c}, true);
                    break;
                case 9:
                    key({c}, true);  // also a voice still in its release
                    break;
                case 2:
                    if (dsp) program_dsp();
                    break;
                case 3:
                    ram_burst();
                    break;
                case 4:
                    reg(0x4000 + 8 * below(0xB0) + 4 * below(2) + below(2), next(), 1 + below(2));
                    reg(0x45C0 + 4 * below(2), next(), 2);  // EXTS: cleared before each run
                    break;
                default:
                    rewrite(c);
                    break;
            }
        }
        std::stable_sort(
            s.events.begin(), s.events.end(),
            [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.sample < b.sample; });
        return s;
    }

  private:
    u64 next() {
        // splitmix64: the same numbers on every host and standard library.
        u64 z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    u32 below(u32 n) { return static_cast<u32>(next() % n); }
    bool chance(u32 percent) { return below(100) < percent; }

    void reg(u32 offset, u32 value, u32 size) {
        scenario_->events.push_back({at_, ScenarioEvent::kRegister, static_cast<u8>(size), offset,
                                     value & (size == 1 ? 0xFFu : 0xFFFFu)});
    }
    // A 16-bit register as one write of 2 or 4 bytes, or as its two bytes.
    void reg16(u32 offset, u32 value) {
        switch (below(4)) {
            case 0:
                reg(offset, value, 4);
                break;
            case 1:
                reg(offset, value & 0xFF, 1);
                reg(offset + 1, value >> 8, 1);
                break;
            default:
                reg(offset, value, 2);
                break;
        }
    }

    void fill_ram() {
        std::vector<u8>& ram = scenario_->ram;
        // Noise everywhere, then smooth waves of every size in places.
        for (u32 i = 0; i < ram.size(); i += 8) {
            const u64 r = next();
            std::memcpy(&ram[i], &r, 8);
        }
        for (u32 block = 0; block < 64; ++block) {
            const u32 base = 0x10000 + block * 0x4000;
            const u32 period = 8 + below(200);
            const i32 amp = static_cast<i32>(500 + below(20000));
            for (u32 k = 0; k < 0x1000; ++k) {
                const i32 p = static_cast<i32>(k % period);
                const i32 half = static_cast<i32>(period / 2);
                const i32 tri = (p < half ? p : static_cast<i32>(period) - p) * 2 * amp /
                                    static_cast<i32>(period) -
                                amp / 2;
                const i16 v = static_cast<i16>(tri);
                std::memcpy(&ram[base + 2 * k], &v, 2);
            }
        }
    }

    void ram_burst() {
        const u32 addr = below(2u << 20);
        const u32 n = 1 + below(64);
        for (u32 i = 0; i < n; ++i)
            scenario_->events.push_back({at_, ScenarioEvent::kRam, 1, (addr + i) & 0x1FFFFF,
                                         static_cast<u32>(next() & 0xFF)});
    }

    u32 reg0_of(u32 sa, u32 keyonb) {
        const u32 pcms = below(4);
        return (keyonb ? 0x4000u : 0) | (chance(8) ? 0x400u : 0) | (chance(70) ? 0x200u : 0) |
               (pcms << 7) | ((sa >> 16) & 0x7F);
    }

    void setup_voice(u32 c) {
        const u32 b = c * 0x80;
        const u32 sa = (chance(5) ? 0x7F0000 | below(0x10000) : 0x10000 + below(0x1E0000));
        reg16(b + 0x04, sa & 0xFFFF);
        reg16(b + 0x00, reg0_of(sa, 0));
        u32 lea = 1 + below(chance(30) ? 40 : 700);
        u32 lsa = below(lea + 1);
        if (chance(10)) lsa = lea + below(50);
        if (chance(5)) lsa = lea;
        reg16(b + 0x08, lsa);
        reg16(b + 0x0C, lea);
        const u32 ar = chance(80) ? 12 + below(20) : below(12);
        reg16(b + 0x10, (below(32) << 11) | (below(32) << 6) | ar);
        const u32 krs = chance(50) ? 15 : below(15);
        reg16(b + 0x14, (chance(15) ? 0x4000u : 0) | (krs << 10) | (below(32) << 5) | below(32));
        const i32 oct = chance(85) ? static_cast<i32>(below(7)) - 3 : static_cast<i32>(below(16));
        reg16(b + 0x18, ((static_cast<u32>(oct) & 15) << 11) | below(0x400));
        reg16(b + 0x1C, static_cast<u32>(next() & 0xFFFF));
        reg(b + 0x20, ((chance(80) ? 8 + below(8) : below(16)) << 4) | below(16),
            chance(50) ? 1 : 2);
        reg16(b + 0x24, ((8 + below(8)) << 8) | below(32));
        // Low cutoffs often: the filter's coefficients take other paths below 0x200.
        for (u32 i = 0; i < 5; ++i) reg16(b + 0x2C + 4 * i, below(chance(25) ? 0x200 : 0x2000));
        reg16(b + 0x40, (below(32) << 8) | below(32));
        reg16(b + 0x44, (below(32) << 8) | below(32));
        const u32 tl = chance(70) ? below(48) : below(256);
        reg16(b + 0x28, (tl << 8) | (chance(5) ? 0x40u : 0) | (chance(40) ? 0x20u : 0) | below(32));
        if (chance(15)) {
            // A resonant filter that falls fast from an open cutoff to the lowest ones and
            // rings there, sent at full level.
            reg16(b + 0x2C, 0x1000 + below(0x1000));
            for (u32 i = 1; i < 4; ++i) reg16(b + 0x2C + 4 * i, below(0x200) | 1);
            reg16(b + 0x40, ((24 + below(8)) << 8) | (20 + below(12)));
            reg16(b + 0x28, (below(8) << 8) | (20 + below(12)));
            reg(b + 0x20, 0xF0 | below(16), 2);
        }
    }

    // KYONB set (or clear) on the channels, then KYONEX through one of them.
    void key(const std::vector<u32>& chans, bool on) {
        for (u32 c : chans) {
            const u32 b = c * 0x80;
            reg(b + 1,
                (on ? 0x40u : 0) | (chance(8) ? 0x04u : 0) | (chance(70) ? 0x02u : 0) | below(2),
                1);
        }
        const u32 via = chans[below(static_cast<u32>(chans.size()))] * 0x80 + 1;
        reg(via, 0x80 | (on ? 0x40u : 0), 1);
    }

    void rewrite(u32 c) {
        const u32 b = c * 0x80;
        static const u32 kOffsets[] = {0x04, 0x08, 0x0C, 0x10, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x28,
                                       0x2C, 0x30, 0x34, 0x38, 0x3C, 0x40, 0x44, 0x18, 0x18, 0x1C,
                                       0x28, 0x00, 0x02, 0x1E, 0x1E, 0x14, 0x14, 0x2C, 0x30};
        const u32 off = kOffsets[below(sizeof kOffsets / sizeof kOffsets[0])];
        u32 value = static_cast<u32>(next() & 0xFFFF);
        if (off == 0x00) value &= ~0x8000u;  // no KYONEX here
        if (off == 0x28) value &= ~0x40u;    // VOFF stays rare
        reg16(b + off, value);
    }

    // A program of random steps, drawn so that signals flow: inputs from the voices' sends and
    // MEMS, coefficients, temporaries read back, the ring read and written, outputs written.
    u32 bit(u32 percent, u32 at) { return chance(sparse_ ? percent / 5 : percent) ? 1u << at : 0; }
    void program_dsp() {
        reg(0x2804, (below(4) << 13) | below(0x400), 2);
        for (u32 k = 0; k < 64; ++k) reg(0x3200 + 4 * k, static_cast<u32>(next() & 0xFFFF), 2);
        for (u32 i = 0; i < 128; ++i) reg(0x3000 + 4 * i, static_cast<u32>(next() & 0xFFFF), 2);
        const u32 steps = 24 + below(105);
        for (u32 i = 0; i < 128; ++i) {
            u32 w[4] = {};
            if (i < steps && !chance(15)) {
                const u32 ira = chance(45)   ? 32 + below(16)
                                : chance(70) ? below(32)
                                : chance(20) ? 48 + below(2)  // EXTS
                                             : below(64);
                const u32 ysel = chance(50) ? 1 : below(4);
                w[0] = (below(128) << 9) | bit(60, 8) | (below(128) << 1);
                w[1] = bit(60, 15) | (ysel << 13) | (ira << 7) | bit(30, 6) | (below(32) << 1);
                w[2] = bit(20, 15) | bit(35, 14) | bit(40, 13) | bit(50, 12) | (below(16) << 8) |
                       bit(20, 7) | bit(30, 6) | (below(4) << 4) | bit(30, 3) | bit(20, 2) |
                       bit(8, 1) | bit(40, 0);
                w[3] = (below(64) << 9) | bit(30, 8) | bit(30, 7);
                if (chance(3)) w[below(4)] |= 1;  // a bit no field uses still makes a step
            }
            for (u32 k = 0; k < 4; ++k) reg(0x3400 + 16 * i + 4 * k, w[k], 2);
        }
        for (u32 i = 0; i < 16; ++i)
            reg(0x2000 + 4 * i, ((chance(85) ? 6 + below(10) : below(16)) << 8) | below(32), 2);
        // Work registers with values in them, through their window: TEMP, then MEMS.
        for (u32 k = 0; k < 160; ++k) {
            const u32 at = k < 128 ? 0x4000 + 8 * k : 0x4400 + 8 * (k - 128);
            reg(at + 4, static_cast<u32>(next() & 0xFFFF) >> below(12), 2);
            reg(at, static_cast<u32>(next() & 0xFF), 2);
        }
    }

    u64 state_;
    bool sparse_ = false;
    Scenario* scenario_ = nullptr;
    u32 at_ = 0;
};

// What a scenario leaves: each sample (left, right), the 16 DSP outputs (EFREG) and the 16 DSP
// inputs the voices sent to (MIXS) after it, and at the end the DSP's TEMP and MEMS registers
// and sound RAM.
struct ScenarioResult {
    std::vector<i16> samples;
    std::vector<i16> efreg;
    std::vector<i32> mixs;
    std::vector<i32> temp, mems;
    std::vector<u8> ram;
};

// The sound chip with what it needs around it, for a scenario to run on.
struct ScenarioChip {
    sched::Scheduler sched;
    sh4::Intc cpu;
    holly::Intc holly{cpu};
    mem::DcMemory memory;
    std::unique_ptr<Aica> aica = std::make_unique<Aica>(sched, holly, memory);
};

inline ScenarioResult run_scenario(const Scenario& s) {
    auto chip = std::make_unique<ScenarioChip>();
    std::memcpy(chip->memory.aram, s.ram.data(), s.ram.size());
    ScenarioResult out;
    out.samples.reserve(2 * s.samples);
    out.efreg.reserve(16 * s.samples);
    Aica& aica = *chip->aica;
    out.mixs.reserve(16 * s.samples);
    aica.sample_sink = [&out, &aica](i16 l, i16 r) {
        out.samples.push_back(l);
        out.samples.push_back(r);
        for (u32 i = 0; i < 16; ++i) {
            out.efreg.push_back(static_cast<i16>(aica.get16(Mixer::kEfreg + 4 * i)));
            out.mixs.push_back(aica.mixer.mixs[i]);
        }
    };
    std::size_t k = 0;
    for (u32 t = 0; t < s.samples; ++t) {
        for (; k < s.events.size() && s.events[k].sample == t; ++k) {
            const ScenarioEvent& e = s.events[k];
            if (e.kind == ScenarioEvent::kRegister)
                chip->aica->write(Aica::kBase + e.addr, e.value, e.size);
            else
                chip->memory.aram[e.addr & 0x1FFFFF] = static_cast<u8>(e.value);
        }
        chip->sched.advance_to(chip->sched.now + Aica::kTickCycles);
    }
    out.temp.assign(aica.mixer.temp, aica.mixer.temp + 128);
    out.mems.assign(aica.mixer.mems, aica.mixer.mems + 32);
    out.ram.assign(chip->memory.aram, chip->memory.aram + (2u << 20));
    return out;
}

}  // namespace vesta::aica::test
