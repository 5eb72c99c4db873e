#pragma once
// State and lookups internal to the CPU runtime (and its tests); translated code sees none of it.
#include <setjmp.h>

#include "sh4/abi.h"

namespace vesta::sh4 {

// True when addr lies in the interpret range or in an interpreted function's range.
bool interpreted(u32 addr);
// The translated function whose [start, end) holds pc and whose code is in memory now.
const FunctionEntry* find_containing(u32 pc, Memory& memory);

// Per-thread non-local return state: the innermost run_guest's jump point (null outside any),
// the target handed across the jump, and the number of open FastReturnBlock scopes.
extern thread_local jmp_buf* g_fast_jump;
extern thread_local u32 g_fast_pc;
extern thread_local int g_fast_block_depth;

}  // namespace vesta::sh4
