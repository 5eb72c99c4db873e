#include "maple/bus.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "maple/controller.h"
#include "maple/memory_card.h"
#include "maple/vibration_pack.h"

namespace vesta::maple {
namespace {

constexpr u32 kList = 0x0C010000;
constexpr u32 kReply = 0x0C020000;
constexpr u32 kReply2 = 0x0C021000;

// A device that records what it receives and answers with chosen bytes.
class Probe : public Device {
  public:
    struct Call {
        u8 command;
        std::vector<u32> payload;
    };
    explicit Probe(u32 functions = 0x12345678) : mask(functions) {}
    u32 functions() const override { return mask; }
    u8 handle(u8 command, const u32* payload, std::size_t words, Payload& reply) override {
        calls.push_back({command, std::vector<u32>(payload, payload + words)});
        reply.bytes.insert(reply.bytes.end(), answer.begin(), answer.end());
        return code;
    }
    u32 mask;
    u8 code = kReplyAck;
    std::vector<u8> answer;
    std::vector<Call> calls;
};

// A normal descriptor: the instruction word, the receive address, the frame header, payload.
struct Frame {
    u32 port = 0;
    u32 receive = kReply;
    u8 command = kCmdGetCondition;
    u8 recipient = 0x20;
    u8 sender = 0x00;
    std::vector<u32> payload = {};
    u32 pattern = 0;  // nonzero: a pattern descriptor of this instruction's bits 10-8
};

struct Fixture {
    mem::DcMemory memory;
    sched::Scheduler scheduler;
    sh4::Intc cpu_intc;
    holly::Intc intc{cpu_intc};
    Bus bus{scheduler, intc, memory};

    Fixture() { memory.map_mmio(Bus::kBase, Bus::kEnd, &bus); }

