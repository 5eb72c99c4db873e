#pragma once
// Test double: a disc held in memory, sector by sector, with helpers that lay out ISO 9660
// structures by hand, so tests can build exactly the damaged or unusual filesystems they need.
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "gdrom/disc.h"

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
    if (it == sectors.end()) std::memset(out, 0, t->sector_size);
    else std::memcpy(out, it->second.data(), t->sector_size);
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
inline u32 put_record(u8* sector, u32 off, u32 extent, u32 length, bool dir,
                      const std::string& id, u32 record_len = 0) {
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

}  // namespace vesta::gdrom::testing
