#pragma once
// The interpret list, apart from the header that translated code includes: every unit would
// otherwise parse <vector> for a call that only start-up makes.
#include <utility>
#include <vector>

#include "sh4/types.h"

namespace vesta::sh4 {

// Addresses in each {start, end} pair (top bits cleared) are never resolved to translated code,
// like set_interpret_range's; pairs with end <= start are dropped.
void set_interpret_functions(const std::vector<std::pair<u32, u32>>& ranges);

}  // namespace vesta::sh4
