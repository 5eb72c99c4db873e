#pragma once
// One run of the whole demo title on the machine: System with its memory map, interrupt
// controllers, timer unit and sync-pulse generator, and the serial port captured. Translated,
// or with no address resolving to a translation (everything interpreted); interrupt handlers
// run as translated code or, with interpret_handlers, in the interpreter. There the timer
// counts, so the title takes its timer interrupts through the entry at VBR + 0x600.
#include <exception>
#include <string>

#include "games/demo/demo_runs.h"
#include "holly/system.h"
#include "mem/serial_capture.h"

namespace vesta::demo {

struct MachineRun {
    System sys;
    mem::SerialCapture serial;
    bool interpreted;
    std::string error;

    MachineRun(const std::string& image, bool interpreted_, bool interpret_handlers)
        : interpreted(interpreted_) {
        sys.memory.map_p4(mem::SerialCapture::kBase, mem::SerialCapture::kEnd, &serial);
        sys.interpret_handlers = interpret_handlers;
        load_image(sys.memory.main_ram, image, kLoadAddress);
        set_entry(sys.ctx, 0, 1);
        sh4::write_fpscr(sys.ctx, 0x00040001);
    }
    MachineRun(const MachineRun&) = delete;
    MachineRun& operator=(const MachineRun&) = delete;

    void run() {
        sys.install();
        if (interpreted) sh4::set_interpret_range(0, 0x1FFFFFFF);
        try {
            sh4::run_guest(sys.ctx, sys.memory, DEMO_ENTRY);
        } catch (const std::exception& e) {
            error = e.what();
        }
        sh4::set_interpret_range(0, 0);
        sh4::set_hooks(nullptr);
        fenv::reset_host();
    }

    // A word the title reported, in the order of its report lines.
    u32 word(u32 index) const {
        u32 v;
        std::memcpy(&v, sys.memory.main_ram + (kOut & 0xFFFFFF) + 4 * index, 4);
        return v;
    }
};

}  // namespace vesta::demo
