/*
 * Builds fixed-width reply fields, so that each identity value lands at the same offset whatever
 * the length of its texts.
 */
#include "maple/device.h"

namespace vesta::maple {

void Payload::str(const char* text, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && text[i] != '\0'; ++i) bytes.push_back(static_cast<std::uint8_t>(text[i]));
    // i never exceeds n, so the count cannot wrap; "abc" in a field of 5 gets two spaces.
    fill(0x20, n - i);
}

u8 write_identity(const Identity& id, bool extended, Payload& reply) {
    reply.u32(id.functions);
    for (u32 w : id.function_data) reply.u32(w);
    reply.u8(0xFF);  // area code: every region
    reply.u8(0);     // connector direction
    reply.str(id.product, 30);
    reply.str(id.licence, 60);
    reply.u16(id.standby_current);
    reply.u16(id.max_current);
    if (!extended) return kReplyDeviceInfo;
    reply.str(id.version, 80);
    while (reply.bytes.size() % 4 != 0) reply.u8(0);
    return kReplyExtDeviceInfo;
}

}  // namespace vesta::maple
