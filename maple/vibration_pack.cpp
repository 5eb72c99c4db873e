/*
 * Answers the bus commands sent to a vibration pack and turns them into rumble calls. A
 * set-condition word is stored and converted to a strength and a duration, which the automatic
 * stop time limits. Block write changes that limit and block read reports it. Reset and shutdown
 * stop the rumble but leave both the stored word and the limit as they are.
 */
#include "maple/vibration_pack.h"

#include <algorithm>

namespace vesta::maple {

const Identity VibrationPack::kIdentity = {
    kFunctionVibration,
    {0x00000101, 0, 0},
    "Puru Puru Pack",
    kSegaLicence,
    0x00C8,
    0x0640,
    "Version 1.000,1998/11/10,315-6211-AH   ,Vibration Motor:1,Fm:4 - 30Hz,Pow:7     ",
};

u8 VibrationPack::handle(u8 command, const u32* payload, std::size_t words, Payload& reply) {
    switch (command) {
        case kCmdDeviceInfo:
            return write_identity(kIdentity, false, reply);
        case kCmdExtDeviceInfo:
            return write_identity(kIdentity, true, reply);
        case kCmdReset:
        case kCmdShutdown:
            rumble(0.0f, 0);
            return kReplyAck;
        case kCmdGetCondition:
            reply.u32(kFunctionVibration);
            reply.u32(condition);
            return kReplyData;
        case kCmdGetMediaInfo:
            reply.u32(kFunctionVibration);
            reply.u32(kMediaInfo);
            return kReplyData;
        case kCmdBlockRead:
            // The automatic stop time sits in byte 10, in steps of 250 ms above the first.
            reply.u32(kFunctionVibration);
            reply.u32(0);
            reply.u8(0x02);
            reply.u8(0x00);
            // The default of 5000 ms is reported as (5000 - 250) / 250 = 19.
            reply.u16(static_cast<u16>((auto_stop_ms - kAutoStopStepMs) / kAutoStopStepMs));
            return kReplyData;
        case kCmdBlockWrite:
            // The added step keeps the limit above zero: byte 0 gives 250 ms and byte 255 gives
            // 64000 ms. A shorter payload is acknowledged without effect.
            if (words >= 3) auto_stop_ms = (((payload[2] >> 16) & 0xFF) + 1) * kAutoStopStepMs;
            return kReplyAck;
        case kCmdSetCondition:
            if (words >= 2) set_condition(payload[1]);
            return kReplyAck;
        default:
            return kReplyUnknownCommand;
    }
}

void VibrationPack::set_condition(u32 w) {
    condition = w;
    const u32 a = (w >> 8) & 7;
    const u32 b = (w >> 12) & 7;
    const u32 f = (w >> 16) & 0xFF;
    const u32 n = w >> 24;
    // The signed step count s (-n with bit 15, n with bit 11, else 0); only its size matters.
    const u32 steps = (w & (1u << 15)) || (w & (1u << 11)) ? n : 0;
    const float strength = std::min(static_cast<float>(a + b) / 7.0f, 1.0f);
    u32 duration = auto_stop_ms;
    // With no frequency, or with bit 0 set and no steps, the vibration runs to the automatic stop.
    // Testing f first also keeps the divisions below from dividing by zero.
    if (f != 0 && (!(w & 1) || steps != 0)) {
        // With a = 5, b = 2, three steps and f = 20 this is 5 * 3 * 1000 / 20 = 750 ms.
        const u32 t = steps == 0 ? 1000 / f : std::max(a, b) * steps * 1000 / f;
        duration = std::min(duration, t);
    }
    // Zero strength must go out as (0, 0), the pair that stops the rumble.
    if (!(strength > 0.0f)) duration = 0;
    rumble(strength, duration);
}

}  // namespace vesta::maple
