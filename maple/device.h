#pragma once
// What every Maple device shares: the reply buffer, the device interface through which the bus
// hands a device one command frame, and the device-information layout each device answers the
// two information requests with.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sh4/types.h"

namespace vesta::maple {

// Function codes: each device lists the functions it implements in its mask, and commands on
// one function name it in their first payload word.
inline constexpr u32 kFunctionController = 0x01000000;
inline constexpr u32 kFunctionStorage = 0x02000000;
inline constexpr u32 kFunctionScreen = 0x04000000;
inline constexpr u32 kFunctionClock = 0x08000000;
inline constexpr u32 kFunctionVibration = 0x00010000;

// Command codes.
inline constexpr u8 kCmdDeviceInfo = 1;
inline constexpr u8 kCmdExtDeviceInfo = 2;
inline constexpr u8 kCmdReset = 3;
inline constexpr u8 kCmdShutdown = 4;
inline constexpr u8 kCmdGetCondition = 9;
inline constexpr u8 kCmdGetMediaInfo = 10;
inline constexpr u8 kCmdBlockRead = 11;
inline constexpr u8 kCmdBlockWrite = 12;
inline constexpr u8 kCmdGetLastError = 13;  // acknowledged without effect
inline constexpr u8 kCmdSetCondition = 14;

// Reply codes.
inline constexpr u8 kReplyDeviceInfo = 5;
inline constexpr u8 kReplyExtDeviceInfo = 6;
inline constexpr u8 kReplyAck = 7;
inline constexpr u8 kReplyData = 8;
inline constexpr u8 kReplyFileError = 0xFB;
inline constexpr u8 kReplyUnknownCommand = 0xFD;
inline constexpr u8 kReplyFunctionUnsupported = 0xFE;

// The data of one reply, in the byte order the guest sees with MMSEL 1. The writers are named
// after the widths they append (so inside this class the type names are spelled out).
class Payload {
  public:
    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v >> 16));
    }
    // Exactly n bytes: the text up to its NUL, cut at n, then spaces.
    void str(const char* text, std::size_t n);
    // n copies of one byte.
    void fill(std::uint8_t v, std::size_t n) { bytes.insert(bytes.end(), n, v); }

    std::vector<std::uint8_t> bytes;
};

// A device attached to a bus slot, which owns it. Devices never fail: whatever the frame
// holds, the answer is a reply code.
class Device {
  public:
    virtual ~Device() = default;
    virtual u32 functions() const = 0;
    // `payload` holds `words` words, already in host order; the reply data goes to `reply`.
    virtual u8 handle(u8 command, const u32* payload, std::size_t words, Payload& reply) = 0;
};

// The values of a device-information reply.
struct Identity {
    u32 functions;
    u32 function_data[3];
    const char* product;
    const char* licence;
    u16 standby_current;
    u16 max_current;
    const char* version;  // only in the extended reply
};

inline constexpr std::size_t kInfoBytes = 112;
inline constexpr std::size_t kExtInfoBytes = 192;
inline constexpr const char* kSegaLicence =
    "Produced By or Under License From SEGA ENTERPRISES,LTD.";

// Appends the 112-byte information block, with the 80-byte version text when `extended`, and
// returns the matching reply code.
u8 write_identity(const Identity& id, bool extended, Payload& reply);

}  // namespace vesta::maple
