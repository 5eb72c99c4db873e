// A host function at a guest address that throws something that is no standard exception,
// as a faulty host hook might.
#include "sh4/abi.h"

namespace {

void throw_int(vesta::sh4::Ctx&, vesta::Memory&) {
    throw 42;
}

const vesta::sh4::FunctionEntry kRow[] = {{0x8C001100, throw_int, nullptr, 0, 0, nullptr}};

const bool registered = [] {
    vesta::sh4::register_functions(kRow, 1);
    return true;
}();

}  // namespace
