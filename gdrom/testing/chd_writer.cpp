/*
 * Builds a CHD file image in memory from a ChdSpec, appending everything to one byte vector in
 * file order: header, metadata chain, then hunks and map. The file offsets of the map and the
 * metadata are written as zero at first and patched in place once the vector's size reveals them.
 * With an uncompressed map the map is reserved before its hunks; with a compressed one the hunks
 * come first, since the bit-packed map needs their coded lengths and CRCs.
 */
#include "gdrom/testing/chd_writer.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "gdrom/cd_sector.h"

namespace vesta::gdrom::testing {
namespace {

// Appends the low `bytes` bytes of `v`, most significant first, as CHD integers are big-endian:
// put(f, 2448, 4) appends 00 00 09 90.
void put(std::vector<u8>& b, u64 v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(u8(v >> (8 * i)));
}
// Overwrites bytes that must already exist; the vector does not grow here.
void put_at(std::vector<u8>& b, size_t at, u64 v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = u8(v >> (8 * (bytes - 1 - i)));
}

// CRC-16 with polynomial 0x1021, high bit first. Passing an earlier result as `crc` continues the
// sum, which is how write_chd covers the map entry by entry.
u16 crc16(const u8* p, size_t n, u16 crc = 0xFFFF) {
    for (size_t i = 0; i < n; ++i) {
        crc ^= u16(p[i] << 8);
        for (int k = 0; k < 8; ++k) crc = u16((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Packs values high bit first. A zero byte is added whenever the position reaches a byte boundary,
// so the last byte ends in zero bits; putting 4 in 4 bits twice gives 0x44.
class BitWriter {
  public:
    void put(u64 v, u32 bits) {
        for (u32 i = bits; i-- > 0;) {
            if (pos_ % 8 == 0) out.push_back(0);
            if (v >> i & 1) out.back() |= u8(0x80 >> (pos_ % 8));
            ++pos_;
        }
    }
    std::vector<u8> out;

  private:
    u64 pos_ = 0;
};

// The buffer starts at zstd's worst-case size and is cut to the real one, because callers store or
// add up size().
std::vector<u8> zstd(const u8* p, size_t n) {
    std::vector<u8> out(ZSTD_compressBound(n));
    const size_t r = ZSTD_compress(out.data(), out.size(), p, n, 3);
    if (ZSTD_isError(r)) throw std::runtime_error("zstd");
    out.resize(r);
    return out;
}

// A cdzs hunk: the ECC bitmap, the length of the sector stream's zstd data, then the two
// streams; Mode 1 and Mode 2 frames whose parity checks lose their sync and parity.
std::vector<u8> cdzs(const u8* hunk, u32 hunk_bytes) {
    const u32 frames = hunk_bytes / 2448;
    std::vector<u8> sectors(frames * 2352), sub(frames * 96);
    // One bitmap bit per frame, rounded up to bytes, then a 2- or 3-byte length: 8 frames make
    // 19584 bytes, below 65536, so 1 + 2 = 3 bytes.
    std::vector<u8> out((frames + 7) / 8 + (hunk_bytes < 65536 ? 2 : 3));
    for (u32 f = 0; f < frames; ++f) {
        u8* s = &sectors[f * 2352];
        std::memcpy(s, hunk + f * 2448, 2352);
        std::memcpy(&sub[f * 96], hunk + f * 2448 + 2352, 96);
        // Sync and parity can be zeroed only when they can be recomputed from the rest of the
        // sector; the bitmap bit tells the reader to do so. Other frames, audio for instance, stay
        // whole with their bit clear.
        if (std::memcmp(s, cd::kSync, cd::kSyncBytes) == 0 && cd::ecc_verify(s)) {
            out[f / 8] |= u8(1 << (f % 8));
            std::memset(s, 0, cd::kSyncBytes);
            std::memset(s + cd::kEccPOffset, 0, cd::kEccPBytes + cd::kEccQBytes);
        }
    }
    const std::vector<u8> base = zstd(sectors.data(), sectors.size());
    const size_t at = (frames + 7) / 8;
    if (hunk_bytes < 65536) {
        out[at] = u8(base.size() >> 8);
        out[at + 1] = u8(base.size());
    } else {
        out[at] = u8(base.size() >> 16);
        out[at + 1] = u8(base.size() >> 8);
        out[at + 2] = u8(base.size());
    }
    out.insert(out.end(), base.begin(), base.end());
    // The subcode stream has no stored length: it runs to the end of the hunk, whose total length
    // is in the map.
    const std::vector<u8> s = zstd(sub.data(), sub.size());
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

}  // namespace

std::vector<u8> write_chd(const ChdSpec& spec) {
    const u64 logical = spec.logical_bytes ? spec.logical_bytes : spec.frames.size();
    const u32 hb = spec.hunk_bytes;
    // Rounds up so a partial last hunk counts. A hunk size of 0 gives no hunks, which keeps the
    // divisions by `hb` from being reached.
    const u32 hunks = hb ? u32((logical + hb - 1) / hb) : 0;
    auto hunk_data = [&](u32 h) {
        std::vector<u8> d(hb);
        const u64 from = u64{h} * hb;
        if (from < spec.frames.size())
            std::memcpy(d.data(), spec.frames.data() + from,
                        std::min<u64>(hb, spec.frames.size() - from));
        return d;
    };

    static constexpr char kMagic[] = "MComprHD";
    std::vector<u8> f(kMagic, kMagic + 8);
    put(f, 124, 4);
    put(f, spec.version, 4);
    put(f, spec.compressed ? u32('c') << 24 | u32('d') << 16 | u32('z') << 8 | 's' : 0, 4);
    f.resize(f.size() + 12);  // compressors 1 to 3
    put(f, logical, 8);
    put(f, 0, 8);  // map offset, set below
    put(f, 0, 8);  // metadata offset, set below
    put(f, hb, 4);
    put(f, 2448, 4);
    // The fields above end at byte 64; the 60 bytes added here are the three SHA-1 sums, left
    // zero.
    f.resize(124);
    // The parent SHA-1 starts at byte 104, and one nonzero byte is enough to make it count as
    // present.
    if (spec.parent) f[104] = 1;

    // Metadata chain.
    if (!spec.meta.empty()) put_at(f, 48, f.size(), 8);
    // Each record has a 16-byte head with the next record's offset at +8. That offset is filled in
    // only when another record follows, so the last keeps 0 and ends the chain.
    for (size_t i = 0; i < spec.meta.size(); ++i) {
        const auto& [tag, data] = spec.meta[i];
        const size_t at = f.size();
        for (int k = 0; k < 4; ++k) f.push_back(u8(tag[k]));
        f.push_back(1);  // flags
        put(f, data.size(), 3);
        put(f, 0, 8);
        f.insert(f.end(), data.begin(), data.end());
        if (i + 1 < spec.meta.size()) put_at(f, at + 8, f.size(), 8);
    }

    if (!spec.compressed) {
        // Hunks at hunk-aligned offsets; the map counts in hunks, 0 meaning a hunk of zeros.
        std::vector<u32> map(hunks);
        const size_t map_at = f.size();
        f.resize(map_at + size_t{hunks} * 4);
        put_at(f, 40, map_at, 8);
        for (u32 h = 0; h < hunks; ++h) {
            const std::vector<u8> d = hunk_data(h);
            if (std::all_of(d.begin(), d.end(), [](u8 b) { return b == 0; })) continue;
            // Padding to a multiple of `hb` makes the division below exact. The header already
            // takes up space, so a stored hunk's number is at least 1 and cannot be mistaken for
            // the 0 of a zero hunk.
            f.resize((f.size() + hb - 1) / hb * hb);
            put_at(f, map_at + size_t{h} * 4, f.size() / hb, 4);
            f.insert(f.end(), d.begin(), d.end());
        }
        return f;
    }

    // Hunk data first, then the map after it.
    struct Entry {
        u8 type;
        u32 length;
        u64 offset;
        u16 crc;
    };
    std::vector<Entry> entries;
    // The compressed map stores no offsets for coded and raw hunks; a reader adds up their lengths
    // from here. They must therefore be appended in hunk order with no gaps.
    const u64 first_offset = f.size();
    for (u32 h = 0; h < hunks; ++h) {
        const std::vector<u8> d = hunk_data(h);
        // Taken over the plain hunk data, so it checks the result of decoding, not the stored
        // bytes.
        const u16 crc = crc16(d.data(), d.size());
        const auto kind = spec.kinds.count(h) ? spec.kinds.at(h) : ChdSpec::Hunk::kZstd;
        switch (kind) {
            case ChdSpec::Hunk::kZstd: {
                const std::vector<u8> c = cdzs(d.data(), hb);
                entries.push_back({0, u32(c.size()), f.size(), crc});
                f.insert(f.end(), c.begin(), c.end());
                break;
            }
            case ChdSpec::Hunk::kRaw:
                entries.push_back({4, hb, f.size(), crc});
                f.insert(f.end(), d.begin(), d.end());
                break;
            case ChdSpec::Hunk::kSelf:
                // `offset` holds a hunk number here, not a file position. A kSelf hunk without a
                // target in self_refs makes at() throw.
                entries.push_back({5, 0, spec.self_refs.at(h), 0});
                break;
            case ChdSpec::Hunk::kParent:
                // Parent references count in 2448-byte units: with 19584-byte hunks, hunk 3 points
                // at unit 24.
                entries.push_back({6, 0, u64{h} * hb / 2448, 0});
                break;
        }
    }
    // Every type gets a 4-bit code equal to its number: the tree is sixteen lengths of 4.
    BitWriter bits;
    for (int i = 0; i < 16; ++i) bits.put(4, 4);
    // All type codes come before the first field, since the type decides which fields a hunk has.
    for (const Entry& e : entries) bits.put(e.type, 4);
    u16 map_crc = 0xFFFF;
    for (const Entry& e : entries) {
        if (e.type == 0) bits.put(e.length, 24);
        if (e.type == 0 || e.type == 4) bits.put(e.crc, 16);
        if (e.type == 5) bits.put(e.offset, 32);
        if (e.type == 6) bits.put(e.offset, 32);
        // The map's CRC covers this unpacked 12-byte form (type, 24-bit length, 48-bit offset,
        // CRC), not the packed bits. A reader has to rebuild the same bytes, so the field order
        // and widths matter.
        u8 form[12] = {e.type,
                       u8(e.length >> 16),
                       u8(e.length >> 8),
                       u8(e.length),
                       u8(e.offset >> 40),
                       u8(e.offset >> 32),
                       u8(e.offset >> 24),
                       u8(e.offset >> 16),
                       u8(e.offset >> 8),
                       u8(e.offset),
                       u8(e.crc >> 8),
                       u8(e.crc)};
        map_crc = crc16(form, 12, map_crc);
    }
    // The map opens with a 16-byte head. The three bit widths in it must match those passed to
    // bits.put above.
    put_at(f, 40, f.size(), 8);
    put(f, bits.out.size(), 4);
    put(f, first_offset, 6);
    put(f, map_crc, 2);
    f.push_back(24);  // length bits
    f.push_back(32);  // self bits
    f.push_back(32);  // parent bits
    f.push_back(0);
    f.insert(f.end(), bits.out.begin(), bits.out.end());
    return f;
}

}  // namespace vesta::gdrom::testing
