/*
 * Carries out guest memory accesses that need the full address decode. Loads and stores go through
 * resolve, which yields a place in a host buffer, a device handler, or a recorded fault that reads
 * as 0 and drops writes. Buffer stores continue through host_store, which journals the old bytes
 * before overwriting them, then marks video-RAM pages and feeds the write hash and watch hook. The
 * 32-bit entry points divert CPU control registers and the UTLB before that decode, and both
 * supply the target address of a store-queue flush. refresh_fast_path decides from the current
 * settings whether stores may bypass this bookkeeping.
 */
#include "mem/dc_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vesta::mem {

namespace {

// Host accesses through a decoded location are at most 4 bytes wide (64-bit accesses are
// split into halves), so 3 spare bytes keep one that starts at a buffer's last byte inside it.
constexpr u32 kTail = 4;

// Zeroed by calloc rather than by writing zeros: a buffer this large comes straight from the
// system's zero pages, so what the guest never touches costs neither the clearing nor the memory
// (value-initialising new clears all of it, about 28 MB, before the first guest instruction).
u8* allocate(u32 size) {
    void* p = std::calloc(std::size_t{size} + kTail, 1);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<u8*>(p);
}

// The environment is read once, on the first call; later changes to it have no effect.
bool trace_sq() {
    static const bool on = std::getenv("VESTA_TRACE_SQ") != nullptr;
    return on;
}

constexpr u32 kCcnBase = 0xFF000000;
// Covers the 64 bytes from 0xFF000000 to 0xFF00003F.
bool in_ccn(u32 addr) {
    return (addr & 0xFFFFFFC0u) == kCcnBase;
}
// Covers 0xF6000000 to 0xF7FFFFFF; bit 24 then tells the data array from the address array.
bool in_utlb(u32 addr) {
    return (addr >> 25) == 0x7B;
}
constexpr u32 kUtlbData = 1u << 24;   // data array rather than address array
constexpr u32 kUtlbAssoc = 1u << 7;   // associative write to the address array
constexpr u32 kUtlbData2 = 1u << 23;  // data array 2
constexpr u32 kUtlbV = 0x100;
constexpr u32 kUtlbD = 0x4;
constexpr u32 kMmucrAt = 1;  // MMUCR.AT: the flush goes through the UTLB

// Area 1 with bit 24 set: the 32-bit video-RAM path, whose consecutive words are not
// consecutive in the buffer. Only meaningful below 0x7C000000.
bool on_vram32_path(u32 addr) {
    // Bit 25 and the top three bits are left out of the test, so 0xA5000100 matches just as
    // 0x05000100 does.
    return ((addr >> 24) & 0x1D) == 0x05;
}

}  // namespace

DcMemory::DcMemory() : ram_(kTail) {
    main_ram = ram_.data();
    vram = allocate(kVramSize);
    aram = allocate(kAramSize);
    boot_rom = allocate(kBootRomSize);
    flash = allocate(kFlashSize);
    oc_ram = allocate(kOcRamSize);
    refresh_fast_path();
}

DcMemory::~DcMemory() {
    // These five come from calloc and must go back through free. main_ram is absent because it
    // points into ram_, which owns it.
    for (u8* buffer : {vram, aram, boot_rom, flash, oc_ram}) std::free(buffer);
}

// A linear search in which hi is exclusive; where ranges overlap, the earlier entry wins.
MmioHandler* DcMemory::find(const std::vector<Range>& list, u32 addr) {
    for (const Range& r : list)
        if (r.lo <= addr && addr < r.hi) return r.handler;
    return nullptr;
}

