#include "mem/dc_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "mem/test_handlers.h"

namespace vesta::mem {
namespace {

using test::Access;
using test::Recorder;
using Kind = DcMemory::Resolved::Kind;

enum class Target { Ram, Vram, Aram, BootRom, Flash, OcRam, Sq, Mmio, P4, Unmapped };

struct DecodeCase {
    u32 addr;
    Target target;
    u32 offset;  // buffer offset, or the address the device receives
};

u8* buffer_of(DcMemory& m, Target t) {
    switch (t) {
        case Target::Ram:
            return m.main_ram;
        case Target::Vram:
            return m.vram;
        case Target::Aram:
            return m.aram;
        case Target::BootRom:
            return m.boot_rom;
        case Target::Flash:
            return m.flash;
        case Target::OcRam:
            return m.oc_ram;
        case Target::Sq:
            return reinterpret_cast<u8*>(m.sq_data);
        default:
            return nullptr;
    }
}

// Every kind of address the map decodes, with what it must reach. Device windows: mmio
// 0x005F6900-0x005F6940 and p4 0xFFD00000-0xFFD00010.
const DecodeCase kDecode[] = {
    // Main RAM: every region P0-P3 and all four 16 MB repeats of area 3.
    {0x8C000001, Target::Ram, 0x000001},
    {0x0C000001, Target::Ram, 0x000001},
    {0xAC000001, Target::Ram, 0x000001},
    {0x0D000001, Target::Ram, 0x000001},
    {0xCF123456, Target::Ram, 0x123456},
    {0x6E000010, Target::Ram, 0x000010},
    {0x0FFFFFFF, Target::Ram, 0xFFFFFF},
    // Video RAM, 64-bit path (bit 24 clear): linear, 8 MB repeated.
    {0x04000004, Target::Vram, 0x000004},
    {0xA4800010, Target::Vram, 0x000010},
    {0x06000010, Target::Vram, 0x000010},
    {0x047FFFFF, Target::Vram, 0x7FFFFF},
    // Video RAM, 32-bit path (bit 24 set): lower 4 MB in even words, upper 4 MB in odd words.
    {0x05000004, Target::Vram, 0x000008},
    {0x05400000, Target::Vram, 0x000004},
    {0x05000002, Target::Vram, 0x000002},
    {0x853FFFFC, Target::Vram, 0x7FFFF8},
    {0x057FFFFF, Target::Vram, 0x7FFFFF},
    {0x07400008, Target::Vram, 0x000014},
    // Operand-cache RAM: bit 13 picks the half, bit 12 is ignored, repeating every 16 KB.
    {0x7C000000, Target::OcRam, 0x0000},
    {0x7C001000, Target::OcRam, 0x0000},
    {0x7C004000, Target::OcRam, 0x0000},
    {0x7C002000, Target::OcRam, 0x1000},
    {0x7C003FFF, Target::OcRam, 0x1FFF},
    {0x7FFFE001, Target::OcRam, 0x1001},
    // Boot-ROM window, flash (128 KB repeated) and sound RAM (2 MB repeated).
    {0x00000010, Target::BootRom, 0x000010},
    {0xA01FFFFF, Target::BootRom, 0x1FFFFF},
    {0x00200000, Target::Flash, 0x00000},
    {0x00220000, Target::Flash, 0x00000},
    {0x803FFFFF, Target::Flash, 0x1FFFF},
    {0x00800000, Target::Aram, 0x000000},
    {0x00A00000, Target::Aram, 0x000000},
    {0xA0FFFFFF, Target::Aram, 0x1FFFFF},
    // Store-queue words: bit 5 picks the queue, bits 4-2 the word, bits 1-0 ignored.
    {0xE0000000, Target::Sq, 0},
    {0xE0000003, Target::Sq, 0},
    {0xE0000024, Target::Sq, 36},
    {0xE0100020, Target::Sq, 32},
    {0xE3FFFFFC, Target::Sq, 60},
    // Device windows: areas 0-6 get the address with bits 31-29 cleared, P4 the full one.
    {0x005F6900, Target::Mmio, 0x005F6900},
    {0xA05F693C, Target::Mmio, 0x005F693C},
    {0x805F6904, Target::Mmio, 0x005F6904},
    {0xFFD00004, Target::P4, 0xFFD00004},
    // Unmapped: area-0 offsets that are neither buffer, other areas, uncovered P4.
    {0x00600000, Target::Unmapped, 0},
    {0x005F6940, Target::Unmapped, 0},
    {0x01000000, Target::Unmapped, 0},
    {0x02800000, Target::Unmapped, 0},
    {0x08000000, Target::Unmapped, 0},
    {0x10000000, Target::Unmapped, 0},
    {0x14000000, Target::Unmapped, 0},
    {0x1C000000, Target::Unmapped, 0},
    {0x3C000000, Target::Unmapped, 0},
    {0x1FD00004, Target::Unmapped, 0},
    {0xE4000000, Target::Unmapped, 0},
    {0xFF000020, Target::Unmapped, 0},
    {0xFFD00010, Target::Unmapped, 0},
};

class DecodeTest : public ::testing::Test {
  protected:
    DecodeTest() {
        mem.map_mmio(0x005F6900, 0x005F6940, &area_dev);
        mem.map_p4(0xFFD00000, 0xFFD00010, &p4_dev);
    }
    DcMemory mem;
    Recorder area_dev{0xA0000000};
    Recorder p4_dev{0xB0000000};
};

TEST_F(DecodeTest, EachAddressReachesItsPlace) {
    for (const DecodeCase& c : kDecode) {
        SCOPED_TRACE(::testing::Message() << std::hex << "addr 0x" << c.addr);
        const auto r = mem.resolve(c.addr, 1, false);
        switch (c.target) {
            case Target::Mmio:
            case Target::P4:
                ASSERT_EQ(r.kind, Kind::Device);
                EXPECT_EQ(r.handler, c.target == Target::Mmio ? &area_dev : &p4_dev);
                EXPECT_EQ(r.addr, c.offset);
                break;
            case Target::Unmapped:
                EXPECT_EQ(r.kind, Kind::None);
                break;
            default:
                ASSERT_EQ(r.kind, Kind::Host);
                EXPECT_EQ(r.host, buffer_of(mem, c.target) + c.offset);
        }
    }
}

// The same table through the guest accessors: a byte stored at the address is found at the
// buffer offset, and a device sees the address it should.
TEST_F(DecodeTest, StoresLandWhereTheDecoderSays) {
    u8 next = 1;
    for (const DecodeCase& c : kDecode) {
        SCOPED_TRACE(::testing::Message() << std::hex << "addr 0x" << c.addr);
        const u8 v = next++;
        const u64 faults_before = mem.faults.total;
        mem.write8_slow(c.addr, v);
        switch (c.target) {
            case Target::Mmio:
            case Target::P4: {
                Recorder& dev = c.target == Target::Mmio ? area_dev : p4_dev;
                EXPECT_EQ(dev.log.back(), (Access{Access::Write, c.offset, v, 1}));
                EXPECT_EQ(mem.read8_slow(c.addr), u8(c.offset & 0xFF));
                break;
            }
            case Target::Unmapped:
                EXPECT_EQ(mem.faults.total, faults_before + 1);
                EXPECT_EQ(mem.read8_slow(c.addr), 0);
                break;
            default:
                EXPECT_EQ(buffer_of(mem, c.target)[c.offset], v);
                EXPECT_EQ(mem.read8_slow(c.addr), v);
        }
    }
}

TEST_F(DecodeTest, WiderReadsAssembleLittleEndianFromTheLocation) {
    const u8 bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::memcpy(mem.main_ram + 0x100, bytes, 8);
    EXPECT_EQ(mem.read16_slow(0x8C000100), 0x2211);
    EXPECT_EQ(mem.read32_slow(0xAC000100), 0x44332211u);
    EXPECT_EQ(mem.read64_slow(0x0C000100), 0x8877665544332211ull);
    // 32-bit video-RAM path: read32 at 0x05000004 reads the buffer at offset 8.
    std::memcpy(mem.vram + 8, bytes, 4);
    EXPECT_EQ(mem.read32_slow(0x05000004), 0x44332211u);
    std::memcpy(mem.vram + 4, bytes + 4, 4);
    EXPECT_EQ(mem.read32_slow(0x05400000), 0x88776655u);
    EXPECT_EQ(mem.read32_slow(0x04000004), 0x88776655u);
}

TEST(DcMemory, BuffersStartZeroedAndSized) {
    DcMemory mem;
    struct {
        const u8* p;
        u32 size;
    } buffers[] = {{mem.main_ram, DcMemory::kRamSize}, {mem.vram, DcMemory::kVramSize},
                   {mem.aram, DcMemory::kAramSize},    {mem.boot_rom, DcMemory::kBootRomSize},
                   {mem.flash, DcMemory::kFlashSize},  {mem.oc_ram, DcMemory::kOcRamSize}};
    for (const auto& b : buffers) {
        ASSERT_NE(b.p, nullptr);
        for (u32 i = 0; i < b.size; i += 4093) ASSERT_EQ(b.p[i], 0);
        EXPECT_EQ(b.p[b.size - 1], 0);
    }
}

// First match wins: overlapping windows are allowed, and a null handler shadows what follows.
TEST(DcMemory, FirstMappedWindowWins) {
    DcMemory mem;
    Recorder spg{0x10000}, core{0x20000};
    mem.map_mmio(0x005F80C8, 0x005F80E4, &spg);
    mem.map_mmio(0x005F810C, 0x005F8110, &spg);
    mem.map_mmio(0x005F8000, 0x005FA000, &core);
    mem.map_mmio(0x00700000, 0x00708000, nullptr);
    mem.map_mmio(0x00700000, 0x00800000, &core);
    struct {
        u32 addr;
        MmioHandler* expect;
    } rows[] = {
        {0xA05F80C8, &spg},    {0x005F80E0, &spg},    {0x005F80E4, &core}, {0x005F810C, &spg},
        {0x005F8110, &core},   {0x005F8000, &core},   {0x005F9FFC, &core}, {0x005FA000, nullptr},
        {0x00700000, nullptr}, {0x00707FFC, nullptr}, {0x00708000, &core},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << "addr 0x" << row.addr);
        const auto r = mem.resolve(row.addr, 4, false);
        if (row.expect == nullptr) {
            EXPECT_EQ(r.kind, Kind::None);
        } else {
            ASSERT_EQ(r.kind, Kind::Device);
            EXPECT_EQ(r.handler, row.expect);
        }
    }
    EXPECT_EQ(DcMemory::find(mem.mmio, 0x005F80D0), &spg);
    EXPECT_EQ(DcMemory::find(mem.mmio, 0x005F8100), &core);
    EXPECT_EQ(DcMemory::find(mem.p4, 0x005F8100), nullptr);
}

TEST(DcMemory, DeviceAccessesCallTheHookFirstAndOnce) {
    DcMemory mem;
    std::vector<std::string> events;
    struct Dev : MmioHandler {
        std::vector<std::string>* events;
        u32 read(u32 a, u32 s) override {
            events->push_back("r" + std::to_string(s) + "@" + std::to_string(a & 0xFF));
            return 0xCAFE0000 | (a & 0xFF);
        }
        void write(u32 a, u32 v, u32 s) override {
            events->push_back("w" + std::to_string(s) + "@" + std::to_string(a & 0xFF) + "=" +
                              std::to_string(v));
        }
    } dev;
    dev.events = &events;
    mem.map_p4(0xFFA00000, 0xFFA00044, &dev);
    mem.mmio_hook = [&] { events.push_back("hook"); };

    EXPECT_EQ(mem.read8_slow(0xFFA00001), 0x01);
    EXPECT_EQ(mem.read16_slow(0xFFA00002), 0x0002);
    EXPECT_EQ(mem.read32_slow(0xFFA00004), 0xCAFE0004u);
    mem.write64_slow(0xFFA00010, 0x0000000700000006ull);
    EXPECT_EQ(mem.read64_slow(0xFFA00020), 0xCAFE0024CAFE0020ull);
    mem.write16_slow(0xFFA00030, 0x1234);
    const std::vector<std::string> want = {"hook",  "r1@1",  "hook",    "r2@2",      "hook",
                                           "r4@4",  "hook",  "w4@16=6", "w4@20=7",   "hook",
                                           "r4@32", "r4@36", "hook",    "w2@48=4660"};
    EXPECT_EQ(events, want);
    // Buffers and unmapped addresses never call it.
    events.clear();
    mem.read32_slow(0x8C000000);
    mem.write32_slow(0x00600000, 1);
    EXPECT_TRUE(events.empty());
}

TEST(DcMemory, UnmappedAccessesCallTheFaultHookThenCount) {
    DcMemory mem;
    std::vector<FaultRecord> seen;
    mem.fault_hook = [&](u32 a, u32 s, bool w) {
        seen.push_back({a, s, w, mem.faults.total});  // count so far: the hook runs first
    };
    EXPECT_EQ(mem.read32_slow(0x00600000), 0u);
    EXPECT_EQ(mem.read32_slow(0x00600000), 0u);
    mem.write16_slow(0xA8000002, 0xFFFF);
    mem.write64_slow(0xFFFF0000, ~0ull);
    EXPECT_EQ(mem.read64_slow(0x14000000), 0u);
    EXPECT_EQ(mem.read16_slow(0xFF000020), 0u);  // control registers answer 32-bit accesses only
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].addr, 0x00600000u);
    EXPECT_EQ(seen[0].size, 4u);
    EXPECT_FALSE(seen[0].write);
    EXPECT_EQ(seen[0].count, 0u);
    EXPECT_EQ(seen[1].count, 1u);
    EXPECT_EQ(mem.faults.total, 6u);
    EXPECT_EQ(mem.faults.format(),
              "0x00600000 r4 x2\n"
              "0x14000000 r8 x1\n"
              "0xa8000002 w2 x1\n"
              "0xff000020 r2 x1\n"
              "0xffff0000 w8 x1\n");
}

