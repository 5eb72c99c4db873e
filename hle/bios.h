#pragma once
// The high-level BIOS in place of the boot ROM: before the game starts it prepares what the
// game's boot code finds at its entry (low RAM filled, syscall vectors, boot registers, system
// information, IP.BIN at 0x8C008000, a formatted flash); while the game runs it answers the
// calls made through the syscall vectors, which lead to host hooks registered like translated
// functions. The only clocked part is the GD-ROM's sector transfer, the event "gdrom-hle".
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gdrom/disc.h"
#include "hle/flash.h"
#include "sh4/abi.h"
#include "sh4/types.h"

namespace vesta {
class System;
}

namespace vesta::hle {

enum class GdStatus : i32 { idle = 0, busy = 1, complete = 2, failed = -1 };

class Bios {
  public:
    // Guest addresses of the hooks the vectors lead to.
    static constexpr u32 kHookSystem = 0x8C001000;
    static constexpr u32 kHookFont = 0x8C001002;
    static constexpr u32 kHookFlash = 0x8C001004;
    static constexpr u32 kHookGdrom = 0x8C001006;
    static constexpr u32 kHookMisc = 0x8C001008;
    static constexpr u32 kHookGdrom2 = 0x8C00100A;
    // The syscall vectors in low RAM.
    static constexpr u32 kVectorSystem = 0x8C0000B0;
    static constexpr u32 kVectorFont = 0x8C0000B4;
    static constexpr u32 kVectorFlash = 0x8C0000B8;
    static constexpr u32 kVectorGdrom = 0x8C0000BC;
    static constexpr u32 kVectorGdrom2 = 0x8C0000C0;
    static constexpr u32 kVectorMisc = 0x8C0000E0;
    static constexpr u32 kSysInfo = 0x8C000068;  // the 24-byte system information block
    static constexpr u32 kIpBin = 0x8C008000;    // up to 16 sectors of IP.BIN
    static constexpr u32 kIpBinSectors = 16;
    // Cycles every call charges.
    static constexpr u64 kCallCycles = 100;
    static constexpr u64 kGdromCallCycles = 300;
    // Disc reads that the end-of-run summary names, as runs of consecutive LBAs.
    static constexpr std::size_t kMissRunsMax = 16;

    struct MissRun {
        u32 lba;
        u32 count;
    };

    explicit Bios(System& system);
    // Disarms the "gdrom-hle" event and clears the hooks' pointer when it points here.
    ~Bios();
    Bios(const Bios&) = delete;
    Bios& operator=(const Bios&) = delete;

    // Makes this the BIOS the hooks serve, registers the hooks once per process, synthesises the
    // flash when its system area lacks "Dreamcast  ", writes the vectors and resets the GD-ROM.
    void install();
    // The boot state for a game whose first instruction is at entry; calls install. Needs
    // System::install to have run.
    void setup_boot(u32 entry);

    // The handlers the hooks call. Arguments in r4-r7 (the font call's in r1), result in r0.
    void sys_system(sh4::Ctx& ctx, Memory& memory);
    void sys_font(sh4::Ctx& ctx, Memory& memory);
    void sys_flashrom(sh4::Ctx& ctx, Memory& memory);
    void sys_gdrom(sh4::Ctx& ctx, Memory& memory);
    void sys_misc(sh4::Ctx& ctx, Memory& memory);

    // Stores one 2048-byte sector at a guest address: straight into main RAM when the memory is
    // the machine's own, the address lies in main RAM with the whole sector below its end, and
    // nothing journals, hashes or watches stores; else word by word through the memory
    // interface (byte by byte at an unaligned address).
    void write_sector(Memory& memory, u32 address, std::span<const u8, gdrom::kUserBytes> sector);

    // The GD-ROM protocol's pieces.
    void gd_request(sh4::Ctx& ctx, Memory& memory);  // function 0: accepts a command
    void gd_exec(Memory& memory);                    // runs the accepted command
    void gd_start_read();                            // starts a sector read from params
    u32 gd_ticks() const;                            // cycles until the next read event
    void gd_tick();                                  // the body of the "gdrom-hle" event
    void gd_reset();                                 // the request state to its reset values

    // One line naming the disc reads that failed (their sectors reached the guest as zeros), for
    // the end-of-run report; empty when none did.
    std::string miss_summary() const;

    // How often each service was called or refused, by name, in name order.
    std::map<std::string, u64, std::less<>> counters;
    // Sectors the read event handled for the guest, failed ones included.
    u64 sectors_read = 0;
    Language language = Language::english;
    Region region = Region::usa;
    Broadcast broadcast = Broadcast::ntsc;

    // The GD-ROM request state.
    GdStatus status = GdStatus::idle;
    u32 command = 0;
    u32 params[4] = {};
    u32 error1 = 0;
    u32 error2 = 0;
    u32 bytes_moved = 0;
    u32 result_reserved = 0;
    u32 request_id = 0;
    u32 next_request_id = 1;
    u32 lba = 0;
    u32 sectors_left = 0;
    u32 sectors_total = 0;
    u32 dest = 0;
    u32 mode[4] = {0, 0x0E10, 0x19, 8};

    System* system;               // not owned
    Flash flash;                  // over the memory map's flash buffer
    gdrom::Disc* disc = nullptr;  // not owned; null: no disc inserted
    int event = -1;               // the scheduler event "gdrom-hle"

    // Set by the host when the flash was loaded from a file: install then says so when that
    // image had no system area and was replaced.
    std::string flash_path;
    bool flash_replaced = false;  // install synthesised the flash
    // The sectors the disc could not supply, as runs of LBAs (the first kMissRunsMax runs).
    std::vector<MissRun> miss_runs;

  private:
    void count(std::string_view name);
    void note_miss(u32 missed);
    bool read_started_ = false;  // the current read command has armed its event
    bool miss_runs_dropped_ = false;
};

// "Japan" gives japan, "Europe" gives europe, every other text usa; exact and case-sensitive.
Region region_from_name(std::string_view name);

// The BIOS the hooks serve: set by install, cleared by the destructor of the BIOS it names.
extern Bios* g_active_bios;

// The hooks the vectors lead to, with the signature of a translated function's entry.
void hook_system(sh4::Ctx& ctx, Memory& memory);
void hook_font(sh4::Ctx& ctx, Memory& memory);
void hook_flash(sh4::Ctx& ctx, Memory& memory);
void hook_gd(sh4::Ctx& ctx, Memory& memory);
void hook_misc(sh4::Ctx& ctx, Memory& memory);

// The six registry rows of the hooks.
extern const sh4::FunctionEntry kHooks[6];

}  // namespace vesta::hle
