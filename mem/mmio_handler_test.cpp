#include "mem/mmio_handler.h"

#include <gtest/gtest.h>

#include "mem/serial_capture.h"

namespace vesta::mem {
namespace {

TEST(RegisterFile, ReadsWholeWordsAndWritesLanes) {
    RegisterFile regs(0xFF800000, 0x50);
    ASSERT_EQ(regs.words.size(), 20u);
    struct Row {
        u32 addr, value, size;
        u32 word;  // index written
        u32 want;  // the word afterwards
    };
    const Row rows[] = {
        {0xFF800000, 0x12345678, 4, 0, 0x12345678},  {0xFF800001, 0xAB, 1, 0, 0x1234AB78},
        {0xFF800003, 0x1FF, 1, 0, 0xFF34AB78},       {0xFF800002, 0xCDEF, 2, 0, 0xCDEFAB78},
        {0xFF800000, 0x99990011, 2, 0, 0xCDEF0011},  {0xFF800004, 0x77, 1, 1, 0x00000077},
        {0xFF800007, 0xABCD, 2, 1, 0xCD000077},  // lane 3: only the low 8 bits fit
        {0xFF80004C, 0xFFFFFFFF, 4, 19, 0xFFFFFFFF},
    };
    for (const Row& r : rows) {
        regs.write(r.addr, r.value, r.size);
        EXPECT_EQ(regs.words[r.word], r.want) << std::hex << r.addr;
        EXPECT_EQ(regs.read(r.addr, r.size), r.want);  // whatever the size, the whole word
    }
    // Outside the array: ignored, reads 0 (also below the base, by unsigned wrap).
    regs.write(0xFF800050, 1, 4);
    regs.write(0xFF7FFFFC, 1, 4);
    EXPECT_EQ(regs.read(0xFF800050, 4), 0u);
    EXPECT_EQ(regs.read(0xFF7FFFFC, 4), 0u);
    EXPECT_EQ(regs.words.size(), 20u);
}

TEST(NullRegion, ReadsZeroIgnoresWrites) {
    NullRegion null;
    null.write(0xF4000000, 5, 4);
    EXPECT_EQ(null.read(0xF4000000, 4), 0u);
}

TEST(SerialCapture, TransmitterAlwaysReadyAndBytesKept) {
    SerialCapture serial;
    EXPECT_EQ(serial.read(0xFFE80010, 2), 0x60u);
    EXPECT_EQ(serial.read(0xFFE80014, 2), 0u);  // receive data: nothing ever arrives
    EXPECT_EQ(serial.read(0xFFE8000C, 1), 0u);
    serial.write(0xFFE8000C, 'o', 1);
    serial.write(0xFFE80008, 'x', 1);    // other registers are ignored
    serial.write(0xFFE8000C, 0x36B, 4);  // the low byte only
    serial.write(0xFFE8000C, '\n', 1);
    EXPECT_EQ(serial.text, "ok\n");
    const u32 burst[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    serial.write_burst(0xFFE80000, burst);  // eight writes: only 0xFFE8000C is the FIFO
    EXPECT_EQ(serial.text, "ok\nd");
    EXPECT_EQ(serial.dropped, 0u);
}

TEST(SerialCapture, KeepsAtMostItsCapAndCountsTheRest) {
    SerialCapture serial;
    for (std::size_t i = 0; i < SerialCapture::kMaxText + 5; ++i)
        serial.write(0xFFE8000C, 'a' + i % 26, 1);
    EXPECT_EQ(serial.text.size(), SerialCapture::kMaxText);
    EXPECT_EQ(serial.text.substr(0, 3), "abc");
    EXPECT_EQ(serial.dropped, 5u);
}

}  // namespace
}  // namespace vesta::mem
