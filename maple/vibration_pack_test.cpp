/*
 * Checks the vibration pack through its command interface, with a recording hook in place of a
 * host pad. Each test builds its own Pack, sends commands with ask, and compares the reply bytes,
 * the pack's public state and the recorded rumble calls. The cases cover the conversion of
 * condition words, the automatic stop time, and the remaining commands, including payloads that
 * are too short.
 */
#include "maple/vibration_pack.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vesta::maple {
namespace {

// The defaulted comparison lets a whole vector of calls be checked with one EXPECT_EQ.
struct Rumble {
    float strength;
    unsigned ms;
    bool operator==(const Rumble&) const = default;
};

struct Pack {
    VibrationPack pack;
    std::vector<Rumble> calls;
    Pack() {
        // The hook holds this Pack's address, so a copied or moved Pack would still record into
        // the first one.
        pack.rumble_hook = [this](float s, unsigned ms) { calls.push_back({s, ms}); };
    }
    std::pair<u8, std::vector<u8>> ask(u8 command, std::vector<u32> payload = {}) {
        Payload p;
        const u8 code = pack.handle(command, payload.data(), payload.size(), p);
        return {code, p.bytes};
    }
};

// Builds a set-condition word from its fields. For example, condition(3, 20, false, 2, true, 5) is
// 0x03142D00: n = 3, f = 0x14, then b = 2, bit 11 and a = 5 in the low half.
u32 condition(u32 n, u32 f, bool minus, u32 b, bool plus, u32 a, bool continuous = false) {
    return n << 24 | f << 16 | u32{minus} << 15 | b << 12 | u32{plus} << 11 | a << 8 |
           u32{continuous};
}

TEST(MapleVibrationPack, SetConditionGivesStrengthAndDuration) {
    struct Row {
        const char* name;
        u32 auto_stop_ms;
        u32 w;
        Rumble out;
    };
    // Expected times follow integer division, so 255 Hz gives 1000 / 255 = 3 ms. In the capped row
    // the ramp alone would last 7 * 255 * 1000 / 1 = 1785000 ms, and the limit of 250 ms wins.
    const Row rows[] = {
        {"full strength, 255 Hz", 5000, condition(1, 255, false, 7, false, 7), {1.0f, 3}},
        {"zero word", 5000, 0, {0.0f, 0}},
        {"bit 0 set, no ramp: the automatic stop",
         5000,
         condition(0, 10, false, 0, false, 3, true),
         {3.0f / 7.0f, 5000}},
        {"no frequency: the automatic stop",
         2000,
         condition(5, 0, false, 2, false, 1),
         {3.0f / 7.0f, 2000}},
        {"one period", 5000, condition(0, 4, false, 0, false, 7), {1.0f, 250}},
        {"rising ramp: max(a, b) x n periods",
         5000,
         condition(3, 20, false, 2, true, 5),
         {1.0f, 5 * 3 * 1000 / 20}},
        {"falling ramp, even with bit 0",
         5000,
         condition(2, 10, true, 4, false, 1, true),
         {5.0f / 7.0f, 4 * 2 * 1000 / 10}},
        {"ramp capped by the automatic stop",
         250,
         condition(255, 1, true, 7, false, 7),
         {1.0f, 250}},
        {"ramp bit without steps counts as none",
         5000,
         condition(0, 100, false, 1, true, 0, true),
         {1.0f / 7.0f, 5000}},
        {"strength 0 stops, whatever the timing",
         5000,
         condition(9, 50, true, 0, false, 0),
         {0.0f, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Pack p;
        p.pack.auto_stop_ms = r.auto_stop_ms;
        EXPECT_EQ(p.ask(kCmdSetCondition, {kFunctionVibration, r.w}).first, kReplyAck);
        // Fatal on failure, because the next lines index the first call.
        ASSERT_EQ(p.calls.size(), 1u);
        EXPECT_FLOAT_EQ(p.calls[0].strength, r.out.strength);
        EXPECT_EQ(p.calls[0].ms, r.out.ms);
        EXPECT_EQ(p.pack.condition, r.w);
        const auto got = p.ask(kCmdGetCondition);
        EXPECT_EQ(got.first, kReplyData);
        // Words are sent low byte first, so the function word 0x00010000 arrives as 00 00 01 00
        // ahead of the condition.
        EXPECT_EQ(got.second,
                  (std::vector<u8>{0x00, 0x00, 0x01, 0x00, static_cast<u8>(r.w),
                                   static_cast<u8>(r.w >> 8), static_cast<u8>(r.w >> 16),
                                   static_cast<u8>(r.w >> 24)}));
    }
}

TEST(MapleVibrationPack, AutomaticStopTimeByBlockWriteAndRead) {
    Pack p;
    // The untouched limit of 5000 ms is step 19, found at byte 10 after two words and two single
    // bytes.
    EXPECT_EQ(p.ask(kCmdBlockRead, {kFunctionVibration, 0}).second,
              (std::vector<u8>{0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0x02, 0x00, 19, 0}));
    // Byte 10 of the payload: bits 23-16 of the third word.
    EXPECT_EQ(p.ask(kCmdBlockWrite, {kFunctionVibration, 0, 0x00000000}).first, kReplyAck);
    EXPECT_EQ(p.pack.auto_stop_ms, 250u);
    EXPECT_EQ(p.ask(kCmdBlockRead).second[10], 0);
    // The bits around byte 10 are set to show that they are ignored: only the 7 counts, giving
    // eight steps or 2000 ms.
    EXPECT_EQ(p.ask(kCmdBlockWrite, {0, 0, 0xFF07FFFF}).first, kReplyAck);
    EXPECT_EQ(p.pack.auto_stop_ms, 8u * 250u);
    EXPECT_EQ(p.ask(kCmdBlockRead).second[10], 7);
    EXPECT_EQ(p.ask(kCmdBlockWrite, {0, 0, 0x00FF0000}).first, kReplyAck);
    EXPECT_EQ(p.pack.auto_stop_ms, 256u * 250u);
    EXPECT_EQ(p.ask(kCmdBlockRead).second[10], 255);
    // Too short: acknowledged, nothing changes.
    EXPECT_EQ(p.ask(kCmdBlockWrite, {0, 0}).first, kReplyAck);
    EXPECT_EQ(p.pack.auto_stop_ms, 256u * 250u);
    // Changing or reading the stop time makes no rumble call.
    EXPECT_TRUE(p.calls.empty());
}

TEST(MapleVibrationPack, OtherCommands) {
    Pack p;
    EXPECT_EQ(p.ask(kCmdGetMediaInfo).second,
              (std::vector<u8>{0x00, 0x00, 0x01, 0x00, 0x10, 0xE0, 0x07, 0x3B}));
    EXPECT_EQ(p.ask(kCmdSetCondition, {kFunctionVibration}).first, kReplyAck);
    EXPECT_TRUE(p.calls.empty());  // one word is not enough
    EXPECT_EQ(p.ask(kCmdReset).first, kReplyAck);
    EXPECT_EQ(p.ask(kCmdShutdown).first, kReplyAck);
    // Reset and shutdown report one stop each, and the short set-condition before them added
    // nothing.
    EXPECT_EQ(p.calls, (std::vector<Rumble>{{0.0f, 0}, {0.0f, 0}}));
    for (u8 c : {0, 5, 13, 15, 0xFF}) EXPECT_EQ(p.ask(c).first, kReplyUnknownCommand) << int{c};
    // Without a hook the commands still answer.
    VibrationPack quiet;
    const u32 words[2] = {kFunctionVibration, condition(1, 255, false, 7, false, 7)};
    Payload reply;
    EXPECT_EQ(quiet.handle(kCmdSetCondition, words, 2, reply), kReplyAck);
    EXPECT_EQ(quiet.handle(kCmdReset, words, 0, reply), kReplyAck);
    // The word outlasts the reset, which stops the rumble without clearing condition.
    EXPECT_EQ(quiet.condition, words[1]);
}

}  // namespace
}  // namespace vesta::maple
