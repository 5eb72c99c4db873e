#pragma once
// Test double: a disc held in memory, sector by sector, with helpers that lay out ISO 9660
// structures by hand, so tests can build exactly the damaged or unusual filesystems they need.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gdrom/disc.h"
#include "gdrom/iso9660.h"

namespace vesta::gdrom::testing {

class MemDisc : public Disc {
  public:
    using Sector = std::array<u8, kRawSectorBytes>;

    // One track; `sector_size` 2048 stores user bytes alone.
    MemDisc& add_track(u32 number, u32 start, u32 count, bool data = true, u32 sector_size = 2048) {
        tracks.push_back({number, start, count, sector_size, data});
        finish_tracks();
        return *this;
    }

    bool read_raw(u32 lba, u8* out) override {
        ++reads;
        const Track* t = track_for(lba);
        if (!t || fail.count(lba)) return false;
        auto it = sectors.find(lba);
        if (it == sectors.end())
            std::memset(out, 0, t->sector_size);
        else
            std::memcpy(out, it->second.data(), t->sector_size);
        return true;
    }

    // The 2048 user bytes of `lba` as stored (raw tracks keep them at the Mode 1 offset).
    u8* user(u32 lba) {
        const Track* t = track_for(lba);
        const u32 off = t && t->sector_size == 2352 ? 16 : t && t->sector_size == 2336 ? 8 : 0;
        return sectors[lba].data() + off;
    }

    std::map<u32, Sector> sectors;
    std::set<u32> fail;  // LBAs whose reads fail
    unsigned reads = 0;
};

inline void put_le_be32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<u8>(v >> (8 * i));
        p[7 - i] = static_cast<u8>(v >> (8 * i));
    }
}

// Writes a directory record at `off` of `sector`; returns the offset after it. A
// `record_len` of 0 takes the smallest even length that holds the identifier.
inline u32 put_record(u8* sector, u32 off, u32 extent, u32 length, bool dir, const std::string& id,
                      u32 record_len = 0) {
    if (record_len == 0) record_len = (33 + static_cast<u32>(id.size()) + 1) & ~1u;
    u8* r = sector + off;
    std::memset(r, 0, record_len);
    r[0] = static_cast<u8>(record_len);
    put_le_be32(r + 2, extent);
    put_le_be32(r + 10, length);
    r[25] = dir ? 2 : 0;
    r[32] = static_cast<u8>(id.size());
    std::memcpy(r + 33, id.data(), id.size());
    return off + record_len;
}

// The "." and ".." records that open every directory; returns the offset after them.
inline u32 put_dots(u8* sector, u32 self, u32 self_len, u32 parent, u32 parent_len) {
    u32 off = put_record(sector, 0, self, self_len, true, std::string(1, '\0'));
    return put_record(sector, off, parent, parent_len, true, std::string(1, '\1'));
}

// A primary volume descriptor at `lba` naming the root directory.
inline void put_pvd(u8* sector, u32 root, u32 root_len) {
    sector[0] = 1;
    std::memcpy(sector + 1, "CD001", 5);
    sector[6] = 1;
    put_record(sector, 156, root, root_len, true, std::string(1, '\0'));
}

constexpr u32 kStart = kHdAreaLba;
constexpr u32 kRoot = kStart + 20;

// A GD layout (data track 1, audio track 2, data track 3 at 45000 of `count` sectors of
// `sector_size` bytes) whose filesystem numbers sectors as disc LBA - `base`; the root
// directory sits at kRoot.
struct IsoImage {
    explicit IsoImage(i64 base_ = 0, u32 count = 400, u32 sector_size = 2048) : base(base_) {
        disc.add_track(1, 0, 600).add_track(2, 750, 1000, false, 2352);
        disc.add_track(3, kStart, count, true, sector_size);
        put_pvd(disc.user(kStart + 16), num(kRoot), 2048);
    }
    u32 num(u32 lba) const { return static_cast<u32>(lba - base); }
    u8* at(u32 lba) { return disc.user(lba); }
    // Starts directory `lba` (one sector unless told) with its dot records.
    u32 dir(u32 lba, u32 parent, u32 len = 2048) {
        return put_dots(at(lba), num(lba), len, num(parent), 2048);
    }
    u32 file(u32 dir_lba, u32 off, u32 lba, u32 size, const std::string& id) {
        return put_record(at(dir_lba), off, num(lba), size, false, id);
    }
    u32 subdir(u32 dir_lba, u32 off, u32 lba, const std::string& id, u32 len = 2048) {
        return put_record(at(dir_lba), off, num(lba), len, true, id);
    }
    std::vector<IsoEntry> list(bool expect = true) {
        std::vector<IsoEntry> out;
        EXPECT_EQ(list_iso9660(disc, out), expect);
        return out;
    }
    MemDisc disc;
    i64 base;
};

// The track that genisoimage makes of `root` with IP.BIN `ip`, as data track 3 at 45000 of a
// disc whose track 1 is blank data; `session` is the "-C 0,<session>" start, none for
// track-relative extents.
inline std::unique_ptr<MemDisc> genisoimage_disc(const std::filesystem::path& root,
                                                 const std::filesystem::path& ip,
                                                 const char* session) {
    const std::filesystem::path iso = root.parent_path() / "track.iso";
    std::string cmd = "genisoimage -quiet -no-pad -l -V TEST -G " + ip.string();
    if (session) cmd += std::string(" -C 0,") + session;
    cmd += " -o " + iso.string() + " " + root.string() + " 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(iso, std::ios::binary);
    const std::string image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove(iso);
    auto disc = std::make_unique<MemDisc>();
    const u32 count = static_cast<u32>(image.size() / kUserBytes);
    disc->add_track(1, 0, 300).add_track(3, kStart, count);
    for (u32 s = 0; s < count; ++s)
        std::memcpy(disc->user(kStart + s), image.data() + kUserBytes * s, kUserBytes);
    return disc;
}

// A fresh folder under /tmp, removed with the object.
struct TempDir {
    TempDir() {
        char tmpl[] = "/tmp/vesta_gdrom_XXXXXX";
        EXPECT_NE(mkdtemp(tmpl), nullptr);
        path = tmpl;
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    // Writes `bytes` to `rel` below the folder, creating its folders; returns the full path.
    std::filesystem::path write(const std::string& rel, const std::string& bytes) const {
        const std::filesystem::path p = path / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::filesystem::path path;
};

// `size` bytes of a pattern that differs from file to file.
inline std::string pattern(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13 + seed + (i >> 11));
    return bytes;
}

}  // namespace vesta::gdrom::testing
