/*
 * Overlays files from mod folders on a disc image. Planning happens once, in wrap: it lists the
 * disc's ISO 9660 files, matches mod files to them by upper-cased path, gives each match its old
 * extent or space after the lead-out, and fills three tables of sectors: patched directory
 * sectors, zeroed ranges and file sources. read_raw then serves a sector from the first table that
 * holds it and passes other sectors to the wrapped disc. Mod contents are opened only when read,
 * so the files must still exist, no shorter than wrap measured them.
 */
#include "gdrom/mods.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>

#include "gdrom/iso9660.h"

namespace vesta::gdrom {
namespace {

namespace fs = std::filesystem;

u32 le32(const u8* p) {
    return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24;
}

// ISO 9660 stores these numbers twice, little-endian then big-endian, so 0x01020304 becomes 04 03
// 02 01 01 02 03 04. The two halves must agree.
void put_both_endian32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<u8>(v >> (8 * i));
        p[7 - i] = static_cast<u8>(v >> (8 * i));
    }
}

// Two decimal digits, one per nibble: 45 gives 0x45. Only values up to 99 fit.
u8 bcd(u32 v) {
    return static_cast<u8>((v / 10) * 16 + v % 10);
}

// Rounds up, so 5000 bytes take 3 sectors and 0 bytes take none.
u64 sectors_of(u64 bytes) {
    return (bytes + kUserBytes - 1) / kUserBytes;
}

// Adds [first, end) to a set of disjoint ranges, merging what it touches.
void add_range(std::map<u32, u32>& ranges, u32 first, u32 end) {
    // The range before `first` may reach it or end exactly there, so it has to join the merge:
    // adding [20, 25) to {10: 20} leaves {10: 25}. Keeping ranges disjoint is what lets is_zeroed
    // look at one range only.
    auto it = ranges.upper_bound(first);
    if (it != ranges.begin() && std::prev(it)->second >= first) --it;
    while (it != ranges.end() && it->first <= end) {
        first = std::min(first, it->first);
        end = std::max(end, it->second);
        it = ranges.erase(it);
    }
    ranges[first] = end;
}

// The regular files below `folder` (links to files followed, links to folders not), as paths
// relative to it with "/" between names, in name order so the layout is the same every run.
// A folder that cannot be read ends the walk with what was found so far.
std::vector<std::pair<std::string, fs::path>> mod_files(const fs::path& folder) {
    std::vector<std::pair<std::string, fs::path>> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from `ec`, so one entry whose type cannot be told is skipped without ending
        // the walk.
        std::error_code type_ec;
        if (it->is_regular_file(type_ec))
            files.emplace_back(it->path().lexically_relative(folder).generic_string(), it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

std::unique_ptr<Disc> ModDisc::wrap(std::unique_ptr<Disc> disc,
                                    const std::vector<fs::path>& folders, std::string& log) {
    if (!disc || folders.empty()) return disc;
    std::vector<IsoEntry> entries;
    if (!list_iso9660(*disc, entries)) return disc;
    // Points into `entries`, which must not change while this map is in use.
    std::map<std::string, const IsoEntry*> disc_files;
    for (const IsoEntry& e : entries)
        if (!e.is_dir) disc_files[iso_upper(e.path)] = &e;

    // Relocated files go after the lead-out, where no track's sectors are.
    u64 leadout = 0;
    for (const Track& t : disc->tracks) leadout = std::max(leadout, u64{t.start} + t.count);
    u64 next = leadout;

    auto overlay = std::make_unique<ModDisc>();
    unsigned replaced = 0;
    // Upper-cased paths already replaced. An earlier folder wins, and so does the first of two
    // names in one folder that differ only in case.
    std::set<std::string> claimed;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) continue;
        for (const auto& [rel, full] : mod_files(folder)) {
            const std::string key = iso_upper(rel);
            if (claimed.count(key)) continue;
            const auto found = disc_files.find(key);
            if (found == disc_files.end()) {
                log += "mods: ignored " + rel + " (not on the disc)\n";
                continue;
            }
            const u64 full_size = fs::file_size(full, ec);
            if (ec) continue;  // gone since the walk saw it
            claimed.insert(key);
            const IsoEntry& e = *found->second;
            const u32 size = static_cast<u32>(full_size);
            const u64 new_sectors = sectors_of(size);
            // The old extent as far as its track holds it: a damaged record can claim any size, and
            // neither zeroing nor writing in place may reach into another track.
            const Track* home = disc->track_for(e.lba);
            // Without a track there is no old extent, so a file with any content has to be
            // relocated.
            const u64 old_sectors =
                home ? std::min<u64>(sectors_of(e.size), u64{home->start} + home->count - e.lba)
                     : 0;
            // An equal sector count still fits in place.
            const bool relocated = new_sectors > old_sectors;
            // Summed in 64 bits, so the casts to 32-bit LBAs cannot wrap.
            if (relocated && next + new_sectors > u64{0xFFFFFFFF}) {
                log += "mods: ignored " + rel + " (no room on the disc)\n";
                continue;
            }
            const u32 base = relocated ? static_cast<u32>(next) : e.lba;

            // The last piece holds the remainder: 5000 bytes split into 2048, 2048 and 904.
            for (u32 j = 0; j < new_sectors; ++j)
                overlay->sources[base + j] = {full.string(), u64{j} * kUserBytes,
                                              std::min<u32>(size - j * kUserBytes, kUserBytes)};
            if (!relocated && new_sectors < old_sectors)
                add_range(overlay->zeroed, static_cast<u32>(base + new_sectors),
                          static_cast<u32>(base + old_sectors));

            // Records of one directory often share a sector. It is copied from the disc only the
            // first time, since copying it again would undo the records patched before.
            auto [dir, fresh] = overlay->patched.try_emplace(e.record_sector);
            if (fresh) {
                dir->second.assign(kUserBytes, 0);
                if (!overlay->is_zeroed(e.record_sector))
                    disc->read_user(e.record_sector, dir->second.data());
            }
            u8* record = dir->second.data() + e.record_offset;
            // The extent field moves by the distance the file moved instead of being set to the
            // LBA, which keeps any constant offset between the image's own block numbers and disc
            // LBAs. In place the distance is 0.
            put_both_endian32(record + 2, le32(record + 2) + (base - e.lba));
            put_both_endian32(record + 10, size);

            log += "mods: " + rel + " <- " + full.string() + " (" + std::to_string(size) +
                   " bytes" + (relocated ? ", relocated" : ", in place") + ")\n";
            if (relocated) next += new_sectors;
            ++replaced;
        }
    }
    if (replaced == 0) return disc;

    overlay->tracks = disc->tracks;
    overlay->type = disc->type;
    overlay->path = disc->path;
    if (next > leadout) {
        // The track that ends at the lead-out grows over the relocated files when it holds data;
        // after an audio track they get a data track of their own.
        Track* last = nullptr;
        // Matched by where it ends, so the order of the track list does not matter.
        for (Track& t : overlay->tracks)
            if (u64{t.start} + t.count == leadout) last = &t;
        if (last && last->data) {
            last->count = static_cast<u32>(next - last->start);
        } else {
            u32 number = 0;
            for (const Track& t : overlay->tracks) number = std::max(number, t.number + 1);
            overlay->tracks.push_back({number, static_cast<u32>(leadout),
                                       static_cast<u32>(next - leadout),
                                       disc->hd_track()->sector_size, true});
        }
    }
    // Moved last, because the lines above still read through `disc`.
    overlay->inner = std::move(disc);
    return overlay;
}

