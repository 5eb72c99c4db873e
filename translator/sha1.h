#pragma once
// SHA-1 (FIPS 180-4), used to tell whether the boot file on a disc is the release this build
// was made from.
#include <string>

#include "sh4/types.h"

namespace vesta {

// How the blocks are digested: the fastest the host has (its SHA instructions where it has
// them), or the portable code on every host.
enum class Sha1Path { fastest, portable };

// 40 lower-case hexadecimal digits.
std::string sha1_hex(const void* data, u64 size, Sha1Path path = Sha1Path::fastest);

// Whether the host's SHA instructions are used by Sha1Path::fastest.
bool sha1_host_instructions();

}  // namespace vesta
