#pragma once
// Disassembly text of decoded SH-4 instructions, for traces.
#include <string>
#include <string_view>

#include "sh4/decoder.h"

namespace vesta::sh4 {

// The mnemonic of an operation ("mov.l", ".word" for Unknown, "?" past the last form).
std::string_view mnemonic(Op op);

// The mnemonic, a blank and the operands ("mov.l @(8,r4),r0"); pc is the instruction's address,
// for branch and PC-relative targets. Floating-point registers print as the decoder stored
// their numbers, whatever FPSCR's size and bank modes.
std::string format(const Instr& instr, u32 pc);

}  // namespace vesta::sh4
