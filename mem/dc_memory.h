#pragma once
// The console's memory map as the SH-4 sees it: the buffers behind main RAM, video RAM, sound
// RAM, the boot-ROM window, flash and operand-cache RAM, the device windows mapped over the
// rest, the store queues with their flush and the little of the UTLB the flush needs, the CPU
// control registers at 0xFF000000, and the per-store instruments (write journal, hash, log,
// watch, video-RAM dirty pages). Everything runs on the guest thread; nothing here locks.
#include <functional>
#include <vector>

#include "mem/fault_log.h"
#include "mem/mmio_handler.h"
#include "sh4/guest_ram.h"
#include "sh4/memory.h"

namespace vesta::mem {

class DcMemory : public Memory {
  public:
    static constexpr u32 kRamSize = 16u << 20;
    static constexpr u32 kVramSize = 8u << 20;
    static constexpr u32 kAramSize = 2u << 20;
    static constexpr u32 kBootRomSize = 2u << 20;
    static constexpr u32 kFlashSize = 128u << 10;
    static constexpr u32 kOcRamSize = 8u << 10;
    static constexpr u32 kVramPages = kVramSize >> 12;  // 4 KB pages tracked in `vram_dirty`

    struct Range {
        u32 lo;
        u32 hi;                // exclusive
        MmioHandler* handler;  // not owned; null makes the range unmapped
    };

    // One journaled store into a host buffer. Wider stores are journaled as 4-byte pieces.
    struct WriteRecord {
        u32 addr;       // guest address of the store, unmasked
        u64 old_value;  // the bytes there before the store, zero-extended
        u64 new_value;
        u32 size;  // 1, 2 or 4
    };

    struct Resolved {
        enum class Kind : u8 { None, Host, Device };
        Kind kind = Kind::None;
        u8* host = nullptr;              // Host: where the access goes
        MmioHandler* handler = nullptr;  // Device: the window's handler ...
        u32 addr = 0;                    // ... and the address it receives
    };

    DcMemory();
    ~DcMemory() override;
    DcMemory(const DcMemory&) = delete;
    DcMemory& operator=(const DcMemory&) = delete;

    // Windows are searched in the order they were mapped; the first that covers an address
    // wins, so overlapping windows are allowed. `mmio` ranges are matched on addr & 0x1FFFFFFF,
    // `p4` ranges on the full address.
    void map_mmio(u32 lo, u32 hi, MmioHandler* handler) { mmio.push_back({lo, hi, handler}); }
    void map_p4(u32 lo, u32 hi, MmioHandler* handler) { p4.push_back({lo, hi, handler}); }
    static MmioHandler* find(const std::vector<Range>& list, u32 addr);

    // Decodes one access. Calls `mmio_hook` for a device window; for an address that reaches
    // nothing calls `fault_hook` and counts it in `faults`.
    Resolved resolve(u32 addr, u32 size, bool write);

    // Offset in the 8 MB video RAM of an address on the 32-bit path: the lower 4 MB of that path
    // are the even words of the buffer, the upper 4 MB the odd words.
    static u32 vram_map32(u32 addr) {
        return (addr & 3) | ((addr >> 20) & 4) | (((addr >> 2) & 0xFFFFF) << 3);
    }

    u8 read8_slow(u32 addr) override;
    u16 read16_slow(u32 addr) override;
    u32 read32_slow(u32 addr) override;
    u64 read64_slow(u32 addr) override;
    void write8_slow(u32 addr, u8 value) override;
    void write16_slow(u32 addr, u16 value) override;
    void write32_slow(u32 addr, u32 value) override;
    void write64_slow(u32 addr, u64 value) override;
    void sq_write32(u32 addr, u32 value) override;
    void sq_flush(u32 addr) override;

    // The store path of the 8-, 16- and 32-bit writes (T = u8, u16, u32).
    template <class T>
    void store(u32 addr, T value);

    // Recomputes `ram`, `fast_writes` and `sq`. Call it after switching the journal, the write
    // hash, the watch hook or the watch range.
    void refresh_fast_path();

    // What guest stores change besides the buffers: the CPU control registers, the UTLB and the
    // store-queue slots it maps. The journal covers only the buffers, so whoever undoes a run
    // of guest code (the replay checker) saves and restores this beside it.
    struct ControlState {
        u32 tra, expevt, intevt;
        u32 qacr[2];
        u32 ccn[16];
        u32 utlb_addr[64];
        u32 utlb_data[64];
        u32 sq_map[64];
    };
    ControlState control_state() const;
    void set_control_state(const ControlState& state);

