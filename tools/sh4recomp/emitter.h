#pragma once
// Writes one translation unit as C++: its functions (plain entry, resume twin, floating-point
// variant), signature arrays, table and static initialiser.
#include <string>

#include "tools/sh4recomp/analysis.h"

namespace vesta::recomp {

// `origin` names the image in the file's header comment.
std::string emit_unit(const Unit& unit, const std::string& origin);

// The plain entry's name: fn_ + eight digits of the masked start + the unit suffix.
std::string function_name(const Unit& unit, u32 start);

}  // namespace vesta::recomp
