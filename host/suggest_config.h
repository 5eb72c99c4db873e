#pragma once
// The suggested configuration: what the recompiler's seeding missed, found from the machine's
// state after a run. Call targets that ran in the interpreter become a `[functions] extra`
// list; stretches of RAM below the load address that reproduce the boot image (code the game
// copied there) become `[[relocations]]` entries. Both are TOML the recompiler reads, with
// addresses in the image's link space.
#include <string>
#include <vector>

#include "sh4/types.h"
#include "translator/game_config.h"

namespace vesta {
class System;
}

namespace vesta::host {

// An address moved into link space (0x0C000000-based): bit 28 and bits 0-25 kept.
inline u32 link_space(u32 a) {
    return (a & 0x13FFFFFF) | 0x0C000000;
}

// What suggest_entries did not propose: targets by reason, and the calls the log dropped.
struct LeftOut {
    u64 outside = 0;     // targets outside the boot image's link range
    u64 listed = 0;      // targets already in the configuration's extra list
    u64 unrecorded = 0;  // calls to targets the log had no room for
};

// Empty, or a [functions] block with an extra list, one line per target.
std::string suggest_entries(const System& sys, u32 link_address, std::size_t image_size,
                            const std::vector<u32>& extra, LeftOut* left_out = nullptr);

// Empty, or one [[relocations]] block per region of RAM below the load address that
// reproduces at least 48 bytes of the image, was not already there after boot preparation
// (`bootstrap`: RAM 0x8000-0xFFFF at that time) and lies in no configured relocation.
std::string suggest_relocations(const System& sys, const std::vector<u8>& image, u32 link_address,
                                u32 load_address, const std::vector<u8>& bootstrap,
                                const std::vector<translator::Relocation>& relocations);

// The fragment file's text: its header comments and both texts.
std::string suggested_config_file(const char* program, const char* reason,
                                  const std::string& entries, const std::string& relocations,
                                  const LeftOut& left_out);

}  // namespace vesta::host