// Returns the buffer byte behind a guest address, or null if no buffer is there. The access size
// is not known here, so an access starting at a buffer's last byte relies on the spare tail bytes.
u8* DcMemory::host_location(u32 addr) {
    if (addr >= 0xE0000000u) {
        if (addr >= 0xE4000000u) return nullptr;
        // Bit 5 picks the queue. Dropping the low two bits keeps a 4-byte access inside the 32
        // bytes of that queue.
        return reinterpret_cast<u8*>(sq_data) + ((addr >> 5) & 1) * 32 + (addr & 0x1C);
    }
    // Shifting right by one moves bit 13 to bit 12, so 0x7C002000 lands at offset 0x1000.
    if ((addr >> 26) == 0x1F)  // 0x7C000000-0x7FFFFFFF: bit 13 picks the half, bit 12 ignored
        return oc_ram + ((addr >> 1) & 0x1000) + (addr & 0xFFF);
    // Bits 28-26 choose the area and the top three bits drop out, so 0x8C000100 and 0xAC000100
    // reach the same byte.
    switch ((addr >> 26) & 7) {
        case 3:
            return main_ram + (addr & 0xFFFFFF);
        case 1:
            return vram + ((addr & 0x01000000) ? vram_map32(addr) : (addr & 0x7FFFFF));
        case 0: {
            const u32 offset = addr & 0x3FFFFFF;
            if (offset < 0x200000) return boot_rom + offset;
            // The 128 KB of flash repeat through the whole range: 0x00220000 is again its first
            // byte.
            if (offset < 0x400000) return flash + (addr & 0x1FFFF);
            // Accepts 0x00800000 to 0x00FFFFFF, where the 2 MB of sound RAM appear four times.
            if (((addr >> 23) & 7) == 1) return aram + (addr & 0x1FFFFF);
            return nullptr;
        }
        default:
            return nullptr;
    }
}

// The hook runs before the handler is used, and once per resolved access: a 64-bit access calls it
// once although the handler is called twice.
DcMemory::Resolved DcMemory::device(MmioHandler* handler, u32 addr) {
    if (mmio_hook) mmio_hook();
    return {Resolved::Kind::Device, nullptr, handler, addr};
}

// Buffers are tried first, so a device window laid over one is not reached. From 0xE0000000 up the
// full address is looked up in p4; below that the top three bits are removed, and the handler
// receives the reduced address. Failing both, the access is reported to the hook, recorded, and
// returned as a default result.
DcMemory::Resolved DcMemory::resolve(u32 addr, u32 size, bool write) {
    if (u8* p = host_location(addr)) return {Resolved::Kind::Host, p, nullptr, 0};
    if (addr >= 0xE0000000u) {
        if (MmioHandler* h = find(p4, addr)) return device(h, addr);
    } else {
        const u32 m = addr & 0x1FFFFFFF;
        if (MmioHandler* h = find(mmio, m)) return device(h, m);
    }
    if (fault_hook) fault_hook(addr, size, write);
    faults.record(addr, size, write);
    return {};
}

template <class T>
T DcMemory::load(u32 addr) {
    const Resolved r = resolve(addr, sizeof(T), false);
    switch (r.kind) {
        case Resolved::Kind::Host: {
            T v;
            std::memcpy(&v, r.host, sizeof v);
            return v;
        }
        case Resolved::Kind::Device:
            // The journal holds buffer writes only, so this flag tells that a device was touched,
            // which undoing the journal cannot take back. Reads set it too.
            if (journal_on) journal_mmio = true;
            return static_cast<T>(r.handler->read(r.addr, sizeof(T)));
        case Resolved::Kind::None:
            break;
    }
    return 0;
}

u8 DcMemory::read8_slow(u32 addr) {
    return load<u8>(addr);
}
u16 DcMemory::read16_slow(u32 addr) {
    return load<u16>(addr);
}

// Only 32-bit reads are diverted to the control registers and the UTLB; other widths go through
// the ordinary decode.
u32 DcMemory::read32_slow(u32 addr) {
    if (in_ccn(addr)) return ccn_read(addr);
    if (in_utlb(addr)) return utlb_read(addr);
    return load<u32>(addr);
}