    // The UTLB address array (0xF6000000) and data array (0xF7000000), 32-bit accesses.
    u32 utlb_read(u32 addr) const;
    void utlb_write(u32 addr, u32 value);
    // Refreshes the store-queue translation of the slot entry `entry` maps, when it is valid.
    void utlb_sync(u32 entry);

    // Called after each store into a host buffer: feeds the write hash, the write log and the
    // write watch.
    void note_ram_write(u32 addr, u64 value, u32 size);
    // A host function standing in for guest code (a BIOS hook) is about to run. It reaches
    // machine state beyond the CPU and RAM, as a device access does: the journal flags it, and
    // `host_call_hook` (when set) sees it first and may refuse it by throwing.
    void note_host_call() {
        if (host_call_hook) host_call_hook();
        if (journal_on) journal_mmio = true;
    }
    // Puts back the old bytes of every journaled store, newest first, and empties the journal.
    void undo_journal();
    // Stores the new bytes again, oldest first; the journal is kept.
    void redo_journal();
    // True when every byte the journaled stores wrote still holds the last value stored there,
    // that is when nothing but those stores (a DMA, the sound CPU) wrote those bytes since: only
    // then do undo and redo give the memory back as it is now. Leaves the memory as it is.
    bool journal_holds();

    std::function<void()> mmio_hook;  // before every access that reaches a device window
    u32 watch_lo = 1;                 // watched range [lo, hi) of addresses with bits 31-29 cleared
    u32 watch_hi = 0;
    std::function<void(u32 addr, u32 value, u32 size)> watch_hook;
    bool write_hash_on = false;
    u64 write_hash = 0;
    u64 write_count = 0;
    u64 log_from = ~u64{0};  // store numbers [from, to) go to the write log
    u64 log_to = 0;
    std::function<void(u64 number, u32 addr, u64 value, u32 size)> write_log_hook;
    bool mask_29bit = false;  // 4-byte values are hashed and logged with bits 31-29 cleared
    bool journal_on = false;
    bool journal_mmio = false;  // a device (or a host function) was reached while `journal_on`
    std::vector<WriteRecord> journal;
    // At most this many records (0: no limit). A store that finds the journal full switches it
    // off and sets `journal_overflow` instead of growing it: the recording it served is lost,
    // but a long loop cannot grow it without bound.
    std::size_t journal_limit = 0;
    bool journal_overflow = false;
    // Called first at a full journal, when set; a hook that throws keeps the store from
    // happening (the replay checker's re-run must not make a store it cannot undo).
    std::function<void()> journal_full_hook;
    std::function<void()> host_call_hook;                            // see note_host_call
    std::function<void(u32 addr, u32 size, bool write)> fault_hook;  // before counting a fault
    u32 tra = 0;  // TRA, EXPEVT, INTEVT: the exception model writes them directly
    u32 expevt = 0;
    u32 intevt = 0;
    u64 vram_dirty[kVramPages / 64] = {};  // bit page % 64 of word page / 64
    bool vram_any_dirty = false;
    // The buffers, owned. Each has a few spare bytes past its end, so that an access at its
    // last bytes (which cannot be aligned) stays inside the allocation.
    u8* main_ram = nullptr;
    u8* vram = nullptr;  // in the 64-bit path's linear layout
    u8* aram = nullptr;
    u8* boot_rom = nullptr;
    u8* flash = nullptr;
    u8* oc_ram = nullptr;
    std::vector<Range> mmio;
    std::vector<Range> p4;
    u32 sq_data[16] = {};    // words 0-7 store queue 0, 8-15 store queue 1
    u32 qacr[2] = {};        // QACR0, QACR1: bits 4-2
    u32 utlb_addr[64] = {};  // VPN and ASID as written; V and D live in `utlb_data`
    u32 utlb_data[64] = {};  // PPN, V (bit 8), D (bit 2), the rest as written
    u32 sq_map[64] = {};     // physical page (bits 28-10) for each 1 MB slot of the queue area
    u32 ccn[16] = {};        // the other control registers by (addr >> 2) & 15; [4] is MMUCR
    FaultLog faults;

  private:
    GuestRam ram_;  // main RAM, with the views translated code reaches it through

    // The buffer byte an address reaches, or null when it is left to the windows.
    u8* host_location(u32 addr);
    template <class T>
    T load(u32 addr);
    // A store into a host buffer with everything that goes with it.
    void host_store(u32 addr, u8* p, u32 value, u32 size);
    void journal_host(u32 addr, const u8* p, u32 value, u32 size);
    void mark_vram(const u8* p, u32 size);
    Resolved device(MmioHandler* handler, u32 addr);
    u32 ccn_read(u32 addr) const;
    void ccn_write(u32 addr, u32 value);
};

}  // namespace vesta::mem
