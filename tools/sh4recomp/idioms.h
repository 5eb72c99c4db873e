#pragma once
// Integer idioms that the emitter writes as one computation instead of instruction by
// instruction, each leaving exactly the guest state, cycles and polls the instructions would:
//   - runs of the step division (DIV1 alone, or in pairs with ROTCL), in closed form;
//   - countdown delay loops (a block that is DT Rn and a BF or BF/S back to itself, with NOPs
//     and ADD #imm to other registers), which skip at once the turns that end before Rn
//     reaches 0 and before the next poll is due.
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <utility>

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

// Stack words that a load can take from a host local instead of memory: a MOV.L from @R15,
// @R15+ or @(disp,R15) of a word that stores of the function put there on every path to it,
// with nothing between that may write that memory or run other code: no store but at a known
// place on the stack, no call, R15 changed only by known amounts. The slow half of an access
// and the poll of a jump back may still run other code: the loads then read memory (the
// function's flag `stk_ok`, which those clear, and a resume).
// Words are named by where they lie relative to R15 at the function's start.
struct StackForwards {
    std::map<u32, i32> loads;   // load's address -> the word it takes
    std::map<u32, i32> stores;  // MOV.L's address -> the word it stores
    // A MOV.B or MOV.W into part of a word: the word and the bit its value starts at.
    std::map<u32, std::pair<i32, int>> parts;
    std::set<i32> words;  // the words that some load takes
};
StackForwards stack_forwards(const Unit& u, const Function& f);

}  // namespace vesta::recomp
