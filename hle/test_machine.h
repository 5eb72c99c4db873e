#pragma once
// A machine with its BIOS for tests, and guest calls of the BIOS through the syscall vectors as
// guest code makes them: the vector's word is read from RAM and the function registered there
// is looked up and called.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hle/bios.h"
#include "holly/system.h"

namespace vesta::hle::testing {

struct Machine {
    System sys;
    Bios bios{sys};

    Machine() { sys.install(); }
    ~Machine() { fenv::reset_host(); }  // setup_boot's FPSCR sets the host's rounding mode

    mem::DcMemory& mem() { return sys.memory; }
    sh4::Ctx& ctx() { return sys.ctx; }

    // Calls the service behind a vector with r4-r7 (r1 for the font call); returns r0.
    u32 call(u32 vector, u32 r7, u32 r4 = 0, u32 r5 = 0, u32 r6 = 0, u32 r1 = 0) {
        sh4::Ctx& c = sys.ctx;
        c.r[1] = r1;
        c.r[4] = r4;
        c.r[5] = r5;
        c.r[6] = r6;
        c.r[7] = r7;
        const u32 target = sys.memory.read32(vector);
        const sh4::EntryFn fn = sh4::find_function(target, &sys.memory);
        EXPECT_NE(fn, nullptr) << std::hex << "nothing registered at " << target;
        if (fn) fn(c, sys.memory);
        return c.r[0];
    }
    u32 gd(u32 fn, u32 r4 = 0, u32 r5 = 0) { return call(Bios::kVectorGdrom, fn, r4, r5); }
    u32 flashrom(u32 fn, u32 r4 = 0, u32 r5 = 0, u32 r6 = 0) {
        return call(Bios::kVectorFlash, fn, r4, r5, r6);
    }

    u32 ram32(u32 addr) {
        u32 v;
        std::memcpy(&v, sys.memory.main_ram + (addr & 0xFFFFFF), 4);
        return v;
    }
    void put_ram32(u32 addr, u32 v) { std::memcpy(sys.memory.main_ram + (addr & 0xFFFFFF), &v, 4); }
    // Four parameter words at addr.
    void params(u32 addr, u32 a, u32 b = 0, u32 c = 0, u32 d = 0) {
        for (u32 w : {a, b, c, d}) {
            put_ram32(addr, w);
            addr += 4;
        }
    }
    // Submits a command and runs it through its first main-loop call; returns the request id.
    u32 submit(u32 command, u32 params_at) {
        const u32 id = gd(0, command, params_at);
        gd(2);
        return id;
    }
    // Runs guest time forward to `cycles` the way polls do.
    void advance(u64 cycles) {
        sys.ctx.cycles = cycles;
        sys.scheduler.advance_to(cycles);
    }
};

}  // namespace vesta::hle::testing
