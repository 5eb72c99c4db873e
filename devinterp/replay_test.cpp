// The replay checker on the machine: hand-written translations of the guest functions in
// testprog/replay.S (some deliberately wrong), each carrying the scope, checked against the
// interpreter's run of the guest code.
#include "devinterp/replay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "holly/system.h"
#include "mem/serial_capture.h"

namespace vesta::devinterp {
namespace {

using sh4::Ctx;
using sh4::ReplayScope;

// The guest functions (masked link addresses) and the return address the tests call them from.
constexpr u32 kSum = 0x0C010000;
constexpr u32 kSumWrong = 0x0C010040;
constexpr u32 kSerial = 0x0C010080;
constexpr u32 kFiveStores = 0x0C0100C0;
constexpr u32 kNested = 0x0C010100;
constexpr u32 kRefused = 0x0C010140;
constexpr u32 kLoop = 0x0C010180;
constexpr u32 kStatus = 0x0C0101C0;
constexpr u32 kUnregistered = 0x0C010200;
constexpr u32 kCallsHost = 0x0C010240;
constexpr u32 kHostFunction = 0x0C0F0000;
constexpr u32 kRecursive = 0x0C010280;
constexpr u32 kRecursiveReturn = kRecursive + 0x10;  // after its call of itself
constexpr u32 kQacr = 0x0C0102C0;
constexpr u32 kCallsThrough = 0x0C010300;
constexpr u32 kMiddle = 0x0C010340;
constexpr u32 kNoTranslation = 0x8C010380;
constexpr u32 kTrap = 0x0C0103C0;
constexpr u32 kCount = 0x0C010400;
constexpr u32 kFdiv = 0x0C010440;
constexpr u32 kSumPrClear = 0x0C010480;
constexpr u32 kRte = 0x0C0104C0;
constexpr u32 kCallsThrower = 0x0C010500;
constexpr u32 kThrower = 0x0C0F0100;
constexpr u32 kReturnTo = 0x0C01FFF0;
constexpr u32 kFpscrPr = 0x00080000;
constexpr u32 kFpscrSz = 0x00100000;
constexpr u32 kData = 0x8C100000;

// The translations. Each advances the cycles a little as translated code would; cycles are
// not compared.

void t_sum(Ctx& c, Memory& m) {
    ReplayScope scope(kSum, 0);
    c.r[0] = c.r[4] + c.r[5];
    m.write32(c.r[6], c.r[0]);
    c.cycles += 4;
}

void t_sum_wrong(Ctx& c, Memory& m) {
    ReplayScope scope(kSumWrong, 0);
    c.r[0] = c.r[4] + c.r[5];
    c.r[3] = 0x1234;  // the translation's fault
    m.write32(c.r[6], c.r[0]);
    c.cycles += 4;
}

void t_serial(Ctx& c, Memory& m) {
    ReplayScope scope(kSerial, 0);
    c.r[1] = 0xFFE8000C;
    c.r[0] = 120;
    m.write8(c.r[1], 120);
    c.cycles += 4;
}

void t_five_stores(Ctx& c, Memory& m) {
    ReplayScope scope(kFiveStores, 0);
    for (u32 i = 0; i < 3; ++i) m.write32(c.r[6] + 4 * i, c.r[4]);  // two stores short
    c.cycles += 6;
}

void t_nested(Ctx& c, Memory& m) {
    ReplayScope scope(kNested, 0);
    c.r[15] -= 4;
    m.write32(c.r[15], c.pr);
    c.r[1] = 0x8C010000;
    c.pr = kNested + 8;
    t_sum(c, m);
    c.r[0] += 1;
    c.pr = m.read32(c.r[15]);
    c.r[15] += 4;
    c.cycles += 8;
}

void t_refused(Ctx& c, Memory&) {
    ReplayScope scope(kRefused, 0);
    c.r[0] = 5;
    c.cycles += 4;
}

void t_loop(Ctx& c, Memory& m) {
    ReplayScope scope(kLoop, 0);
    do {
        m.write32(c.r[6], c.r[5]);
        c.r[4] -= 1;
        c.t = c.r[4] == 0;
        c.r[6] += 4;
        c.cycles += 4;
    } while (!c.t);
}

void t_status(Ctx& c, Memory&) {
    ReplayScope scope(kStatus, 0);
    c.r[1] = 0xFFE80010;
    c.r[0] = 0x60;  // what the port would answer, without asking it
    c.cycles += 4;
}

// sum again, compiled for PR known and clear.
void t_sum_single(Ctx& c, Memory& m) {
    ReplayScope scope(kSum, 1);
    c.r[0] = c.r[4] + c.r[5];
    m.write32(c.r[6], c.r[0]);
}

// sum, leaving by a non-local return after its store.
void t_sum_escapes(Ctx& c, Memory& m) {
    ReplayScope scope(kSum, 0);
    c.r[0] = c.r[4] + c.r[5];
    m.write32(c.r[6], c.r[0]);
    sh4::nonlocal_return(c, m, 0x0C012345);
}

// A function that has no translation registered (for the self-check).
void t_unregistered(Ctx& c, Memory&) {
    ReplayScope scope(kUnregistered, 0);
    c.r[0] = 9;
}

// A host function standing in for guest code, as the BIOS's hooks do: it tells the memory map.
u32 g_host_calls = 0;
void host_function(Ctx& c, Memory& m) {
    static_cast<mem::DcMemory&>(m).note_host_call();
    ++g_host_calls;
    c.r[0] = 99;
}

void t_calls_host(Ctx& c, Memory& m) {
    ReplayScope scope(kCallsHost, 0);
    c.r[15] -= 4;
    m.write32(c.r[15], c.pr);
    c.r[1] = 0x8C0F0000;
    c.pr = kCallsHost + 8;
    sh4::call_indirect(c, m, c.r[1]);
    c.pr = m.read32(c.r[15]);
    c.r[15] += 4;
}

// The same with the call left out: only the re-run reaches the host function.
void t_skips_host(Ctx& c, Memory& m) {
    ReplayScope scope(kCallsHost, 0);
    m.write32(c.r[15] - 4, c.pr);
    c.r[1] = 0x8C0F0000;
    c.r[0] = 99;
}

void t_recursive(Ctx& c, Memory& m) {
    ReplayScope scope(kRecursive, 0);
    c.t = c.r[4] == 0;
    if (c.t) return;
    c.r[15] -= 4;
    m.write32(c.r[15], c.pr);
    m.write32(c.r[6], c.r[4]);
    c.r[6] += 4;
    c.r[4] -= 1;
    c.pr = kRecursiveReturn;
    t_recursive(c, m);
    c.pr = m.read32(c.r[15]);
    c.r[15] += 4;
}

// sum with something more done to the context, chosen by the test.
void (*g_clobber)(Ctx&) = nullptr;
void t_sum_clobbers(Ctx& c, Memory& m) {
    ReplayScope scope(kSum, 0);
    c.r[0] = c.r[4] + c.r[5];
    m.write32(c.r[6], c.r[0]);
    g_clobber(c);
}

// sum compiled for the floating-point mode the test chooses.
u32 g_mode = 0;
void t_sum_moded(Ctx& c, Memory& m) {
    ReplayScope scope(kSum, g_mode);
    c.r[0] = c.r[4] + c.r[5];
    m.write32(c.r[6], c.r[0]);
}

void t_sum_pr_clear(Ctx& c, Memory& m) {
    ReplayScope scope(kSumPrClear, 1);
    c.r[0] = c.r[4] + c.r[5];
    m.write32(c.r[6], c.r[0]);
}

// sum during which the machine delivers an interrupt.
u64* g_interrupts = nullptr;
void t_sum_interrupted(Ctx& c, Memory& m) {
    ReplayScope scope(kSum, 0);
    c.r[0] = c.r[4] + c.r[5];
    m.write32(c.r[6], c.r[0]);
    ++*g_interrupts;
}

// sum, during which a DMA writes over the stored word.
void t_sum_dma_over(Ctx& c, Memory& m) {
    ReplayScope scope(kSum, 0);
    c.r[0] = c.r[4] + c.r[5];
    m.write32(c.r[6], c.r[0]);
    const u32 dma = 0xD0A;
    std::memcpy(static_cast<mem::DcMemory&>(m).main_ram + (c.r[6] & 0xFFFFFF), &dma, 4);
}

// sum, returning normally with pr pointing elsewhere.
void t_sum_returns_elsewhere(Ctx& c, Memory& m) {
    ReplayScope scope(kSum, 0);
    c.r[0] = c.r[4] + c.r[5];
    m.write32(c.r[6], c.r[0]);
    c.pr = 0x0C012340;
}

void t_qacr(Ctx& c, Memory& m) {
    ReplayScope scope(kQacr, 0);
    c.r[1] = 0xFF000038;
    c.r[0] = m.read32(c.r[1]) + 4;
    m.write32(c.r[1], c.r[0]);
}

void t_qacr_wrong(Ctx& c, Memory& m) {
    ReplayScope scope(kQacr, 0);
    c.r[1] = 0xFF000038;
    c.r[0] = m.read32(c.r[1]) + 8;
    m.write32(c.r[1], c.r[0]);
}

void t_middle(Ctx& c, Memory& m) {
    ReplayScope scope(kMiddle, 0);
    c.r[15] -= 4;
    m.write32(c.r[15], c.pr);
    c.r[1] = kNoTranslation;
    c.pr = kMiddle + 8;
    sh4::call_indirect(c, m, c.r[1]);
    c.pr = m.read32(c.r[15]);
    c.r[15] += 4;
}

void t_calls_through(Ctx& c, Memory& m) {
    ReplayScope scope(kCallsThrough, 0);
    c.r[15] -= 4;
    m.write32(c.r[15], c.pr);
    c.r[1] = 0x8C010340;
    c.pr = kCallsThrough + 8;
    t_middle(c, m);
    c.pr = m.read32(c.r[15]);
    c.r[15] += 4;
}

void t_trap_left_out(Ctx& c, Memory&) {
    ReplayScope scope(kTrap, 0);
    c.r[0] = 1;
}

void t_rte_left_out(Ctx& c, Memory&) {
    ReplayScope scope(kRte, 0);
    c.r[0] = 2;
}

// A host function that ends the run the way the host's stop does: with an exception of no
// standard type.
struct Stop {};
void throws_stop(Ctx&, Memory&) {
    throw Stop{};
}

// The call of it left out.
void t_skips_thrower(Ctx& c, Memory& m) {
    ReplayScope scope(kCallsThrower, 0);
    m.write32(c.r[15] - 4, c.pr);
    c.r[1] = 0x8C0F0100;
    c.r[0] = 3;
}

void t_count(Ctx& c, Memory&) {
    ReplayScope scope(kCount, 0);
    c.r[4] = 0;
    c.t = 1;
}

void t_fdiv(Ctx& c, Memory&) {
    ReplayScope scope(kFdiv, 0);
    float a, b;
    std::memcpy(&a, &c.fr[0], 4);
    std::memcpy(&b, &c.fr[1], 4);
    const volatile float q = a / b;  // in the host mode of the context's FPSCR
    const float result = q;
    std::memcpy(&c.fr[0], &result, 4);
    sh4::write_fpscr(c, c.r[4]);
}

// The leaf loop, storing only its first word.
void t_loop_once(Ctx& c, Memory& m) {
    ReplayScope scope(kLoop, 0);
    m.write32(c.r[6], c.r[5]);
    c.r[6] += 4 * c.r[4];
    c.r[4] = 0;
    c.t = 1;
}

const sh4::FunctionEntry kTable[] = {
    {kQacr, t_qacr, nullptr, 0, kQacr + 12, nullptr},
    {kCallsThrough, t_calls_through, nullptr, 0, kCallsThrough + 0x10, nullptr},
    {kMiddle, t_middle, nullptr, 0, kMiddle + 0x10, nullptr},
    {kSumPrClear, t_sum_pr_clear, nullptr, 0, kSumPrClear + 8, nullptr},
    {kThrower, throws_stop, nullptr, 0, 0, nullptr},
    {kRecursive, t_recursive, nullptr, 0, kRecursive + 0x16, nullptr},
    {kHostFunction, host_function, nullptr, 0, 0, nullptr},
    {kSum, t_sum, nullptr, 0, kSum + 8, nullptr},
    {kSumWrong, t_sum_wrong, nullptr, 0, kSumWrong + 8, nullptr},
    {kSerial, t_serial, nullptr, 0, kSerial + 12, nullptr},
    {kFiveStores, t_five_stores, nullptr, 0, kFiveStores + 12, nullptr},
    {kNested, t_nested, nullptr, 0, kNested + 0x14, nullptr},
    {kRefused, t_refused, nullptr, 0, kRefused + 8, nullptr},
    {kLoop, t_loop, nullptr, 0, kLoop + 12, nullptr},
    {kStatus, t_status, nullptr, 0, kStatus + 12, nullptr},
};
const bool kRegistered = [] {
    sh4::register_functions(kTable, std::size(kTable));
    return true;
}();

// A device window that counts what reaches it.
class Counter : public mem::MmioHandler {
  public:
    u32 read(u32, u32) override {
        ++reads;
        return 0;
    }
    void write(u32, u32, u32) override { ++writes; }
    u32 reads = 0;
    u32 writes = 0;
};

void load_program(System& sys) {
    std::ifstream in(VESTA_REPLAY_PROG, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(bytes.empty()) << VESTA_REPLAY_PROG;
    std::copy(bytes.begin(), bytes.end(), sys.memory.main_ram + 0x10000);
}

class ReplayTest : public ::testing::Test {
  protected:
    ReplayTest() : checker(sys.ctx, sys.memory) {
        sys.install();
        load_program(sys);
        sys.memory.map_p4(mem::SerialCapture::kBase, mem::SerialCapture::kEnd, &serial);
        sys.memory.refresh_fast_path();
        checker.interrupts = &sys.interrupts_delivered;
        checker.verbose = false;
        set_replay(&checker);
        sys.ctx.pr = kReturnTo;
        sys.ctx.r[15] = 0x8C00F000;
    }
    ~ReplayTest() override {
        set_replay(nullptr);
        fenv::reset_host();
    }

    // Calls a translation as translated code would: every register the caller holds is in
    // the context.
    void call(sh4::EntryFn fn, u32 r4 = 0, u32 r5 = 0, u32 r6 = kData) {
        Ctx& c = sys.ctx;
        c.r[4] = r4;
        c.r[5] = r5;
        c.r[6] = r6;
        fn(c, sys.memory);
    }

    u32 word(u32 addr) { return sys.memory.read32(addr); }
    u64 skipped() const {
        return checker.skipped_device + checker.skipped_interrupt + checker.skipped_nonlocal +
               checker.skipped_long;
    }

    System sys;
    mem::SerialCapture serial;
    Replay checker;
};

TEST_F(ReplayTest, ACorrectTranslationIsComparedAndLeftAsItRan) {
    sys.ctx.r[3] = 0x77;
    call(t_sum, 40, 2);
    EXPECT_EQ(checker.compared, 1u);
    EXPECT_EQ(skipped(), 0u);
    EXPECT_TRUE(checker.divergences.empty());
    EXPECT_EQ(sys.ctx.r[0], 42u);
    EXPECT_EQ(sys.ctx.r[3], 0x77u);
    EXPECT_EQ(word(kData), 42u);
    EXPECT_FALSE(sys.memory.journal_on);
    EXPECT_TRUE(sys.memory.journal.empty());
    EXPECT_EQ(sys.memory.fast_writes, 1);  // inline stores are back
    EXPECT_EQ(checker.recording, 0u);
    EXPECT_FALSE(checker.busy);
}

TEST_F(ReplayTest, AWrongRegisterIsExactlyOneDivergenceAndTheTranslatedStateStays) {
    sys.ctx.r[3] = 0x77;
    const u64 cycles_before = sys.ctx.cycles;
    call(t_sum_wrong, 40, 2);
    EXPECT_EQ(checker.compared, 1u);
    ASSERT_EQ(checker.divergences.size(), 1u);
    EXPECT_EQ(checker.divergences[0].fn, kSumWrong);
    EXPECT_EQ(checker.divergences[0].text,
              "r3: translated 0000000000001234, interpreted 0000000000000077");
    // Memory and registers are the translated run's, the cycle counter included.
    EXPECT_EQ(sys.ctx.r[3], 0x1234u);
    EXPECT_EQ(sys.ctx.r[0], 42u);
    EXPECT_EQ(sys.ctx.cycles, cycles_before + 4);
    EXPECT_EQ(word(kData), 42u);
    EXPECT_EQ(checker.summary(),
              "replay: 1 calls compared, 0 skipped (device writes 0, interrupts 0, non-local "
              "returns 0, too long 0), 1 disagreements\n"
              "replay: 0 calls entered in a floating-point mode the emitter did not compile for, "
              "in 0 functions\n"
              "  fn_0c010040: r3: translated 0000000000001234, interpreted 0000000000000077\n");
}

TEST_F(ReplayTest, ADeviceWriteSkipsTheCallAndHappensOnce) {
    call(t_serial);
    EXPECT_EQ(serial.text, "x");
    EXPECT_EQ(checker.skipped_device, 1u);
    EXPECT_EQ(checker.compared, 0u);
    EXPECT_EQ(sys.ctx.r[0], 120u);
}

TEST_F(ReplayTest, ExtraStoresOfTheRerunAreCountedNotPaired) {
    call(t_five_stores, 0xAB);
    ASSERT_EQ(checker.divergences.size(), 1u);
    EXPECT_EQ(checker.divergences[0].text, "store count: translated 3, interpreted 5");
    // The re-run's two extra stores are gone again.
    EXPECT_EQ(word(kData + 8), 0xABu);
    EXPECT_EQ(word(kData + 12), 0u);
    EXPECT_EQ(word(kData + 16), 0u);
}

// Translations of sum whose stores differ from the guest code's.
TEST_F(ReplayTest, TheFirstDifferingStoreEndsTheStoreComparison) {
    struct Case {
        const char* what;
        void (*translation)(Ctx&, Memory&);
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"value",
         [](Ctx& c, Memory& m) {
             ReplayScope scope(kSum, 0);
             c.r[0] = c.r[4] + c.r[5];
             m.write32(c.r[6], c.r[0] + 1);
             m.write32(c.r[6] + 4, 7);
         },
         {"store 0: translated 4 bytes of 000000000000002b to 8c100000, interpreted 4 bytes of "
          "000000000000002a to 8c100000",
          "store count: translated 2, interpreted 1"}},
        {"size",
         [](Ctx& c, Memory& m) {
             ReplayScope scope(kSum, 0);
             c.r[0] = c.r[4] + c.r[5];
             m.write8(c.r[6], static_cast<u8>(c.r[0]));
         },
         {"store 0: translated 1 bytes of 000000000000002a to 8c100000, interpreted 4 bytes of "
          "000000000000002a to 8c100000"}},
        {"address",
         [](Ctx& c, Memory& m) {
             ReplayScope scope(kSum, 0);
             c.r[0] = c.r[4] + c.r[5];
             m.write32(c.r[6] + 4, c.r[0]);
         },
         {"store 0: translated 4 bytes of 000000000000002a to 8c100004, interpreted 4 bytes of "
          "000000000000002a to 8c100000"}},
        {"every store differs: only the first is named",
         [](Ctx& c, Memory& m) {
             ReplayScope scope(kFiveStores, 0);
             for (u32 i = 0; i < 5; ++i) m.write32(c.r[6] + 4 * i, c.r[4] + 1);
         },
         {"store 0: translated 4 bytes of 0000000000000029 to 8c100000, interpreted 4 bytes of "
          "0000000000000028 to 8c100000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        checker.divergences.clear();
        call(c.translation, 40, 2);
        std::vector<std::string> texts;
        for (const Divergence& d : checker.divergences) texts.push_back(d.text);
        EXPECT_EQ(texts, c.texts);
    }
}

TEST_F(ReplayTest, NestedCallsArePartOfTheRecordingAndOnlyNarrowsWhatIsRecorded) {
    checker.only = {0x8C010100};  // named in P1: the same function as kNested
    call(t_sum, 1, 2);
    EXPECT_EQ(checker.compared, 0u);  // not wanted
    const u32 sp = sys.ctx.r[15];
    call(t_nested, 40, 2);
    // One call compared, sum's inside it part of it; the interpreter handed sum to its
    // translation.
    EXPECT_EQ(checker.compared, 1u);
    EXPECT_TRUE(checker.divergences.empty());
    EXPECT_EQ(sys.ctx.r[0], 43u);
    EXPECT_EQ(sys.ctx.r[15], sp);
    EXPECT_EQ(sys.ctx.pr, kReturnTo);
    EXPECT_EQ(word(kData), 42u);
    checker.only.clear();
    call(t_nested, 40, 2);
    EXPECT_EQ(checker.compared, 2u);
}

// A recorded call made from the function's own call site: its nested calls return to the same
// address, and the first of them to end is still not the recorded one.
TEST_F(ReplayTest, ARecursiveCallIsComparedAtItsOwnEnd) {
    sys.ctx.pr = kRecursiveReturn;
    const u32 sp = sys.ctx.r[15];
    call(t_recursive, 3);
    EXPECT_EQ(checker.compared, 1u);
    EXPECT_EQ(checker.skipped_nonlocal, 0u);
    EXPECT_TRUE(checker.divergences.empty()) << checker.summary();
    EXPECT_EQ(sys.ctx.r[15], sp);
    EXPECT_EQ(sys.ctx.r[6], kData + 12);
    EXPECT_EQ(word(kData + 8), 1u);
    EXPECT_EQ(checker.recursion, 0u);
}

TEST_F(ReplayTest, AFailingRerunIsSkippedAndNothingEscapes) {
    // The interpreter refuses an instruction the translation skipped.
    call(t_refused);
    EXPECT_EQ(checker.skipped_nonlocal, 1u);
    EXPECT_EQ(sys.ctx.r[0], 5u);
    EXPECT_FALSE(checker.busy);
    EXPECT_FALSE(sys.memory.journal_on);
    // The machine the re-run was kept from is whole again.
    EXPECT_EQ(sh4::hooks(), &sys);
    EXPECT_TRUE(static_cast<bool>(sys.memory.mmio_hook));
    EXPECT_FALSE(static_cast<bool>(sys.memory.fault_hook));
    EXPECT_FALSE(static_cast<bool>(sys.memory.journal_full_hook));
}

// Whatever the re-run throws stays inside the check: the call is skipped, and the checker
// and the machine are ready for the next one.
TEST_F(ReplayTest, AnExceptionOfAnyTypeFromTheRerunIsSkipped) {
    const u32 sp = sys.ctx.r[15];
    call(t_skips_thrower);
    EXPECT_EQ(checker.skipped_nonlocal, 1u);
    EXPECT_FALSE(checker.busy);
    EXPECT_EQ(checker.recording, 0u);
    EXPECT_FALSE(sys.memory.journal_on);
    EXPECT_TRUE(sys.memory.journal.empty());
    EXPECT_EQ(sh4::hooks(), &sys);
    EXPECT_EQ(sys.ctx.r[0], 3u);
    EXPECT_EQ(sys.ctx.r[15], sp);
    EXPECT_EQ(sys.ctx.pr, kReturnTo);
    EXPECT_EQ(word(sp - 4), kReturnTo);
    call(t_sum, 1, 2);
    EXPECT_EQ(checker.compared, 1u);
}

TEST_F(ReplayTest, TheRerunEndsAtItsFirstDeviceOrUnmappedAccess) {
    // The re-run reads a device the translation did not: it ends there, the device sees
    // nothing.
    Counter port;
    sys.memory.p4.insert(sys.memory.p4.begin(), {0xFFE80010, 0xFFE80014, &port});
    call(t_status);
    EXPECT_EQ(port.reads, 0u);
    EXPECT_EQ(checker.skipped_nonlocal, 1u);
    EXPECT_EQ(sys.ctx.r[0], 0x60u);

    // Unmapped, the read would reach the fault hook and the fault log.
    sys.memory.p4.clear();
    bool hooked = false;
    sys.memory.fault_hook = [&](u32, u32, bool) { hooked = true; };
    call(t_status);
    EXPECT_FALSE(hooked);
    EXPECT_EQ(sys.memory.faults.total, 0u);
    EXPECT_EQ(checker.skipped_nonlocal, 2u);
    EXPECT_EQ(checker.compared, 0u);
}

TEST_F(ReplayTest, AHostFunctionIsADeviceAndRunsOnce) {
    g_host_calls = 0;
    call(t_calls_host);
    EXPECT_EQ(g_host_calls, 1u);
    EXPECT_EQ(checker.skipped_device, 1u);
    EXPECT_EQ(sys.ctx.r[0], 99u);
    call(t_skips_host);
    EXPECT_EQ(g_host_calls, 1u);  // the re-run ended before it
    EXPECT_EQ(checker.skipped_nonlocal, 1u);
    EXPECT_EQ(checker.compared, 0u);
}

TEST_F(ReplayTest, TheRerunHoldsPollsAndEvents) {
    u32 fired = 0;
    const int event = sys.scheduler.add("probe", [&](u64, u64) { ++fired; });
    sys.scheduler.request(event, 50);
    sys.ctx.cycles = 100;  // the event is due ...
    sys.ctx.deadline = 0;  // ... and the re-run's first poll would run it
    call(t_sum, 1, 2);
    EXPECT_EQ(checker.compared, 1u);
    EXPECT_EQ(fired, 0u);
    EXPECT_EQ(sys.ctx.deadline, 0u);  // the translated run's context
    sys.on_poll(sys.ctx, sys.memory);
    EXPECT_EQ(fired, 1u);
}

// The same calls with and without the checker: the same hash, count, log and watch lines.
TEST(Replay, TheRerunsStoresStayOutOfTheWriteHashLogAndWatch) {
    struct Seen {
        u64 hash = 0;
        u64 count = 0;
        std::vector<u32> watched;
        std::vector<u64> logged;
        bool operator==(const Seen&) const = default;
    };
    auto run = [](bool checked) {
        Seen seen;
        System sys;
        sys.install();
        load_program(sys);
        mem::DcMemory& m = sys.memory;
        m.write_hash_on = true;
        m.log_from = 0;
        m.log_to = 100;
        m.write_log_hook = [&](u64 n, u32, u64, u32) { seen.logged.push_back(n); };
        m.watch_lo = kData & 0x1FFFFFFF;
        m.watch_hi = m.watch_lo + 0x100;
        m.watch_hook = [&](u32 a, u32, u32) { seen.watched.push_back(a); };
        m.refresh_fast_path();
        Replay checker(sys.ctx, m);
        checker.verbose = false;
        set_replay(checked ? &checker : nullptr);
        sys.ctx.pr = kReturnTo;
        sys.ctx.r[4] = 1;
        sys.ctx.r[5] = 2;
        sys.ctx.r[6] = kData;
        t_sum_wrong(sys.ctx, m);  // a disagreement: the re-run's store is made and undone
        sys.ctx.r[4] = 3;
        t_loop(sys.ctx, m);
        set_replay(nullptr);
        EXPECT_EQ(checker.compared, checked ? 2u : 0u);
        seen.hash = m.write_hash;
        seen.count = m.write_count;
        return seen;
    };
    const Seen plain = run(false);
    const Seen checked = run(true);
    EXPECT_EQ(plain.count, 4u);
    EXPECT_EQ(plain.watched.size(), 4u);
    EXPECT_TRUE(checked == plain);
}

TEST_F(ReplayTest, TheRerunLeavesTheVideoRamDirtyPagesAlone) {
    auto to_vram = [](Ctx& c, Memory& m) {
        ReplayScope scope(kFiveStores, 0);
        for (u32 i = 0; i < 3; ++i) m.write32(c.r[6] + 4 * i, c.r[4]);
    };
    std::fill(std::begin(sys.memory.vram_dirty), std::end(sys.memory.vram_dirty), 0);
    sys.memory.vram_any_dirty = false;
    // The translation's three words end page 0; the interpreted run's two more begin page 1.
    call(to_vram, 5, 0, 0xA4000FF4);
    EXPECT_EQ(checker.divergences.size(), 1u);
    EXPECT_EQ(sys.memory.vram_dirty[0], 0x1u);
    EXPECT_TRUE(sys.memory.vram_any_dirty);

    // Only the interpreted run stores to video memory: no page is dirty afterwards.
    auto stores_nothing = [](Ctx&, Memory&) { ReplayScope scope(kFiveStores, 0); };
    std::fill(std::begin(sys.memory.vram_dirty), std::end(sys.memory.vram_dirty), 0);
    sys.memory.vram_any_dirty = false;
    call(stores_nothing, 5, 0, 0xA4001000);
    EXPECT_EQ(checker.divergences.size(), 2u);
    EXPECT_EQ(sys.memory.vram_dirty[0], 0u);
    EXPECT_FALSE(sys.memory.vram_any_dirty);
    EXPECT_EQ(word(0xA4001000), 0u);
}

TEST_F(ReplayTest, ALongLeafLoopIsAbandonedWithItsJournalBounded) {
    const std::size_t limit = Replay::kJournalCapBytes / sizeof(mem::DcMemory::WriteRecord);
    std::size_t largest = 0;
    sys.memory.watch_lo = 0;
    sys.memory.watch_hi = 0x20000000;
    sys.memory.watch_hook = [&](u32, u32, u32) {
        largest = std::max(largest, sys.memory.journal.size());
    };
    sys.memory.refresh_fast_path();
    const u32 words = static_cast<u32>(limit) + 5000;
    call(t_loop, words, 0x5A, kData);
    EXPECT_EQ(checker.skipped_long, 1u);
    EXPECT_EQ(checker.compared, 0u);
    EXPECT_LE(largest, limit);
    EXPECT_TRUE(checker.abandoned.count(kLoop));
    EXPECT_EQ(word(kData + 4 * (words - 1)), 0x5Au);  // every store landed
    // Never recorded again, and others still are.
    call(t_loop, 3, 0x5B, kData);
    EXPECT_EQ(checker.skipped_long, 1u);
    EXPECT_EQ(checker.compared, 0u);
    call(t_sum, 1, 2);
    EXPECT_EQ(checker.compared, 1u);
}

// Each register the check compares, changed by the translation alone, is exactly one
// divergence under its name; the others are not compared.
TEST_F(ReplayTest, TheComparedRegisters) {
    struct Case {
        const char* name;  // of the one divergence; null: none
        void (*clobber)(Ctx&);
    };
    const Case cases[] = {
        {"r1", [](Ctx& c) { c.r[1] ^= 0x100; }},
        {"r15", [](Ctx& c) { c.r[15] ^= 0x100; }},
        {"fr0", [](Ctx& c) { c.fr[0] ^= 1; }},
        {"fr15", [](Ctx& c) { c.fr[15] ^= 1; }},
        {"t", [](Ctx& c) { c.t ^= 1; }},
        {"macl", [](Ctx& c) { c.macl ^= 1; }},
        {"mach", [](Ctx& c) { c.mach ^= 1; }},
        {"fpul", [](Ctx& c) { c.fpul ^= 1; }},
        {"fpscr", [](Ctx& c) { c.fpscr ^= 0x00040000; }},  // DN
        {"gbr", [](Ctx& c) { c.gbr ^= 1; }},
        {nullptr, [](Ctx& c) { c.pc ^= 2; }},
        {nullptr, [](Ctx& c) { c.vbr ^= 1; }},
        {nullptr, [](Ctx& c) { c.ssr ^= 1; }},
        {nullptr, [](Ctx& c) { c.spc ^= 1; }},
        {nullptr, [](Ctx& c) { c.sgr ^= 1; }},
        {nullptr, [](Ctx& c) { c.dbr ^= 1; }},
        {nullptr, [](Ctx& c) { c.r_bank[0] ^= 1; }},
        {nullptr, [](Ctx& c) { c.xf[0] ^= 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "not compared");
        checker.divergences.clear();
        const Ctx before = sys.ctx;
        g_clobber = c.clobber;
        call(t_sum_clobbers, 40, 2);
        Ctx expected = before;
        expected.r[0] = 42;
        expected.r[4] = 40;
        expected.r[5] = 2;
        expected.r[6] = kData;
        c.clobber(expected);
        // The translated run's context, whatever was compared.
        EXPECT_EQ(std::memcmp(&sys.ctx.r, &expected.r, offsetof(Ctx, cycles)), 0);
        if (!c.name) {
            EXPECT_TRUE(checker.divergences.empty()) << checker.summary();
            continue;
        }
        ASSERT_EQ(checker.divergences.size(), 1u) << checker.summary();
        EXPECT_EQ(checker.divergences[0].text.rfind(std::string(c.name) + ": translated ", 0), 0u)
            << checker.divergences[0].text;
        sys.ctx = before;
        sh4::write_fpscr(sys.ctx, before.fpscr);
    }
    EXPECT_EQ(checker.compared, std::size(cases));
}

// Calls the check cannot compare fairly are skipped by their reason, and nothing is re-run.
TEST_F(ReplayTest, CallsThatCannotBeComparedAreSkippedByReason) {
    g_interrupts = &sys.interrupts_delivered;
    call(t_sum_interrupted, 1, 2);
    EXPECT_EQ(checker.skipped_interrupt, 1u);
    call(t_sum_returns_elsewhere, 1, 2);
    EXPECT_EQ(checker.skipped_nonlocal, 1u);
    EXPECT_EQ(sys.ctx.pr, 0x0C012340u);
    EXPECT_EQ(word(kData), 3u);
    // A write from outside the CPU over the call's store stays: it came after the store.
    sys.ctx.pr = kReturnTo;
    call(t_sum_dma_over, 1, 2);
    EXPECT_EQ(checker.skipped_device, 1u);
    EXPECT_EQ(word(kData), 0xD0Au);
    EXPECT_EQ(checker.compared, 0u);
    EXPECT_EQ(skipped(), 3u);
    EXPECT_FALSE(sys.memory.journal_on);
    EXPECT_TRUE(sys.memory.journal.empty());
    // Neither is held against the function.
    sys.ctx.pr = kReturnTo;
    call(t_sum, 1, 2);
    EXPECT_EQ(checker.compared, 1u);
}

// The control registers are not in the journal: the re-run starts from their values at the
// call's entry, and the translated run's values stay.
TEST_F(ReplayTest, TheRerunStartsFromTheEntrysControlRegisters) {
    struct Case {
        const char* what;
        void (*translation)(Ctx&, Memory&);
        u32 qacr;
        std::size_t divergences;
    };
    const Case cases[] = {
        {"right", t_qacr, 0x14, 0},
        {"wrong", t_qacr_wrong, 0x18, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        checker.divergences.clear();
        sys.memory.qacr[0] = 0x10;
        call(c.translation);
        EXPECT_EQ(checker.divergences.size(), c.divergences) << checker.summary();
        EXPECT_EQ(sys.memory.qacr[0], c.qacr);
        EXPECT_EQ(sys.ctx.r[0], c.qacr);
    }
    EXPECT_EQ(checker.compared, 2u);
}

// A translated call inside the re-run that reaches code without a translation: the machine
// logged that call in the translated run, and the re-run interprets it without logging it
// again.
TEST_F(ReplayTest, AnUntranslatedCallIsLoggedOnce) {
    call(t_calls_through);
    EXPECT_EQ(checker.compared, 1u);
    EXPECT_TRUE(checker.divergences.empty()) << checker.summary();
    EXPECT_EQ(sys.ctx.r[0], 7u);
    EXPECT_EQ(sys.untranslated.total, 1u);
    EXPECT_EQ(sys.interpreted.runs, 1u);
}

TEST_F(ReplayTest, ARerunNeverEntersTheExceptionModel) {
    call(t_trap_left_out);
    EXPECT_EQ(checker.skipped_nonlocal, 1u);
    EXPECT_EQ(sys.traps, 0u);
    EXPECT_EQ(sys.memory.tra, 0u);
    EXPECT_TRUE(sys.spc_stack.empty());
    EXPECT_EQ(sys.ctx.r[0], 1u);

    // Inside an interrupt handler, an RTE to elsewhere would switch tasks.
    sys.spc_stack = {0x8C000100};
    sys.r15_stack = {sys.ctx.r[15]};
    sys.ctx.spc = 0x8C000200;
    call(t_rte_left_out);
    EXPECT_EQ(checker.skipped_nonlocal, 2u);
    EXPECT_EQ(sys.task_switches, 0u);
    EXPECT_TRUE(sys.task_switch_log.empty());
    EXPECT_EQ(sys.spc_stack.size(), 1u);
    EXPECT_EQ(sys.ctx.r[0], 2u);
    EXPECT_EQ(checker.compared, 0u);
}

// A checker that goes while it records leaves the memory map as it found it.
TEST_F(ReplayTest, ACheckerDestroyedWhileRecordingSwitchesTheJournalOff) {
    {
        Replay other(sys.ctx, sys.memory);
        set_replay(&other);
        other.enter(kSum, 0);
        EXPECT_TRUE(sys.memory.journal_on);
        sys.memory.write32(kData, 1);
    }
    EXPECT_EQ(replay(), nullptr);
    EXPECT_FALSE(sys.memory.journal_on);
    EXPECT_TRUE(sys.memory.journal.empty());
    EXPECT_EQ(sys.memory.fast_writes, 1);
    EXPECT_EQ(word(kData), 1u);
}

// The re-run's budget of 2,000,000 instructions: a loop of twice r4 instructions.
TEST_F(ReplayTest, ARerunPastItsBudgetIsSkipped) {
    call(t_count, 10);
    EXPECT_EQ(checker.compared, 1u);
    EXPECT_TRUE(checker.divergences.empty()) << checker.summary();
    call(t_count, 1'500'000);
    EXPECT_EQ(checker.compared, 1u);
    EXPECT_EQ(checker.skipped_nonlocal, 1u);
    EXPECT_EQ(sys.ctx.r[4], 0u);  // the translated outcome
}

// The translated run ends in another rounding mode than it began with; the re-run begins in
// the entry's, on the host too.
TEST_F(ReplayTest, TheRerunStartsInTheEntrysFloatingPointMode) {
    sh4::write_fpscr(sys.ctx, 1);  // round toward zero
    const float one = 1.0f, three = 3.0f;
    std::memcpy(&sys.ctx.fr[0], &one, 4);
    std::memcpy(&sys.ctx.fr[1], &three, 4);
    call(t_fdiv, 0);
    EXPECT_EQ(checker.compared, 1u);
    EXPECT_TRUE(checker.divergences.empty()) << checker.summary();
    EXPECT_EQ(sys.ctx.fr[0], 0x3EAAAAAAu);  // 1/3 rounded toward zero
    EXPECT_EQ(sys.ctx.fpscr, 0u);
    EXPECT_EQ(fenv::current(), fenv::Mode{0});
}

// The interpreter stores more than the journal holds where the translation stored one word:
// the re-run ends at the store it could not undo, and none of its stores stays.
TEST_F(ReplayTest, ARerunThatOutgrowsTheJournalLeavesNoStore) {
    const u32 words =
        static_cast<u32>(Replay::kJournalCapBytes / sizeof(mem::DcMemory::WriteRecord)) + 10;
    call(t_loop_once, words, 0x5A, kData);
    EXPECT_EQ(checker.skipped_nonlocal, 1u);
    EXPECT_EQ(checker.compared, 0u);
    EXPECT_EQ(word(kData), 0x5Au);
    for (u32 i = 1; i < words; ++i) ASSERT_EQ(word(kData + 4 * i), 0u) << i;
    EXPECT_TRUE(sys.memory.journal.empty());
    EXPECT_FALSE(sys.memory.journal_on);
    EXPECT_FALSE(checker.abandoned.count(kLoop));  // the translated call was short
    call(t_loop_once, 2, 0x5B, kData);
    EXPECT_EQ(checker.compared, 1u);
}

// Which modes mismatch FPSCR: a mode bit counts only with its "known" bit.
TEST_F(ReplayTest, WhichModesMismatch) {
    struct Case {
        u32 mode;
        u32 fpscr;
        bool mismatch;
    };
    const Case cases[] = {
        {1, kFpscrPr, true},
        {1, 0, false},
        {3, 0, true},
        {3, kFpscrPr, false},
        {4, kFpscrSz, true},
        {4, 0, false},
        {0xC, 0, true},
        {0xC, kFpscrSz, false},
        {2, 0, false},
        {8, 0, false},
        {5, kFpscrPr, true},
        {5, kFpscrSz, true},
        {0xF, kFpscrPr | kFpscrSz, false},
        {0, kFpscrPr | kFpscrSz, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SCOPED_TRACE(c.fpscr);
        checker.mode_mismatches = 0;
        checker.reported.clear();
        sh4::write_fpscr(sys.ctx, c.fpscr);
        g_mode = c.mode;
        call(t_sum_moded, 1, 2);
        EXPECT_EQ(checker.mode_mismatches, c.mismatch ? 1u : 0u);
        EXPECT_EQ(checker.reported.size(), c.mismatch ? 1u : 0u);
    }
    // The line says what the function was compiled for and how it was entered.
    sh4::write_fpscr(sys.ctx, kFpscrPr);
    checker.reported.clear();
    g_mode = 0xC;
    ::testing::internal::CaptureStderr();
    call(t_sum_moded, 1, 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "replay: fn_0c010000 compiled for pr=0 sz=1, entered with pr=1 sz=0\n");
    g_mode = 3;
    sh4::write_fpscr(sys.ctx, kFpscrSz);
    ::testing::internal::CaptureStderr();
    call(t_sum_moded, 1, 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // reported once per function
    sh4::write_fpscr(sys.ctx, 0);
}

// The re-run of the self-check enters the function again: that entry is not checked.
TEST_F(ReplayTest, TheRerunsOwnEntriesAreNotModeChecked) {
    checker.self_check = true;
    sh4::write_fpscr(sys.ctx, kFpscrPr);
    call(t_sum_pr_clear, 1, 2);
    sh4::write_fpscr(sys.ctx, 0);
    EXPECT_EQ(checker.compared, 1u);
    EXPECT_EQ(checker.mode_mismatches, 1u);
}

TEST_F(ReplayTest, AModeMismatchIsReportedOnce) {
    sh4::write_fpscr(sys.ctx, sys.ctx.fpscr | 0x00080000);  // PR set
    for (int i = 0; i < 3; ++i) call(t_sum_single, 1, 2);
    sh4::write_fpscr(sys.ctx, sys.ctx.fpscr & ~0x00080000u);
    call(t_sum_single, 1, 2);  // the mode it was compiled for
    EXPECT_EQ(checker.mode_mismatches, 3u);
    EXPECT_EQ(checker.reported, std::vector<u32>{kSum});
    EXPECT_EQ(checker.compared, 4u);
    const std::string summary = checker.summary();
    EXPECT_NE(summary.find("replay: 3 calls entered in a floating-point mode the emitter did not "
                           "compile for, in 1 functions\n  fn_0c010000\n"),
              std::string::npos)
        << summary;
}

TEST_F(ReplayTest, ANonLocalReturnThroughTheScopeEndsTheRecording) {
    EXPECT_THROW(call(t_sum_escapes, 1, 2), sh4::NonLocalReturn);
    EXPECT_EQ(checker.skipped_nonlocal, 1u);
    EXPECT_EQ(checker.recording, 0u);
    EXPECT_FALSE(sys.memory.journal_on);
    EXPECT_TRUE(sys.memory.journal.empty());
    EXPECT_EQ(word(kData), 3u);
    call(t_sum, 1, 2);  // the next call is recorded
    EXPECT_EQ(checker.compared, 1u);
}

TEST_F(ReplayTest, SelfCheckRunsTheTranslationAgain) {
    checker.self_check = true;
    call(t_sum_wrong, 40, 2);
    EXPECT_EQ(checker.compared, 1u);
    EXPECT_TRUE(checker.divergences.empty());  // the same translation agrees with itself
    call(t_unregistered);
    EXPECT_EQ(checker.skipped_nonlocal, 1u);
    EXPECT_EQ(sys.ctx.r[0], 9u);
}

TEST_F(ReplayTest, WithoutACheckerTheScopeDoesNothing) {
    set_replay(nullptr);
    call(t_sum_wrong, 40, 2);
    EXPECT_EQ(checker.compared, 0u);
    EXPECT_FALSE(sys.memory.journal_on);
    EXPECT_EQ(sys.ctx.r[3], 0x1234u);
}

}  // namespace
}  // namespace vesta::devinterp
