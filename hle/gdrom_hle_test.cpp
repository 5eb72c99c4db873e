// The GD-ROM command protocol on an in-memory disc: request ids, the read event's pacing and
// interrupt, the other commands, and the failures.
#include <gtest/gtest.h>

#include <cstring>

#include "gdrom/test_disc.h"
#include "hle/bios.h"
#include "hle/test_machine.h"

namespace vesta::hle {
namespace {

using gdrom::testing::MemDisc;

constexpr u32 kParams = 0x8C100000;
constexpr u32 kResult = 0x8C100100;
constexpr u32 kBuffer = 0x8C200000;
constexpr u32 kFail = 0xFFFFFFFF;

// A GD layout whose data sectors carry their LBA in every word.
struct DiscMachine : testing::Machine {
    MemDisc disc;
    DiscMachine() {
        disc.add_track(1, 0, 300).add_track(2, 450, 100, false, 2352).add_track(3, 45000, 500);
        for (u32 lba : {0u, 1u, 2u})
            for (u32 i = 0; i < 512; ++i) std::memcpy(disc.user(lba) + 4 * i, &lba, 4);
        for (u32 lba = 45000; lba < 45040; ++lba)
            for (u32 i = 0; i < 512; ++i) std::memcpy(disc.user(lba) + 4 * i, &lba, 4);
        bios.disc = &disc;
        // install comes after the disc is set and puts the drive in its reset state, so the first
        // id is 1.
        bios.install();
    }
    bool irq() const { return sys.holly_intc.raised(holly::Irq::GdromDmaEnd); }
    // Submits command 16 and runs the main loop once, so on return the read is started and its
    // event armed. The current cycle count is then the start from which the tests measure. The
    // result is the request id.
    u32 read(u32 fad, u32 count, u32 dest) {
        params(kParams, fad, count, dest, 0);
        return submit(16, kParams);
    }
    // The LBA that the sector stored at addr came from (every word holds it).
    u32 sector_at(u32 addr) { return ram32(addr); }
    // The scheduler keeps one deadline per event, and kNever there means that the event is not
    // armed.
    u64 deadline() const {
        return sys.scheduler.deadlines.at(static_cast<std::size_t>(bios.event));
    }
};

TEST(GdromHle, RequestIdsAndOneRequestAtATime) {
    DiscMachine m;
    m.params(kParams, 0, kResult);
    EXPECT_EQ(m.gd(0, 40, kParams), 1u);
    EXPECT_EQ(m.gd(0, 40, kParams), 0u);  // the first is not collected yet
    EXPECT_EQ(m.bios.request_id, 1u);
    // Function 2 runs the version command to its end, but the request still occupies the drive
    // until function 1 collects it.
    m.gd(2);
    EXPECT_EQ(m.gd(1, 1, kResult), 2u);
    EXPECT_EQ(m.gd(0, 40, kParams), 2u);
    m.gd(2);
    EXPECT_EQ(m.gd(1, 2, kResult), 2u);
    EXPECT_EQ(m.gd(0, 40, kParams), 3u);
    m.gd(2);
    EXPECT_EQ(m.gd(1, 3, kResult), 2u);
    EXPECT_EQ(m.gd(9), 0u);  // reset: the next id stays
    EXPECT_EQ(m.bios.request_id, kFail);
    EXPECT_EQ(m.gd(0, 40, kParams), 4u);
    EXPECT_EQ(m.gd(3), 0u);  // initialise: ids start over
    EXPECT_EQ(m.bios.status, GdStatus::idle);
    EXPECT_EQ(m.gd(0, 40, kParams), 1u);
    // All 14 calls are counted, the refused one included.
    EXPECT_EQ(m.bios.counters.at("gdrom"), 14u);
}

TEST(GdromHle, ThreeSectorReadCompletesAfter12288Cycles) {
    DiscMachine m;
    m.ctx().cycles = 5000;
    const u32 id = m.read(45000 + 150, 3, kBuffer);
    const u64 start = m.ctx().cycles;  // after the main-loop call's charge
    // Three sectors are within one batch, so the delay is 3 * 4096 = 12288 cycles.
    EXPECT_EQ(m.deadline(), start + 12288);
    // One cycle early nothing may have moved: a batch arrives as a whole at its deadline, not
    // sector by sector.
    m.advance(start + 12287);
    EXPECT_EQ(m.bios.sectors_left, 3u);
    EXPECT_EQ(m.ram32(kBuffer), 0u);
    EXPECT_FALSE(m.irq());
    m.advance(start + 12288);
    EXPECT_EQ(m.bios.status, GdStatus::complete);
    EXPECT_TRUE(m.irq());
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(m.sector_at(kBuffer + 2048 * i), 45000 + i);
    // The word after the third sector shows that the transfer stops at the requested length.
    EXPECT_EQ(m.ram32(kBuffer + 3 * 2048), 0u);
    // Nonzero filler, so that the zeros expected in the result words prove that they were written.
    m.params(kResult, 9, 9, 9, 9);
    EXPECT_EQ(m.gd(1, id, kResult), 2u);
    EXPECT_EQ(m.ram32(kResult), 0u);
    EXPECT_EQ(m.ram32(kResult + 4), 0u);
    EXPECT_EQ(m.ram32(kResult + 8), 6144u);
    EXPECT_EQ(m.ram32(kResult + 12), 0u);
    EXPECT_EQ(m.gd(1, id, kResult), 0u);  // collected: idle
    EXPECT_EQ(m.bios.sectors_read, 3u);
}

TEST(GdromHle, TwelveSectorReadMovesFiveAMillionCyclesApart) {
    DiscMachine m;
    m.read(45010 + 150, 12, kBuffer);
    const u64 start = m.ctx().cycles;
    struct Step {
        u64 at;
        u32 left;
    };
    // Each deadline is tested one cycle early and on time. The batches are 5, 5 and 2 sectors, and
    // the last one comes 2 * 4096 = 8192 cycles after the second, at 2,008,192.
    for (const Step s : {Step{1000000 - 1, 12}, Step{1000000, 7}, Step{2000000 - 1, 7},
                         Step{2000000, 2}, Step{2008192 - 1, 2}, Step{2008192, 0}}) {
        m.advance(start + s.at);
        EXPECT_EQ(m.bios.sectors_left, s.left) << s.at;
        EXPECT_EQ(m.bios.bytes_moved, (12 - s.left) * 2048u) << s.at;
        EXPECT_EQ(m.irq(), s.left == 0) << s.at;
    }
    for (u32 i = 0; i < 12; ++i) EXPECT_EQ(m.sector_at(kBuffer + 2048 * i), 45010 + i);
    EXPECT_EQ(m.bios.status, GdStatus::complete);
}

TEST(GdromHle, CheckCatchesTheSchedulerUp) {
    DiscMachine m;
    const u32 id = m.read(45000 + 150, 2, kBuffer);
    // Just the guest's cycle count moves here and the scheduler stays behind, so the read can
    // complete only if function 1 runs the due event itself.
    m.ctx().cycles += 8192;  // guest time passed, no poll came
    EXPECT_EQ(m.gd(1, id, kResult), 2u);
    EXPECT_EQ(m.ram32(kResult + 8), 4096u);
}

TEST(GdromHle, FrameAddressesIgnoreTheTopByte) {
    // Both values name LBA 0, since 0x12000096 without its top byte is 150.
    for (u32 fad : {150u, 0x12000096u}) {
        DiscMachine m;
        // The sector's words are 0, like untouched memory, so the buffer needs another value first
        // to show that the sector arrived.
        m.put_ram32(kBuffer, 0xDEAD);
        m.read(fad, 1, kBuffer);
        m.advance(m.ctx().cycles + 4096);
        EXPECT_EQ(m.sector_at(kBuffer), 0u) << std::hex << fad;
        EXPECT_EQ(m.sector_at(kBuffer + 2044), 0u);
        EXPECT_EQ(m.bios.status, GdStatus::complete);
    }
}

// Sectors go exactly where the guest asked, also at an unaligned address.
TEST(GdromHle, AReadToAnUnalignedBufferLandsThere) {
    DiscMachine m;
    u8* ram = m.mem().main_ram + (kBuffer & 0xFFFFFF);
    // The fill covers more than the two sectors, so the bytes just before and just after them show
    // a transfer that is misplaced or too long.
    std::memset(ram, 0xEE, 3 * 2048);
    m.read(45000 + 150, 2, kBuffer + 3);
    m.advance(m.ctx().cycles + 2 * 4096);
    ASSERT_EQ(m.bios.status, GdStatus::complete);
    EXPECT_EQ(ram[2], 0xEE);
    for (u32 i = 0; i < 2 * 2048; ++i) {
        const u32 lba = 45000 + i / 2048;
        // The words hold the LBA with its low byte first: 45000 is 0xAFC8, so its sector repeats
        // C8 AF 00 00 from the odd address on.
        ASSERT_EQ(ram[3 + i], static_cast<u8>(lba >> (8 * (i % 4)))) << i;
    }
    EXPECT_EQ(ram[3 + 2 * 2048], 0xEE);
}

// A read of nothing completes at its first event, however often the main loop is called.
TEST(GdromHle, ZeroSectorReadCompletesAtItsFirstEvent) {
    DiscMachine m;
    const u32 id = m.read(45000 + 150, 0, kBuffer);
    const u64 due = m.deadline();
    EXPECT_EQ(due, m.ctx().cycles + 1000);
    // Two main-loop calls cost 600 cycles, which is less than the 1000 of the empty read, so the
    // event is still pending when the deadline is compared.
    m.gd(2);
    m.gd(2);
    EXPECT_EQ(m.deadline(), due);  // the main loop does not start it again
    m.advance(due);
    EXPECT_EQ(m.bios.status, GdStatus::complete);
    EXPECT_TRUE(m.irq());
    EXPECT_EQ(m.gd(1, id, kResult), 2u);
    EXPECT_EQ(m.ram32(kResult + 8), 0u);
    EXPECT_EQ(m.bios.sectors_read, 0u);
}

// Sectors the disc cannot supply reach the guest as zeros, not as what its buffer held before.
TEST(GdromHle, ReadMissesDeliverZerosAndAreNamed) {
    DiscMachine m;
    m.disc.fail = {45001, 45002};
    // Five sectors are filled for a read of four: the two missed ones must turn to zeros and the
    // fifth must keep the fill.
    std::memset(m.mem().main_ram + (kBuffer & 0xFFFFFF), 0xEE, 5 * 2048);
    const u32 id = m.read(45000 + 150, 4, kBuffer);
    m.advance(m.ctx().cycles + 4 * 4096);
    EXPECT_EQ(m.sector_at(kBuffer), 45000u);
    for (u32 i = 0; i < 2 * 2048; i += 4) ASSERT_EQ(m.ram32(kBuffer + 2048 + i), 0u) << i;
    EXPECT_EQ(m.sector_at(kBuffer + 3 * 2048), 45003u);
    EXPECT_EQ(m.ram32(kBuffer + 4 * 2048), 0xEEEEEEEEu);
    EXPECT_EQ(m.gd(1, id, kResult), 2u);
    EXPECT_EQ(m.ram32(kResult + 8), 4 * 2048u);
    EXPECT_EQ(m.bios.counters.at("gdrom.read_miss"), 2u);
    // The two zeroed sectors count as read, just as bytes_moved reports the full four.
    EXPECT_EQ(m.bios.sectors_read, 4u);
    // Past the last track too.
    m.read(900000 + 150, 1, kBuffer);
    m.advance(m.ctx().cycles + 4096);
    // One more miss, far from the first two, which starts a second run in the summary.
    EXPECT_EQ(m.bios.counters.at("gdrom.read_miss"), 3u);
    EXPECT_EQ(m.bios.miss_summary(),
              "gdrom: 3 sectors could not be read and were delivered as zeros: LBA "
              "45001-45002, 900000");
}

TEST(GdromHle, MissSummaryIsEmptyWithoutMissesAndBounded) {
    DiscMachine m;
    EXPECT_EQ(m.bios.miss_summary(), "");
    m.bios.disc = nullptr;  // every sector a miss
    for (u32 i = 0; i < Bios::kMissRunsMax + 2; ++i) {
        // The LBAs are 10 apart, so no two misses join and each needs a run of its own.
        const u32 id = m.read(1000 + 10 * i + 150, 1, kBuffer);
        m.advance(m.ctx().cycles + 4096);
        // The request has to be collected or the next read would be refused. A result address of 0
        // means that no words are stored.
        m.gd(1, id, 0);
    }
    EXPECT_EQ(m.bios.miss_runs.size(), Bios::kMissRunsMax);
    const std::string s = m.bios.miss_summary();
    EXPECT_EQ(s.rfind(", ..."), s.size() - 5) << s;
    // The total still includes the two misses that found the list full: 16 runs kept plus 2 gives
    // 18.
    EXPECT_NE(s.find("gdrom: 18 sectors"), std::string::npos) << s;
}

// A frame address below the lead-in has no LBA: refused, not wrapped to a read near 2^32.
TEST(GdromHle, FrameAddressBelow150IsRefused) {
    DiscMachine m;
    const u32 id = m.read(149, 1, kBuffer);
    EXPECT_EQ(m.bios.status, GdStatus::failed);
    // The read fails before an event is requested, so no interrupt can follow either.
    EXPECT_EQ(m.deadline(), sched::kNever);
    EXPECT_EQ(m.gd(1, id, kResult), kFail);
    // Sense value 5, the same as for an unknown command.
    EXPECT_EQ(m.ram32(kResult), 5u);
    EXPECT_EQ(m.bios.counters.at("gdrom.bad_fad"), 1u);
    EXPECT_EQ(m.bios.sectors_read, 0u);
}

TEST(GdromHle, AbortAndResetDuringARead) {
    DiscMachine m;
    const u32 id = m.read(45000 + 150, 3, kBuffer);
    // An abort with the wrong id is refused and leaves the read running.
    EXPECT_EQ(m.gd(8, id + 1), kFail);
    EXPECT_EQ(m.bios.status, GdStatus::busy);
    EXPECT_EQ(m.gd(8, id), 0u);
    EXPECT_EQ(m.bios.status, GdStatus::idle);
    EXPECT_EQ(m.deadline(), sched::kNever);
    EXPECT_EQ(m.bios.sectors_left, 0u);

    // The abort already made the drive idle, so this read is accepted without collecting the
    // first. Its separate buffer shows whether any sector arrives after the reset.
    m.read(45000 + 150, 3, kBuffer + 0x10000);
    const u64 due = m.deadline();
    m.gd(9);  // the event stays armed, fires once and finds nothing to do
    EXPECT_EQ(m.deadline(), due);
    m.advance(due);
    EXPECT_EQ(m.ram32(kBuffer + 0x10000), 0u);
    EXPECT_FALSE(m.irq());
}

TEST(GdromHle, InterruptStaysUntilAcknowledged) {
    DiscMachine m;
    const u32 id = m.read(45000 + 150, 1, kBuffer);
    m.advance(m.ctx().cycles + 4096);
    ASSERT_TRUE(m.irq());
    // Collecting, initialising, resetting and asking for the drive status all leave the interrupt
    // raised; only function 5 lowers it, whatever its arguments are.
    m.gd(1, id, kResult);
    m.gd(3);
    m.gd(9);
    m.gd(4, kResult);
    EXPECT_TRUE(m.irq());
    EXPECT_EQ(m.gd(5, 123, 456), 0u);
    EXPECT_FALSE(m.irq());
    // ISTNRM bit 14 as the guest reads it.
    EXPECT_EQ(m.mem().read32(0xA05F6900) & (1u << 14), 0u);
}

TEST(GdromHle, TableOfContentsAndSession) {
    DiscMachine m;
    m.params(kParams, 1, kBuffer);
    u32 id = m.submit(19, kParams);
    EXPECT_EQ(m.gd(1, id, kResult), 2u);
    // 102 words of 4 bytes.
    EXPECT_EQ(m.ram32(kResult + 8), 408u);
    u32 want[102];
    m.disc.toc(1, want);
    for (u32 i = 0; i < 102; ++i) EXPECT_EQ(m.ram32(kBuffer + 4 * i), want[i]) << i;
    EXPECT_EQ(m.ram32(kBuffer + 8), 0x41000000u | (45000 + 150));  // track 3, data

    struct Row {
        u32 session;
        u8 tracks;
        u32 fad;
    };
    // Session 0 gives the number of tracks and the lead-out, 45000 + 500 = 45500. Session 2 gives
    // track 3 and its start. Session 1 gets the default answer, track 1 at frame address 150.
    for (const Row& r : {Row{0, 3, 45500 + 150}, Row{2, 3, 45000 + 150}, Row{1, 1, 150}}) {
        m.params(kParams, r.session, kBuffer);
        id = m.submit(35, kParams);
        EXPECT_EQ(m.gd(1, id, kResult), 2u);
        EXPECT_EQ(m.ram32(kResult + 8), 6u);
        const u8* b = m.mem().main_ram + (kBuffer & 0xFFFFFF);
        EXPECT_EQ(b[0], 1);
        EXPECT_EQ(b[1], 0);
        EXPECT_EQ(b[2], r.tracks) << r.session;
        EXPECT_EQ(u32{b[3]} << 16 | u32{b[4]} << 8 | b[5], r.fad) << r.session;
    }
}

// Session 2 names the third track; a disc with two tracks answers as for any other session.
TEST(GdromHle, SessionTwoOfADiscWithTwoTracks) {
    testing::Machine m;
    MemDisc disc;
    disc.add_track(1, 0, 300).add_track(2, 450, 700);
    m.bios.disc = &disc;
    m.bios.install();
    struct Row {
        u32 session;
        u8 tracks;
        u32 fad;
    };
    // The lead-out is at 450 + 700 = 1150. Session 2 finds no third track and falls back to track
    // 1 at 150.
    for (const Row& r : {Row{2, 1, 150}, Row{0, 2, 1150 + 150}}) {
        m.params(kParams, r.session, kBuffer);
        const u32 id = m.submit(35, kParams);
        EXPECT_EQ(m.gd(1, id, kResult), 2u);
        const u8* b = m.mem().main_ram + (kBuffer & 0xFFFFFF);
        EXPECT_EQ(b[2], r.tracks) << r.session;
        EXPECT_EQ(u32{b[3]} << 16 | u32{b[4]} << 8 | b[5], r.fad) << r.session;
    }
}

TEST(GdromHle, WithoutADisc) {
    testing::Machine m;
    m.bios.install();
    EXPECT_EQ(m.gd(4, kResult), 0u);
    // Without a disc the drive reports status 7 and disc type 0, and the call itself still
    // succeeds.
    EXPECT_EQ(m.ram32(kResult), 7u);
    EXPECT_EQ(m.ram32(kResult + 4), 0u);
    m.params(kParams, 0, kBuffer);
    u32 id = m.submit(19, kParams);
    m.gd(1, id, kResult);
    // The table is filled with all ones and the command completes all the same.
    for (u32 i = 0; i < 102; ++i) EXPECT_EQ(m.ram32(kBuffer + 4 * i), kFail);
    m.params(kParams, 0, kBuffer);
    id = m.submit(35, kParams);
    m.gd(1, id, kResult);
    const u8* b = m.mem().main_ram + (kBuffer & 0xFFFFFF);
    const u8 want[6] = {1, 0, 1, 0, 0, 150};
    EXPECT_EQ(std::memcmp(b, want, 6), 0);
    std::memset(m.mem().main_ram + (kBuffer & 0xFFFFFF), 0x44, 2048);
    m.params(kParams, 45150, 1, kBuffer);
    id = m.submit(16, kParams);
    m.advance(m.ctx().cycles + 4096);
    // A read without a disc completes too: its sector is counted as a miss and delivered as zeros
    // over the 0x44 fill.
    EXPECT_EQ(m.gd(1, id, kResult), 2u);
    EXPECT_EQ(m.ram32(kBuffer), 0u);
    EXPECT_EQ(m.bios.counters.at("gdrom.read_miss"), 1u);
}

TEST(GdromHle, DriveStatusWithADisc) {
    DiscMachine m;
    EXPECT_EQ(m.gd(4, kResult), 0u);
    EXPECT_EQ(m.ram32(kResult), 1u);
    EXPECT_EQ(m.ram32(kResult + 4), 0x80u);
}

TEST(GdromHle, ModeVersionAndCommand34) {
    DiscMachine m;
    m.params(kParams, kBuffer);
    u32 id = m.submit(30, kParams);
    EXPECT_EQ(m.gd(1, id, kResult), 2u);
    EXPECT_EQ(m.ram32(kResult + 8), 10u);
    const u32 mode[4] = {0, 0x0E10, 0x19, 8};
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(m.ram32(kBuffer + 4 * i), mode[i]);
    // The four parameters become the new mode words as they are; the last one is checked as a
    // sample.
    m.params(kParams, 1, 2, 3, 4);
    id = m.submit(31, kParams);
    EXPECT_EQ(m.gd(1, id, kResult), 2u);
    EXPECT_EQ(m.bios.mode[3], 4u);

    m.params(kParams, kBuffer);
    id = m.submit(40, kParams);
    EXPECT_EQ(m.gd(1, id, kResult), 2u);
    EXPECT_EQ(m.ram32(kResult + 8), 0u);
    const char* b = reinterpret_cast<const char*>(m.mem().main_ram + (kBuffer & 0xFFFFFF));
    EXPECT_EQ(std::string(b, 15), "GDC Version 1.1");
    EXPECT_EQ(b[15], 0x02);

    // The lengths lie around both limits: from 2 on byte 1 becomes 1, and above 100 the length is
    // cut. The 0x77 fill shows that the byte after the last one written is untouched.
    for (u32 n : {0u, 1u, 2u, 100u, 101u, 200u}) {
        std::memset(m.mem().main_ram + (kBuffer & 0xFFFFFF), 0x77, 256);
        m.params(kParams, 0, n, kBuffer);
        id = m.submit(34, kParams);
        EXPECT_EQ(m.gd(1, id, kResult), 2u);
        const u32 written = n < 100 ? n : 100;
        EXPECT_EQ(m.ram32(kResult + 8), written);
        const u8* p = m.mem().main_ram + (kBuffer & 0xFFFFFF);
        for (u32 i = 0; i < written; ++i) EXPECT_EQ(p[i], (n >= 2 && i == 1) ? 1 : 0) << i;
        EXPECT_EQ(p[written], 0x77);
    }
}

TEST(GdromHle, UnknownCommandsFailAndAudioCommandsAreCounted) {
    DiscMachine m;
    for (u32 cmd : {18u, 25u, 0u, 15u, 41u, 36u}) {
        // A null parameter block gives the command four zero parameters. Each failed request is
        // collected below, or the next one would be refused.
        const u32 id = m.submit(cmd, 0);
        EXPECT_EQ(m.bios.status, GdStatus::failed) << cmd;
        EXPECT_EQ(m.gd(1, id, kResult), kFail) << cmd;
        EXPECT_EQ(m.ram32(kResult), 5u) << cmd;
    }
    EXPECT_EQ(m.bios.counters.at("gdrom.unknown_cmd"), 6u);
    // Eight commands succeed without doing anything for the guest, but 24 is an initialisation and
    // not counted as audio, hence the 7 below.
    for (u32 cmd : {20u, 21u, 22u, 23u, 27u, 32u, 33u, 24u}) {
        const u32 id = m.submit(cmd, 0);
        EXPECT_EQ(m.gd(1, id, kResult), 2u) << cmd;
        EXPECT_EQ(m.ram32(kResult), 0u) << cmd;
    }
    EXPECT_EQ(m.bios.counters.at("gdrom.cdda"), 7u);
}

TEST(GdromHle, FunctionsWithoutEffectAndUnknownFunctions) {
    DiscMachine m;
    struct Row {
        u32 fn, r0;
    };
    // 6, 7, 12 and 13 are the streaming functions, 10 and 11 succeed without effect, and 14 and
    // 0x100 are unknown. All are charged the same 300 cycles.
    for (const Row r : {Row{6, kFail}, Row{7, kFail}, Row{12, kFail}, Row{13, kFail}, Row{10, 0},
                        Row{11, 0}, Row{14, kFail}, Row{0x100, kFail}}) {
        const u64 before = m.ctx().cycles;
        EXPECT_EQ(m.gd(r.fn, kParams, kParams), r.r0) << r.fn;
        EXPECT_EQ(m.ctx().cycles - before, 300u);
    }
    EXPECT_EQ(m.bios.counters.at("gdrom.streaming_unsupported"), 4u);
    EXPECT_EQ(m.bios.counters.at("gdrom.unknown_fn"), 2u);
}

TEST(GdromHle, MiscSubCalls) {
    DiscMachine m;
    for (u32 fn = 0; fn < 4; ++fn) {
        const u64 before = m.ctx().cycles;
        // All ones in r6 selects the misc sub-calls, where functions 0 and 1 answer 0 and the
        // others fail. They have a counter of their own, so "gdrom" never appears.
        EXPECT_EQ(m.call(Bios::kVectorGdrom2, fn, 0, 0, kFail), fn <= 1 ? 0u : kFail);
        EXPECT_EQ(m.ctx().cycles - before, 300u);
    }
    EXPECT_EQ(m.bios.counters.at("misc"), 4u);
    EXPECT_EQ(m.bios.counters.count("gdrom"), 0u);
}

// The event outlives the BIOS in the scheduler: once the BIOS is gone it must never run.
TEST(GdromHle, DestroyedBiosLeavesNoLiveEvent) {
    System sys;
    sys.install();
    MemDisc disc;
    disc.add_track(1, 0, 10);
    // Declared outside the inner scope, so that the deadline can still be looked up after the BIOS
    // is destroyed.
    int event;
    {
        Bios bios(sys);
        bios.disc = &disc;
        bios.install();
        event = bios.event;
        // The registers are set and the hook is called by hand: function 0 sends a three-sector
        // read and function 2 starts it, which leaves its event armed when the scope ends.
        sys.ctx.r[4] = 16;
        sys.ctx.r[5] = kParams;
        const u32 p[4] = {150, 3, kBuffer, 0};
        std::memcpy(sys.memory.main_ram + (kParams & 0xFFFFFF), p, sizeof p);
        sys.ctx.r[7] = 0;
        hook_gd(sys.ctx, sys.memory);
        sys.ctx.r[7] = 2;
        hook_gd(sys.ctx, sys.memory);
        ASSERT_NE(sys.scheduler.deadlines.at(static_cast<std::size_t>(event)), sched::kNever);
    }
    EXPECT_EQ(sys.scheduler.deadlines.at(static_cast<std::size_t>(event)), sched::kNever);
    sys.scheduler.advance_to(10000000);  // under ASan a live event would read freed memory
    EXPECT_FALSE(sys.holly_intc.raised(holly::Irq::GdromDmaEnd));
}

// The parameter block and result words at unaligned addresses near the end of RAM wrap inside it.
TEST(GdromHle, UnalignedBlocksWrapInsideRam) {
    DiscMachine m;
    u8* ram = m.mem().main_ram;
    // The three bytes just past the 16 MB of RAM act as guards: a first word written without
    // wrapping would run into them.
    ram[0x1000000] = ram[0x1000001] = ram[0x1000002] = 0xEE;
    m.params(kParams, kBuffer);
    const u32 id = m.submit(30, kParams);
    EXPECT_EQ(m.gd(1, id, 0x8CFFFFFD), 2u);  // 16 bytes from 3 before the end
    EXPECT_EQ(ram[0xFFFFFD], 0);
    EXPECT_EQ(ram[0x5], 10);  // bytes_moved, third word, lands at the start of RAM
    EXPECT_EQ(ram[0x1000000], 0xEE);
    EXPECT_EQ(ram[0x1000002], 0xEE);
}

// install resets the request state (a second boot, or a second BIOS), but not the counters.
TEST(GdromHle, InstallResetsTheRequestState) {
    DiscMachine m;
    m.read(45000 + 150, 3, kBuffer);
    // The running read keeps the parameters copied when it was accepted. This block is for the
    // set-mode command further down.
    m.params(kParams, 1, 2, 3, 4);
    m.advance(m.ctx().cycles + 3 * 4096);
    m.gd(1, 1, kResult);
    const u32 id = m.gd(0, 31, kParams);
    EXPECT_EQ(id, 2u);
    m.gd(2);
    ASSERT_EQ(m.bios.mode[3], 4u);
    // Accepted but not run, so install has to clear a busy request as well as the changed mode
    // words.
    m.gd(0, 16, kParams);  // left busy
    m.bios.install();
    EXPECT_EQ(m.bios.status, GdStatus::idle);
    EXPECT_EQ(m.bios.request_id, 0u);
    EXPECT_EQ(m.bios.next_request_id, 1u);
    EXPECT_EQ(m.bios.command, 0u);
    const u32 mode[4] = {0, 0x0E10, 0x19, 8};
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(m.bios.mode[i], mode[i]) << i;
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(m.bios.params[i], 0u) << i;
    EXPECT_EQ(m.gd(0, 40, kParams), 1u);
    // Counters survive install: three sectors from the first read, and seven calls with the one
    // just made.
    EXPECT_EQ(m.bios.sectors_read, 3u);
    EXPECT_EQ(m.bios.counters.at("gdrom"), 7u);
}

// Ids never come round to 0, which answers a refused command.
TEST(GdromHle, RequestIdsSkipZeroWhenTheyWrap) {
    DiscMachine m;
    m.params(kParams, kBuffer);
    // Set close to the wrap: the ids go 0xFFFFFFFE, 0xFFFFFFFF, and then 1 instead of 0.
    m.bios.next_request_id = 0xFFFFFFFE;
    for (u32 want : {0xFFFFFFFEu, 0xFFFFFFFFu, 1u}) {
        const u32 id = m.submit(30, kParams);
        EXPECT_EQ(id, want);
        EXPECT_EQ(m.gd(1, id, kResult), 2u);
    }
}

// A read's event that is still armed when the drive is reset must not touch the next request:
// neither a read accepted but not started yet, nor another command, completes by it.
TEST(GdromHle, AStaleReadEventLeavesTheNextRequestAlone) {
    // 16 is a read, which the old event could take for its own, and 40 is a command that has no
    // event.
    for (u32 next : {16u, 40u}) {
        SCOPED_TRACE(next);
        DiscMachine m;
        m.read(45000 + 150, 3, kBuffer);
        const u64 due = m.deadline();
        // The reset leaves the deadline in place, so the old event fires while the new request is
        // waiting for its main-loop call.
        m.gd(9);
        m.params(kParams, 45000 + 150, 2, kBuffer + 0x10000);
        const u32 id = m.gd(0, next, kParams);
        ASSERT_NE(id, 0u);
        // Fires the old event: no sector may move, no interrupt may rise and the new request must
        // stay busy.
        m.advance(due);
        EXPECT_EQ(m.bios.status, GdStatus::busy);
        EXPECT_FALSE(m.irq());
        EXPECT_EQ(m.ram32(kBuffer), 0u);
        EXPECT_EQ(m.bios.sectors_read, 0u);
        EXPECT_EQ(m.gd(1, id, kResult), 1u);  // still busy
        // Its own main-loop call then runs it as usual.
        m.gd(2);
        // Only the read needs guest time, two sectors of 4096 cycles each; the version command has
        // finished within the main-loop call.
        if (next == 16) m.advance(m.ctx().cycles + 2 * 4096);
        EXPECT_EQ(m.gd(1, id, kResult), 2u);
        EXPECT_EQ(m.ram32(kResult + 8), next == 16 ? 4096u : 0u);
    }
}

}  // namespace
}  // namespace vesta::hle