TEST(DcMemory, AFaultHookThatThrowsLeavesTheAccessUncounted) {
    DcMemory mem;
    mem.fault_hook = [](u32, u32, bool) { throw std::runtime_error("stop"); };
    EXPECT_THROW(mem.write32_slow(0x00600000, 1), std::runtime_error);
    EXPECT_EQ(mem.faults.total, 0u);
    EXPECT_TRUE(mem.faults.entries.empty());
}

TEST(DcMemory, RegisterStubLanesThroughTheMap) {
    DcMemory mem;
    RegisterFile regs(0x005F6940, 0x20);
    mem.map_mmio(0x005F6940, 0x005F6960, &regs);
    mem.write8_slow(0xA05F6941, 0x12);
    EXPECT_EQ(regs.words[0], 0x1200u);
    EXPECT_EQ(mem.read8_slow(0xA05F6941), 0x00);  // the low byte of the whole word
    EXPECT_EQ(mem.read16_slow(0x005F6940), 0x1200);
}

// Video-RAM stores mark the 4 KB pages they touch.
TEST(DcMemory, VideoRamStoresMarkTheirPages) {
    struct Case {
        u32 addr;
        u32 size;
        std::vector<u32> pages;
    };
    const Case cases[] = {
        {0x04000FFF, 2, {0, 1}}, {0x047FFFFC, 4, {2047}},
        {0x04000FFE, 4, {0, 1}}, {0x04000FFC, 4, {0}},  // ends on the page's last byte
        {0x04000FFE, 2, {0}},    {0x04001000, 1, {1}},
        {0x05000400, 4, {0}},     // 32-bit path: offset 0x800
        {0x05400400, 1, {0}},     // offset 0x804
        {0x057FFFFC, 4, {2047}},  // offset 0x7FFFFC
        {0x04000FFC, 8, {0, 1}},  // the high half lands at 0x1000
        {0x050007FC, 8, {0, 1}},  // 32-bit path: halves at 0xFF8 and 0x1000
        {0x047FFFFF, 4, {2047}},  // runs past the buffer's end: still the last page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "addr 0x" << c.addr << " size " << c.size);
        DcMemory mem;
        switch (c.size) {
            case 1:
                mem.write8_slow(c.addr, 1);
                break;
            case 2:
                mem.write16_slow(c.addr, 1);
                break;
            case 4:
                mem.write32_slow(c.addr, 1);
                break;
            default:
                mem.write64_slow(c.addr, ~0ull);
                break;
        }
        EXPECT_TRUE(mem.vram_any_dirty);
        u64 want[DcMemory::kVramPages / 64] = {};
        for (u32 p : c.pages) want[p / 64] |= u64{1} << (p % 64);
        for (u32 w = 0; w < DcMemory::kVramPages / 64; ++w)
            EXPECT_EQ(mem.vram_dirty[w], want[w]) << "word " << w;
    }
    DcMemory mem;
    mem.write32_slow(0x8C000000, 1);
    mem.write32_slow(0x00800000, 1);
    EXPECT_FALSE(mem.vram_any_dirty);
}

