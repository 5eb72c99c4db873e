// A translation of the harness program's sum3 with a fault the replay checker must find: it
// also writes r3, which the guest code leaves alone. It carries the scope, as a development
// build's translations do.
#include "sh4/abi.h"

namespace {

constexpr vesta::u32 kSum3 = 0x0C010200;

void sum3_wrong(vesta::sh4::Ctx& c, vesta::Memory&) {
    vesta::sh4::ReplayScope scope(kSum3, 0);
    c.r[0] = c.r[4] + c.r[5] + c.r[6];
    c.r[3] = 0xBAD;
    c.cycles += 4;
}

const vesta::sh4::FunctionEntry kRow[] = {{kSum3, sum3_wrong, nullptr, 0, kSum3 + 8, nullptr}};

const bool registered = [] {
    vesta::sh4::register_functions(kRow, 1);
    return true;
}();

}  // namespace
