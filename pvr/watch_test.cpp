// Run with VESTA_PVR_WATCH=60,050 8 and the TA traces on (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <string>

#include "pvr/core.h"
#include "pvr/test_machine.h"
#include "pvr/test_words.h"

namespace vesta::pvr {
namespace {

using namespace test;

using Machine = test::CoreMachine;

// The search resumes one character after each match, so overlapping matches count too. An empty
// what would match at each position.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(PvrWatch, PrintsTheListedRegistersForTheFirst2000Writes) {
    Machine m;
    testing::internal::CaptureStderr();
    m.core.write(0x005F8060, 0x00123456, 4);
    // The expected line shows the offset rounded down to the register, +050, but the value as
    // written: 7, not 0x00070000.
    m.core.write(0x005F8052, 0x7, 2);  // FB_R_SOF1 by its upper half
    m.core.write(0x005F8008, 0x0, 4);  // after the space
    m.core.write(0x005F8064, 0x1, 4);  // not listed
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out,
              "pvr watch: +060 <- 00123456 (size 4, renders 0)\n"
              "pvr watch: +050 <- 00000007 (size 2, renders 0)\n"
              "pvr watch: +008 <- 00000000 (size 4, renders 0)\n");
    testing::internal::CaptureStderr();
    // Three lines are already printed, so i runs from 3 to 1999 and adds 1997 to reach 2000. The
    // unlisted write to +064 must not use up the limit, or the last of these would be missing.
    for (int i = 3; i < 2000; ++i) m.core.write(0x005F8060, 0, 4);
    out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(out, "pvr watch:"), 1997u);
    testing::internal::CaptureStderr();
    m.core.write(0x005F8060, 0, 4);  // the 2,001st
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PvrWatch, TaTracesTellListEndsKeptContextsAndRenders) {
    Machine m;
    testing::internal::CaptureStderr();
    m.core.write(0x005F8128, 0x00200000, 4);
    // The trace describes the context being left, so this first init reports base 0 and no words
    // although the new base is already written.
    m.core.write(0x005F8144, 0x80000000, 4);
    // Five blocks of eight words make the 40 words expected below. The end block carries list bits
    // 0, yet the trace must name list 2, the one its header opened.
    const Block blocks[] = {header(2), vertex(), vertex(), vertex(true), end_of_list()};
    for (const Block& b : blocks) m.core.write_burst(Core::kPolygonPath, b.data());
    m.core.write(0x005F8128, 0x00400000, 4);
    // Starting a list at a different base is what saves the first context, under 200000.
    m.core.write(0x005F8144, 0x80000000, 4);
    // Points the render at the saved context instead of the current one at 400000, which is empty;
    // hence words 0 but kept 40 in the last trace.
    m.core.write(0x005F8020, 0x00200000, 4);
    m.core.write(0x005F8014, 1, 4);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("list_init renders 0 ta_base 000000 words 0 ends 0\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("ta: end of list 2\n"), std::string::npos);
    EXPECT_NE(out.find("list_init renders 0 ta_base 200000 words 40 ends 1 saved\n"),
              std::string::npos);
    EXPECT_NE(out.find("render 1 frame 0 fb_w 00000000/00000000 fb_r 00000000/00000000 stream "
                       "0\n"),
              std::string::npos);
    EXPECT_NE(out.find("render 1 param_base 200000 ta_isp_base 400000 itp 400000 words 0 ends 0 "
                       "ta_base 400000 kept 40\n"),
              std::string::npos);
    EXPECT_EQ(m.core.kept_hits, 1u);
}

}  // namespace
}  // namespace vesta::pvr
