#pragma once
// One run of the whole demo title on the machine: System with its memory map, interrupt
// controllers, timer unit and sync-pulse generator, the PowerVR core, the DMA controller, the
// system block, the PVR DMA, the G2 DMA and the AICA in their windows, and the serial port
// captured; the core's renders are logged. Translated, or with no address resolving to a
// translation (everything interpreted); interrupt handlers run as translated code or, with
// interpret_handlers, in the interpreter. There the timer counts, so the title takes its timer
// interrupts through the entry at VBR + 0x600, and its graphics section draws its frames.
#include <string>

#include "aica/aica.h"
#include "games/demo/demo_renders.h"
#include "games/demo/demo_runs.h"
#include "holly/g2dma.h"
#include "holly/pvrdma.h"
#include "holly/sysblock.h"
#include "holly/system.h"
#include "mem/serial_capture.h"
#include "sh4/dmac.h"

namespace vesta::demo {

struct MachineRun {
    System sys;
    pvr::Core core{sys.scheduler, sys.holly_intc, sys.spg, sys.memory};
    sh4::Dmac dmac{sys.memory, &sys.sh4_intc};
    holly::SysBlock sysblock{dmac, sys.holly_intc, sys.memory, core};
    holly::PvrDma pvrdma{dmac, sys.holly_intc, sys.memory};
    holly::G2Dma g2dma{sys.scheduler, sys.holly_intc, sys.memory};
    aica::Aica aica{sys.scheduler, sys.holly_intc, sys.memory};
    mem::SerialCapture serial;
    RenderLog renders;
    bool interpreted;
    std::string error;

    MachineRun(const std::string& image, bool interpreted_, bool interpret_handlers)
        : interpreted(interpreted_) {
        sys.memory.map_mmio(pvr::Core::kRegWindowLo, pvr::Core::kRegWindowHi, &core);
        sys.memory.map_mmio(pvr::Core::kFifoWindowLo, pvr::Core::kFifoWindowHi, &core);
        core.ctx = &sys.ctx;
        renders.attach(core, sys.memory);
        sys.memory.map_p4(0xFFA00000, 0xFFA00044, &dmac);
        sys.memory.map_mmio(holly::SysBlock::kBase, 0x005F6900, &sysblock);
        sys.memory.map_mmio(0x005F7C00, 0x005F7D00, &pvrdma);
        sys.memory.map_mmio(0x005F7800, 0x005F7900, &g2dma);
        sys.memory.map_mmio(aica::Aica::kBase, aica::Aica::kEnd, &aica);
        sys.memory.map_p4(mem::SerialCapture::kBase, mem::SerialCapture::kEnd, &serial);
        sys.interpret_handlers = interpret_handlers;
        load_image(sys.memory.main_ram, image, kLoadAddress);
        set_entry(sys.ctx, 0, 1);
        sh4::write_fpscr(sys.ctx, 0x00040001);
    }
    MachineRun(const MachineRun&) = delete;
    MachineRun& operator=(const MachineRun&) = delete;

    void run() {
        error = run_on_machine(sys, interpreted);
    }

    // A word the title reported, in the order of its report lines.
    u32 word(u32 index) const {
        u32 v;
        std::memcpy(&v, sys.memory.main_ram + (kOut & 0xFFFFFF) + 4 * index, 4);
        return v;
    }
};

}  // namespace vesta::demo
