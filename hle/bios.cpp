/*
 * Puts a machine into its boot state and answers the guest's system, font, flash and misc calls.
 * Each vector in low RAM holds a hook's address; the hook goes through serve to the Bios that
 * g_active_bios names, and the handler charges cycles, counts the call and leaves its result in
 * r0. setup_boot depends on its order: RAM fill, install, registers, system information, then the
 * disc's first sectors. The flash calls work directly on the flash buffer that install has
 * checked.
 */
#include "hle/bios.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hle/guest_access.h"
#include "holly/system.h"

namespace vesta::hle {

Bios* g_active_bios = nullptr;

namespace {

constexpr u32 kFail = 0xFFFFFFFF;
constexpr u32 kRamFill = 0x10000;  // low RAM the boot fills with 0xFF
// Handed to Flash::format. Its five leading digits are as long as the gap between 0x1A000, where
// sys_system reads five bytes, and kSystemTextAt.
constexpr char kSystemText[] = "00000Dreamcast  ";
constexpr u32 kSystemTextAt = 0x1A005;  // where a valid system area reads "Dreamcast  "
constexpr char kSystemTextTest[] = "Dreamcast  ";

// Boot registers.
constexpr u32 kBootR[16] = {0xAC0005D8, 0x00000009, 0xAC00940C, 0,         0xAC008300, 0xF4000000,
                            0xF4002000, 0x00000070, 0,          0,         0,          0,
                            0,          0,          0,          0x8C00F400};
constexpr u32 kBootPr = 0xAC00043C;
constexpr u32 kBootGbr = 0x8C000000;
constexpr u32 kBootVbr = 0x8C000000;
constexpr u32 kBootSr = 0x400000F1;
constexpr u32 kBootSsr = 0x40000001;
constexpr u32 kBootSpc = 0x8C000776;
constexpr u32 kBootSgr = 0x8D000000;
constexpr u32 kBootDbr = 0x8C000010;
constexpr u32 kBootFpscr = 0x00040001;

// Registration is per process and not per Bios. The hooks find their Bios through g_active_bios,
// so one registration also serves a Bios installed later.
bool g_hooks_registered = false;

}  // namespace

// Both GD-ROM vectors have an address of their own but share hook_gd.
const sh4::FunctionEntry kHooks[6] = {
    {Bios::kHookSystem, hook_system, nullptr, 0, 0, nullptr},
    {Bios::kHookFont, hook_font, nullptr, 0, 0, nullptr},
    {Bios::kHookFlash, hook_flash, nullptr, 0, 0, nullptr},
    {Bios::kHookGdrom, hook_gd, nullptr, 0, 0, nullptr},
    {Bios::kHookMisc, hook_misc, nullptr, 0, 0, nullptr},
    {Bios::kHookGdrom2, hook_gd, nullptr, 0, 0, nullptr},
};

namespace {

// A call that arrives with no BIOS installed (the run is being torn down) fails. The machine is
// told first: the BIOS's state is beyond what the replay checker can put back.
template <void (Bios::*handler)(sh4::Ctx&, Memory&)>
void serve(sh4::Ctx& ctx, Memory& memory) {
    // With no BIOS the call returns kFail, and no cycles are charged because the handlers do that
    // themselves.
    if (Bios* bios = g_active_bios) {
        bios->system->memory.note_host_call();
        (bios->*handler)(ctx, memory);
    } else {
        ctx.r[0] = kFail;
    }
}

}  // namespace

void hook_system(sh4::Ctx& ctx, Memory& memory) {
    serve<&Bios::sys_system>(ctx, memory);
}
void hook_font(sh4::Ctx& ctx, Memory& memory) {
    serve<&Bios::sys_font>(ctx, memory);
}
void hook_flash(sh4::Ctx& ctx, Memory& memory) {
    serve<&Bios::sys_flashrom>(ctx, memory);
}
void hook_gd(sh4::Ctx& ctx, Memory& memory) {
    serve<&Bios::sys_gdrom>(ctx, memory);
}
void hook_misc(sh4::Ctx& ctx, Memory& memory) {
    serve<&Bios::sys_misc>(ctx, memory);
}

Region region_from_name(std::string_view name) {
    if (name == "Japan") return Region::japan;
    if (name == "Europe") return Region::europe;
    return Region::usa;
}

// The event's callback captures `this`, so the object must stay where it is and has to disarm the
// event before it goes away.
Bios::Bios(System& sys) : system(&sys), flash(sys.memory.flash) {
    event = sys.scheduler.add("gdrom-hle", [this](u64, u64) { gd_tick(); });
}

Bios::~Bios() {
    // The scheduler outlives this object and keeps the event: it must never fire again.
    system->scheduler.request(event, sched::kNever);
    // Compared first, so that destroying an older Bios leaves a newer installed one in place.
    if (g_active_bios == this) g_active_bios = nullptr;
}

// The map's std::less<> lets find take the string_view as it is; a std::string is built only the
// first time a name appears.
void Bios::count(std::string_view name) {
    auto it = counters.find(name);
    if (it == counters.end()) it = counters.emplace(std::string(name), 0).first;
    ++it->second;
}

void Bios::install() {
    g_active_bios = this;
    if (!g_hooks_registered) {
        sh4::register_functions(kHooks, std::size(kHooks));
        g_hooks_registered = true;
    }
    // The -1 leaves out the terminating null, so 11 characters are compared.
    if (std::memcmp(flash.bytes + kSystemTextAt, kSystemTextTest, sizeof kSystemTextTest - 1) !=
        0) {
        // Reads language, region and broadcast, so the host must set them before install for them
        // to reach a new flash.
        flash.format(language, region, broadcast, kSystemText);
        flash_replaced = true;
        if (!flash_path.empty())
            std::printf(
                "flash: %s has no system area; replaced by a blank formatted flash (the file is "
                "not changed)\n",
                flash_path.c_str());
    }
    Memory& m = system->memory;
    m.write32(kVectorSystem, kHookSystem);
    m.write32(kVectorFont, kHookFont);
    m.write32(kVectorFlash, kHookFlash);
    m.write32(kVectorGdrom, kHookGdrom);
    m.write32(kVectorGdrom2, kHookGdrom2);
    m.write32(kVectorMisc, kHookMisc);
    gd_reset();
}

void Bios::setup_boot(u32 entry) {
    // Must come before install: the vectors from 0x8C0000B0 and the system information block lie
    // inside these 64 KB and would be overwritten.
    std::memset(system->memory.main_ram, 0xFF, kRamFill);
    install();

    sh4::Ctx& c = system->ctx;
    // Clears whatever an earlier run left, so registers not named below start at zero.
    c = sh4::Ctx{};
    std::copy(std::begin(kBootR), std::end(kBootR), c.r);
    c.pc = entry;
    c.pr = kBootPr;
    c.gbr = kBootGbr;
    c.vbr = kBootVbr;
    sh4::write_sr(c, kBootSr);
    // T has a field of its own; 1 agrees with bit 0 of kBootSr.
    c.t = 1;
    c.ssr = kBootSsr;
    c.spc = kBootSpc;
    c.sgr = kBootSgr;
    c.dbr = kBootDbr;
    sh4::write_fpscr(c, kBootFpscr);
    c.cycles = 0;
    c.deadline = 0;

    // Function 0 of the system call writes the information block. Running it on a copy keeps its
    // r0 and its cycles out of the boot registers. It has to follow install, which may have just
    // formatted the flash it reads, and it shows up as one "sysinfo" in the counters.
    sh4::Ctx copy = c;
    copy.r[7] = 0;
    sys_system(copy, system->memory);

    // Without a disc or a high-density track the IP.BIN area keeps its 0xFF fill.
    if (!disc) return;
    const gdrom::Track* track = disc->hd_track();
    if (!track) return;
    u8 sector[gdrom::kUserBytes];
    for (u32 i = 0; i < kIpBinSectors; ++i) {
        // Stops at the first unreadable sector; the ones before it stay loaded and the rest of the
        // area keeps the fill.
        if (!disc->read_user(track->start + i, sector)) break;
        write_sector(system->memory, kIpBin + gdrom::kUserBytes * i, sector);
    }
}

void Bios::write_sector(Memory& memory, u32 address,
                        std::span<const u8, gdrom::kUserBytes> sector) {
    mem::DcMemory& m = system->memory;
    // Drops the segment bits, so 0x8C008000 and 0xAC008000 both give offset 0x8000.
    const u32 offset = address & 0xFFFFFF;
    // Straight into RAM only where the memory map itself would store inline: nothing journals,
    // hashes or watches the stores, and the whole sector lies below the end of RAM.
    const bool direct = &memory == &m && m.fast_writes && !m.journal_on && !m.write_hash_on &&
                        (!m.watch_hook || m.watch_lo >= m.watch_hi) &&
                        Memory::in_ram_area(address) &&
                        offset + gdrom::kUserBytes <= mem::DcMemory::kRamSize;
    if (direct) {
        std::memcpy(m.main_ram + offset, sector.data(), sector.size());
        return;
    }
    // The slow path goes through put32 so that journals, hashes and watches see the stores, and so
    // that an unaligned address works.
    for (u32 i = 0; i < gdrom::kUserBytes; i += 4) {
        u32 word;
        std::memcpy(&word, sector.data() + i, 4);
        put32(memory, address + i, word);
    }
}

// System information, font and misc.

void Bios::sys_system(sh4::Ctx& ctx, Memory& memory) {
    ctx.cycles += kCallCycles;
    count("sysinfo");
    switch (ctx.r[7]) {
        case 0: {
            u8 block[24] = {};
            // Bytes 0 to 7 come from 0x1A056 and bytes 8 to 12 from 0x1A000; the other 11 stay
            // zero.
            std::memcpy(block, flash.bytes + 0x1A056, 8);
            std::memcpy(block + 8, flash.bytes + 0x1A000, 5);
            for (u32 i = 0; i < sizeof block; ++i) memory.write8(kSysInfo + i, block[i]);
            ctx.r[0] = 0;
            break;
        }
        case 2:
            // The comparison is unsigned, so a negative index fails as well.
            ctx.r[0] = ctx.r[4] <= 9 ? 704 : kFail;
            break;
        case 3:
            ctx.r[0] = kSysInfo;
            break;
        default:
            count("sysinfo.unknown");
            ctx.r[0] = kFail;
            break;
    }
}

void Bios::sys_font(sh4::Ctx& ctx, Memory&) {
    ctx.cycles += kCallCycles;
    count("font");
    switch (ctx.r[1]) {
        case 0:
            ctx.r[0] = 0xA0100020;  // the boot ROM window, which holds no font
            break;
        // No state is kept between these two, so repeated or unpaired calls get the same 0.
        case 1:
        case 2:
            ctx.r[0] = 0;
            break;
        default:
            ctx.r[0] = kFail;
            break;
    }
}

void Bios::sys_misc(sh4::Ctx& ctx, Memory&) {
    ctx.cycles += kCallCycles;
    count("sysmisc");
    switch (ctx.r[4]) {
        case 0:
            ctx.r[0] = 0x00C0BEBC;
            break;
        case 2:
            ctx.r[0] = disc ? 0 : kFail;
            break;
        // Unlike the other calls, an unknown function here returns 0 and is not counted
        // separately.
        default:
            ctx.r[0] = 0;
            break;
    }
}

// The flash syscall.

void Bios::sys_flashrom(sh4::Ctx& ctx, Memory& memory) {
    ctx.cycles += kCallCycles;
    count("flashrom");
    const u32 r4 = ctx.r[4], r5 = ctx.r[5];
    // The guest's count is bounded by the flash itself: offsets wrap at its size, so a longer
    // loop would only go round again (and an all-ones count would hang the host).
    const u32 n = std::min(ctx.r[6], Flash::kSize);
    switch (ctx.r[7]) {
        // Writes the partition's offset and then its size as two words at r5. An unknown partition
        // fails before anything is stored.
        case 0: {
            u32 offset, size;
            if (!Flash::partition(r4, offset, size)) {
                ctx.r[0] = kFail;
                break;
            }
            put32(memory, r5, offset);
            put32(memory, r5 + 4, size);
            ctx.r[0] = 0;
            break;
        }
        // Masking wraps the offset, which relies on kSize being a power of two: two bytes read
        // from kSize - 1 are the last byte and then byte 0.
        case 1:
            for (u32 i = 0; i < n; ++i)
                memory.write8(r5 + i, flash.bytes[(r4 + i) & (Flash::kSize - 1)]);
            ctx.r[0] = 0;
            break;
        // ANDs into the flash as real flash programming does, so bits can be cleared but not set:
        // 0x3C written over 0xF0 leaves 0x30. The result is the bounded byte count, whereas a read
        // returns 0.
        case 2:
            for (u32 i = 0; i < n; ++i) {
                const u8 b = memory.read8(r5 + i);
                flash.bytes[(r4 + i) & (Flash::kSize - 1)] &= b;
            }
            ctx.r[0] = n;
            break;
        // r4 is a byte offset, and one anywhere inside a partition selects the whole of it. kFail
        // is set first and stays only when r4 lies beyond the flash.
        case 3: {
            ctx.r[0] = kFail;
            if (r4 >= Flash::kSize) break;
            for (u32 p = 0; p < Flash::kPartitions; ++p) {
                u32 offset, size;
                Flash::partition(p, offset, size);
                // Testing offset <= r4 first keeps the unsigned subtraction from wrapping. A
                // partition at 0x1000 of 0x800 bytes matches 0x17FF, as 0x7FF < 0x800, but not
                // 0x1800.
                if (offset <= r4 && r4 - offset < size) {
                    flash.erase_partition(p);
                    // Leaves the search loop, not the switch, so r0 is still set to 0 below.
                    break;
                }
            }
            ctx.r[0] = 0;
            break;
        }
        default:
            count("flashrom.unknown");
            ctx.r[0] = kFail;
            break;
    }
}

}  // namespace vesta::hle
