#pragma once
// The sound chip's fixed tables. Rates and levels are resolved through them at register-write
// time, so the per-sample path adds, multiplies and looks up, and never calls the maths library.
#include "sh4/types.h"

namespace vesta::aica {

// Gain for an attenuation of i steps of 0.375 dB: trunc(32768 x 2^(-i/16)).
extern const i32 kTlLut[256];
// Master and effect-send volume: 0, then trunc(2^(7.5 + i/2)).
extern const i32 kVolumeLut[16];
// Attenuation of a send level: 0 mutes, each further level is 3 dB louder.
extern const u32 kSendLevel[16];
// Attack divisor by envelope rate; 0 never moves, 65536 completes in one sample.
extern const u32 kAegAttackSps[64];
// Decay, release and filter-envelope increment per sample by rate, in 16.16 units.
extern const u32 kAegDsrSps[64];
// Filter resonance by Q.
extern const i32 kQTable[32];
// Pitch-LFO multiplier (1024 = unity) by depth PLFOS and LFO value:
// trunc(1024 x 2^((w - 128) x D / 128 / 1200)) with D = 231 x 2^(PLFOS - 7) cents.
extern const i32 kPlfoScales[8][256];
// Yamaha ADPCM step scale (entries 0-7 used) and step-size update factors.
extern const i32 kAdpcmScale[16];
extern const i32 kAdpcmQs[8];
// Soft clip of |v| = 24,576 + d: the clipped excess is the largest k with kSoftClipFrom[k] <= d,
// i.e. trunc(24576 + 8191 x tanh(d / 8191)) - 24576 in single precision.
extern const u32 kSoftClipFrom[8192];

}  // namespace vesta::aica
