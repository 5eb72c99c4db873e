#pragma once
// What the mixer's output stage shares between its scalar and vector forms.
#include "aica/mixer.h"

namespace vesta::aica::lanes {

// The gain table run on with its last entry, 0 (the table ends in zeros): an envelope and a level
// of at most 255 each then index it without a bound.
struct WideGain {
    i32 v[512];
};
extern const WideGain kGain;

// The output stage over all 64 voices with AVX2 (only on a host that has it): the dry sums into
// `left` and `right`, each live voice's send into `send`.
void mix_avx2(Mixer::Lanes& v, int& left, int& right);

}  // namespace vesta::aica::lanes
