// The GD-ROM trace (VESTA_TRACE_GDROM, set for this program): one line per call with the state
// it left, read from host buffers only, also while a call unwinds.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "hle/bios.h"
#include "hle/test_machine.h"

namespace vesta::hle {
namespace {

constexpr u32 kParams = 0x8C100000;
constexpr u32 kResult = 0x8C100100;

struct Traced : testing::Machine {
    Traced() {
        bios.install();
        ctx().r[15] = 0x8C0FFF00;
        put_ram32(0x8C0FFF00, 0x11111111);
        put_ram32(0x8C0FFF04, 0x22222222);
    }
    std::string traced(u32 fn, u32 r4 = 0, u32 r5 = 0, u32 r6 = 0) {
        ::testing::internal::CaptureStderr();
        call(Bios::kVectorGdrom, fn, r4, r5, r6);
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST(GdromTrace, LinesShowTheStateAfterTheCall) {
    Traced m;
    m.ctx().pc = 0x0C010040;
    m.ctx().pr = 0x0C010080;
    m.params(kParams, 0x12, 0x34, 0x56, 0x78);
    EXPECT_EQ(m.traced(0, 40, kParams),
              "gdrom fn  0 r4 00000028 r5 8c100000 -> r0 00000001  [status 1 cmd 40 remaining 0 "
              "total 0 req 1 pc 0c010040 pr 0c010080 sp 8c0fff00 ret0 11111111 ret1 22222222] "
              "params 00000012 00000034 00000056 00000078\n");
    m.traced(2);
    EXPECT_EQ(m.traced(1, 1, kResult),
              "gdrom fn  1 r4 00000001 r5 8c100100 -> r0 00000002  [status 0 cmd 40 remaining 0 "
              "total 0 req 1 pc 0c010040 pr 0c010080 sp 8c0fff00 ret0 11111111 ret1 22222222] "
              "res 0 0 0 0\n");
    const std::string drive = m.traced(4, kResult);
    EXPECT_NE(drive.find("] drv 7 type 0\n"), std::string::npos) << drive;
    EXPECT_EQ(m.traced(1, 1, 0).find("res"), std::string::npos);
    // The result block of a read, word by word.
    m.params(kParams, 150, 3, 0x8C200000, 0);
    m.traced(0, 16, kParams);
    m.traced(2);
    m.ctx().cycles += 3 * 4096;
    m.params(kResult, 9, 9, 9, 9);
    const std::string check = m.traced(1, 2, kResult);
    EXPECT_NE(check.find("-> r0 00000002  [status 0 cmd 16 remaining 0 total 3 req 2 "),
              std::string::npos)
        << check;
    EXPECT_NE(check.find("] res 0 0 6144 0\n"), std::string::npos) << check;
    EXPECT_EQ(m.traced(0, 1, 0, 0xFFFFFFFF), "");  // a misc sub-call prints nothing
}

// Words the line shows that lie in device windows or reach nothing are not accessed: no device
// is reached (nor time caught up), no fault counted.
TEST(GdromTrace, ReadsNoDeviceAndCountsNoFault) {
    Traced m;
    int hooks = 0;
    m.mem().mmio_hook = [&] { ++hooks; };
    m.ctx().r[15] = 0xA05F6900;  // the Holly interrupt controller
    m.traced(1, 7, 0x00000100);  // r5 in the boot ROM: the result words are stored there
    hooks = 0;
    const u64 faults = m.mem().faults.total;
    const std::string line = m.traced(1, 7, 0xB0000000);  // r5 reaches nothing
    EXPECT_EQ(hooks, 0);
    EXPECT_EQ(m.mem().faults.total, faults);
    EXPECT_NE(line.find("ret0 00000000 ret1 00000000]"), std::string::npos) << line;
}

// A stack pointer two bytes before the end of RAM: the words shown wrap inside RAM byte by byte.
TEST(GdromTrace, WordsNearTheEndOfRamWrap) {
    Traced m;
    u8* ram = m.mem().main_ram;
    ram[0xFFFFFE] = 0x11;
    ram[0xFFFFFF] = 0x22;
    ram[0] = 0x33;
    ram[1] = 0x44;
    ram[0x1000000] = ram[0x1000001] = 0xEE;  // the memory map's spare bytes past RAM
    m.ctx().r[15] = 0x8CFFFFFE;
    const std::string line = m.traced(1, 7, 0);
    EXPECT_NE(line.find("sp 8cfffffe ret0 44332211 "), std::string::npos) << line;
}

// A stop thrown by an event during a call's catch-up leaves through the trace's line.
TEST(GdromTrace, ACallThatThrowsStillPrintsItsLine) {
    Traced m;
    const int stop =
        m.sys.scheduler.add("stop", [](u64, u64) { throw std::runtime_error("stop"); });
    m.sys.scheduler.request(stop, 10);
    m.ctx().cycles = 1000;
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(m.call(Bios::kVectorGdrom, 1, 0, kResult), std::runtime_error);
    const std::string line = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(line.rfind("gdrom fn  1 ", 0), 0u) << line;
    EXPECT_FALSE(m.sys.advancing);  // later device accesses still catch time up
}

}  // namespace
}  // namespace vesta::hle
