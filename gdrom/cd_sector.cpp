#include "gdrom/cd_sector.h"

#include <array>

namespace vesta::gdrom::cd {
namespace {

struct Tables {
    std::array<u32, 256> edc{};
    std::array<u8, 256> f{};  // multiply by x in GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1
    std::array<u8, 256> b{};  // inverse of (1 + x) times
    Tables() {
        for (u32 i = 0; i < 256; ++i) {
            u32 v = i;
            for (int k = 0; k < 8; ++k) v = (v >> 1) ^ ((v & 1) ? 0xD8018001u : 0);
            edc[i] = v;
            const u8 j = static_cast<u8>((i << 1) ^ ((i & 0x80) ? 0x11D : 0));
            f[i] = j;
            b[i ^ j] = static_cast<u8>(i);
        }
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

// One parity set over the bytes from the header on: `majors` code words of `minors` bytes, the
// two parity bytes of word m at dest + m and dest + majors + m. Writes them to `out` when given,
// else compares them with the sector's.
bool parity(const u8* sector, u32 majors, u32 minors, u32 major_mult, u32 minor_inc, u32 dest,
            u8* out) {
    const Tables& t = tables();
    const u8* src = sector + kSyncBytes;
    const u32 size = majors * minors;
    // A Mode 2 sector's parity sees its header as zeros, so that it survives re-addressing.
    const u32 header = sector[15] == 2 ? 4 : 0;
    for (u32 major = 0; major < majors; ++major) {
        u32 index = (major >> 1) * major_mult + (major & 1);
        u8 a = 0, b = 0;
        for (u32 minor = 0; minor < minors; ++minor) {
            const u8 v = index < header ? 0 : src[index];
            index += minor_inc;
            if (index >= size) index -= size;
            a ^= v;
            b ^= v;
            a = t.f[a];
        }
        a = t.b[t.f[a] ^ b];
        const u8 c = a ^ b;
        if (out) {
            out[dest + major] = a;
            out[dest + majors + major] = c;
        } else if (sector[dest + major] != a || sector[dest + majors + major] != c) {
            return false;
        }
    }
    return true;
}

}  // namespace

const u8 kSync[kSyncBytes] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

u32 edc(const u8* data, u32 n) {
    const Tables& t = tables();
    u32 v = 0;
    for (u32 i = 0; i < n; ++i) v = (v >> 8) ^ t.edc[(v ^ data[i]) & 0xFF];
    return v;
}

void ecc_generate(u8* sector) {
    // Q covers P, so P comes first.
    parity(sector, 86, 24, 2, 86, kEccPOffset, sector);
    parity(sector, 52, 43, 86, 88, kEccQOffset, sector);
}

bool ecc_verify(const u8* sector) {
    return parity(sector, 86, 24, 2, 86, kEccPOffset, nullptr) &&
           parity(sector, 52, 43, 86, 88, kEccQOffset, nullptr);
}

}  // namespace vesta::gdrom::cd
