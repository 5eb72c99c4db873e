#pragma once
// Error detection and correction of a raw CD data sector (2352 bytes): the EDC, and the P and Q
// parity over header to EDC (a Mode 2 sector's header, mode byte 2, counting as zeros). CHD
// files strip what these regenerate; test discs are written with them.
#include "sh4/types.h"

namespace vesta::gdrom::cd {

inline constexpr u32 kSyncBytes = 12;
inline constexpr u32 kEdcOffset = 2064;
inline constexpr u32 kEccPOffset = 0x81C;
inline constexpr u32 kEccQOffset = 0x8C8;
inline constexpr u32 kEccPBytes = 172;
inline constexpr u32 kEccQBytes = 104;

// 00 FF x 10 00, the start of every data sector.
extern const u8 kSync[kSyncBytes];

// The EDC (CRC with polynomial 0x8001801B, bit-reversed) of `n` bytes.
u32 edc(const u8* data, u32 n);
// Writes the P and Q parity of `sector`.
void ecc_generate(u8* sector);
// True when the sector's P and Q parity are what ecc_generate writes.
bool ecc_verify(const u8* sector);

}  // namespace vesta::gdrom::cd