// A 64-bit access to a buffer is two 32-bit halves, the high one at addr + 4 decoded on its own:
// the 32-bit video-RAM path keeps consecutive words apart, and the journal undoes each half at
// the location its own address decodes to.
u64 DcMemory::read64_slow(u32 addr) {
    const Resolved r = resolve(addr, 8, false);
    switch (r.kind) {
        case Resolved::Kind::Host: {
            u32 lo;
            std::memcpy(&lo, r.host, 4);
            return lo | u64{load<u32>(addr + 4)} << 32;
        }
        case Resolved::Kind::Device: {
            // The handler found for the low half also serves the high one, without a second
            // lookup, and the low word is read first.
            if (journal_on) journal_mmio = true;
            const u64 lo = r.handler->read(r.addr, 4);
            return lo | u64{r.handler->read(r.addr + 4, 4)} << 32;
        }
        case Resolved::Kind::None:
            break;
    }
    return 0;
}

// Must run before the bytes change, since it reads the old ones from p. A journal_limit of 0 means
// no limit. At the limit the hook runs while the journal is still on, then recording stops; this
// write is not recorded, yet the caller still performs it.
void DcMemory::journal_host(u32 addr, const u8* p, u32 value, u32 size) {
    if (journal_limit != 0 && journal.size() >= journal_limit) {
        if (journal_full_hook) journal_full_hook();
        journal_overflow = true;
        journal_on = false;
        refresh_fast_path();
        return;
    }
    // Cleared first because the copy fills only the low size bytes.
    u64 old = 0;
    std::memcpy(&old, p, size);
    journal.push_back({addr, old, value, size});
}

void DcMemory::mark_vram(const u8* p, u32 size) {
    const auto off = reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(vram);
    // For a pointer below vram the unsigned difference wraps to a huge value, so this one
    // comparison rejects both sides.
    if (off >= kVramSize) return;
    // A 4-byte write at offset 0xFFE ends at 0x1001, so pages 0 and 1 are both marked. The clamp
    // covers a write that runs into the tail bytes.
    const u32 last = std::min<u32>((off + size - 1) >> 12, kVramPages - 1);
    for (u32 page = static_cast<u32>(off >> 12); page <= last; ++page)
        vram_dirty[page / 64] |= u64{1} << (page % 64);
    vram_any_dirty = true;
}

void DcMemory::host_store(u32 addr, u8* p, u32 value, u32 size) {
    if (journal_on) journal_host(addr, p, value, size);
    std::memcpy(p, &value, size);  // the low `size` bytes on a little-endian host
    mark_vram(p, size);
    note_ram_write(addr, value, size);
}

template <class T>
void DcMemory::store(u32 addr, T value) {
    const Resolved r = resolve(addr, sizeof(T), true);
    switch (r.kind) {
        case Resolved::Kind::Host:
            host_store(addr, r.host, value, sizeof(T));
            break;
        case Resolved::Kind::Device:
            if (journal_on) journal_mmio = true;
            r.handler->write(r.addr, value, sizeof(T));
            break;
        case Resolved::Kind::None:
            break;
    }
}

// The body of store is defined in this file, so these instantiations let other source files link
// against it.
template void DcMemory::store<u8>(u32, u8);
template void DcMemory::store<u16>(u32, u16);
template void DcMemory::store<u32>(u32, u32);

void DcMemory::write8_slow(u32 addr, u8 value) {
    store(addr, value);
}
void DcMemory::write16_slow(u32 addr, u16 value) {
    store(addr, value);
}

void DcMemory::write32_slow(u32 addr, u32 value) {
    if (in_ccn(addr)) return ccn_write(addr, value);
    if (in_utlb(addr)) return utlb_write(addr, value);
    store(addr, value);
}

