/*
 * Answers questions about a disc image from its track list: which track holds an LBA, where the
 * user bytes lie in a stored sector and what the table of contents says. `open_disc` picks a
 * reader by file extension. The queries rest on the track order and `type` that `finish_tracks`
 * sets, and `read_user` goes through the virtual `read_raw`, so a subclass has to supply just the
 * stored sectors.
 */
#include "gdrom/disc.h"

#include <algorithm>
#include <cstring>

#include "gdrom/readers.h"

namespace vesta::gdrom {

Disc::~Disc() = default;

bool Disc::read_user(u32 lba, u8* out) {
    const Track* t = track_for(lba);
    if (!t) return false;
    // `read_raw` writes the whole stored sector, up to 2352 bytes, while `out` need hold just
    // 2048, so the sector lands here first.
    u8 buffer[kRawSectorBytes];
    if (!read_raw(lba, buffer)) return false;
    u32 offset;
    switch (t->sector_size) {
        case 2048:
            offset = 0;
            break;
        case 2336:
            offset = 8;
            break;
        case 2352:
            // Byte 15 of an audio sector is sample data that may happen to be 2, so it is
            // consulted for data tracks alone.
            offset = t->data && buffer[15] == 2 ? 24 : 16;
            break;
        default:
            return false;
    }
    std::memcpy(out, buffer + offset, kUserBytes);
    return true;
}

const Track* Disc::track_for(u32 lba) const {
    // Testing the lower bound first keeps `lba - t.start` from wrapping, and the subtraction
    // avoids a sum that could overflow.
    for (const Track& t : tracks)
        if (t.start <= lba && lba - t.start < t.count) return &t;
    return nullptr;
}

const Track* Disc::hd_track() const {
    for (const Track& t : tracks)
        if (t.data && t.start >= kHdAreaLba) return &t;
    for (const Track& t : tracks)
        if (t.data) return &t;
    return nullptr;
}

u32 Disc::leadout_lba() const {
    return tracks.empty() ? 0 : tracks.back().start + tracks.back().count;
}

void Disc::finish_tracks() {
    std::stable_sort(tracks.begin(), tracks.end(),
                     [](const Track& a, const Track& b) { return a.number < b.number; });
    type = 0x20;
    for (const Track& t : tracks)
        if (t.start > kHdAreaLba - 1) type = 0x80;
}

void Disc::toc(u32 area, u32* out) const {
    std::fill(out, out + kTocWords, 0xFFFFFFFFu);
    if (tracks.empty() || (area == 1 && type != 0x80)) return;
    const u32 n = static_cast<u32>(tracks.size());
    const u32 first = area == 1 ? 3 : 1;
    const u32 last = area == 1 ? n : (type == 0x80 ? 2 : n);
    // A list too short for the area leaves all words at ones. Past this check tracks[1] exists
    // whenever area 0 takes its end from it.
    if (first > n || last > n) return;
    auto control = [&](u32 p) -> u32 { return tracks[p - 1].data ? 4 : 0; };
    // Positions past 99 have no entry word; the area's first and last words still name them.
    for (u32 p = first; p <= last && p <= 99; ++p)
        out[p - 1] = control(p) << 28 | 0x01000000 | ((tracks[p - 1].start + 150) & 0xFFFFFF);
    out[99] = control(first) << 28 | 0x01000000 | (first << 16);
    out[100] = control(last) << 28 | 0x01000000 | ((last & 0xFF) << 16);
    const Track& end = (area == 0 && type == 0x80) ? tracks[1] : tracks.back();
    out[101] = 0x41000000 | ((end.start + end.count + 150) & 0xFFFFFF);
}

std::unique_ptr<Disc> open_disc(const std::string& path, std::string& error) {
    // The extension starts at the file name's last dot, unless that dot opens the name.
    const size_t slash = path.find_last_of('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    std::string ext;
    if (dot != std::string::npos && dot > name) ext = path.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (ext == ".gdi") return open_gdi(path, error);
    if (ext == ".cue") return open_cue(path, error);
    if (ext == ".chd") return open_chd(path, error);
    error = "unsupported disc image type: " + ext;
    return nullptr;
}

}  // namespace vesta::gdrom