ModDisc::~ModDisc() {
    for (auto& [path, open] : open_files) std::fclose(open.file);
}

// Only the last range starting at or before `lba` can hold it. With {100: 103}, 102 is zeroed and
// 103 is not.
bool ModDisc::is_zeroed(u32 lba) const {
    auto it = zeroed.upper_bound(lba);
    return it != zeroed.begin() && lba < std::prev(it)->second;
}

std::FILE* ModDisc::file_for(const std::string& path) {
    // Ticks on each call, so no two open files share a last_use and the oldest is well defined.
    ++use_clock_;
    auto it = open_files.find(path);
    if (it != open_files.end()) {
        it->second.last_use = use_clock_;
        return it->second.file;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    // Evicts only after the new file has opened, so a failed open costs no cached handle.
    if (open_files.size() >= kMaxOpenFiles) {
        auto oldest = std::min_element(open_files.begin(), open_files.end(), [](auto& a, auto& b) {
            return a.second.last_use < b.second.last_use;
        });
        std::fclose(oldest->second.file);
        open_files.erase(oldest);
    }
    open_files[path] = {f, use_clock_};
    return f;
}

bool ModDisc::read_raw(u32 lba, u8* out) {
    // Patched sectors come first, so a directory record edit shows even if a zeroed range covers
    // its sector.
    if (auto p = patched.find(lba); p != patched.end()) {
        make_raw(lba, p->second.data(), out);
        return true;
    }
    // Starts as zeros, so a file's short last piece is padded to a full sector.
    u8 user[kUserBytes] = {};
    if (is_zeroed(lba)) {
        make_raw(lba, user, out);
        return true;
    }
    if (auto s = sources.find(lba); s != sources.end()) {
        std::FILE* f = file_for(s->second.path);
        if (!f || fseeko(f, static_cast<off_t>(s->second.offset), SEEK_SET) != 0) return false;
        if (std::fread(user, 1, s->second.length, f) != s->second.length) return false;
        make_raw(lba, user, out);
        return true;
    }
    return inner->read_raw(lba, out);
}

void ModDisc::make_raw(u32 lba, const u8* user, u8* out) const {
    const Track* t = track_for(lba);
    switch (t ? t->sector_size : kUserBytes) {
        case 2352: {
            // Sector headers count from 150 frames (two seconds) before LBA 0, at 75 frames a
            // second and 4500 a minute. LBA 45000 is frame 45150, or 10:02:00.
            const u32 fad = lba + 150;
            out[0] = 0x00;
            std::memset(out + 1, 0xFF, 10);
            out[11] = 0x00;
            out[12] = bcd(fad / 4500);
            out[13] = bcd((fad / 75) % 60);
            out[14] = bcd(fad % 75);
            out[15] = 1;  // Mode 1; no EDC or ECC is computed
            std::memcpy(out + 16, user, kUserBytes);
            std::memset(out + 16 + kUserBytes, 0, 2352 - 16 - kUserBytes);
            break;
        }
        case 2336:
            std::memset(out, 0, 8);
            std::memcpy(out + 8, user, kUserBytes);
            std::memset(out + 8 + kUserBytes, 0, 2336 - 8 - kUserBytes);
            break;
        // Only 2048 bytes are written here, also when no track holds `lba`.
        default:
            std::memcpy(out, user, kUserBytes);
    }
}

}  // namespace vesta::gdrom
