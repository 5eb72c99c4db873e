// The voices, envelopes, filter, LFO, effect DSP and output mix against a second implementation
// of the same rules (reference_model.py, plain Python written apart from the C++): randomised
// register programs, sound RAM and rewrites while the voices play must give the same samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "aica/arm7_test_util.h"
#include "aica/mixer_scenario.h"

namespace vesta::aica {
namespace {

// Writes the four bytes in the host's own order, so the file is little-endian only on a
// little-endian host.
void put32(std::ofstream& out, u32 v) {
    out.write(reinterpret_cast<const char*>(&v), 4);
}

// Lays the scenario out as a 12-byte header (tag, sample count, event count), the whole sound RAM
// image, then 16 bytes per event: sample, kind, size, two zero bytes, address and value. A change
// in this order must be matched by the Python reader.
void write_scenario(const test::Scenario& s, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out.write("VSCN", 4);
    put32(out, s.samples);
    put32(out, static_cast<u32>(s.events.size()));
    out.write(reinterpret_cast<const char*>(s.ram.data()),
              static_cast<std::streamsize>(s.ram.size()));
    for (const test::ScenarioEvent& e : s.events) {
        put32(out, e.sample);
        const u8 head[4] = {e.kind, e.size, 0, 0};
        out.write(reinterpret_cast<const char*>(head), 4);
        put32(out, e.addr);
        put32(out, e.value);
    }
}

// Runs the Python model on the scenario through two files in a temporary directory and unpacks its
// binary result into the same structure that the C++ run fills.
test::ScenarioResult run_model(const test::Scenario& s) {
    test::TempDir dir;
    const std::string in = dir.path + "/scenario.bin", out = dir.path + "/result.bin";
    write_scenario(s, in);
    test::run_tool(std::string("python3 ") + VESTA_AICA_MODEL + " " + in + " " + out);
    const std::vector<u8> bytes = test::read_file(out);
    test::ScenarioResult r;
    // One record is 100 bytes: left and right (4), sixteen 16-bit EFREG values (32) and sixteen
    // 32-bit MIXS values (64).
    const std::size_t per_sample = 2 * 2 + 16 * 2 + 16 * 4;
    const std::size_t end = per_sample * s.samples;
    // After the records come 128 TEMP and 32 MEMS words (640 bytes), then the final RAM. Any other
    // length returns an empty result, which the caller's size check turns into a failure before
    // anything is indexed.
    if (bytes.size() != end + 4 * (128 + 32) + s.ram.size()) return r;
    for (std::size_t t = 0; t < s.samples; ++t) {
        i16 v[18];
        i32 m[16];
        // The 18 halfwords are left, right, then EFREG 0 to 15, hence the split at v + 2 below.
        // MIXS starts 36 bytes into the record.
        std::memcpy(v, &bytes[per_sample * t], sizeof v);
        std::memcpy(m, &bytes[per_sample * t + sizeof v], sizeof m);
        r.samples.insert(r.samples.end(), v, v + 2);
        r.efreg.insert(r.efreg.end(), v + 2, v + 18);
        r.mixs.insert(r.mixs.end(), m, m + 16);
    }
    r.temp.resize(128);
    r.mems.resize(32);
    std::memcpy(r.temp.data(), &bytes[end], 4 * 128);
    std::memcpy(r.mems.data(), &bytes[end + 4 * 128], 4 * 32);
    r.ram.assign(bytes.begin() + static_cast<std::ptrdiff_t>(end + 4 * 160), bytes.end());
    return r;
}

// One randomised run; the seed feeds the scenario maker, so a failing case can be repeated from
// its seed.
struct Case {
    u64 seed;
    u32 samples, voices;
    bool dsp;
    bool sparse = false;  // DSP steps with few actions each
};

class AgainstTheModel : public testing::TestWithParam<Case> {};

// Plays one scenario through both implementations and compares them sample by sample, stopping at
// the first difference so that the message names the earliest sample that went wrong.
TEST_P(AgainstTheModel, SameSamples) {
    const Case c = GetParam();
    const test::Scenario s = test::ScenarioMaker(c.seed).make(c.samples, c.voices, c.dsp, c.sparse);
    const test::ScenarioResult chip = test::run_scenario(s);
    const test::ScenarioResult model = run_model(s);
    // Both sizes are asserted before the loop because it indexes the vectors directly.
    ASSERT_EQ(chip.samples.size(), 2u * c.samples);
    ASSERT_EQ(model.samples.size(), chip.samples.size()) << "the model's output is incomplete";
    u32 nonzero = 0;
    for (u32 t = 0; t < c.samples; ++t) {
        const i16* a = &chip.samples[2 * t];
        const i16* b = &model.samples[2 * t];
        // The assignment binds last, so this adds 1 when either side is not zero.
        nonzero += a[0] != 0 || a[1] != 0;
        ASSERT_TRUE(a[0] == b[0] && a[1] == b[1])
            << "seed " << c.seed << ", sample " << t << ": chip " << a[0] << " " << a[1]
            << ", model " << b[0] << " " << b[1];
        // Within a sample the MIXS values are compared before EFREG, so a fault already present in
        // the DSP's inputs is reported as such and not as a wrong effect output.
        for (u32 i = 0; i < 16; ++i) {
            ASSERT_EQ(chip.mixs[16 * t + i], model.mixs[16 * t + i])
                << "seed " << c.seed << ", sample " << t << ": MIXS[" << i << "]";
            ASSERT_EQ(chip.efreg[16 * t + i], model.efreg[16 * t + i])
                << "seed " << c.seed << ", sample " << t << ": EFREG[" << i << "]";
        }
    }
    // Two silent runs would agree trivially. For 3000 samples more than 300 must be audible.
    EXPECT_GT(nonzero, c.samples / 10) << "a scenario that is mostly silent shows little";
    if (c.dsp) {
        // There are 16 outputs per sample, so 2000 samples give 32,000 values, of which more than
        // 2000 must be non-zero.
        const u32 moving = static_cast<u32>(
            std::count_if(chip.efreg.begin(), chip.efreg.end(), [](i16 v) { return v != 0; }));
        EXPECT_GT(moving, c.samples) << "the DSP's outputs hardly moved";
    }
    // The state left at the end is compared too, which catches differences that never reached an
    // output.
    for (u32 k = 0; k < 128; ++k) ASSERT_EQ(chip.temp[k], model.temp[k]) << "TEMP[" << k << "]";
    for (u32 k = 0; k < 32; ++k) ASSERT_EQ(chip.mems[k], model.mems[k]) << "MEMS[" << k << "]";
    for (u32 a = 0; a < chip.ram.size(); ++a)
        ASSERT_EQ(chip.ram[a], model.ram[a]) << "sound RAM at " << std::hex << a;
}

// Voices alone, with the DSP flag off; the fields are seed, samples, voices and DSP.
INSTANTIATE_TEST_SUITE_P(Voices, AgainstTheModel,
                         testing::Values(Case{1, 3000, 8, false}, Case{2, 3000, 8, false},
                                         Case{3, 3000, 12, false}, Case{4, 2000, 24, false},
                                         Case{5, 4000, 4, false}, Case{6, 3000, 10, false},
                                         Case{7, 2000, 16, false}, Case{8, 3000, 6, false}));
// The same comparison with the DSP on; the last two cases also set the sparse flag.
INSTANTIATE_TEST_SUITE_P(VoicesAndDsp, AgainstTheModel,
                         testing::Values(Case{15, 2000, 8, true}, Case{12, 2000, 6, true},
                                         Case{13, 2000, 10, true}, Case{14, 1500, 16, true},
                                         Case{16, 2000, 4, true}, Case{17, 2000, 8, true},
                                         Case{18, 2000, 8, true, true},
                                         Case{19, 2000, 12, true, true}));

}  // namespace
}  // namespace vesta::aica