// A 64-bit access is two 32-bit halves: on the 32-bit video-RAM path the high half is the next
// word of that path, not the next four bytes of the buffer.
TEST(DcMemory, SixtyFourBitAccessesOnTheThirtyTwoBitPathAreTwoWords) {
    DcMemory mem;
    mem.write64_slow(0x05000000, 0x2222222211111111ull);
    EXPECT_EQ(mem.read32_slow(0x05000000), 0x11111111u);
    EXPECT_EQ(mem.read32_slow(0x05000004), 0x22222222u);
    EXPECT_EQ(mem.read32_slow(0x05400000), 0u);  // the odd word that follows in the buffer
    EXPECT_EQ(mem.read64_slow(0x05000000), 0x2222222211111111ull);
    u32 w;
    std::memcpy(&w, mem.vram + 8, 4);
    EXPECT_EQ(w, 0x22222222u);
}

// Accesses at the last bytes of each buffer (the fast path leaves them to the slow path) stay
// inside it; the sanitizer build proves no byte outside is touched.
TEST(DcMemory, AccessesAtBufferEndsStayInside) {
    const u32 ends[] = {
        0x0CFFFFFC, 0x0FFFFFFC, 0x047FFFFC, 0x057FFFFC, 0x00FFFFFC, 0x0021FFFC,
        0x001FFFFC, 0x7C003FFC, 0x7C000FFC, 0xE000003C, 0xE3FFFFFC,
    };
    for (u32 end : ends) {
        for (u32 k = 0; k < 4; ++k) {
            const u32 a = end + k;
            SCOPED_TRACE(::testing::Message() << std::hex << "addr 0x" << a);
            DcMemory mem;
            mem.journal_on = true;
            mem.write16_slow(a, 0xA1A2);
            mem.write32_slow(a, 0xB1B2B3B4);
            mem.write64_slow(a, 0xC1C2C3C4C5C6C7C8ull);
            // The low word of the 64-bit store covers the narrower ones; its high word is the
            // one at a + 4, wherever that decodes.
            EXPECT_EQ(mem.read16_slow(a), 0xC7C8);
            EXPECT_EQ(mem.read32_slow(a), 0xC5C6C7C8u);
            EXPECT_EQ(static_cast<u32>(mem.read64_slow(a)), 0xC5C6C7C8u);
            auto copy = mem.journal;
            mem.undo_journal();
            EXPECT_EQ(mem.read64_slow(a), 0u);
            mem.journal = copy;
            mem.redo_journal();
            EXPECT_EQ(mem.read32_slow(a), 0xC5C6C7C8u);
        }
    }
}

