#pragma once
// What sh4recomp knows about one translation unit before it writes any C++: the image, the
// functions found from the seeds, their blocks, literal pools, jump tables and floating-point
// variants. Addresses are masked (bits 29-31 clear) throughout.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sh4/decoder.h"
#include "sh4/types.h"

namespace vesta::recomp {

inline constexpr u32 kAddrMask = 0x1FFFFFFF;
inline u32 masked(u32 a) {
    return a & kAddrMask;
}

// The bytes of one guest image and where they run.
struct Image {
    u32 base = 0;  // masked address of bytes[0]
    std::vector<u8> bytes;

    bool contains(u32 addr, u32 size) const {
        return addr >= base && addr - base <= bytes.size() && bytes.size() - (addr - base) >= size;
    }
    u32 end() const { return base + static_cast<u32>(bytes.size()); }
    u16 read16(u32 addr) const;  // addr must be contained
    u32 read32(u32 addr) const;
};

// A unit as the configuration describes it.
struct UnitSpec {
    std::string name;    // "demo", "demo_reloc_8c500000_2"
    std::string suffix;  // overlay units: "_8c500000_2"; fixed units: empty
    u32 dest = 0;        // unmasked destination (names keep its area bits)
    Image image;
    bool overlay = false;
    bool no_fold = false;
    std::vector<u32> seeds;     // function starts given by the configuration
    std::set<u32> resume;       // extra resume points
    std::set<u32> external;     // hle, hook and excluded addresses: never translated, always called
    bool pointers = false;      // take words that point at plausible code as seeds
    bool sweep = false;         // take unreached code after a function's literal pool as seeds
    bool replay_scope = false;  // plain entries open the replay checker's scope (development)
};

// The BRAF of a recognised jump table: each offset it can add and the block it selects.
struct JumpTable {
    std::vector<std::pair<u32, u32>> cases;  // {offset, target}
};

// What a function knows of FPSCR.PR and FPSCR.SZ: 0, 1, or -1 when unknown.
struct FpMode {
    int pr = -1;
    int sz = -1;
    bool operator==(const FpMode&) const = default;
};

struct Block {
    u32 start = 0;
    std::vector<u32> insns;  // addresses in order; a final branch's delay slot included
};

// A branch to another function's start, or code that runs into one, ends the function with
// a tail call of it; the emitter tells those from blocks by `blocks` and `Unit::is_start`.
struct Function {
    u32 start = 0;
    u32 end = 0;                  // just past the last instruction
    std::map<u32, Block> blocks;  // by start
    bool has_rts = false;
    // A body for one mode at entry (PR as `variant_mode` says, SZ = 0), which the plain entry
    // chooses by FPSCR; the resume twin serves every other mode.
    bool fp_variant = false;
    FpMode variant_mode{0, 0};
    // Whether a call of it may return with another PR or SZ than it was entered with.
    bool may_change_mode = true;
};

// Everything the emitter needs for one unit.
struct Unit {
    UnitSpec spec;
    std::map<u32, sh4::Instr> code;        // every reachable instruction
    std::set<u32> delay_slots;             // instructions that sit in a delay slot
    std::set<u32> literals;                // addresses that PC-relative loads read
    std::set<u32> runtime_literals;        // of those, the ones read at run time
    std::map<u32, JumpTable> jump_tables;  // BRAF address -> table
    std::map<u32, u32> direct_calls;       // JSR address -> unit function it calls directly
    std::map<u32, Function> functions;     // by start

    bool is_start(u32 a) const { return functions.count(a) != 0; }
    u32 literal32(u32 addr) const { return spec.image.read32(addr); }
};

// Finds functions, literal pools and jump tables (the first half of the work, per unit).
void discover(Unit& unit);
// Literal words that code may store to: those whose address another literal holds (of any
// unit), and every literal of a no_fold unit except device-register addresses.
void classify_literals(std::vector<Unit>& units);
// Splits functions into blocks and decides direct calls and floating-point variants.
void build_functions(Unit& unit);

// An instruction that cannot sit in a delay slot (a branch, or no instruction at all).
bool is_illegal_slot(sh4::Op op);

// Eight lowercase hexadecimal digits, as names and unit names use them.
std::string digits8(u32 v);

// Forms whose meaning depends on FPSCR.SZ (the FMOVs), on FPSCR.PR, or on either.
bool size_dependent(sh4::Op op);
bool precision_dependent(sh4::Op op);
bool mode_dependent(sh4::Op op);

// Where a block's code ends: the branch that closes it, or nothing (it runs on).
struct Terminator {
    size_t index = 0;  // of the closing instruction in Block::insns
    bool branch = false;
};
Terminator terminator(const Unit& unit, const Block& b);

// The value a MOV.L or MOV.W @(disp,PC) at a loads (a MOV.W's sign-extended), where the
// literal is in the image and built into the code rather than read at run time.
std::optional<u32> built_in_literal(const Unit& unit, u32 a, const sh4::Instr& in);

// Where control can go from the end of b: the addresses it branches or runs on to (inside its
// function or not), whether it returns (RTS), and whether it may also leave in a way these do
// not describe (JMP, RTE, a BRAF beyond a recognised jump table's cases, code that cannot be
// translated).
struct Exits {
    std::vector<u32> to;
    bool returns = false;
    bool open = false;
};
Exits exits(const Unit& unit, const Block& b);

// Blocks of f that control can reach from the end of b (the code after a call included).
std::vector<u32> successors(const Unit& unit, const Function& f, const Block& b);

// The mode before every instruction of f. With `entry` unknown (the resume twin, which can be
// entered at any block), every block starts knowing nothing; with it known, what is known
// flows from the start along every path. Gcc's switch (STS FPSCR, then XOR/AND/OR of that
// register with constants, then LDS into FPSCR) keeps the mode known; any other FPSCR load
// forgets it, and so does a call of anything but a function that keeps the mode.
// `fpscr_same`, when given, receives for every LDS Rm,FPSCR the bits in which Rm is known to
// equal FPSCR before it (those a switch of PR or SZ leaves as they were).
std::map<u32, FpMode> fp_modes(const Unit& unit, const Function& f, FpMode entry,
                               std::map<u32, u32>* fpscr_same = nullptr);

// General registers an instruction may write (bit n = Rn); over-approximated where unsure.
u32 gpr_writes(const sh4::Instr& in);

// The access of an instruction that reaches memory through one base register alone: @Rn,
// @-Rn, @Rn+ and @(disp,Rn) in the integer MOVs, the pushes and pops of MACH, MACL and PR,
// and (where `single_fmov`: FPSCR.SZ known clear) the single FMOVs. `base` is -1 for every
// other instruction.
struct BaseAccess {
    int base = -1;
    i32 disp = 0;  // bytes from the base, once `step` is applied before the access
    u32 size = 0;
    bool store = false;
    bool pre = false;   // @-Rn: the base moves down by `size` first
    bool post = false;  // @Rn+: the base moves up by `size` after
    int dst = -1;       // the general register a load writes, -1 for none
};
BaseAccess base_access(const sh4::Instr& in, bool single_fmov);

}  // namespace vesta::recomp
