// The mixer's probe, switched on for this program by VESTA_AICA_PROBE=2,3,<file> (read once per
// process): register writes, register changes and voice states for samples 2 to 4 only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "aica/mixer_test_util.h"

namespace vesta::aica {
namespace {

using test::MixerRig;
using test::VoiceSetup;

TEST(Probe, LogsTheWindowOfSamples) {
    const char* spec = std::getenv("VESTA_AICA_PROBE");
    ASSERT_NE(spec, nullptr);
    const std::string path = std::string(spec).substr(std::string(spec).rfind(',') + 1);
    MixerRig rig;
    rig.put16(0x10000, std::vector<i16>(64, 1000));
    VoiceSetup v;
    v.start(rig, 3);
    rig.sample();
    rig.sample();
    rig.ch(3, 0x28, 0x0820);  // before sample 2: TL 8
    rig.sample();
    rig.ch(3, 0x28, 0x1020);  // before sample 3: TL 16
    for (int i = 0; i < 4; ++i) rig.sample();
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    EXPECT_EQ(log.find("    write ch03 +28 size 2 -> 0820 (before sample 2)\n"), 0u) << log;
    // Sample 2 takes the copy the next probed samples compare with.
    EXPECT_NE(log.find("  ch03 fmt0 lp1 CA     2 LSA     0 LEA    64 s0   1000 s1   1000 fp    0 "
                       "aeg   0/2 TL   8 flt0 L    707 R    707 dsp       0\n"
                       "sample 2 dry 707 707 dsp 0 0\n"
                       "    write ch03 +28 size 2 -> 1020 (before sample 3)\n"
                       "    changed ch03 +29: 08 -> 10\n"
                       "  ch03 fmt0 lp1 CA     3 LSA     0 LEA    64 s0   1000 s1   1000 fp    0 "
                       "aeg   0/2 TL  16 flt0 L    500 R    500 dsp       0\n"
                       "sample 3 dry 500 500 dsp 0 0\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("sample 4 dry 500 500 dsp 0 0\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("changed", log.find("sample 3 dry")), std::string::npos) << log;
    EXPECT_EQ(log.find("sample 1 "), std::string::npos) << log;
    EXPECT_EQ(log.find("sample 5 "), std::string::npos) << log;
    EXPECT_EQ(log.find("before sample 0"), std::string::npos) << log;
}

}  // namespace
}  // namespace vesta::aica
