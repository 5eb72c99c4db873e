/*
 * Checks the fault log through its text report, its sorted records and its counters. The cases go
 * from an empty log, through repeated and distinct keys, to a full table that is then cleared and
 * used again.
 */
#include "mem/fault_log.h"

#include <gtest/gtest.h>

namespace vesta::mem {
namespace {

TEST(FaultLog, EmptyFormatsToNothing) {
    FaultLog log;
    EXPECT_EQ(log.format(), "");
    EXPECT_TRUE(log.records().empty());
}

TEST(FaultLog, KeysAreAddressSizeAndDirectionSortedReadsFirst) {
    FaultLog log;
    log.record(0xA05F0000, 4, true);
    log.record(0x00600000, 4, false);
    log.record(0x00600000, 4, true);
    log.record(0x00600000, 4, false);
    log.record(0x00600000, 1, false);
    log.record(0xFFFFFFFF, 2, false);
    log.record(0x00000000, 8, true);
    EXPECT_EQ(log.total, 7u);
    // Seven calls give six keys, because only the 4-byte read of 0x00600000 is repeated.
    EXPECT_EQ(log.entries.size(), 6u);
    EXPECT_EQ(log.format(),
              "0x00000000 w8 x1\n"
              "0x00600000 r1 x1\n"
              "0x00600000 r4 x2\n"
              "0x00600000 w4 x1\n"
              "0xa05f0000 w4 x1\n"
              "0xffffffff r2 x1\n");
    const auto recs = log.records();
    ASSERT_EQ(recs.size(), 6u);
    EXPECT_EQ(recs[2].addr, 0x00600000u);
    EXPECT_EQ(recs[2].size, 4u);
    EXPECT_FALSE(recs[2].write);
    EXPECT_EQ(recs[2].count, 2u);
}

TEST(FaultLog, CapKeepsCountingKnownKeysAndDropsNewOnes) {
    FaultLog log;
    for (u32 i = 0; i < FaultLog::kMaxEntries; ++i) log.record(0x01000000 + 4 * i, 4, false);
    EXPECT_EQ(log.dropped, 0u);
    log.record(0x00600000, 4, false);  // new key: dropped
    log.record(0x01000000, 4, false);  // kept key: counted
    log.record(0x00600000, 4, false);  // still new: dropped again
    EXPECT_EQ(log.entries.size(), FaultLog::kMaxEntries);
    EXPECT_EQ(log.dropped, 2u);
    // The total includes the dropped accesses: 4096 from the loop and the three after it.
    EXPECT_EQ(log.total, FaultLog::kMaxEntries + 3);
    const std::string text = log.format();
    EXPECT_EQ(text.substr(0, 34), "0x01000000 r4 x2\n0x01000004 r4 x1\n");
    // The last kept address is 0x01000000 + 4 * 4095 = 0x01003ffc.
    const std::string tail = "0x01003ffc r4 x1\n(2 more unique faults not recorded)\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

    log.clear();
    EXPECT_EQ(log.total, 0u);
    EXPECT_EQ(log.dropped, 0u);
    EXPECT_EQ(log.format(), "");
    // This key was dropped while the table was full; after clear() there is room for it.
    log.record(0x00600000, 4, false);
    EXPECT_EQ(log.format(), "0x00600000 r4 x1\n");
}

}  // namespace
}  // namespace vesta::mem
