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

#include "aica/mixer_scenario.h"

namespace vesta::aica {
namespace {

// FNV-1a over 32-bit words, widened by a final mix: enough to tell any two runs apart.
class Digest {
  public:
    void add(u32 v) {
        for (int i = 0; i < 4; ++i) {
            h_ ^= (v >> (8 * i)) & 0xFF;
            h_ *= 0x100000001B3ull;
        }
    }
    void add_bytes(const u8* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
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
    struct Chip {
        sched::Scheduler sched;
        sh4::Intc cpu;
        holly::Intc holly{cpu};
        mem::DcMemory memory;
        std::unique_ptr<Aica> aica = std::make_unique<Aica>(sched, holly, memory);
    };
    auto chip = std::make_unique<Chip>();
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
    {101, 3000,  4, false, false, false, 0xC341DE93860E8490ull, 0x18A5DC7FD31C6CB2ull},
    {102, 3000,  8, true , false, false, 0x21F832899B89DFEBull, 0x3410342338FC03E6ull},
    {103, 3000, 12, true , true , false, 0xD08637120960A265ull, 0xE82AA689EB49FC7Dull},
    {104, 3000, 16, false, false, false, 0xB3C23DB681FCE48Eull, 0xE6DD1249490E0E12ull},
    {105, 2000, 24, true , false, false, 0xC12277BB27D0EBDAull, 0x7C17E9CB576428DAull},
    {106, 2000, 32, true , false, false, 0x83E864DAFAC2D272ull, 0xF62C9D6935AD79ECull},
    {107, 2000, 48, false, false, false, 0x1EA0B8C8A253CF8Full, 0x2C896EE64A4DF463ull},
    {108, 2000, 64, true , true , false, 0xBC4BEFE6BC3B9279ull, 0xCC6FB61EAD8FA2FAull},
    {109, 3000,  4, true , false, false, 0x646597DE00393B48ull, 0x45729A607A636BD2ull},
    {110, 3000,  8, false, false, false, 0xEAF47CB3BFE68B4Eull, 0x74B1745AF0AE242Aull},
    {111, 3000, 12, true , false, false, 0xD6BAD791FDC11D66ull, 0x4A54757B600CF92Eull},
    {112, 3000, 16, true , false, false, 0x12541638C8F481BEull, 0xB36F4C6962AD3CC5ull},
    {113, 2000, 24, false, true , false, 0x6534287F5319CDADull, 0x0BF59E2D1C0C5A6Cull},
    {114, 2000, 32, true , false, false, 0x787584F5D646E82Bull, 0x998FBC0875284E7Full},
    {115, 2000, 48, true , false, false, 0x58B31E16541828C7ull, 0x1B8989EFA927ACAAull},
    {116, 2000, 64, false, false, false, 0xA4F810C45DF8351Bull, 0x0C79759BB596E571ull},
    {117, 3000,  4, true , false, false, 0xD398E24B7F337FB2ull, 0xC79FF54C1E51B6F7ull},
    {118, 3000,  8, true , true , false, 0x6E0BFDBB21A1179Bull, 0x13BDDE940E80D3BCull},
    {119, 3000, 12, false, false, false, 0x3FAED50A4D6D0570ull, 0x1247B5492C1AE8FDull},
    {120, 3000, 16, true , false, false, 0x05E1A3C3E64B3CB5ull, 0xB034C063A00A84D5ull},
    {121, 2000, 24, true , false, false, 0x615640A6326DABA5ull, 0x50AB14E21157D64Eull},
    {122, 2000, 32, false, false, false, 0x7D54D27C0511A87Aull, 0x79B5CE0ADE7928D7ull},
    {123, 2000, 48, true , true , false, 0xA0F47D2179267159ull, 0xB23B50C207A729BAull},
    {124, 2000, 64, true , false, false, 0x232CA01479739EC0ull, 0x1FF307BE3B3444D9ull},
    {125, 3000,  4, false, false, false, 0xF3139DCEA0B27A6Eull, 0xD97ADC2CF1AB3D1Eull},
    {126, 3000,  8, true , false, false, 0x74A09794FB9BF64Eull, 0xF051074B2D30552Bull},
    {127, 3000, 12, true , false, false, 0xA837E2F26A4649D1ull, 0x9EDA4BACD7D9346Dull},
    {128, 3000, 16, false, true , false, 0xB00DB70BC0A040F4ull, 0xBF04EC033B80A588ull},
    {129, 2000, 24, true , false, false, 0x0A67F7AC54EAB6EAull, 0x5DACCEE84BC26150ull},
    {130, 2000, 32, true , false, false, 0xB60EDC18C64DB483ull, 0x0382DAC0473E392Cull},
    {131, 2000, 48, false, false, false, 0xC0370F333A2F97B9ull, 0xC95941E217E071F8ull},
    {132, 2000, 64, true , false, false, 0x52817BA6026BD392ull, 0x952A93E2DABC807Cull},
    {133, 3000,  4, true , true , false, 0x38C30BA7FC92A1B0ull, 0xA33354146A03C5D4ull},
    {134, 3000,  8, false, false, false, 0x1259AD569F8409C4ull, 0xEA8B111E01AE1B46ull},
    {135, 3000, 12, true , false, false, 0x4A5CB12E66D24280ull, 0xE298FDC080686128ull},
    {136, 3000, 16, true , false, false, 0x925A5C0DEAA0DF60ull, 0x3B8CC89875737403ull},
    {137, 2000, 24, false, false, false, 0x82EC1181532D5310ull, 0xB4E5E001C49A7AEEull},
    {138, 2000, 32, true , true , false, 0x798E983206502A21ull, 0xE99C712D37DB5FA0ull},
    {139, 2000, 48, true , false, false, 0xA42BC3C21C6B47DAull, 0x35E7060351344FE8ull},
    {140, 2000, 64, false, false, false, 0x6F5D0DC385431496ull, 0x9CD508433B7AC4BAull},
    {141, 2000,  8, true , false, true , 0x8A6E6534F03CECC6ull, 0x7B7E6F5A0BDC1653ull},
    {142, 2000, 16, true , true , true , 0xDC0A3C7001086175ull, 0x91634D41B76655E1ull},
    {143, 2000, 24, true , false, true , 0x9B6D955D603E858Cull, 0xD2205CDD016B43DAull},
    {144, 2000, 32, true , false, true , 0xDA522A1D3762FDBAull, 0x26BF3681141B0E84ull},
    {145, 2000, 48, true , false, true , 0xA1B086639794C9FAull, 0x1F64B260B1ADA596ull},
    {146, 2000, 64, true , true , true , 0x4C67D3BB4F98BD93ull, 0x1AA3F5747CC7122Eull},
    {147, 2000,  4, true , false, true , 0xE5BCDC44F271AF45ull, 0x736348784F0E33D6ull},
    {148, 2000, 12, true , false, true , 0xB04467C9636EB980ull, 0x432CA17630CE5353ull},
    {149, 2000, 40, true , false, true , 0x879A63630FED7824ull, 0xF3A6630A78E86D8Bull},
    {150, 2000, 64, true , true , true , 0xD3DE4BCA4EF97B5Bull, 0xAEC2FA5B21279B58ull},
};
// clang-format on

TEST(MixerExact, SameOutputAsRecorded) {
    bool all = true;
    for (const Case& c : kCases) {
        const test::Scenario s =
            test::ScenarioMaker(c.seed).make(c.samples, c.voices, c.dsp, c.sparse);
        const u64 program = program_digest(s);
        const u64 output = output_digest(s, c.soft_clip);
        const bool same = program == c.program && output == c.output;
        all = all && same;
        EXPECT_EQ(program, c.program)
            << "seed " << c.seed << ": the scenario generator changed, not the mixer";
        EXPECT_EQ(output, c.output) << "seed " << c.seed << ": the mixer's output changed";
        if (!same)
            std::printf("    {%3llu, %4u, %2u, %-5s, %-5s, %-5s, 0x%016llXull, 0x%016llXull},\n",
                        static_cast<unsigned long long>(c.seed), c.samples, c.voices,
                        c.dsp ? "true" : "false", c.soft_clip ? "true" : "false",
                        c.sparse ? "true" : "false", static_cast<unsigned long long>(program),
                        static_cast<unsigned long long>(output));
    }
    EXPECT_TRUE(all);
}

}  // namespace
}  // namespace vesta::aica