    // Writes the list at `at` with the end flag on the last descriptor; with `swap` the header
    // and payload words are stored byte-reversed, as a guest with MMSEL 0 lays them out.
    void list(const std::vector<Frame>& frames, bool swap = false, u32 at = kList) {
        u32 a = at;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const Frame& f = frames[i];
            const u32 end = i + 1 == frames.size() ? Bus::kInstrEnd : 0;
            if (f.pattern) {
                memory.write32(a, end | f.port << 16 | (f.pattern & 7) << 8);
                a += 4;
                continue;
            }
            const u32 len = static_cast<u32>(f.payload.size());
            memory.write32(a, end | f.port << 16 | len);
            memory.write32(a + 4, f.receive);
            const u32 header = f.command | u32{f.recipient} << 8 | u32{f.sender} << 16 | len << 24;
            memory.write32(a + 8, swap ? __builtin_bswap32(header) : header);
            for (u32 k = 0; k < len; ++k)
                memory.write32(a + 12 + 4 * k,
                               swap ? __builtin_bswap32(f.payload[k]) : f.payload[k]);
            a += 12 + 4 * len;
        }
        bus.write(Bus::kMdstar, at, 4);
    }
    void enable() { bus.write(Bus::kMden, 1, 4); }
    void start() { bus.write(Bus::kMdst, 1, 4); }
    u64 deadline() const { return scheduler.deadlines[static_cast<std::size_t>(bus.event)]; }
    void finish() { scheduler.advance_to(deadline()); }
    u32 word(u32 addr) { return memory.read32(addr); }
    std::vector<u32> words(u32 addr, u32 n) {
        std::vector<u32> out;
        for (u32 i = 0; i < n; ++i) out.push_back(word(addr + 4 * i));
        return out;
    }
    bool irq() const { return intc.raised(holly::Irq::MapleDmaEnd); }
};

TEST(MapleBus, RegistersResetAndWriteMasks) {
    Fixture f;
    struct Row {
        u32 addr;
        u32 reset;
        u32 written;
        u32 reads;
    };
    const Row rows[] = {
        {Bus::kMdstar, 0, 0xFFFFFFFF, 0x1FFFFFE0},        {Bus::kMdtsel, 0, 0xFFFFFFFF, 1},
        {Bus::kMsys, 0x3A980000, 0x12345678, 0x12345678}, {Bus::kMshtcl, 0, 0xFFFFFFFF, 0},
        {Bus::kMdapro, 0x7F00, 0x6155FFFF, 0x7F7F},       {Bus::kMmsel, 1, 0xFFFFFFFE, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.addr);
        EXPECT_EQ(f.bus.read(r.addr, 4), r.reset);
        f.bus.write(r.addr, r.written, 4);
        EXPECT_EQ(f.bus.read(r.addr, 4), r.reads);
    }
    // MDAPRO changes only under its key.
    f.bus.write(Bus::kMdapro, 0x61540000, 4);
    EXPECT_EQ(f.bus.read(Bus::kMdapro, 4), 0x7F7Fu);
    f.bus.write(Bus::kMdapro, 0x61551234, 4);
    EXPECT_EQ(f.bus.read(Bus::kMdapro, 4), 0x1234u);
    // Other addresses of the window, and register addresses off by a byte, hold nothing.
    for (u32 a : {0x005F6C00u, 0x005F6C08u, 0x005F6C05u, 0x005F6CFCu}) {
        f.bus.write(a, 0xFFFFFFFF, 4);
        EXPECT_EQ(f.bus.read(a, 4), 0u) << a;
    }
    EXPECT_EQ(f.bus.mdst, 0u);
    // reset() brings the registers back but keeps devices and counters.
    f.bus.attach(0, std::make_unique<Controller>());
    f.bus.transfers = 3;
    f.bus.reset();
    EXPECT_EQ(f.bus.read(Bus::kMdstar, 4), 0u);
    EXPECT_EQ(f.bus.read(Bus::kMsys, 4), 0x3A980000u);
    EXPECT_EQ(f.bus.read(Bus::kMmsel, 4), 1u);
    EXPECT_EQ(f.bus.read(Bus::kMdapro, 4), 0x7F00u);
    EXPECT_NE(f.bus.devices[0], nullptr);
    EXPECT_EQ(f.bus.transfers, 3u);
    EXPECT_EQ(f.scheduler.events[static_cast<std::size_t>(f.bus.event)].name, "maple-dma");
}

TEST(MapleBus, MdstStartsOnlyWhenEnabledAndIdle) {
    Fixture f;
    f.bus.attach(0, std::make_unique<Controller>());
    f.list({{.payload = {kFunctionController}}});
    f.start();  // MDEN clear
    EXPECT_EQ(f.bus.read(Bus::kMdst, 4), 0u);
    EXPECT_EQ(f.bus.transfers, 0u);
    f.enable();
    f.bus.write(Bus::kMdst, 2, 4);  // bit 0 clear
    EXPECT_EQ(f.bus.transfers, 0u);
    f.start();
    EXPECT_EQ(f.bus.read(Bus::kMdst, 4), 1u);
    EXPECT_EQ(f.bus.transfers, 1u);
    const u64 due = f.deadline();
    f.start();  // in flight: refused, the completion keeps its time
    EXPECT_EQ(f.bus.transfers, 1u);
    EXPECT_EQ(f.deadline(), due);
    f.finish();
    EXPECT_EQ(f.bus.read(Bus::kMdst, 4), 0u);
    EXPECT_TRUE(f.irq());
}

TEST(MapleBus, GetConditionToThePortAControllerTakesTheModelledTime) {
    Fixture f;
    f.bus.attach(0, std::make_unique<Controller>());
    f.list({{.payload = {kFunctionController}}});
    f.enable();
    f.scheduler.advance_to(1000);
    f.start();
    // 88 bits out, 152 back: 8,800 + 41,081 cycles. The reply term needs 64 bits.
    EXPECT_EQ(f.deadline(), 1000u + 49'881u);
    EXPECT_EQ(Bus::transfer_delay(88, 152), 49'881u);
    EXPECT_EQ(Bus::transfer_delay(0, 0), 1u);
    f.scheduler.advance_to(1000 + 49'880);
    EXPECT_EQ(f.bus.mdst, 1u);
    EXPECT_EQ(f.word(kReply), 0u);  // nothing is written before the completion
    EXPECT_FALSE(f.irq());
    f.scheduler.advance_to(1000 + 49'881);
    EXPECT_EQ(f.bus.mdst, 0u);
    EXPECT_TRUE(f.irq());
    EXPECT_EQ(f.words(kReply, 4),
              (std::vector<u32>{0x03200008, kFunctionController, 0x0000FFFF, 0x80808080}));
}

TEST(MapleBus, PatternDescriptorsCostEightBitsAndStillInterrupt) {
    for (u32 n : {1u, 3u}) {
        Fixture f;
        f.list(std::vector<Frame>(n, Frame{.pattern = 7}));
        f.enable();
        f.start();
        EXPECT_EQ(f.deadline(), 800u * n);
        f.finish();
        EXPECT_TRUE(f.irq());
        EXPECT_EQ(f.bus.frames, 0u);
        EXPECT_EQ(f.word(kReply), 0u);
    }
}

TEST(MapleBus, WithMmselZeroFrameWordsAreByteReversedBothWays) {
    Fixture f;
    auto probe = std::make_unique<Probe>();
    Probe* p = probe.get();
    p->answer = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // the ninth byte is no whole word
    p->code = 0x42;
    f.bus.attach(1, std::move(probe));
    f.bus.write(Bus::kMmsel, 0, 4);
    f.list({{.port = 1,
             .command = 0x33,
             .recipient = 0x60,
             .sender = 0x40,
             .payload = {0x11223344, 0xAABBCCDD}}},
           true);
    f.enable();
    f.start();
    ASSERT_EQ(p->calls.size(), 1u);
    EXPECT_EQ(p->calls[0].command, 0x33);
    EXPECT_EQ(p->calls[0].payload, (std::vector<u32>{0x11223344, 0xAABBCCDD}));
    f.finish();
    // Header: code 0x42, sender 0x40, answering 0x60, two words; all stored byte-reversed.
    EXPECT_EQ(f.words(kReply, 3),
              (std::vector<u32>{__builtin_bswap32(0x02604042), __builtin_bswap32(0x04030201),
                                __builtin_bswap32(0x08070605)}));
    EXPECT_EQ(f.word(kReply + 12), 0u);
    EXPECT_EQ(f.bus.frames_by_command[0x33], 1u);
    EXPECT_EQ(f.bus.frames_by_recipient[0x60], 1u);
}

// The instruction's length governs: the word count the guest put in the frame header is not
// used, whatever it says.
TEST(MapleBus, TheHeadersWordCountIsNotUsed) {
    for (u32 count : {0u, 1u, 3u, 0xFFu}) {
        SCOPED_TRACE(count);
        Fixture f;
        auto probe = std::make_unique<Probe>();
        Probe* p = probe.get();
        f.bus.attach(0, std::move(probe));
        f.list({{.command = 0x50, .payload = {0xA1, 0xA2}}});
        f.memory.write32(kList + 8, 0x50 | 0x20 << 8 | count << 24);
        f.enable();
        f.start();
        ASSERT_EQ(p->calls.size(), 1u);
        EXPECT_EQ(p->calls[0].payload, (std::vector<u32>{0xA1, 0xA2}));
        EXPECT_EQ(f.deadline(), Bus::transfer_delay(32 * 2 + 56, 8 * 4 + 24));
    }
}

TEST(MapleBus, RoutingAndAnsweringAddresses) {
    Fixture f;
    f.bus.attach(0, std::make_unique<Probe>());
    f.bus.attach_expansion(0, 0, std::make_unique<Probe>());
    f.bus.attach_expansion(0, 1, std::make_unique<Probe>());
    f.bus.attach_expansion(2, 4, std::make_unique<Probe>());
    struct Row {
        u32 port;
        u8 recipient;
        u32 reply;  // the first reply word: code 7, sender 0, the answering address
    };
    const Row rows[] = {
        {0, 0x20, 0x00230007},  // the main device, with slots 0 and 1 occupied
        {0, 0xE0, 0x00E30007},  // the recipient's port bits are not checked
        {0, 0x01, 0x00010007},     {0, 0x02, 0x00020007},
        {0, 0x06, 0x00060007},      // the lowest bit wins: slot 1, answering as sent
        {0, 0x04, Bus::kNoDevice},  // slot 2 is empty
        {0, 0x00, Bus::kNoDevice},  // no bit addresses nothing
        {1, 0x20, Bus::kNoDevice},  // port B has no main device
        {2, 0x10, 0x00100007},     {2, 0x20, Bus::kNoDevice},
    };
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < std::size(rows); ++i)
        frames.push_back({.port = rows[i].port,
                          .receive = kReply + 0x20 * static_cast<u32>(i),
                          .command = kCmdReset,
                          .recipient = rows[i].recipient});
    f.list(frames);
    f.enable();
    f.start();
    f.finish();
    u64 empty = 0;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.word(kReply + 0x20 * static_cast<u32>(i)), rows[i].reply);
        EXPECT_EQ(f.bus.device_for(rows[i].port, rows[i].recipient) != nullptr,
                  rows[i].reply != Bus::kNoDevice);
        if (rows[i].reply == Bus::kNoDevice) ++empty;
    }
    EXPECT_EQ(f.bus.frames, std::size(rows));
    EXPECT_EQ(f.bus.empty_port_frames, empty);
    EXPECT_EQ(f.bus.frames_by_recipient[0x20], 3u);
    EXPECT_EQ(f.bus.frames_by_command[kCmdReset], std::size(rows));
    // device_for takes the port AND 3.
    EXPECT_EQ(f.bus.device_for(4, 0x20), f.bus.devices[0].get());
    EXPECT_EQ(f.bus.device_for(6, 0x10), f.bus.expansions[2][4].get());
}

TEST(MapleBus, TheThreeDevicesOfPortAIdentifyThemselves) {
    Fixture f;
    f.bus.attach(0, std::make_unique<Controller>());
    f.bus.attach_expansion(0, 0, std::make_unique<MemoryCard>());
    f.bus.attach_expansion(0, 1, std::make_unique<VibrationPack>());
    f.list({{.receive = kReply, .command = kCmdDeviceInfo, .recipient = 0x20},
            {.receive = kReply + 0x100, .command = kCmdDeviceInfo, .recipient = 0x01},
            {.receive = kReply + 0x200, .command = kCmdDeviceInfo, .recipient = 0x02}});
    f.enable();
    f.start();
    // Three 28-word replies: 8 x (4 + 112) + 24 bits each; 3 x 56 bits out.
    EXPECT_EQ(f.deadline(), Bus::transfer_delay(168, 3 * 952));
    f.finish();
    EXPECT_EQ(f.word(kReply), 0x1C230005u);
    EXPECT_EQ(f.word(kReply + 4), kFunctionController);
    EXPECT_EQ(f.word(kReply + 0x100), 0x1C010005u);
    EXPECT_EQ(f.word(kReply + 0x104), 0x0E000000u);
    EXPECT_EQ(f.word(kReply + 0x200), 0x1C020005u);
    EXPECT_EQ(f.word(kReply + 0x204), kFunctionVibration);
}

TEST(MapleBus, ExpansionSlotAboveFourLeavesTheBusUnchanged) {
    Fixture f;
    f.bus.attach_expansion(1, 5, std::make_unique<Probe>());
    for (const auto& port : f.bus.expansions)
        for (const auto& slot : port) EXPECT_EQ(slot, nullptr);
    // Ports are taken AND 3, and an empty device detaches.
    f.bus.attach_expansion(5, 4, std::make_unique<Probe>());
    EXPECT_NE(f.bus.expansions[1][4], nullptr);
    f.bus.attach_expansion(1, 4, nullptr);
    EXPECT_EQ(f.bus.expansions[1][4], nullptr);
    f.bus.attach(7, std::make_unique<Probe>());
    EXPECT_NE(f.bus.devices[3], nullptr);
    f.bus.attach(3, nullptr);
    EXPECT_EQ(f.bus.devices[3], nullptr);
}

TEST(MapleBus, ReceiveAddressZeroIsDroppedAndMaskedOtherwise) {
    Fixture f;
    f.bus.attach(0, std::make_unique<Controller>());
    f.list({{.receive = 0, .payload = {kFunctionController}},
            {.receive = 0xAC02101F, .payload = {kFunctionController}}});
    f.enable();
    f.start();
    f.finish();
    EXPECT_EQ(f.word(0), 0u);
    EXPECT_EQ(f.word(0x0C021000), 0x03200008u);  // 0xAC02101F AND 0x1FFFFFE0
    EXPECT_EQ(f.bus.frames, 2u);
}

TEST(MapleBus, AListWithoutEndStopsAfter1024Descriptors) {
    Fixture f;
    for (u32 i = 0; i < 2000; ++i) f.memory.write32(kList + 4 * i, 0x100);  // patterns, no end
    f.bus.write(Bus::kMdstar, kList, 4);
    f.enable();
    f.start();
    EXPECT_EQ(f.deadline(), 1024u * 800u);
}

TEST(MapleBus, PayloadsAreReadThroughTheMemoryMap) {
    // The list sits at the very end of RAM's last mirror: of 255 payload words, five are RAM
    // and the rest lie beyond it, where nothing is mapped.
    Fixture f;
    auto probe = std::make_unique<Probe>();
    Probe* p = probe.get();
    f.bus.attach(0, std::move(probe));
    const u32 at = 0x0FFFFFE0;
    f.memory.write32(at, Bus::kInstrEnd | 255);
    f.memory.write32(at + 4, kReply);
    f.memory.write32(at + 8, 0x20 << 8 | 0x77);
    for (u32 i = 0; i < 5; ++i) f.memory.write32(at + 12 + 4 * i, 0xD0 + i);
    f.bus.write(Bus::kMdstar, at, 4);
    f.enable();
    f.start();
    ASSERT_EQ(p->calls.size(), 1u);
    ASSERT_EQ(p->calls[0].payload.size(), 255u);
    for (u32 i = 0; i < 255; ++i) EXPECT_EQ(p->calls[0].payload[i], i < 5 ? 0xD0 + i : 0u) << i;
    EXPECT_EQ(f.memory.faults.total, 250u);
    // The reply to an address past RAM is dropped word by word by the memory map too.
    f.finish();
    EXPECT_TRUE(f.irq());
}

TEST(MapleBus, VblankStartsAndRestartsWithMdtsel) {
    Fixture f;
    auto probe = std::make_unique<Probe>();
    Probe* p = probe.get();
    p->answer = {0xAA, 0xAA, 0xAA, 0xAA};
    f.bus.attach(0, std::move(probe));
    f.list({{.command = 0x50, .payload = {1}}});
    f.bus.vblank();  // MDEN clear
    EXPECT_EQ(f.bus.transfers, 0u);
    f.enable();
    f.bus.vblank();  // MDTSEL 0
    EXPECT_EQ(f.bus.transfers, 0u);
    f.bus.write(Bus::kMdtsel, 1, 4);
    f.bus.vblank();
    EXPECT_EQ(f.bus.transfers, 1u);
    EXPECT_EQ(f.bus.mdst, 1u);
    // A vertical blank restarts a transfer in flight: the first replies are dropped.
    f.scheduler.advance_to(100);
    p->answer = {0xBB, 0xBB, 0xBB, 0xBB};
    f.bus.vblank();
    EXPECT_EQ(f.bus.transfers, 2u);
    EXPECT_EQ(f.deadline(), 100u + Bus::transfer_delay(88, 88));
    ASSERT_EQ(f.bus.pending.size(), 1u);
    f.finish();
    EXPECT_EQ(f.word(kReply + 4), 0xBBBBBBBBu);
    EXPECT_EQ(f.bus.mdst, 0u);
    f.bus.vblank();
    EXPECT_EQ(f.bus.transfers, 3u);  // every vertical blank without the single trigger
}

TEST(MapleBus, SingleTriggerWaitsForTheLatchToClear) {
    Fixture f;
    f.list({{.pattern = 1}});
    f.enable();
    f.bus.write(Bus::kMdtsel, 1, 4);
    f.bus.write(Bus::kMsys, Bus::kMsysReset | Bus::kMsysSingleTrigger, 4);
    f.bus.vblank();
    EXPECT_EQ(f.bus.transfers, 1u);
    EXPECT_TRUE(f.bus.trigger_latch);
    f.finish();
    f.bus.vblank();
    EXPECT_EQ(f.bus.transfers, 1u);
    f.bus.write(Bus::kMshtcl, 2, 4);  // bit 0 clear: the latch stays
    f.bus.vblank();
    EXPECT_EQ(f.bus.transfers, 1u);
    f.bus.write(Bus::kMshtcl, 1, 4);
    EXPECT_EQ(f.bus.read(Bus::kMshtcl, 4), 0u);
    f.bus.vblank();
    EXPECT_EQ(f.bus.transfers, 2u);
    // A vertical blank with MDTSEL 0 (and MDEN set) clears it too.
    f.finish();
    f.bus.write(Bus::kMdtsel, 0, 4);
    f.bus.vblank();
    EXPECT_FALSE(f.bus.trigger_latch);
    f.bus.write(Bus::kMdtsel, 1, 4);
    f.bus.vblank();
    EXPECT_EQ(f.bus.transfers, 3u);
    // And a reset of the bus.
    EXPECT_TRUE(f.bus.trigger_latch);
    f.bus.reset();
    EXPECT_FALSE(f.bus.trigger_latch);
}

TEST(MapleBus, ClearingMdenAbandonsTheTransferEvenWhenSetAgain) {
    Fixture f;
    f.bus.attach(0, std::make_unique<Controller>());
    f.list({{.payload = {kFunctionController}}});
    f.enable();
    f.start();
    f.bus.write(Bus::kMden, 0, 4);
    EXPECT_EQ(f.bus.mdst, 0u);
    f.enable();
    EXPECT_EQ(f.deadline(), sched::kNever);
    EXPECT_TRUE(f.bus.pending.empty());
    f.scheduler.advance_to(1'000'000);
    EXPECT_EQ(f.word(kReply), 0u);
    EXPECT_FALSE(f.irq());
    // The bus is free for the next start, whose replies arrive as usual.
    f.start();
    f.finish();
    EXPECT_EQ(f.word(kReply), 0x03200008u);
    EXPECT_TRUE(f.irq());
    EXPECT_EQ(f.bus.transfers, 2u);
}

// A guest may aim a reply at the bus's own registers (the receive address 0x005F6C00 covers
// MDSTAR at +4, MDTSEL +0x10, MDEN +0x14 and MDST +0x18).
struct RegisterTarget : Fixture {
    Probe* probe;
    RegisterTarget(std::vector<u8> answer) {
        auto p = std::make_unique<Probe>();
        probe = p.get();
        probe->answer = std::move(answer);
        probe->code = 0;
        bus.attach(0, std::move(p));
        // The second frame's reply goes to ordinary RAM after the first.
        list({{.receive = Bus::kBase, .command = 0x60}, {.receive = kReply2, .command = 0x61}});
        memory.write32(kReply2, 0x5A5A5A5A);
        enable();
    }
};

std::vector<u8> le(const std::vector<u32>& words) {
    std::vector<u8> out;
    for (u32 w : words)
        for (u32 b = 0; b < 4; ++b) out.push_back(static_cast<u8>(w >> (8 * b)));
    return out;
}

TEST(MapleBus, AReplyThatClearsMdenEndsTheCompletion) {
    // Data words 1-6 land at +4 ... +0x18: MDSTAR, two holes, MDTSEL, MDEN = 0, MDST.
    RegisterTarget f(le({kList, 0, 0, 0, 0, 1}));
    f.start();
    f.finish();
    EXPECT_EQ(f.bus.mden, 0u);
    EXPECT_EQ(f.bus.mdst, 0u);
    EXPECT_EQ(f.word(kReply2), 0x5A5A5A5Au);  // the rest of the transfer was abandoned
    EXPECT_FALSE(f.irq());
    EXPECT_EQ(f.deadline(), sched::kNever);
}

TEST(MapleBus, AnMdstWriteFromAReplyIsRefusedWhileTheTransferCompletes) {
    // MDTSEL 0, MDEN 1 again, then MDST 1: the transfer is still in flight, so no new one
    // starts and the completion goes on to the second reply and the interrupt.
    RegisterTarget f(le({kList, 0, 0, 0, 1, 1}));
    f.start();
    f.finish();
    EXPECT_EQ(f.bus.transfers, 1u);
    EXPECT_EQ(f.word(kReply2), 0x06200000u);
    EXPECT_TRUE(f.irq());
    EXPECT_EQ(f.bus.mdst, 0u);
    EXPECT_EQ(f.deadline(), sched::kNever);
}

TEST(MapleBus, AVblankInsideTheCompletionStartsATransferThatSurvivesIt) {
    // A reply that reaches a device window lets due events run; here one of them is a
    // vertical blank that restarts the bus. The restart's replies and MDST must survive the
    // completion it interrupted.
    Fixture f;
    auto probe = std::make_unique<Probe>();
    Probe* p = probe.get();
    p->answer = le({0x11111111});
    f.bus.attach(0, std::move(probe));
    f.list({{.receive = 0x005F6C40, .command = 0x60}, {.receive = kReply2, .command = 0x61}});
    f.enable();
    f.bus.write(Bus::kMdtsel, 1, 4);
    f.memory.mmio_hook = [&] {
        if (f.bus.mdst == 1 && f.scheduler.depth > 0 && f.bus.transfers == 1) {
            p->answer = le({0x22222222});
            f.bus.vblank();
        }
    };
    f.start();
    f.finish();
    EXPECT_EQ(f.bus.transfers, 2u);
    EXPECT_EQ(f.bus.mdst, 1u);
    EXPECT_EQ(f.word(kReply2), 0u);  // the first transfer stopped writing
    ASSERT_EQ(f.bus.pending.size(), 2u);
    f.memory.mmio_hook = nullptr;
    f.finish();
    EXPECT_EQ(f.word(kReply2 + 4), 0x22222222u);
    EXPECT_EQ(f.bus.mdst, 0u);
    EXPECT_TRUE(f.irq());
}

// A device whose every answer is the number of frames it has handled, so replies built by two
// walks of one list can be told apart.
class Counter : public Device {
  public:
    u32 functions() const override { return 0; }
    u8 handle(u8, const u32*, std::size_t, Payload& reply) override {
        reply.u32(++calls);
        return kReplyAck;
    }
    u32 calls = 0;
};

// The list sits at the end of RAM's last mirror, so that its sixth payload word is read from a
// device window: that read catches time up, and a due event can reach the bus in the middle of
// the walk. The walk that was interrupted must leave the bus as the interruption left it.
TEST(MapleBus, AWalkInterruptedByAStartOrAnAbandonLeavesTheBusToIt) {
    enum class Action { vblank, clear_mden, reset };
    struct Row {
        const char* name;
        Action action;
        bool armed;  // a transfer is still in flight afterwards
        u32 answer;  // the data word its reply carries
    };
    const Row rows[] = {
        {"a vertical blank restarts the bus", Action::vblank, true, 1},
        {"MDEN cleared", Action::clear_mden, false, 0},
        {"the bus reset", Action::reset, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Fixture f;
        mem::NullRegion beyond;
        f.memory.map_mmio(0x10000000, 0x10001000, &beyond);
        auto counter = std::make_unique<Counter>();
        Counter* c = counter.get();
        f.bus.attach(0, std::move(counter));
        const u32 at = 0x0FFFFFE0;
        f.memory.write32(at, Bus::kInstrEnd | 6);
        f.memory.write32(at + 4, kReply);
        f.memory.write32(at + 8, 0x20 << 8 | 0x77);
        f.bus.write(Bus::kMdstar, at, 4);
        f.enable();
        f.bus.write(Bus::kMdtsel, 1, 4);
        int fired = 0;
        f.memory.mmio_hook = [&] {
            if (fired++ != 0) return;
            switch (r.action) {
                case Action::vblank:
                    f.bus.vblank();
                    break;
                case Action::clear_mden:
                    f.bus.write(Bus::kMden, 0, 4);
                    break;
                case Action::reset:
                    f.bus.reset();
                    break;
            }
        };
        f.start();
        f.memory.mmio_hook = nullptr;
        EXPECT_EQ(f.bus.mdst, r.armed ? 1u : 0u);
        EXPECT_EQ(f.deadline() != sched::kNever, r.armed);
        ASSERT_EQ(f.bus.pending.size(), r.armed ? 1u : 0u);
        f.scheduler.advance_to(10'000'000);
        EXPECT_EQ(f.irq(), r.armed);
        // The restart's frame was handled first, inside the first walk's read.
        EXPECT_EQ(f.word(kReply + 4), r.answer);
        EXPECT_EQ(c->calls, r.armed ? 2u : 1u);
        EXPECT_EQ(f.bus.transfers, r.armed ? 2u : 1u);
    }
}

// A frame's word count is one byte: an answer longer than 255 words is cut to what it can say,
// and no word beyond it is written.
TEST(MapleBus, AnAnswerLongerThan255WordsIsCut) {
    Fixture f;
    auto probe = std::make_unique<Probe>();
    for (u32 i = 0; i < 300 * 4; ++i) probe->answer.push_back(static_cast<u8>(i / 4));
    f.bus.attach(0, std::move(probe));
    f.list({{.command = 0x50}});
    f.memory.write32(kReply + 4 * 256, 0x5A5A5A5A);
    f.enable();
    f.start();
    EXPECT_EQ(f.deadline(), Bus::transfer_delay(56, 8 * (4 + 4 * 255) + 24));
    f.finish();
    EXPECT_EQ(f.word(kReply), 0xFF200007u);
    EXPECT_EQ(f.word(kReply + 4 * 255), 0xFEFEFEFEu);  // data word 254
    EXPECT_EQ(f.word(kReply + 4 * 256), 0x5A5A5A5Au);
}

// The scheduler outlives the bus: a transfer in flight when the bus goes must never complete.
TEST(MapleBus, ADestroyedBusLeavesNoLiveEvent) {
    mem::DcMemory memory;
    sched::Scheduler scheduler;
    sh4::Intc cpu_intc;
    holly::Intc intc{cpu_intc};
    int event;
    {
        Bus bus(scheduler, intc, memory);
        event = bus.event;
        bus.attach(0, std::make_unique<Controller>());
        memory.write32(kList, Bus::kInstrEnd | 1);
        memory.write32(kList + 4, kReply);
        memory.write32(kList + 8, 0x20 << 8 | kCmdGetCondition);
        memory.write32(kList + 12, kFunctionController);
        bus.write(Bus::kMdstar, kList, 4);
        bus.write(Bus::kMden, 1, 4);
        bus.write(Bus::kMdst, 1, 4);
        ASSERT_NE(scheduler.deadlines[static_cast<std::size_t>(event)], sched::kNever);
    }
    EXPECT_EQ(scheduler.deadlines[static_cast<std::size_t>(event)], sched::kNever);
    scheduler.advance_to(10'000'000);  // under ASan a live event would use the freed bus
    EXPECT_EQ(memory.read32(kReply), 0u);
    EXPECT_FALSE(intc.raised(holly::Irq::MapleDmaEnd));
}

}  // namespace
}  // namespace vesta::maple