void DcMemory::write64_slow(u32 addr, u64 value) {
    const u32 lo = static_cast<u32>(value);
    const u32 hi = static_cast<u32>(value >> 32);
    const Resolved r = resolve(addr, 8, true);
    switch (r.kind) {
        case Resolved::Kind::Host:
            host_store(addr, r.host, lo, 4);
            // Goes through the decode again, so each half gets its own journal record and address.
            // When the low half resolves to nothing, the high half is dropped with it.
            store(addr + 4, hi);
            break;
        case Resolved::Kind::Device:
            if (journal_on) journal_mmio = true;
            r.handler->write(r.addr, lo, 4);
            r.handler->write(r.addr + 4, hi, 4);
            break;
        case Resolved::Kind::None:
            break;
    }
}

void DcMemory::refresh_fast_path() {
    // Read once per process. An empty value, or one starting with 0, leaves the fast path enabled.
    static const bool disabled = [] {
        const char* v = std::getenv("VESTA_NO_FASTPATH");
        return v && v[0] != '\0' && v[0] != '0';
    }();
    if (disabled) {
        set_fast_paths(nullptr, false, nullptr, nullptr);
        return;
    }
    // An inline store would skip the journal, the write hash and the watch hook, so it is allowed
    // only when none of them needs to see it. The result holds until the next call, so changing
    // one of these settings calls for another refresh.
    bool inline_stores = main_ram && !journal_on && !write_hash_on;
    // With a hook set, an empty range (lo not below hi) still permits inline stores.
    if (inline_stores && watch_hook) inline_stores = watch_lo >= watch_hi;
    set_fast_paths(main_ram, inline_stores, inline_stores ? sq_data : nullptr, ram_.window());
}

void DcMemory::note_ram_write(u32 addr, u64 value, u32 size) {
    constexpr u64 kPrime = 0x100000001B3ull;
    // Mirrors of one location are treated alike: 0x8C001000 and 0xAC001000 hash the same and match
    // the same watch range.
    const u32 phys = addr & 0x1FFFFFFF;
    if (write_hash_on) {
        const u64 v = (mask_29bit && size == 4) ? (value & 0x1FFFFFFF) : value;
        // write_count is still the zero-based index of this write, and log_to is exclusive.
        if (write_count >= log_from && write_count < log_to && write_log_hook)
            write_log_hook(write_count, addr, v, size);
        // Address, value and size are folded in one after another, so the hash depends on the
        // order of the writes as well as their contents.
        write_hash = ((((write_hash ^ phys) * kPrime) ^ v) * kPrime ^ size) * kPrime;
        ++write_count;
    }
    if (watch_lo <= phys && phys < watch_hi && watch_hook)
        watch_hook(addr, static_cast<u32>(value), size);
}

void DcMemory::undo_journal() {
    // Newest first, so that a place written twice ends with its earliest value: for 1, then 2,
    // then 3, the records restore 2 and finally 1.
    for (auto it = journal.rbegin(); it != journal.rend(); ++it)
        if (u8* p = host_location(it->addr)) std::memcpy(p, &it->old_value, it->size);
    journal.clear();
}

// Oldest first, so the last write to a place wins. The records stay in the journal.
void DcMemory::redo_journal() {
    for (const WriteRecord& rec : journal)
        if (u8* p = host_location(rec.addr)) std::memcpy(p, &rec.new_value, rec.size);
}

// The copies below go array by array.
static_assert(sizeof(DcMemory::ControlState::qacr) == sizeof(DcMemory::qacr));
static_assert(sizeof(DcMemory::ControlState::ccn) == sizeof(DcMemory::ccn));
static_assert(sizeof(DcMemory::ControlState::utlb_addr) == sizeof(DcMemory::utlb_addr));
static_assert(sizeof(DcMemory::ControlState::utlb_data) == sizeof(DcMemory::utlb_data));
static_assert(sizeof(DcMemory::ControlState::sq_map) == sizeof(DcMemory::sq_map));

