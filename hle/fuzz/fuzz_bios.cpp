// libFuzzer entry: any bytes as a run of BIOS calls through the hooks of the six vectors, with
// guest time passing between them, must be served without a fault: whatever the registers hold (a
// pointer anywhere, unaligned or at the end of a buffer, an all-ones count, a frame address
// below the lead-in), no host access leaves a buffer, no call loops without bound, and every
// call charges its cycles.
//
// Each call is 18 bytes: a selector, r4, r5, r6 and r7 (little-endian; the font call takes r7
// as its r1), and a byte of guest time to let pass afterwards (in units of 16,384 cycles). The
// selector's bits 0-2 pick the hook (6 and 7: the GD-ROM main loop and check, which reads
// need), bit 3 moves r5 into RAM, bit 4 r4, bit 5 puts it 16 bytes before RAM's end, and bit
// 6 keeps r6 below 4096. With bit 7 the record makes no call: it stores r4-r7 as the four words
// at 0x8C100000, where GD-ROM commands can take their parameters from.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hle/bios.h"
#include "holly/system.h"

namespace {

using namespace vesta;

// Three tracks in the GD layout; every sector's user bytes say its LBA.
class PatternDisc : public gdrom::Disc {
  public:
    PatternDisc() {
        tracks = {{1, 0, 300, 2048, true}, {2, 450, 100, 2352, false}, {3, 45000, 500, 2048, true}};
        finish_tracks();
    }
    bool read_raw(u32 lba, u8* out) override {
        const gdrom::Track* t = track_for(lba);
        if (!t || lba % 97 == 13) return false;  // some reads fail
        for (u32 i = 0; i < t->sector_size; i += 4) std::memcpy(out + i, &lba, 4);
        return true;
    }
};

struct Machine {
    System sys;
    hle::Bios bios{sys};
    PatternDisc disc;

    Machine() {
        sys.install();
        bios.disc = &disc;
        bios.setup_boot(0x8C010000);
    }
};

constexpr std::size_t kCallBytes = 18;
constexpr u32 kParams = 0x8C100000;
constexpr std::size_t kMaxCalls = 64;
// The hooks the six vectors lead to (called directly: the guest may overwrite the vectors).
constexpr u32 kHooks[6] = {hle::Bios::kHookSystem, hle::Bios::kHookFont,   hle::Bios::kHookFlash,
                           hle::Bios::kHookGdrom,  hle::Bios::kHookGdrom2, hle::Bios::kHookMisc};

u32 word(const uint8_t* p) {
    return p[0] | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24;
}

u32 steer(u32 v, u8 sel, u8 ram_bit) {
    if (!(sel & ram_bit)) return v;
    return (sel & 0x20) ? 0x8CFFFFF0u + (v & 0xF) : 0x8C000000u | (v & 0xFFFFFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Machine m;
    sh4::Ctx& c = m.sys.ctx;
    mem::DcMemory& memory = m.sys.memory;
    m.bios.disc = &m.disc;
    m.bios.install();  // a drive in its reset state; the time goes on from the last input
    for (std::size_t n = 0; n < kMaxCalls && size >= kCallBytes;
         ++n, data += kCallBytes, size -= kCallBytes) {
        const u8 sel = data[0];
        if (sel & 0x80) {
            for (u32 i = 0; i < 4; ++i) memory.write32(kParams + 4 * i, word(data + 1 + 4 * i));
            continue;
        }
        u32 r4 = steer(word(data + 1), sel, 0x10);
        const u32 r5 = steer(word(data + 5), sel, 0x08);
        u32 r6 = word(data + 9);
        u32 r7 = word(data + 13);
        if (sel & 0x40) r6 &= 0xFFF;
        u32 hook = kHooks[std::min<u32>(sel & 7, 5)];
        if ((sel & 7) == 6) r7 = 2, r6 = 0, hook = hle::Bios::kHookGdrom;
        if ((sel & 7) == 7) r7 = 1, r4 = m.bios.request_id, r6 = 0, hook = hle::Bios::kHookGdrom;
        c.r[1] = r7;
        c.r[4] = r4;
        c.r[5] = r5;
        c.r[6] = r6;
        c.r[7] = r7;
        const sh4::EntryFn fn = sh4::find_function(hook, &memory);
        if (!fn) __builtin_trap();
        const u64 before = c.cycles;
        fn(c, memory);
        const bool gd = hook == hle::Bios::kHookGdrom || hook == hle::Bios::kHookGdrom2;
        if (c.cycles - before != (gd ? 300u : 100u)) __builtin_trap();
        const hle::GdStatus s = m.bios.status;
        if (s != hle::GdStatus::idle && s != hle::GdStatus::busy && s != hle::GdStatus::complete &&
            s != hle::GdStatus::failed)
            __builtin_trap();
        if (m.bios.sectors_left > m.bios.sectors_total) __builtin_trap();
        c.cycles += u64{data[17]} << 14;
        m.sys.scheduler.advance_to(c.cycles);
    }
    return 0;
}
