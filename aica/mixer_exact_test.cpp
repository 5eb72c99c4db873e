// The mixer's output, sample for sample, against digests recorded from a known-good build: any
// change to a single output sample, DSP output, DSP input, channel monitor reading, DSP work
// register or byte of sound RAM the DSP writes changes a digest. The programs are the randomised
// ones of the model test (every format, loops, ADPCM, noise, key-on and key-off mid-run, register
// rewrites between samples, DSP programs, sound RAM refilled under the voices), run here with up
// to all 64 voices, the soft clip on in some of them, and the monitor read every few samples.
//
// A digest that changes on purpose (a sound rule mended) is recorded again by running this test
// and copying the digests it reports into the table below.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "aica/mixer_scenario.h"

namespace vesta::aica {
namespace {

// FNV-1a over bytes and 64-bit words, widened by a final mix: enough to tell any two runs apart.
class Digest {
  public:
    void add(u32 v) {
        for (int i = 0; i < 4; ++i) {
            h_ ^= (v >> (8 * i)) & 0xFF;
            h_ *= 0x100000001B3ull;
        }
    }
    // Eight bytes a step: sound RAM is hashed whole for every case.
    void add_bytes(const u8* p, std::size_t n) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            u64 w;
            std::memcpy(&w, p + i, 8);
            h_ ^= w;
            h_ *= 0x100000001B3ull;
        }
        for (; i < n; ++i) {
            h_ ^= p[i];
            h_ *= 0x100000001B3ull;
        }
    }
    u64 value() const {
        u64 z = h_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

  private:
    u64 h_ = 0xCBF29CE484222325ull;
};

struct Case {
    u64 seed;
    u32 samples, voices;
    bool dsp, soft_clip;
    bool sparse;  // DSP steps with few actions each
    u64 program;  // digest of the scenario itself: a changed generator, not a changed mixer
    u64 output;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << "seed " << c.seed << ", " << c.samples << " samples, " << c.voices << " voices";
}

u64 program_digest(const test::Scenario& s) {
    Digest d;
    d.add(s.samples);
    d.add_bytes(s.ram.data(), s.ram.size());
    for (const test::ScenarioEvent& e : s.events) {
        d.add(e.sample);
        d.add(e.kind | (u32{e.size} << 8));
        d.add(e.addr);
        d.add(e.value);
    }
    return d.value();
}

u64 output_digest(const test::Scenario& s, bool soft_clip) {
    auto chip = std::make_unique<test::ScenarioChip>();
    Aica& aica = *chip->aica;
    const bool clip = soft_clip;
    aica.mixer.soft_clip = &clip;
    std::memcpy(chip->memory.aram, s.ram.data(), s.ram.size());
    Digest d;
    u32 t = 0;
    aica.sample_sink = [&](i16 l, i16 r) {
        d.add(static_cast<u16>(l) | (u32{static_cast<u16>(r)} << 16));
        for (u32 i = 0; i < 16; ++i) {
            d.add(aica.get16(Mixer::kEfreg + 4 * i));
            d.add(static_cast<u32>(aica.mixer.mixs[i]));
        }
    };
    std::size_t k = 0;
    for (; t < s.samples; ++t) {
        for (; k < s.events.size() && s.events[k].sample == t; ++k) {
            const test::ScenarioEvent& e = s.events[k];
            if (e.kind == test::ScenarioEvent::kRegister)
                aica.write(Aica::kBase + e.addr, e.value, e.size);
            else
                chip->memory.aram[e.addr & 0x1FFFFF] = static_cast<u8>(e.value);
        }
        if (t % 5 == 0) {
            // A voice's envelope and play position through the monitor, as a sound driver
            // polls them; reading the envelope word also clears the loop flag.
            const u32 mslc = (t * 13 + s.samples) % 64;
            aica.write(Aica::kBase + 0x280C, mslc << 8, 2);
            d.add(aica.read(Aica::kBase + 0x2810, 2));
            d.add(aica.read(Aica::kBase + 0x2814, 2));
        }
        chip->sched.advance_to(chip->sched.now + Aica::kTickCycles);
    }
    d.add(aica.mixer.active_channels());
    for (i32 v : aica.mixer.temp) d.add(static_cast<u32>(v));
    for (i32 v : aica.mixer.mems) d.add(static_cast<u32>(v));
    d.add_bytes(chip->memory.aram, 2u << 20);
    return d.value();
}

// clang-format off
const Case kCases[] = {
    // seed, samples, voices, DSP, soft clip, sparse DSP, program digest, output digest
    {101, 3000,  4, false, false, false, 0xEEF53722F2FA0AF8ull, 0x03D2D2CAD50C872Bull},
    {102, 3000,  8, true , false, false, 0x3AFB5AA0E8605A15ull, 0x8B21E927D5A74917ull},
    {103, 3000, 12, true , true , false, 0xC3ECF66A796B36ABull, 0x804C95B0EBAB7EACull},
    {104, 3000, 16, false, false, false, 0x34DF298EF7401BCEull, 0x54BA6EA34E5039ADull},
    {105, 2000, 24, true , false, false, 0xA517F2528C9399E3ull, 0xBC3650FABA67A41Aull},
    {106, 2000, 32, true , false, false, 0xDB55134853335C0Eull, 0xD35C0A4B9CD779C6ull},
    {107, 2000, 48, false, false, false, 0x1EA8E21075C0FCB0ull, 0xD035100766AF82C2ull},
    {108, 2000, 64, true , true , false, 0x1823B4AF436D38DEull, 0x463F4618FDA8F1A0ull},
    {109, 3000,  4, true , false, false, 0xE8B0BBDF027474CDull, 0x7074B4B43FDE6933ull},
    {110, 3000,  8, false, false, false, 0xEC001BC1E1A30D6Bull, 0x4F97BE1BCA19CE8Cull},
    {111, 3000, 12, true , false, false, 0xCA91696A36C9C836ull, 0x7D898C8D8381B39Bull},
    {112, 3000, 16, true , false, false, 0x73E02EFC1494C831ull, 0x4F7FED6C83A9DBD4ull},
    {113, 2000, 24, false, true , false, 0xDD1D73F0D5297EE6ull, 0x15FEB572879C6A5Bull},
    {114, 2000, 32, true , false, false, 0xA037272385C688CBull, 0xBBD7E94C41ECF4C9ull},
    {115, 2000, 48, true , false, false, 0x1F8EDCD644D1B72Eull, 0xD1C7011B1D46C91Full},
    {116, 2000, 64, false, false, false, 0x7D59D06C82F483C1ull, 0x902C187E66BA494Cull},
    {117, 3000,  4, true , false, false, 0x534A779EE8260D16ull, 0xFF1D13D71D7B5891ull},
    {118, 3000,  8, true , true , false, 0x411C5776E7607C02ull, 0x420A821C16028489ull},
    {119, 3000, 12, false, false, false, 0x37BD77ACABEC85F7ull, 0x80FAAD0843BDA7CDull},
    {120, 3000, 16, true , false, false, 0x788C92EF1B8F4A15ull, 0x2BA93AC5B84956B2ull},
    {121, 2000, 24, true , false, false, 0xAFC043296B49E9EEull, 0xDBDD19D349BE5701ull},
    {122, 2000, 32, false, false, false, 0x7F7995D5A7A9B643ull, 0xF3D19A738A222D94ull},
    {123, 2000, 48, true , true , false, 0x77C3F19E6B6BBDE1ull, 0xB05899183E18DA6Cull},
    {124, 2000, 64, true , false, false, 0x40A0D430726C0761ull, 0x1EDC7CA5F8633E27ull},
    {125, 3000,  4, false, false, false, 0x622A589D1876EFE5ull, 0x4963697B78957345ull},
    {126, 3000,  8, true , false, false, 0xAA59400E15388615ull, 0x7253081FAA7B1F39ull},
    {127, 3000, 12, true , false, false, 0x2040710C06CE1B18ull, 0x241CA225587A98F2ull},
    {128, 3000, 16, false, true , false, 0xCAF03F415E04D4B0ull, 0x13C4288A8CDBD524ull},
    {129, 2000, 24, true , false, false, 0xEB05DCDACE188B21ull, 0x3B72DF0E866D6904ull},
    {130, 2000, 32, true , false, false, 0x524DE81E5DF355D9ull, 0x0950633C0FC5448Aull},
    {131, 2000, 48, false, false, false, 0xD51789FEE617BCDEull, 0x19B10B57E7C18741ull},
    {132, 2000, 64, true , false, false, 0x5C8E4907464D2D78ull, 0x97F28CBECCB20931ull},
    {133, 3000,  4, true , true , false, 0xE8FDF30893A8CD7Full, 0x8255B57A7E13DAA6ull},
    {134, 3000,  8, false, false, false, 0xA61E42D6CE613D82ull, 0x1C0B530A2B3C47E9ull},
    {135, 3000, 12, true , false, false, 0x51724642029D4C6Dull, 0xEC00A3862E24D9FCull},
    {136, 3000, 16, true , false, false, 0x57A29CA335830238ull, 0xA025610AA65042C4ull},
    {137, 2000, 24, false, false, false, 0x66227CAFCCC0AEBCull, 0x4EE3929EC16902AEull},
    {138, 2000, 32, true , true , false, 0xEAF8466FAEBE2B92ull, 0xA2BF854924F101BFull},
    {139, 2000, 48, true , false, false, 0x65AEB687EFE5DD7Bull, 0x7BAB5DF582DE1C56ull},
    {140, 2000, 64, false, false, false, 0x42EFB005B2947D23ull, 0xBCCEDEBE6A4701A2ull},
    {141, 2000,  8, true , false, true , 0xF03CE795D4CEEA20ull, 0x9A85E68917FDB967ull},
    {142, 2000, 16, true , true , true , 0xE349E7EAA69C885Aull, 0xC9B94FAA204EEB79ull},
    {143, 2000, 24, true , false, true , 0xE35D643E9200E5DDull, 0x98F289A2FF7880F6ull},
    {144, 2000, 32, true , false, true , 0x2302CA804043465Eull, 0x99CF422113459A83ull},
    {145, 2000, 48, true , false, true , 0x6C13FC577D9CC569ull, 0xCC07161DA6209AD2ull},
    {146, 2000, 64, true , true , true , 0x52F7E4A74C34812Cull, 0xE6598609CE7B4C82ull},
    {147, 2000,  4, true , false, true , 0xDE4E62467A783CFEull, 0xBE30B3A7588E461Aull},
    {148, 2000, 12, true , false, true , 0xFC34D1EC6ED995FEull, 0x8DD82595CC4F939Dull},
    {149, 2000, 40, true , false, true , 0x6B4E5F286C433121ull, 0x8C89ECD84E08712Eull},
    {150, 2000, 64, true , true , true , 0x0F701705456E1965ull, 0x630B7EE321D672E5ull},
};
// clang-format on

class MixerExact : public testing::TestWithParam<Case> {};

TEST_P(MixerExact, SameOutputAsRecorded) {
    const Case c = GetParam();
    const test::Scenario s = test::ScenarioMaker(c.seed).make(c.samples, c.voices, c.dsp, c.sparse);
    const u64 program = program_digest(s);
    const u64 output = output_digest(s, c.soft_clip);
    EXPECT_EQ(program, c.program) << "the scenario generator changed, not the mixer";
    EXPECT_EQ(output, c.output) << "the mixer's output changed";
    if (program != c.program || output != c.output)
        std::printf("    {%3llu, %4u, %2u, %-5s, %-5s, %-5s, 0x%016llXull, 0x%016llXull},\n",
                    static_cast<unsigned long long>(c.seed), c.samples, c.voices,
                    c.dsp ? "true" : "false", c.soft_clip ? "true" : "false",
                    c.sparse ? "true" : "false", static_cast<unsigned long long>(program),
                    static_cast<unsigned long long>(output));
}

INSTANTIATE_TEST_SUITE_P(Programs, MixerExact, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return "seed" + std::to_string(info.param.seed);
                         });

}  // namespace
}  // namespace vesta::aica