DcMemory::ControlState DcMemory::control_state() const {
    ControlState s;
    s.tra = tra;
    s.expevt = expevt;
    s.intevt = intevt;
    std::memcpy(s.qacr, qacr, sizeof qacr);
    std::memcpy(s.ccn, ccn, sizeof ccn);
    std::memcpy(s.utlb_addr, utlb_addr, sizeof utlb_addr);
    std::memcpy(s.utlb_data, utlb_data, sizeof utlb_data);
    // sq_map cannot be rebuilt from the UTLB arrays: utlb_sync leaves a slot's old mapping in
    // place when its entry becomes invalid. It is therefore saved and restored as it stands.
    std::memcpy(s.sq_map, sq_map, sizeof sq_map);
    return s;
}

void DcMemory::set_control_state(const ControlState& s) {
    tra = s.tra;
    expevt = s.expevt;
    intevt = s.intevt;
    std::memcpy(qacr, s.qacr, sizeof qacr);
    std::memcpy(ccn, s.ccn, sizeof ccn);
    std::memcpy(utlb_addr, s.utlb_addr, sizeof utlb_addr);
    std::memcpy(utlb_data, s.utlb_data, sizeof utlb_data);
    std::memcpy(sq_map, s.sq_map, sizeof sq_map);
}

bool DcMemory::journal_holds() {
    // The bytes as they are, then the journal's last values over them: any difference is a
    // write that did not come through the journal.
    std::vector<u32> now(journal.size());
    // Four bytes per record are enough, because 64-bit writes are journaled as two halves.
    for (std::size_t i = 0; i < journal.size(); ++i)
        if (const u8* p = host_location(journal[i].addr)) std::memcpy(&now[i], p, journal[i].size);
    redo_journal();
    bool holds = true;
    // Comparing waits for the whole replay, so a place written several times is judged by its last
    // value only.
    for (std::size_t i = 0; i < journal.size() && holds; ++i)
        if (const u8* p = host_location(journal[i].addr))
            holds = std::memcmp(p, &now[i], journal[i].size) == 0;
    // On a mismatch the replay has altered memory, so the saved bytes go back. All were read
    // before the replay, which makes the order of restoring them irrelevant.
    if (!holds)
        for (std::size_t i = 0; i < journal.size(); ++i)
            if (u8* p = host_location(journal[i].addr)) std::memcpy(p, &now[i], journal[i].size);
    return holds;
}

// CPU control registers.

u32 DcMemory::ccn_read(u32 addr) const {
    switch (addr & 0x3C) {
        case 0x20:
            return tra;
        case 0x24:
            return expevt;
        case 0x28:
            return intevt;
        case 0x38:
            return qacr[0];
        case 0x3C:
            return qacr[1];
        default:
            // Registers without a case are kept as plain words by offset; the one at 0x10 is
            // ccn[4], whose AT bit sq_flush tests.
            return ccn[(addr >> 2) & 15];
    }
}

void DcMemory::ccn_write(u32 addr, u32 value) {
    if (trace_sq()) std::fprintf(stderr, "ccn: write32 %08x = %08x\n", addr, value);
    switch (addr & 0x3C) {
        case 0x20:
            tra = value & 0x3FC;
            break;
        case 0x24:
            expevt = value & 0xFFF;
            break;
        case 0x28:
            intevt = value & 0xFFF;
            break;
        case 0x38:
            // The three bits kept become address bits 28-26 in sq_flush: 0x0C selects 0x0C000000.
            qacr[0] = value & 0x1C;
            break;
        case 0x3C:
            qacr[1] = value & 0x1C;
            break;
        default:
            ccn[(addr >> 2) & 15] = value;
            break;
    }
}

// UTLB.

u32 DcMemory::utlb_read(u32 addr) const {
    const u32 e = (addr >> 8) & 63;
    if (addr & kUtlbData) return utlb_data[e];
    // V sits at bit 8 in both arrays, while D moves from bit 2 of the data entry to bit 9.
    return utlb_addr[e] | (utlb_data[e] & kUtlbV) | ((utlb_data[e] << 7) & 0x200);
}

