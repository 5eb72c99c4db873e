// The trace switches of the machine and the DMA engines, each read once per process: this
// program runs with VESTA_TRACE_CH2, VESTA_TRACE_PVRDMA (empty), VESTA_TRACE_NONLOCAL and
// VESTA_TRACE_UNTRANSLATED set.
#include <gtest/gtest.h>

#include <string>

#include "holly/pvrdma.h"
#include "holly/sysblock.h"
#include "holly/system.h"
#include "mem/test_handlers.h"

namespace vesta {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

void put16(Memory& m, u32 addr, std::initializer_list<u16> words) {
    for (u16 w : words) {
        m.write16(addr, w);
        addr += 2;
    }
}

TEST(Trace, ChannelTwoStartAndRefusal) {
    mem::DcMemory memory;
    sh4::Intc cpu_intc;
    holly::Intc intc{cpu_intc};
    sh4::Dmac dmac{memory, &cpu_intc};
    mem::test::Recorder core;
    holly::SysBlock sb{dmac, intc, memory, core};
    // Each word carries its own index, so a traced pcw shows where it was read: a0000008 is word
    // 8, or byte 32. One is printed for each 32-byte unit, two for length 64 and one for 32.
    for (u32 i = 0; i < 16; ++i) memory.write32(0x0C100000 + 4 * i, 0xA0000000 | i);
    dmac.channels[2].sar = 0x8C100000;
    sb.write(0x005F6804, 64, 4);
    dmac.dmaor = 0x8201;
    CaptureStderr();
    sb.write(0x005F6808, 1, 4);
    EXPECT_EQ(GetCapturedStderr(),
              "ch2: start src 0c100000 dst 00000000 len 00000040 dmaor 00008201 pcw a0000000 "
              "pcw a0000008\n");
    // Without bit 9 the DMAOR value is refused. The start line is written before that check, so a
    // refused start still leaves it, followed by the refusal.
    dmac.dmaor = 0x8001;
    sb.write(0x005F6804, 32, 4);
    CaptureStderr();
    sb.write(0x005F6808, 1, 4);
    EXPECT_EQ(GetCapturedStderr(),
              "ch2: start src 0c100000 dst 00000000 len 00000020 dmaor 00008001 pcw a0000000\n"
              "ch2: refused (DMAOR)\n");
}

// The trace of a register write precedes whatever the write sets off, so +18 is logged before the
// start. Unlike channel 2, a refused start prints the refusal in place of the start line.
TEST(Trace, PvrDmaWritesStartsAndRefusals) {
    mem::DcMemory memory;
    sh4::Intc cpu_intc;
    holly::Intc intc{cpu_intc};
    sh4::Dmac dmac{memory, &cpu_intc};
    holly::PvrDma dma{dmac, intc, memory};
    dmac.dmaor = 0x8201;
    CaptureStderr();
    dma.write(0x005F7C00, 0x05100000, 4);
    dma.write(0x005F7C04, 0x0C200000, 4);
    dma.write(0x005F7C08, 16, 4);
    dma.write(0x005F7C18, 1, 4);
    dmac.dmaor = 0;
    dma.write(0x005F7C18, 1, 4);
    EXPECT_EQ(GetCapturedStderr(),
              "pvrdma: write +00 = 05100000\n"
              "pvrdma: write +04 = 0c200000\n"
              "pvrdma: write +08 = 00000010\n"
              "pvrdma: write +18 = 00000001\n"
              "pvrdma: start vram 05100000 ram 0c200000 len 00000010 dir 0\n"
              "pvrdma: write +18 = 00000001\n"
              "pvrdma: start refused, DMAOR 00000000\n");
}

TEST(Trace, ExceptionEntryAndEnd) {
    System sys;
    sys.install();
    sys.interpret_handlers = true;
    sys.ctx.vbr = 0x8C010000;
    sys.ctx.pc = 0x8C004000;
    sys.ctx.pr = 0x8C004444;
    sys.ctx.r[15] = 0x8C00F000;
    sys.ctx.sr = 0x40000000;
    sys.ctx.r_bank[1] = 0x8C007777;                   // r1 of the handler's bank
    put16(sys.memory, 0x8C010600, {0x002B, 0x412A});  // rte; lds r1,pr in the slot
    CaptureStderr();
    // Enters the vector directly, with no source pending. Entry switches banks, so the slot loads
    // PR from the value put in r_bank[1], and the end line shows PR changing while r15 stays the
    // same.
    sys.enter_exception(sys.ctx, sys.memory, 0x600);
    EXPECT_EQ(GetCapturedStderr(),
              "irq: vector 0x600 at pc 0x8c004000 pr 0x8c004444 r15 0x8c00f000 nesting 1\n"
              "irq done: pr 0x8c004444 -> 0x8c007777, r15 0x8c00f000 -> 0x8c00f000\n");
}

TEST(Trace, UntranslatedTargetsInRam) {
    System sys;
    sys.install();
    // These eight words only have to appear in the slot line of the trace; the call itself goes to
    // the code at 0x8C020000, whose dump shows three instructions and five zero words.
    put16(sys.memory, 0x8C500000, {1, 2, 3, 4, 5, 6, 7, 8});
    put16(sys.memory, 0x8C020000, {0xE005, 0x000B, 0x7002});  // mov #5,r0; rts; add #2,r0
    sys.ctx.cycles = 5;
    sys.ctx.pc = 0x0C001234;
    sys.ctx.pr = 0x8C004010;
    sys.ctx.r[12] = 0x12;
    sys.ctx.r[15] = 0x8C00F000;
    CaptureStderr();
    sys.on_untranslated(sys.ctx, sys.memory, 0x8C020000);
    // Both calls run the same code and are counted, hence a total of 2, but only the first address
    // leaves trace output.
    sys.ctx.pr = 0x0C004010;
    sys.on_untranslated(sys.ctx, sys.memory, 0x0C020000);  // masked: outside the traced range
    EXPECT_EQ(GetCapturedStderr(),
              "ovl call cycles=5 target=8c020000 pc=0c001234 pr=8c004010 r12=00000012 "
              "r15=8c00f000\n"
              "  slot 8c500000: 0001 0002 0003 0004 0005 0006 0007 0008\n"
              "  target: e005 000b 7002 0000 0000 0000 0000 0000\n");
    EXPECT_EQ(sys.untranslated.total, 2u);
}

}  // namespace
}  // namespace vesta
