#pragma once
// A console with the PowerVR core for the demo title's HUD frames (hud.c): the boot file in main
// RAM, the entry set to draw `frames` of them, the PowerVR, DMA and system-block windows mapped.
// A test sets the core's render hook and the sync-pulse generator's vertical-blank hook to the
// host's work it wants to see, then runs the title translated or interpreted.
#include <string>

#include "games/demo/demo_runs.h"
#include "holly/sysblock.h"
#include "holly/system.h"
#include "pvr/core.h"
#include "sh4/dmac.h"

namespace vesta::demo {

struct HudRig {
    System sys;
    sh4::Dmac dmac{sys.memory, &sys.sh4_intc};
    pvr::Core core{sys.scheduler, sys.holly_intc, sys.spg, sys.memory};
    holly::SysBlock sysblock{dmac, sys.holly_intc, sys.memory, core};
    std::string error;

    explicit HudRig(u32 frames) {
        sys.memory.map_mmio(pvr::Core::kRegWindowLo, pvr::Core::kRegWindowHi, &core);
        sys.memory.map_mmio(pvr::Core::kFifoWindowLo, pvr::Core::kFifoWindowHi, &core);
        sys.memory.map_p4(0xFFA00000, 0xFFA00044, &dmac);
        sys.memory.map_mmio(0x005F6800, 0x005F6900, &sysblock);
        core.ctx = &sys.ctx;
        load_image(sys.memory.main_ram, VESTA_DEMO_BIN, kLoadAddress);
        set_entry(sys.ctx, DEMO_HUD_KERNEL, frames);
        sh4::write_fpscr(sys.ctx, 0x00040001);
    }

    // r0 afterwards: the number of renders that ended.
    void run(bool interpreted) {
        error = run_on_machine(sys, interpreted);
    }
};

}  // namespace vesta::demo
