#pragma once
// SHA-1 (FIPS 180-4), used to tell whether the boot file on a disc is the release this build
// was made from.
#include <string>

#include "sh4/types.h"

namespace vesta {

// 40 lower-case hexadecimal digits.
std::string sha1_hex(const void* data, u64 size);

}  // namespace vesta
