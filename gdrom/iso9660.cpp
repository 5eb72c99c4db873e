#include "gdrom/iso9660.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

namespace vesta::gdrom {
namespace {

constexpr u32 kVolumeDescriptorSector = 16;
constexpr u32 kMaxDepth = 16;
// Far above any real disc's file count; a hostile tree of long nested names must not turn a
// small compressed image into gigabytes of paths.
constexpr size_t kMaxEntries = 1 << 16;
// A record's 33 fixed bytes and the first identifier byte must lie inside the sector.
constexpr u32 kLastRecordOffset = 2015;
constexpr u32 kBootNameOffset = 0x60;
constexpr u32 kBootNameBytes = 16;

u32 le32(const u8* p) {
    return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24;
}

// The "." (identifier byte 0) and ".." (1) records of a directory.
bool is_self_or_parent(const u8* rec) {
    return rec[32] == 1 && (rec[33] == 0 || rec[33] == 1);
}

// A record identifier as a path component: cut before ";", and without the dot that a file
// name with no extension keeps before its version ("NAME.;1").
std::string component(const u8* rec, u32 offset) {
    const u32 len = std::min<u32>(rec[32], kUserBytes - 33 - offset);  // a damaged length is cut
    std::string name(reinterpret_cast<const char*>(rec + 33), len);
    name = name.substr(0, name.find(';'));
    if (name.size() > 1 && name.back() == '.') name.pop_back();
    return name;
}

class Walker {
  public:
    Walker(Disc& disc, i64 base, std::vector<IsoEntry>& out)
        : disc_(disc), base_(base), out_(out) {}

    bool walk(u32 extent, u32 length, const std::string& prefix, u32 depth) {
        if (depth > kMaxDepth) return false;
        if (length == 0) return true;
        // The directory must lie inside one data track, and each of its sectors is walked once:
        // that bounds the whole walk by the disc's size, whatever its records claim.
        const i64 first = base_ + extent;
        const i64 sectors = (i64{length} + kUserBytes - 1) / kUserBytes;
        if (first < 0 || first > 0xFFFFFFFFll) return false;
        const Track* track = disc_.track_for(static_cast<u32>(first));
        if (!track || !track->data || first + sectors > i64{track->start} + track->count)
            return false;
        for (i64 s = 0; s < sectors; ++s) {
            const u32 lba = static_cast<u32>(first + s);
            if (!walked_.insert(lba).second) return false;
            u8 sector[kUserBytes];
            if (!disc_.read_user(lba, sector)) return false;
            for (u32 off = 0; off < kLastRecordOffset;) {
                const u8* rec = sector + off;
                if (rec[0] == 0) break;
                if (!is_self_or_parent(rec)) {
                    const std::string name = component(rec, off);
                    std::string path = prefix.empty() ? name : prefix + "/" + name;
                    const bool dir = rec[25] & 2;
                    const u32 child = le32(rec + 2);
                    const u32 child_len = le32(rec + 10);
                    if (out_.size() >= kMaxEntries) return false;
                    out_.push_back(
                        {path, static_cast<u32>(child + base_), child_len, dir, lba, off});
                    if (dir && !walk(child, child_len, path, depth + 1)) return false;
                }
                off += rec[0];
            }
        }
        return true;
    }

  private:
    Disc& disc_;
    const i64 base_;
    std::vector<IsoEntry>& out_;
    std::set<u32> walked_;
};

// Images number the filesystem's sectors differently: from the disc's LBA 0, from FAD 0 (150
// higher), from the track's first sector, or from that sector's FAD. The right base is the one
// under which the root directory's first record is its own "." record.
std::optional<i64> probe_base(Disc& disc, const Track& track, u32 root) {
    const i64 start = track.start;
    i64 candidates[4];
    int n = 0;
    candidates[n++] = 0;
    if (root >= 150) candidates[n++] = -150;
    candidates[n++] = start;
    if (start - 150 + root >= 0) candidates[n++] = start - 150;
    for (int i = 0; i < n; ++i) {
        const i64 lba = root + candidates[i];
        if (lba > 0xFFFFFFFFll) continue;
        u8 sector[kUserBytes];
        if (!disc.read_user(static_cast<u32>(lba), sector)) continue;
        if (le32(sector + 2) == root && sector[32] == 1 && sector[33] == 0) return candidates[i];
    }
    return std::nullopt;
}

}  // namespace

std::string iso_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool list_iso9660(Disc& disc, std::vector<IsoEntry>& out) {
    out.clear();
    const Track* track = disc.hd_track();
    if (!track) return false;
    u8 pvd[kUserBytes];
    if (!disc.read_user(track->start + kVolumeDescriptorSector, pvd)) return false;
    if (std::memcmp(pvd + 1, "CD001", 5) != 0) return false;
    const u32 root = le32(pvd + 158);
    const u32 root_len = le32(pvd + 166);
    const std::optional<i64> base = probe_base(disc, *track, root);
    if (!base) return false;
    return Walker(disc, *base, out).walk(root, root_len, "", 0);
}

bool read_root_file(Disc& disc, std::string name, std::vector<u8>& out, std::string* found_name) {
    const Track* track = disc.hd_track();
    if (!track) return false;
    if (name.empty()) {
        u8 ip[kUserBytes];
        if (!disc.read_user(track->start, ip)) return false;
        name.assign(reinterpret_cast<const char*>(ip + kBootNameOffset), kBootNameBytes);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    }
    name = iso_upper(std::move(name));

    std::vector<IsoEntry> entries;
    if (!list_iso9660(disc, entries)) return false;
    const IsoEntry* file = nullptr;
    for (const IsoEntry& e : entries) {
        if (!e.is_dir && iso_upper(e.path) == name) {
            file = &e;
            break;
        }
    }
    if (!file) return false;

    // The size is the record's claim: before allocating for it, its sectors must fit in the
    // track that holds the first one.
    if (file->size > 0) {
        const Track* t = disc.track_for(file->lba);
        const u64 sectors = (u64{file->size} + kUserBytes - 1) / kUserBytes;
        if (!t || file->lba - t->start + sectors > t->count) return false;
    }
    out.assign(file->size, 0);
    u8 sector[kUserBytes];
    for (u32 o = 0; o < file->size; o += kUserBytes) {
        if (!disc.read_user(file->lba + o / kUserBytes, sector)) return false;
        std::memcpy(out.data() + o, sector, std::min<u32>(file->size - o, kUserBytes));
        if (file->size - o <= kUserBytes) break;  // o + 2048 would wrap for sizes near 4 GiB
    }
    if (found_name) *found_name = name;
    return true;
}

}  // namespace vesta::gdrom
