/*
 * Checks the bytes a guest would read from Maple devices: the reply writers, the identity blocks
 * of three devices, and the controller's condition reply, refusals and input conversions. The
 * tests send commands to a device through a shared helper and compare the reply code and data with
 * literal values, decoding multi-byte fields little-endian.
 */
#include "maple/controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maple/memory_card.h"
#include "maple/test_device.h"
#include "maple/vibration_pack.h"

namespace vesta::maple {
namespace {

using test::Answer;
using test::ask;

// The range is not checked, so callers assert the size of the data first.
std::string text(const std::vector<u8>& data, std::size_t at, std::size_t n) {
    return std::string(data.begin() + static_cast<long>(at),
                       data.begin() + static_cast<long>(at + n));
}

// The bytes are widened to u32 before shifting, so a top byte of 0x80 or more does not shift into
// the sign bit of an int.
u32 le32(const std::vector<u8>& d, std::size_t at) {
    return d[at] | u32{d[at + 1]} << 8 | u32{d[at + 2]} << 16 | u32{d[at + 3]} << 24;
}

u16 le16(const std::vector<u8>& d, std::size_t at) {
    return static_cast<u16>(d[at] | d[at + 1] << 8);
}

// resize would also cut a string longer than n, so the expected text must fit its field.
std::string padded(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
}

// The strings fill 5 + 4 + 2 = 11 bytes, so the integers start at an odd offset, which shows that
// the writers insert no alignment padding.
TEST(MaplePayload, StrPadsWithSpacesAndCuts) {
    Payload p;
    p.str("abc", 5);
    p.str("abcdef", 4);
    p.str("", 2);
    p.u16(0x1234);
    p.u32(0xA1B2C3D4);
    EXPECT_EQ(p.bytes, (std::vector<u8>{'a', 'b', 'c', ' ', ' ', 'a', 'b', 'c', 'd', ' ', ' ', 0x34,
                                        0x12, 0xD4, 0xC3, 0xB2, 0xA1}));
}

// Every device's identity, as the guest reads it: the layout of the information reply.
struct IdentityRow {
    const char* name;
    Device* device;
    u32 functions;
    u32 data[3];
    const char* product;
    u16 standby;
    u16 max;
    const char* version;
};

TEST(MapleIdentity, EveryDeviceAnswersBothInformationRequests) {
    Controller pad;
    VibrationPack pack;
    MemoryCard card;
    // The card's mask 0x0E000000 is storage, screen and clock combined (0x02, 0x04 and 0x08 in the
    // top byte), and it has one function data word for each of the three.
    const IdentityRow rows[] = {
        {"controller",
         &pad,
         0x01000000,
         {0xFE060F00, 0, 0},
         "Dreamcast Controller",
         0x01AE,
         0x01F4,
         "Version 1.010,1998/09/28,315-6211-AB   ,Analog Module : The 4th Edition.5/8  +DF"},
        {"vibration pack",
         &pack,
         0x00010000,
         {0x00000101, 0, 0},
         "Puru Puru Pack",
         0x00C8,
         0x0640,
         "Version 1.000,1998/11/10,315-6211-AH   ,Vibration Motor:1,Fm:4 - 30Hz,Pow:7     "},
        {"memory card",
         &card,
         0x0E000000,
         {0x403F7E7E, 0x00100500, 0x00410F00},
         "Visual Memory",
         0x007C,
         0x0082,
         "Version 1.005,1999/04/15,315-6208-03,SEGA Visual Memory System BIOS Produced by "},
    };
    for (const IdentityRow& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.device->functions(), r.functions);
        // The version is compared without padding below, so the expected text must fill the
        // 80-byte field exactly.
        ASSERT_EQ(std::string(r.version).size(), 80u);
        const Answer info = ask(*r.device, kCmdDeviceInfo);
        EXPECT_EQ(info.code, kReplyDeviceInfo);
        // Fatal because the reads below use fixed offsets; a wrong size ends the whole test,
        // including the remaining rows.
        ASSERT_EQ(info.data.size(), 112u);
        EXPECT_EQ(le32(info.data, 0), r.functions);
        // The three function data words sit at offsets 4, 8 and 12, straight after the function
        // mask.
        for (u32 i = 0; i < 3; ++i) EXPECT_EQ(le32(info.data, 4 + 4 * i), r.data[i]);
        EXPECT_EQ(info.data[16], 0xFF);
        EXPECT_EQ(info.data[17], 0);
        EXPECT_EQ(text(info.data, 18, 30), padded(r.product, 30));
        EXPECT_EQ(text(info.data, 48, 60),
                  padded("Produced By or Under License From SEGA ENTERPRISES,LTD.", 60));
        EXPECT_EQ(le16(info.data, 108), r.standby);
        EXPECT_EQ(le16(info.data, 110), r.max);
        const Answer ext = ask(*r.device, kCmdExtDeviceInfo);
        EXPECT_EQ(ext.code, kReplyExtDeviceInfo);
        ASSERT_EQ(ext.data.size(), 192u);
        // The extended reply must repeat the plain one byte for byte, with the version text
        // following at offset 112.
        EXPECT_EQ(std::vector<u8>(ext.data.begin(), ext.data.begin() + 112), info.data);
        EXPECT_EQ(text(ext.data, 112, 80), r.version);
    }
}

TEST(MapleController, GetConditionReportsTheState) {
    Controller pad;
    Answer a = ask(pad, kCmdGetCondition, {kFunctionController});
    EXPECT_EQ(a.code, kReplyData);
    // The function code comes first, low byte first, then the buttons, two triggers and four stick
    // bytes.
    EXPECT_EQ(a.data, (std::vector<u8>{0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x80,
                                       0x80, 0x80}));
    EXPECT_EQ(pad.polls, 1u);
    // Buttons the controller lacks (c = 0x0001, z = 0x0100, the top five) read as released.
    struct Row {
        u16 buttons;
        u16 reported;
    };
    // The reported value is the state ORed with 0xF901: 0xFFFE becomes 0xFFFF because bit 0 is
    // absent, while 0xFFFB keeps its clear bit 2.
    const Row rows[] = {
        {0xFFFB, 0xFFFB},  // A
        {0xFFFE, 0xFFFF},  // c
        {0xFEFF, 0xFFFF},  // z
        {0x0000, 0xF901},  // everything
        {0xF9F7, 0xF9F7},  // X, Y and START
    };
    for (const Row& r : rows) {
        pad.state.buttons = r.buttons;
        // The extra zero word must make no difference, since only the first payload word is
        // examined.
        a = ask(pad, kCmdGetCondition, {kFunctionController, 0});
        EXPECT_EQ(le16(a.data, 4), r.reported) << std::hex << r.buttons;
    }
    // Distinct values expose any swapped fields; the right trigger precedes the left in both the
    // state and the reply.
    pad.state = {0xFFFF, 1, 2, 3, 4, 5, 6};
    a = ask(pad, kCmdGetCondition, {kFunctionController});
    EXPECT_EQ(std::vector<u8>(a.data.begin() + 6, a.data.end()),
              (std::vector<u8>{1, 2, 3, 4, 5, 6}));
    // One fresh read, five button rows and the last read make seven.
    EXPECT_EQ(pad.polls, 7u);
}

TEST(MapleController, OtherCommands) {
    Controller pad;
    struct Row {
        u8 command;
        std::vector<u32> payload;
        u8 code;
    };
    // A condition request is refused both with no function word and with another device's mask;
    // unknown codes include the extremes 0 and 0xFF.
    const Row rows[] = {
        {kCmdGetCondition, {}, kReplyFunctionUnsupported},
        {kCmdGetCondition, {0x0E000000}, kReplyFunctionUnsupported},
        {kCmdReset, {}, kReplyAck},
        {kCmdShutdown, {}, kReplyAck},
        {kCmdGetMediaInfo, {kFunctionController}, kReplyUnknownCommand},
        {kCmdBlockWrite, {}, kReplyUnknownCommand},
        {0, {}, kReplyUnknownCommand},
        {0xFF, {}, kReplyUnknownCommand},
    };
    for (const Row& r : rows) {
        const Answer a = ask(pad, r.command, r.payload);
        EXPECT_EQ(a.code, r.code) << int{r.command};
        EXPECT_TRUE(a.data.empty());
    }
    // Refused condition requests return before the counter is raised.
    EXPECT_EQ(pad.polls, 0u);
}

TEST(MapleController, AxisAndTriggerBytes) {
    struct Axis {
        float neg, pos;
        u8 out;
    };
    // The half-axes are subtracted before clamping, so {0.25, 0.25} cancels to the centre and {3,
    // 0} is held at -1, giving 0.
    const Axis axes[] = {{0, 0, 128},    {1, 0, 0},          {0, 1, 255},
                         {0, 2, 255},    {3, 0, 0},          {0.5f, 0, 64},  // 63.75 rounds up
                         {0, 0.5f, 191}, {0.25f, 0.25f, 128}};
    for (const Axis& a : axes) EXPECT_EQ(axis_byte(a.neg, a.pos), a.out) << a.neg << " " << a.pos;
    struct Trigger {
        float v;
        u8 out;
    };
    // 0.5 scales to 127.5 and 0.1 to about 25.5; both round up, to 128 and 26.
    const Trigger triggers[] = {{0, 0}, {-1, 0}, {1, 255}, {7, 255}, {0.5f, 128}, {0.1f, 26}};
    for (const Trigger& t : triggers) EXPECT_EQ(trigger_byte(t.v), t.out) << t.v;
}

TEST(MapleController, FreshStateIsReleasedAndCentred) {
    const ControllerState s;
    // The struct's eight bytes have no padding, and 0xFFFF reads the same in either byte order, so
    // the comparison does not depend on the host.
    const u8* b = reinterpret_cast<const u8*>(&s);
    EXPECT_EQ(std::vector<u8>(b, b + 8),
              (std::vector<u8>{0xFF, 0xFF, 0x00, 0x00, 0x80, 0x80, 0x80, 0x80}));
}

}  // namespace
}  // namespace vesta::maple
