// Boot state, the syscall vectors and hooks, system information, font, misc, the flash syscall
// and the sector store.
#include "hle/bios.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "gdrom/test_disc.h"
#include "hle/test_machine.h"

namespace vesta::hle {
namespace {

using testing::Machine;

// Copies n raw bytes whatever they are, so a zero byte does not end the string and a comparison
// with a literal covers exactly n characters.
std::string flash_text(Machine& m, u32 at, u32 n) {
    return std::string(reinterpret_cast<const char*>(m.mem().flash + at), n);
}

// Dirty bytes are as telling as the expected ones here: outside the six vector words and the
// 24-byte information block, the first 64 KB must still hold the 0xFF fill that setup_boot lays
// down before the rest.
TEST(BiosBoot, RamFillVectorsAndSystemInformationWithoutADisc) {
    Machine m;
    m.bios.setup_boot(0x8C010000);
    const u8* ram = m.mem().main_ram;
    const u32 vectors[][2] = {{0xB0, 0x8C001000}, {0xB4, 0x8C001002}, {0xB8, 0x8C001004},
                              {0xBC, 0x8C001006}, {0xC0, 0x8C00100A}, {0xE0, 0x8C001008}};
    for (const auto& v : vectors) EXPECT_EQ(m.ram32(0x8C000000 + v[0]), v[1]) << std::hex << v[0];
    for (u32 i = 0; i < 0x10000; ++i) {
        // Five vector words run from 0xB0 up to 0xC4 and the sixth stands alone at 0xE0. The gap
        // between them must keep the fill.
        const bool vector = (i >= 0xB0 && i < 0xC4) || (i >= 0xE0 && i < 0xE4);
        const bool sysinfo = i >= 0x68 && i < 0x80;
        if (vector || sysinfo) continue;
        ASSERT_EQ(ram[i], 0xFF) << std::hex << i;
    }
    // The system information block: flash 0x1A056-0x1A05D (0xFF in a fresh flash), then the
    // five characters of the system text, then zeros.
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(ram[0x68 + i], 0xFF) << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ram + 0x70), 5), "00110");
    for (u32 i = 13; i < 24; ++i) EXPECT_EQ(ram[0x68 + i], 0) << i;
    // setup_boot fills the information block through the system call itself, so that call is
    // counted once and no other counter may exist yet.
    ASSERT_EQ(m.bios.counters.size(), 1u);
    EXPECT_EQ(m.bios.counters.at("sysinfo"), 1u);
    EXPECT_TRUE(m.bios.flash_replaced);
    EXPECT_EQ(ram[0x10000], 0);  // the fill stops at 64 KB
}

