#pragma once
// The graphics core with what it needs around it for tests: time, both interrupt controllers,
// the sync-pulse generator and the memory it reads and writes.
#include "holly/intc.h"
#include "mem/dc_memory.h"
#include "pvr/core.h"
#include "pvr/spg.h"
#include "sched/scheduler.h"
#include "sh4/intc.h"

namespace vesta::pvr::test {

struct CoreMachine {
    sched::Scheduler sched;
    sh4::Intc cpu;
    holly::Intc holly{cpu};
    Spg spg{sched, holly};
    mem::DcMemory memory;
    Core core{sched, holly, spg, memory};
};

}  // namespace vesta::pvr::test
