// A translation unit registers its table from a static initialiser, before main and before
// anything else may have touched the registry.
#include <gtest/gtest.h>

#include "sh4/abi.h"

namespace vesta::sh4 {
namespace {

void early_fn(Ctx&, Memory&) {}
void early_resume(Ctx&, Memory&, u32) {}

const FunctionEntry kTable[] = {
    {0x8C7F0000, early_fn, nullptr, 0, 0x8C7F0010, early_resume},
};

struct Registrar {
    Registrar() { register_functions(kTable, 1); }
} const registrar;

TEST(RegistryStaticInit, TableRegisteredBeforeMainIsFound) {
    EXPECT_EQ(find_function(0x0C7F0000, nullptr), early_fn);
    EXPECT_EQ(find_function(0x8C7F0000, nullptr), early_fn);
}

}  // namespace
}  // namespace vesta::sh4
