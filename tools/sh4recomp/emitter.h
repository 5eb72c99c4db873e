#pragma once
// Writes one translation unit as C++: its functions (plain entry, resume twin, floating-point
// variant), signature arrays, table and static initialiser.
#include <string>
#include <vector>

#include "tools/sh4recomp/analysis.h"

namespace vesta::recomp {

// `origin` names the image in the files' header comments. The unit's functions are spread over
// `files` texts (at least one): the first holds the table and the static initialiser.
std::vector<std::string> emit_unit(const Unit& unit, const std::string& origin, size_t files = 1);

// The plain entry's name: fn_ + eight digits of the masked start + the unit suffix.
std::string function_name(const Unit& unit, u32 start);

}  // namespace vesta::recomp
