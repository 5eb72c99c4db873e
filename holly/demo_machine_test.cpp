// The demo title on the machine: its translated units and the interpreter run it against the
// console's memory map with the System installed (polls reach the scheduler, the title's RTE
// returns go through the exception model), and must leave what its run on the bare runtime
// with a plain memory leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "games/demo/demo_runs.h"
#include "holly/system.h"
#include "mem/serial_capture.h"

namespace vesta {
namespace {

struct MachineRun {
    System sys;
    mem::SerialCapture serial;
    std::string error;

    explicit MachineRun(bool interpreted) {
        sys.memory.map_p4(mem::SerialCapture::kBase, mem::SerialCapture::kEnd, &serial);
        sys.install();
        std::ifstream in(VESTA_DEMO_BIN, std::ios::binary);
        const std::vector<char> image{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
        EXPECT_FALSE(image.empty());
        std::memcpy(sys.memory.main_ram + (demo::kLoadAddress & 0xFFFFFF), image.data(),
                    image.size());
        sh4::Ctx& c = sys.ctx;
        c.r[4] = demo::kOut;
        c.r[5] = 0;  // the whole demo
        c.r[6] = 1;
        c.r[15] = demo::kStack;
        c.pr = demo::kReturn;
        c.pc = DEMO_ENTRY;
        c.sr = 0x400000F0;
        sh4::write_fpscr(c, 0x00040001);
        // Interpreted: no address resolves to a translation.
        if (interpreted) sh4::set_interpret_range(0, 0x1FFFFFFF);
        try {
            sh4::run_guest(c, sys.memory, DEMO_ENTRY);
        } catch (const std::exception& e) {
            error = e.what();
        }
        sh4::set_interpret_range(0, 0);
        fenv::reset_host();
    }
};

TEST(DemoOnMachine, TranslatedAndInterpretedMatchTheBareRun) {
    demo::GuestRun bare = demo::prepare(VESTA_DEMO_BIN, 0, 1);
    demo::run_translated(bare);
    ASSERT_EQ(bare.error, "");
    for (bool interpreted : {false, true}) {
        SCOPED_TRACE(interpreted ? "interpreted" : "translated");
        MachineRun run(interpreted);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.serial.text, bare.mem->serial);
        EXPECT_EQ(run.sys.ctx.r[0], bare.ctx.r[0]);
        EXPECT_EQ(run.sys.ctx.cycles, bare.ctx.cycles);
        EXPECT_EQ(std::memcmp(run.sys.memory.main_ram, bare.mem->ram, 0x1000000), 0);
        EXPECT_EQ(run.sys.nesting, 0u);
        EXPECT_EQ(run.sys.memory.faults.total, 0u) << run.sys.memory.faults.format();
        // Interpreted, every call and resume reaches the machine's interpreter hooks.
        if (interpreted) {
            EXPECT_GT(run.sys.interpreted.instructions, 0u);
        } else {
            EXPECT_EQ(run.sys.untranslated.total, 0u) << run.sys.untranslated.format();
        }
    }
}

}  // namespace
}  // namespace vesta
