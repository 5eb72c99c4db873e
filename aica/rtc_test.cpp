/*
 * Checks the clock's start value, its scheduled tick, the guarded register writes and the address
 * decoding. Most cases set a known count, act through the register interface or the scheduler, and
 * compare the exact seconds.
 */
#include "aica/rtc.h"

#include <gtest/gtest.h>

#include <ctime>

namespace vesta::aica {
namespace {

constexpr u32 kHigh = 0x00710000, kLow = 0x00710004, kEnable = 0x00710008;

TEST(Rtc, SeedOneAndTheTick) {
    Rtc rtc(Rtc::start_seconds(1));
    EXPECT_EQ(rtc.seconds, 631'152'001u);
    // 631,152,001 is 0x259E9D81, read here as its two halves.
    EXPECT_EQ(rtc.read(kHigh, 2), 0x259Eu);
    EXPECT_EQ(rtc.read(kLow, 2), 0x9D81u);
    EXPECT_EQ(rtc.write_enable, 0u);

    sched::Scheduler sched;
    int id = 0;
    // The callback captures id by reference because the id is known only once add() returns; it
    // must be assigned before the event first fires.
    id = sched.add("rtc", [&](u64, u64) { rtc.rtc_tick(sched, id); });
    sched.request(id, Rtc::kTickCycles);
    // One cycle short of the first deadline, so nothing may have changed yet.
    sched.advance_to(199'999'999);
    EXPECT_EQ(rtc.read(kLow, 2), 0x9D81u);
    sched.advance_to(200'000'000);
    EXPECT_EQ(rtc.read(kLow, 2), 0x9D82u);
    // Five ticks fall within 1,000,000,000 cycles, taking the count from ...001 to ...006.
    sched.advance_to(1'000'000'000);
    EXPECT_EQ(rtc.seconds, 631'152'006u);
    EXPECT_EQ(sched.next_deadline(), 1'200'000'000u);
}

TEST(Rtc, SeedZeroUsesTheHostClock) {
    // Reading the host clock on both sides allows for a second passing during the call.
    u64 before = static_cast<u64>(std::time(nullptr));
    u32 got = Rtc::start_seconds(0);
    u64 after = static_cast<u64>(std::time(nullptr));
    EXPECT_GE(got, static_cast<u32>(before + 631'152'000));
    EXPECT_LE(got, static_cast<u32>(after + 631'152'000));
}

TEST(Rtc, StartTruncatesTo32Bits) {
    EXPECT_EQ(Rtc::start_seconds(0x1'0000'0000ull), 631'152'000u);
    // 0xFFFFFFFF acts as -1 modulo 2^32, hence one less than the 1970 offset.
    EXPECT_EQ(Rtc::start_seconds(0xFFFFFFFFull), 631'151'999u);
}

TEST(Rtc, TickWrapsAndIgnoresWriteEnable) {
    Rtc rtc(0xFFFFFFFF);
    rtc.write_enable = 1;
    sched::Scheduler sched;
    // The callback is empty because the test calls the tick itself and looks only at the deadline
    // it books.
    int id = sched.add("rtc", [](u64, u64) {});
    rtc.rtc_tick(sched, id);
    EXPECT_EQ(rtc.seconds, 0u);
    EXPECT_EQ(rtc.write_enable, 1u);
    EXPECT_EQ(sched.next_deadline(), Rtc::kTickCycles);
}

TEST(Rtc, WriteProtocol) {
    Rtc rtc(0x12345678);
    rtc.write(kLow, 0xAAAA, 2);
    rtc.write(kHigh, 0xBBBB, 2);
    EXPECT_EQ(rtc.seconds, 0x12345678u) << "protected";
    rtc.write(kEnable, 0xFFFFFFFF, 4);
    EXPECT_EQ(rtc.read(kEnable, 4), 1u);
    // Only the low 16 bits of the value count; the 0xFFFF above them must not reach the high half.
    rtc.write(kLow, 0xFFFF9D81, 4);
    EXPECT_EQ(rtc.seconds, 0x12349D81u);
    EXPECT_EQ(rtc.read(kEnable, 4), 1u) << "the low half leaves the window open";
    rtc.write(kHigh, 0x0001259E, 4);
    EXPECT_EQ(rtc.seconds, 0x259E9D81u);
    EXPECT_EQ(rtc.read(kEnable, 4), 0u);
    rtc.write(kLow, 0x0000, 2);
    EXPECT_EQ(rtc.seconds, 0x259E9D81u) << "closed by the high half";
    rtc.write(kEnable, 2, 4);
    EXPECT_EQ(rtc.read(kEnable, 4), 0u) << "bit 0 only";
    rtc.write(kEnable, 1, 4);
    rtc.write(kEnable, 0, 4);
    rtc.write(kHigh, 0, 2);
    EXPECT_EQ(rtc.seconds, 0x259E9D81u);
}

TEST(Rtc, DecodesTheLowByteOnly) {
    Rtc rtc(0x259E9D81);
    EXPECT_EQ(rtc.read(0x00710001, 1), 0u);
    EXPECT_EQ(rtc.read(0x0071000C, 4), 0u);
    // Bits above the low byte are ignored: 0x00710104 ends in 04 and so reads the low half.
    EXPECT_EQ(rtc.read(0x00710104, 4), 0x9D81u);
    EXPECT_EQ(rtc.read(0xA0710000, 4), 0x259Eu);
    rtc.write(0x0071000C, 1, 4);
    rtc.write(0x00710001, 1, 4);
    EXPECT_EQ(rtc.write_enable, 0u);
    EXPECT_EQ(rtc.seconds, 0x259E9D81u);
}

}  // namespace
}  // namespace vesta::aica