TEST(BiosBoot, Registers) {
    Machine m;
    // A few registers of different kinds are dirtied first, so that one which setup_boot forgot to
    // set would show its old value below.
    m.ctx().r[8] = 0x1234;
    m.ctx().r_bank[3] = 0x5678;
    m.ctx().fr[2] = 0x3F800000;
    m.ctx().macl = 9;
    m.ctx().cycles = 777;
    m.bios.setup_boot(0x8C010000);
    const sh4::Ctx& c = m.ctx();
    const u32 r[16] = {0xAC0005D8, 9, 0xAC00940C, 0, 0xAC008300, 0xF4000000, 0xF4002000, 0x70, 0,
                       0,          0, 0,          0, 0,          0,          0x8C00F400};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(c.r[i], r[i]) << "r" << i;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(c.r_bank[i], 0u) << "bank r" << i;
    EXPECT_EQ(c.pc, 0x8C010000u);
    EXPECT_EQ(c.pr, 0xAC00043Cu);
    EXPECT_EQ(c.gbr, 0x8C000000u);
    EXPECT_EQ(c.vbr, 0x8C000000u);
    // The context keeps T apart from the rest of SR. The combined value must carry it in bit 0,
    // which is why 0x400000F1 and t == 1 are checked together.
    EXPECT_EQ(sh4::sr_with_t(c), 0x400000F1u);
    EXPECT_EQ(c.t, 1u);
    EXPECT_EQ(c.ssr, 0x40000001u);
    EXPECT_EQ(c.spc, 0x8C000776u);
    EXPECT_EQ(c.sgr, 0x8D000000u);
    EXPECT_EQ(c.dbr, 0x8C000010u);
    EXPECT_EQ(c.fpscr, 0x00040001u);
    EXPECT_EQ(c.mach | c.macl | c.fpul, 0u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(c.fr[i] | c.xf[i], 0u);
    EXPECT_EQ(c.cycles, 0u);  // the boot's own system-information call costs the game nothing
    EXPECT_EQ(c.deadline, 0u);
}

// IP.BIN comes from the first 16 sectors of the high-density data track; a failed read ends it.
TEST(BiosBoot, IpBinFromTheDataTrackUpToTheFirstFailedRead) {
    Machine m;
    gdrom::testing::MemDisc disc;
    // Track 3 holds only three sectors, so the fourth of the 16 boot reads fails. Three sectors
    // fill 0x8000-0x97FF, and from 0x9800 up to 64 KB the boot fill must remain.
    disc.add_track(1, 0, 300).add_track(2, 450, 100, false, 2352).add_track(3, 45000, 3);
    for (u32 i = 0; i < 3; ++i) std::memset(disc.user(45000 + i), 0x10 + i, 2048);
    // Sector 0 belongs to the low-density data track. Its 0x77 pattern would appear at 0x8000 if
    // the wrong track were chosen.
    std::memset(disc.user(0), 0x77, 2048);
    m.bios.disc = &disc;
    m.bios.setup_boot(0x8C010000);
    const u8* ram = m.mem().main_ram;
    for (u32 i = 0; i < 3 * 2048; ++i) ASSERT_EQ(ram[0x8000 + i], 0x10 + i / 2048) << i;
    for (u32 i = 0x9800; i < 0x10000; ++i) ASSERT_EQ(ram[i], 0xFF) << std::hex << i;
    EXPECT_EQ(m.bios.sectors_read, 0u);  // boot reads are not the guest's
}

// Unlike the short track above, this one has 40 sectors, so 45004 and later are readable. The
// bytes from 0x9800 stay 0xFF only if the loop stops at the failure instead of skipping over it.
TEST(BiosBoot, IpBinStopsAtAFailedReadThoughLaterSectorsCouldBeRead) {
    Machine m;
    gdrom::testing::MemDisc disc;
    disc.add_track(1, 0, 300).add_track(2, 450, 100, false, 2352).add_track(3, 45000, 40);
    for (u32 i = 0; i < 16; ++i) std::memset(disc.user(45000 + i), 0x20 + i, 2048);
    disc.fail = {45003};
    m.bios.disc = &disc;
    m.bios.setup_boot(0x8C010000);
    const u8* ram = m.mem().main_ram;
    for (u32 i = 0; i < 3 * 2048; ++i) ASSERT_EQ(ram[0x8000 + i], 0x20 + i / 2048) << i;
    for (u32 i = 0x9800; i < 0x10000; ++i) ASSERT_EQ(ram[i], 0xFF) << std::hex << i;
}

TEST(BiosBoot, ADataTrackBelowTheHighDensityAreaServesWhenThereIsNoOther) {
    Machine m;
    gdrom::testing::MemDisc disc;
    disc.add_track(1, 0, 40);
    // Sector 5 of the track lands at 0x8000 + 5 * 2048 = 0xA800. The zero expected at 0x8000 comes
    // from the unmarked sector 0, since the boot fill alone would have left 0xFF there.
    std::memset(disc.user(5), 0x55, 2048);
    m.bios.disc = &disc;
    m.bios.setup_boot(0x8C010000);
    EXPECT_EQ(m.mem().main_ram[0x8000 + 5 * 2048], 0x55);
    EXPECT_EQ(m.mem().main_ram[0x8000], 0);
}

// A flash is judged by the 11 characters at 0x1A005, compared exactly: another letter case fails,
// and so does a zero in place of the last padding space.
TEST(BiosBoot, ValidFlashSurvivesAndAnInvalidOneIsReplaced) {
    struct Row {
        const char* text;
        bool kept;
    };
    for (const Row& row :
         {Row{"Dreamcast  ", true}, Row{"DREAMCAST  ", false}, Row{"Dreamcast \0", false}}) {
        SCOPED_TRACE(row.text);
        Machine m;
        // The pattern lets a kept image be compared byte by byte afterwards. Only 0x1A005-0x1A00F
        // is skipped there, because the row's text has overwritten it.
        for (u32 i = 0; i < Flash::kSize; ++i) m.mem().flash[i] = static_cast<u8>(i * 7);
        std::memcpy(m.mem().flash + 0x1A005, row.text, 11);
        m.bios.flash_path = "console.flash";
        ::testing::internal::CaptureStdout();
        m.bios.setup_boot(0x8C010000);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(m.bios.flash_replaced, !row.kept);
        if (row.kept) {
            EXPECT_EQ(out, "");
            for (u32 i = 0; i < Flash::kSize; ++i) {
                if (i >= 0x1A005 && i < 0x1A010) continue;
                ASSERT_EQ(m.mem().flash[i], static_cast<u8>(i * 7)) << i;
            }
        } else {
            EXPECT_EQ(out,
                      "flash: console.flash has no system area; replaced by a blank formatted "
                      "flash (the file is not changed)\n");
            // The replacement text is five digits followed by the 11 characters that the validity
            // test looks for, 16 in all, so a replaced flash passes the same test at the next
            // boot.
            EXPECT_EQ(flash_text(m, 0x1A000, 16), "00110Dreamcast  ");
        }
    }
}

// The block comes from the flash as it is: bytes 0x1A056-0x1A05D, then 0x1A000-0x1A004, then
// zeros. A loaded image whose bytes all differ shows each one's source.
TEST(BiosBoot, SystemInformationBlockComesFromTheFlash) {
    Machine m;
    // Multiplying by an odd number makes 256 neighbouring bytes differ, so a block copied from a
    // wrong offset nearby cannot match by chance.
    for (u32 i = 0; i < Flash::kSize; ++i) m.mem().flash[i] = static_cast<u8>(i * 7 + 1);
    std::memcpy(m.mem().flash + 0x1A005, "Dreamcast  ", 11);
    std::memset(m.mem().main_ram + 0x68, 0xEE, 24);
    m.bios.setup_boot(0x8C010000);
    // The expected bytes are taken from the flash at the time of the call, so the same check
    // serves before and after the flash is changed.
    auto expect_block = [&](const char* when) {
        SCOPED_TRACE(when);
        const u8* block = m.mem().main_ram + 0x68;
        for (u32 i = 0; i < 24; ++i) {
            const u8 want = i < 8    ? m.mem().flash[0x1A056 + i]
                            : i < 13 ? m.mem().flash[0x1A000 + i - 8]
                                     : 0;
            EXPECT_EQ(block[i], want) << i;
        }
    };
    expect_block("at boot");
    // These are the last bytes of the two source ranges: 0x1A05D becomes block byte 7 and 0x1A004
    // block byte 12. The second call must read the flash again, not repeat what it stored at boot.
    m.mem().flash[0x1A05D] = 0x42;
    m.mem().flash[0x1A004] = '7';
    EXPECT_EQ(m.call(Bios::kVectorSystem, 0), 0u);
    expect_block("called again after the flash changed");
    EXPECT_EQ(m.mem().main_ram[0x68 + 7], 0x42);
    EXPECT_EQ(m.mem().main_ram[0x68 + 12], '7');
}

// The digits after the leading "00" are region, language and broadcast. Europe gives 2, the
// default English 1 and PAL 1, hence "00211", where the defaults give "00110". Nothing is printed,
// as no flash_path was set.
TEST(BiosBoot, SynthesisedFlashWithoutAnImageIsQuiet) {
    Machine m;
    m.bios.region = Region::europe;
    m.bios.broadcast = Broadcast::pal;
    ::testing::internal::CaptureStdout();
    m.bios.setup_boot(0x8C010000);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(flash_text(m, 0x1A000, 16), "00211Dreamcast  ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.mem().main_ram + 0x70), 5), "00211");
}

// Names are matched exactly. Another letter case, a trailing space, an empty name and an unknown
// one all fall back to the USA.
TEST(Bios, RegionFromName) {
    EXPECT_EQ(region_from_name("Japan"), Region::japan);
    EXPECT_EQ(region_from_name("Europe"), Region::europe);
    for (const char* name : {"japan", "EUROPE", "", "USA", "E", "Japan "})
        EXPECT_EQ(region_from_name(name), Region::usa) << name;
}

// Construction registers the scheduler event and sets defaults, but leaves RAM and the active
// pointer alone. Those change only with setup_boot() or install(), so a Bios can be built beside a
// running one.
TEST(Bios, ConstructionTouchesNothing) {
    System sys;
    std::memset(sys.memory.main_ram, 0xAB, 0x10000);
    Bios* before = g_active_bios;
    {
        Bios bios(sys);
        EXPECT_EQ(g_active_bios, before);
        EXPECT_EQ(sys.memory.main_ram[0xB0], 0xAB);
        EXPECT_EQ(sys.scheduler.events.at(static_cast<std::size_t>(bios.event)).name, "gdrom-hle");
        EXPECT_EQ(bios.next_request_id, 1u);
        EXPECT_EQ(bios.mode[1], 0x0E10u);
        EXPECT_EQ(bios.language, Language::english);
        EXPECT_EQ(bios.region, Region::usa);
        EXPECT_EQ(bios.broadcast, Broadcast::ntsc);
    }
}

// g_active_bios is shared by all instances. Installing another replaces it, and destroying that
// one leaves null instead of bringing the earlier one back, so the first must be installed again.
TEST(Bios, DestructorClearsOnlyItsOwnPointerAndHooksThenRefuse) {
    Machine m;
    m.bios.install();
    {
        Bios other(m.sys);
        other.install();
        EXPECT_EQ(g_active_bios, &other);
    }
    EXPECT_EQ(g_active_bios, nullptr);
    // r0 starts at a different value, so the 0xFFFFFFFF below must have been written by the hook
    // when it found no active BIOS.
    m.ctx().r[0] = 5;
    m.ctx().r[7] = 3;
    hook_gd(m.ctx(), m.mem());
    EXPECT_EQ(m.ctx().r[0], 0xFFFFFFFFu);
    m.bios.install();
    {
        Bios other(m.sys);  // never installed: leaves the active one alone
    }
    EXPECT_EQ(g_active_bios, &m.bios);
}

TEST(Bios, SystemInformationFontAndMisc) {
    Machine m;
    m.bios.install();
    struct Row {
        // The fields are not in the order that call() takes them: r1 comes last there, after two
        // arguments passed as 0. In the rows r7 selects the system function, r1 the font function
        // and r4 the misc function.
        u32 vector, r7, r4, r1, r0;
    };
    const Row rows[] = {
        {Bios::kVectorSystem, 2, 9, 0, 704},
        {Bios::kVectorSystem, 2, 10, 0, 0xFFFFFFFF},
        {Bios::kVectorSystem, 3, 0, 0, 0x8C000068},
        {Bios::kVectorSystem, 1, 0, 0, 0xFFFFFFFF},
        {Bios::kVectorSystem, 0, 0, 0, 0},
        {Bios::kVectorFont, 0, 0, 0, 0xA0100020},
        {Bios::kVectorFont, 0, 0, 1, 0},
        {Bios::kVectorFont, 0, 0, 2, 0},
        {Bios::kVectorFont, 0, 0, 3, 0xFFFFFFFF},
        {Bios::kVectorMisc, 0, 0, 0, 0x00C0BEBC},
        {Bios::kVectorMisc, 0, 2, 0, 0xFFFFFFFF},
        {Bios::kVectorMisc, 0, 1, 0, 0},
        {Bios::kVectorMisc, 0, 7, 0, 0},
    };
    for (const Row& r : rows) {
        // The charge is a flat 100 cycles, and the rows that end in 0xFFFFFFFF pay it too.
        const u64 before = m.ctx().cycles;
        EXPECT_EQ(m.call(r.vector, r.r7, r.r4, 0, 0, r.r1), r.r0)
            << std::hex << r.vector << " r7 " << r.r7 << " r4 " << r.r4 << " r1 " << r.r1;
        EXPECT_EQ(m.ctx().cycles - before, 100u);
    }
    // The same misc call with r4 = 2 was refused in the table, when no disc was set. With one it
    // returns 0.
    gdrom::testing::MemDisc disc;
    m.bios.disc = &disc;
    EXPECT_EQ(m.call(Bios::kVectorMisc, 0, 2), 0u);
    const auto& c = m.bios.counters;
    // Refused calls are counted as well. The sysmisc total is the four rows of the table plus the
    // call made with the disc.
    EXPECT_EQ(c.at("sysinfo"), 5u);
    EXPECT_EQ(c.at("sysinfo.unknown"), 1u);
    EXPECT_EQ(c.at("font"), 4u);
    EXPECT_EQ(c.at("sysmisc"), 5u);
}

// Function 0 takes a partition number in r4 and stores two words at the given address, the
// partition's offset and then its size.
TEST(BiosFlashSyscall, PartitionInformation) {
    Machine m;
    m.bios.install();
    // Partition 4 starts at offset 0, so the word needs another value beforehand to prove that the
    // 0 was stored.
    m.put_ram32(0x8C100000, 0xAAAAAAAA);
    EXPECT_EQ(m.flashrom(0, 4, 0x8C100000), 0u);
    EXPECT_EQ(m.ram32(0x8C100000), 0u);
    EXPECT_EQ(m.ram32(0x8C100004), 0x10000u);
    EXPECT_EQ(m.flashrom(0, 2, 0x8C100000), 0u);
    EXPECT_EQ(m.ram32(0x8C100000), 0x1C000u);
    EXPECT_EQ(m.ram32(0x8C100004), 0x4000u);
    // A partition number past the last one must be refused without touching the guest's result
    // words.
    m.put_ram32(0x8C100000, 0x12345678);
    EXPECT_EQ(m.flashrom(0, 5, 0x8C100000), 0xFFFFFFFFu);
    EXPECT_EQ(m.ram32(0x8C100000), 0x12345678u);
    EXPECT_EQ(m.flashrom(9, 0), 0xFFFFFFFFu);
    EXPECT_EQ(m.bios.counters.at("flashrom"), 4u);
    EXPECT_EQ(m.bios.counters.at("flashrom.unknown"), 1u);
}

TEST(BiosFlashSyscall, EveryCallChargesItsCycles) {
    Machine m;
    m.bios.install();
    struct Row {
        u32 r7, r4, r6;
    };
    // The rows mix good calls with refused ones, such as partition 5, offset 0x20000 and function
    // 4. The cost does not grow with the byte count either: 16 bytes and 0xFFFFFFFF both cost 100.
    for (const Row& r :
         {Row{0, 2, 0}, Row{0, 5, 0}, Row{1, 0x100, 16}, Row{2, 0x100, 16}, Row{2, 0, 0xFFFFFFFF},
          Row{3, 0x1C000, 0}, Row{3, 0x20000, 0}, Row{4, 0, 0}}) {
        const u64 before = m.ctx().cycles;
        m.flashrom(r.r7, r.r4, 0x8C100000, r.r6);
        EXPECT_EQ(m.ctx().cycles - before, 100u) << r.r7 << " " << std::hex << r.r4;
    }
    EXPECT_EQ(m.bios.counters.at("flashrom"), 8u);
}

// A pointer two bytes before the end of RAM: each byte wraps inside RAM, none lands past it.
TEST(BiosFlashSyscall, UnalignedResultWordsWrapInsideRam) {
    Machine m;
    m.bios.install();
    u8* ram = m.mem().main_ram;
    ram[0x1000000] = ram[0x1000001] = 0xEE;  // the memory map's spare bytes past RAM
    // Partition 3 has offset 0x10000 and size 0x8000, so the eight bytes are 00 00 01 00 00 80 00
    // 00. Two fit before the end of RAM and the other six continue at its start.
    EXPECT_EQ(m.flashrom(0, 3, 0x8CFFFFFE), 0u);
    EXPECT_EQ(ram[0xFFFFFE], 0x00);  // 0x10000, little-endian
    EXPECT_EQ(ram[0xFFFFFF], 0x00);
    EXPECT_EQ(ram[0x000000], 0x01);
    EXPECT_EQ(ram[0x000001], 0x00);
    EXPECT_EQ(ram[0x000002], 0x00);  // the size 0x8000 follows
    EXPECT_EQ(ram[0x000003], 0x80);
    EXPECT_EQ(ram[0x1000000], 0xEE);
    EXPECT_EQ(ram[0x1000001], 0xEE);
}

TEST(BiosFlashSyscall, ReadWrapsAndWriteOnlyClearsBits) {
    Machine m;
    m.bios.install();
    u8* flash = m.mem().flash;
    flash[0x1FFFE] = 1;
    flash[0x1FFFF] = 2;
    flash[0] = 3;
    flash[1] = 4;
    // Reading four bytes from 0x1FFFE takes the last two of the flash and then its first two,
    // giving 1, 2, 3, 4, which is 0x04030201 as a little-endian word.
    EXPECT_EQ(m.flashrom(1, 0x1FFFE, 0x8C200000, 4), 0u);
    EXPECT_EQ(m.ram32(0x8C200000), 0x04030201u);

    flash[0x5000] = 0x3C;
    m.mem().main_ram[0x200100] = 0xF0;
    // A write can only turn ones into zeros, so the result is the AND of old and new: 0x3C & 0xF0
    // = 0x30. It returns the number of bytes written, while a read returns 0.
    EXPECT_EQ(m.flashrom(2, 0x5000, 0x8C200100, 1), 1u);
    EXPECT_EQ(flash[0x5000], 0x30);
    // The window at 0x00200000 shows the same bytes.
    EXPECT_EQ(m.mem().read8(0xA0205000), 0x30);
}

// An all-ones count from the guest ends after the flash's own size instead of hanging the host.
TEST(BiosFlashSyscall, CountsAreBoundedByTheFlashSize) {
    Machine m;
    m.bios.install();
    // The source is longer than the flash, so the whole write takes 0x0F bytes. ANDed with those,
    // no flash byte can keep a bit of its upper half.
    std::memset(m.mem().main_ram + 0x300000, 0x0F, 0x30000);
    EXPECT_EQ(m.flashrom(2, 0, 0x8C300000, 0xFFFFFFFF), Flash::kSize);
    for (u32 i = 0; i < Flash::kSize; ++i) ASSERT_EQ(m.mem().flash[i] & 0xF0, 0) << i;
    std::memset(m.mem().main_ram + 0x400000, 0xCC, 0x30000);
    EXPECT_EQ(m.flashrom(1, 0, 0x8C400000, 0xFFFFFFFF), 0u);
    EXPECT_EQ(std::memcmp(m.mem().main_ram + 0x400000, m.mem().flash, Flash::kSize), 0);
    // The first byte after a full flash's worth keeps its marker, which shows that the read
    // stopped at kSize.
    EXPECT_EQ(m.mem().main_ram[0x400000 + Flash::kSize], 0xCC);
}

TEST(BiosFlashSyscall, DeleteErasesTheWholePartitionByOffset) {
    Machine m;
    m.bios.install();
    u8* flash = m.mem().flash;
    // The offset may lie anywhere in the partition. 0x1C123 falls into partition 2, which is
    // erased from 0x1C000 to 0x1FFFF, while the text at 0x1A000 in partition 0 survives.
    EXPECT_EQ(m.flashrom(3, 0x1C123), 0u);
    for (u32 i = 0x1C000; i < 0x20000; ++i) ASSERT_EQ(flash[i], 0xFF) << i;
    EXPECT_EQ(flash[0x1A000], '0');
    u8 out[60];
    EXPECT_FALSE(m.bios.flash.read_block(2, 5, out));  // the header went with it
    // 0x1BFFF is the last byte of partition 0, just below partition 2. Neither the refused offset
    // 0x20000, one past the flash, nor an erase at partition 2's last byte may change it.
    flash[0x1BFFF] = 0x12;
    EXPECT_EQ(m.flashrom(3, 0x20000), 0xFFFFFFFFu);
    EXPECT_EQ(flash[0x1BFFF], 0x12);
    EXPECT_EQ(m.flashrom(3, 0x1FFFF), 0u);
    EXPECT_EQ(flash[0x1BFFF], 0x12);
    EXPECT_EQ(m.flashrom(3, 0), 0u);
    EXPECT_EQ(flash[0x00010], 0xFF);
}

TEST(BiosFlashSyscall, DeleteAtEachPartitionsEdgesErasesThatPartitionAlone) {
    Machine m;
    m.bios.install();
    u8* flash = m.mem().flash;
    for (u32 p = 0; p < Flash::kPartitions; ++p) {
        u32 offset, size;
        ASSERT_TRUE(Flash::partition(p, offset, size));
        for (u32 r4 : {offset, offset + size - 1}) {
            SCOPED_TRACE(::testing::Message() << "partition " << p << " r4 " << std::hex << r4);
            // The flash is zeroed before each erase, so 0xFF can appear only where this erase put
            // it. For partition 0 the two offsets tried are 0x1A000 and 0x1BFFF.
            std::memset(flash, 0, Flash::kSize);
            EXPECT_EQ(m.flashrom(3, r4), 0u);
            for (u32 i = 0; i < Flash::kSize; ++i)
                ASSERT_EQ(flash[i], (i >= offset && i < offset + size) ? 0xFF : 0) << i;
        }
    }
}

// A syscall changes the BIOS's state, which no journal can undo: to the replay checker it is a
// device access, and one that it can refuse before the BIOS sees it.
TEST(Bios, SyscallsAreHostCallsTheMemoryMapIsToldOf) {
    Machine m;
    m.bios.setup_boot(0x8C010000);
    const u64 before = m.bios.counters["sysinfo"];
    m.mem().journal_on = true;
    m.call(Bios::kVectorSystem, 0);
    EXPECT_TRUE(m.mem().journal_mmio);
    EXPECT_EQ(m.bios.counters["sysinfo"], before + 1);
    // The hook throws, and the counter must then be unchanged, which proves that the hook runs
    // before the BIOS does any work.
    m.mem().host_call_hook = [] { throw 7; };
    EXPECT_THROW(m.call(Bios::kVectorSystem, 0), int);
    EXPECT_EQ(m.bios.counters["sysinfo"], before + 1);
}

TEST(BiosWriteSector, DirectUnlessSomethingObservesStores) {
    u8 sector[2048];
    for (u32 i = 0; i < 2048; ++i) sector[i] = static_cast<u8>(i * 3);
    {
        Machine m;
        m.bios.write_sector(m.mem(), 0x8C100000, sector);
        EXPECT_EQ(std::memcmp(m.mem().main_ram + 0x100000, sector, 2048), 0);
        // A count of zero means that the sector was copied straight into RAM, past the counted
        // stores that the next case requires.
        EXPECT_EQ(m.mem().write_count, 0u);
    }
    {
        Machine m;
        m.mem().write_hash_on = true;
        m.mem().refresh_fast_path();
        m.bios.write_sector(m.mem(), 0x0C100000, sector);
        EXPECT_EQ(std::memcmp(m.mem().main_ram + 0x100000, sector, 2048), 0);
        EXPECT_EQ(m.mem().write_count, 512u);  // every word seen by the write hash
    }
    {
        // The replay checker's journal must see the stores it will undo.
        Machine m;
        m.mem().journal_on = true;
        m.mem().refresh_fast_path();
        m.bios.write_sector(m.mem(), 0xAC100000, sector);
        EXPECT_EQ(m.mem().journal.size(), 512u);
        m.mem().undo_journal();
        // Byte 1 is checked because the sector holds 3 there. Byte 0 of the sector is 0 and would
        // look undone even if it were not.
        EXPECT_EQ(m.mem().main_ram[0x100001], 0);
    }
    {
        Machine m;
        u32 seen = 0;
        // The watched range is a single word, 0x400 bytes into the sector, given as a physical
        // address while the store uses 0x8C100000. Of the 512 words stored just one may call the
        // hook, so watch_hi is exclusive.
        m.mem().watch_lo = 0x0C100400;
        m.mem().watch_hi = 0x0C100404;
        m.mem().watch_hook = [&](u32, u32, u32) { ++seen; };
        m.mem().refresh_fast_path();
        m.bios.write_sector(m.mem(), 0x8C100000, sector);
        EXPECT_EQ(seen, 1u);
    }
}

// P4 addresses that share main RAM's low bits are not RAM: the memory map ignores them, and so
// must the sector store, whatever the write hash says.
TEST(BiosWriteSector, P4AddressesNeverReachRam) {
    u8 sector[2048];
    std::memset(sector, 0x5A, sizeof sector);
    // Both settings are tried because the hash decides between the direct copy and word stores.
    // Either way the sector must end as 512 ignored word stores, each counted as a fault.
    for (bool hash : {false, true}) {
        SCOPED_TRACE(hash ? "hash on" : "hash off");
        Machine m;
        m.mem().write_hash_on = hash;
        m.mem().refresh_fast_path();
        m.bios.write_sector(m.mem(), 0xEC100000, sector);
        EXPECT_EQ(m.mem().main_ram[0x100000], 0);
        EXPECT_EQ(m.mem().faults.total, 512u);
    }
}

TEST(BiosWriteSector, ASectorAtTheEndOfRamWrapsToItsStart) {
    u8 sector[2048];
    for (u32 i = 0; i < 2048; ++i) sector[i] = static_cast<u8>(i / 4);
    Machine m;
    // The address is 1024 bytes before the end of RAM, so the sector splits into two equal halves.
    m.bios.write_sector(m.mem(), 0x8CFFFC00, sector);
    EXPECT_EQ(std::memcmp(m.mem().main_ram + 0xFFFC00, sector, 1024), 0);
    EXPECT_EQ(std::memcmp(m.mem().main_ram, sector + 1024, 1024), 0);
    EXPECT_EQ(m.mem().main_ram[0x1000000], 0);
}

// An unaligned destination whose sector runs past the end of RAM: every byte wraps, none
// lands in the memory map's spare bytes past the buffer.
TEST(BiosWriteSector, AnUnalignedSectorAtTheEndOfRamWrapsByteByByte) {
    u8 sector[2048];
    for (u32 i = 0; i < 2048; ++i) sector[i] = static_cast<u8>(i + 1);
    Machine m;
    u8* ram = m.mem().main_ram;
    ram[0x1000000] = ram[0x1000001] = ram[0x1000002] = 0xEE;
    // Only two bytes fit before the end of RAM, and the remaining 2046 go to its start. The marked
    // bytes past the buffer would reveal a word store that ran over.
    m.bios.write_sector(m.mem(), 0x8CFFFFFE, sector);
    EXPECT_EQ(ram[0xFFFFFE], 1);
    EXPECT_EQ(ram[0xFFFFFF], 2);
    EXPECT_EQ(std::memcmp(ram, sector + 2, 2046), 0);
    EXPECT_EQ(ram[0x1000000], 0xEE);
    EXPECT_EQ(ram[0x1000001], 0xEE);
    EXPECT_EQ(ram[0x1000002], 0xEE);
}

// A memory other than the machine's own gets the sector through its own interface.
TEST(BiosWriteSector, AnotherMemoryIsWrittenThroughItsInterface) {
    Machine m;
    mem::DcMemory other;
    u8 sector[2048];
    std::memset(sector, 0x33, sizeof sector);
    // The address is valid in both memories, so a sector copied into the machine's own RAM by
    // mistake would show up in the last check.
    m.bios.write_sector(other, 0x8C100000, sector);
    EXPECT_EQ(other.main_ram[0x100000], 0x33);
    EXPECT_EQ(m.mem().main_ram[0x100000], 0);
}

}  // namespace
}  // namespace vesta::hle
