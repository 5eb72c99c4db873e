#pragma once
// VESTA_TRACE_RETURNS: one line per interpreted RTS in the named file, for comparing the
// register state at returns between two runs.
#include "sh4/abi.h"

namespace vesta::sh4 {

// Called for every interpreted RTS after its delay slot, with the RTS's address. Appends pc,
// r0-r15, pr and SR to the file that VESTA_TRACE_RETURNS names; without it does nothing.
void trace_return(Ctx& ctx, Memory& memory, u32 pc);

}  // namespace vesta::sh4