TEST(DcMemory, StoresRunningPastMainRamsEndKeepTheBytesInside) {
    DcMemory mem;
    mem.write32_slow(0x0CFFFFFD, 0x44332211);
    EXPECT_EQ(mem.main_ram[0xFFFFFD], 0x11);
    EXPECT_EQ(mem.main_ram[0xFFFFFE], 0x22);
    EXPECT_EQ(mem.main_ram[0xFFFFFF], 0x33);
    EXPECT_EQ(mem.main_ram[0], 0x00);
    EXPECT_EQ(mem.read8_slow(0x0CFFFFFF), 0x33);
    // A 64-bit store there: the high half is the word at addr + 4, which the mirror puts at
    // offset 0, and which the journal undoes at the same place.
    mem.journal_on = true;
    mem.write64_slow(0x0CFFFFFC, 0x8877665544332211ull);
    EXPECT_EQ(mem.read32_slow(0x0CFFFFFC), 0x44332211u);
    EXPECT_EQ(mem.read32_slow(0x0C000000), 0x88776655u);
    mem.undo_journal();
    EXPECT_EQ(mem.read32_slow(0x0C000000), 0u);
    // At the top of area 3 the high half is the next area's: nothing there, one fault.
    mem.write64_slow(0x0FFFFFFC, 0x8877665544332211ull);
    EXPECT_EQ(mem.read32_slow(0x0FFFFFFC), 0x44332211u);
    EXPECT_EQ(mem.faults.format(), "0x10000000 w4 x1\n");
}

}  // namespace
}  // namespace vesta::mem
