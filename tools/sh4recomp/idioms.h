#pragma once
// Integer idioms that the emitter writes as one computation instead of instruction by
// instruction, each leaving exactly the guest state, cycles and polls the instructions would:
//   - runs of the step division (DIV1 alone, or in pairs with ROTCL), in closed form;
//   - countdown delay loops (a block that is DT Rn and a BF or BF/S back to itself, with NOPs
//     and ADD #imm to other registers), which skip at once the turns that end before Rn
//     reaches 0 and before the next poll is due.
#include <cstddef>
#include <functional>

#include "tools/sh4recomp/analysis.h"
#include "tools/sh4recomp/writer.h"

namespace vesta::recomp {

// Writes one instruction as the emitter does (its comment and its form).
using EmitOne = std::function<void(u32 addr)>;

// A run of DIV1 steps starting at b.insns[i], with the instructions before `end` (none of them
// a branch or a delay slot, but for a BRA at index `bra`, which the run may pass to take in
// the step in its slot) to draw on. Writes it, and the independent register-only
// instructions and plain accesses interleaved with it ahead of it, and returns how many
// instructions it took; 0 when no run starts there.
size_t emit_div1_run(const Unit& u, const Block& b, size_t i, size_t end, Writer& w,
                     const EmitOne& plain, size_t bra);

// At the start of a block: when the block is a countdown loop, the turns it can skip.
void emit_countdown(const Unit& u, const Block& b, Writer& w);

}  // namespace vesta::recomp
