/*
 * Answers one command frame for a standard pad by appending to the caller's reply buffer and
 * returning a reply code. Identity requests go to the shared writer, and a condition request
 * serialises the current state, which the host must already have filled, using the two conversions
 * here for its analogue bytes.
 */
#include "maple/controller.h"

#include <cmath>

namespace vesta::maple {

const Identity Controller::kIdentity = {
    kFunctionController,
    {0xFE060F00, 0, 0},
    "Dreamcast Controller",
    kSegaLicence,
    0x01AE,
    0x01F4,
    "Version 1.010,1998/09/28,315-6211-AB   ,Analog Module : The 4th Edition.5/8  +DF",
};

namespace {

// A value that is not a number counts as 0.
float clamped(float v, float lo, float hi) {
    // Only NaN differs from itself; caught here, it never reaches lround.
    if (!(v == v)) return 0;
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

// lround rounds halves away from zero.
u8 axis_byte(float neg, float pos) {
    const float d = clamped(pos - neg, -1.0f, 1.0f);
    // Centre gives 127.5, which rounds to 128 (0x80); the ends give exactly 0 and 255.
    const long v = std::lround(d * 127.5f + 127.5f);
    return static_cast<u8>(v & 0xFF);
}

u8 trigger_byte(float v) {
    return static_cast<u8>(std::lround(clamped(v, 0.0f, 1.0f) * 255.0f));
}

u8 Controller::handle(u8 command, const u32* payload, std::size_t words, Payload& reply) {
    switch (command) {
        case kCmdDeviceInfo:
            return write_identity(kIdentity, false, reply);
        case kCmdExtDeviceInfo:
            return write_identity(kIdentity, true, reply);
        case kCmdReset:
        case kCmdShutdown:
            return kReplyAck;
        case kCmdGetCondition:
            // The length test comes first, so an empty payload is never read.
            if (words < 1 || payload[0] != kFunctionController) return kReplyFunctionUnsupported;
            ++polls;
            reply.u32(kFunctionController);
            reply.u16(static_cast<u16>(state.buttons | kAbsentButtons));
            reply.u8(state.rtrigger);
            reply.u8(state.ltrigger);
            reply.u8(state.stick_x);
            reply.u8(state.stick_y);
            reply.u8(state.stick2_x);
            reply.u8(state.stick2_y);
            return kReplyData;
        default:
            return kReplyUnknownCommand;
    }
}

}  // namespace vesta::maple