void DcMemory::utlb_write(u32 addr, u32 value) {
    const u32 e = (addr >> 8) & 63;
    // The address array's V (bit 8) and D (bit 9) are kept in the data entry.
    const u32 d = (value >> 7) & kUtlbD;
    if (addr & kUtlbData) {
        if (addr & kUtlbData2) return;
        utlb_data[e] = value;
        utlb_sync(e);
    } else if (!(addr & kUtlbAssoc)) {
        utlb_addr[e] = value & ~0x300u;
        utlb_data[e] = (utlb_data[e] & ~(kUtlbV | kUtlbD)) | (value & kUtlbV) | d;
        utlb_sync(e);
    } else {
        // The search does not stop at the first match: every entry with this page number gets the
        // new V and D.
        for (u32 i = 0; i < 64; ++i) {
            if ((utlb_addr[i] ^ value) > 0x3FF) continue;  // VPN differs; ASID not compared
            utlb_data[i] = (utlb_data[i] & ~(kUtlbV | kUtlbD)) | (value & kUtlbV) | d;
            utlb_sync(i);
        }
    }
}

void DcMemory::utlb_sync(u32 entry) {
    const u32 vpn = utlb_addr[entry];
    // Only valid entries for 0xE0000000 to 0xE3FFFFFF matter here. One slot stands for 1 MB, so a
    // page at 0xE0100000 fills slot 1.
    if ((utlb_data[entry] & kUtlbV) && (vpn >> 26) == 0x38)
        sq_map[(vpn >> 20) & 63] = utlb_data[entry] & 0x1FFFFC00;
}

// Store queues.

void DcMemory::sq_write32(u32 addr, u32 value) {
    // Bit 5 picks the queue and bits 4-2 the word: 0xE0000024 is word 1 of the second queue, index
    // 9.
    sq_data[((addr >> 5) & 1) * 8 + ((addr >> 2) & 7)] = value;
}

void DcMemory::sq_flush(u32 addr) {
    const u32 q = (addr >> 5) & 1;
    const u32* words = sq_data + 8 * q;
    // With translation on, sq_map supplies the megabyte and the address the rest. Otherwise QACR
    // supplies bits 28-26: address 0xE0000020 with 0x0C in qacr[1] goes to 0x0C000020.
    const u32 target = (ccn[4] & kMmucrAt) ? sq_map[(addr >> 20) & 63] | (addr & 0xFFFE0)
                                           : (addr & 0x3FFFFE0) | (qacr[q] << 24);
    if (trace_sq())
        std::fprintf(stderr, "sq: flush %08x -> %08x qacr %08x w0 %08x w1 %08x\n", addr, target,
                     qacr[q], words[0], words[1]);
    const Resolved r = resolve(target, 4, true);
    if (r.kind == Resolved::Kind::Device) {
        if (journal_on) journal_mmio = true;
        // The device receives all eight words in one call rather than as eight separate writes.
        r.handler->write_burst(r.addr, words);
        return;
    }
    if (r.kind != Resolved::Kind::Host) return;
    if (on_vram32_path(target)) {
        // The burst lands as eight 32-bit stores to its addresses would.
        for (u32 i = 0; i < 8; ++i)
            host_store(target + 4 * i, vram + vram_map32(target + 4 * i), words[i], 4);
        return;
    }
    // journal_on is tested for each word because journal_host turns it off at the limit; going on
    // would call the full hook again. All records must be made before the copy below.
    for (u32 i = 0; i < 8 && journal_on; ++i)
        journal_host(target + 4 * i, r.host + 4 * i, words[i], 4);
    std::memcpy(r.host, words, 32);
    mark_vram(r.host, 32);
    // The copy bypasses host_store, so the hash and the watch hook are fed here, word by word, and
    // only if one of them is in use.
    if (write_hash_on || (watch_hook && watch_lo < watch_hi))
        for (u32 i = 0; i < 8; ++i) note_ram_write(target + 4 * i, words[i], 4);
}

}  // namespace vesta::mem
