// CHD images: the CD and GD-ROM variant of the compressed hunk format, whose frames hold 2352
// bytes of sector and 96 of subcode, with the tracks described in text metadata.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "gdrom/chd.h"
#include "gdrom/readers.h"

namespace vesta::gdrom {
namespace {

class ChdDisc final : public Disc {
  public:
    struct ChdTrack {
        Track track;
        u64 first_frame = 0;  // frame of the CHD that holds the sector at track.start
    };

    std::unique_ptr<chd::File> chd;
    u32 hunk_bytes = 0;
    u32 frames_per_hunk = 0;
    u32 cached_hunk = 0xFFFFFFFF;
    std::vector<u8> hunk_buffer;
    std::vector<ChdTrack> chd_tracks;

    bool read_raw(u32 lba, u8* out) override {
        const ChdTrack* t = nullptr;
        for (const ChdTrack& c : chd_tracks)
            if (c.track.start <= lba && lba - c.track.start < c.track.count) {
                t = &c;
                break;
            }
        if (!t) return false;
        const u64 frame = t->first_frame + (lba - t->track.start);
        const u64 hunk = frame / frames_per_hunk;
        if (hunk >= chd->header().hunk_count) return false;
        if (hunk != cached_hunk) {
            if (chd->read_hunk(u32(hunk), hunk_buffer.data()) != chd::Error::kNone) return false;
            cached_hunk = u32(hunk);
        }
        const u32 size = t->track.sector_size;
        std::memcpy(out, hunk_buffer.data() + (frame % frames_per_hunk) * chd::kFrameBytes, size);
        // The CHD keeps CD audio big-endian; the disc hands samples out little-endian.
        if (!t->track.data)
            for (u32 i = 0; i + 1 < size; i += 2) std::swap(out[i], out[i + 1]);
        return true;
    }
};

struct Meta {
    u32 number = 0;
    std::string type, pgtype;
    u32 frames = 0, pad = 0, pregap = 0, postgap = 0;
};

// Unsigned decimal in 64 bits, keeping the low 32; anything else reads as 0.
u32 number_of(const std::string& v) {
    if (v.empty() || v.size() > 20) return 0;
    u64 n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return 0;
        const u64 digit = u64(c - '0');
        if (n > (UINT64_MAX - digit) / 10) return 0;
        n = n * 10 + digit;
    }
    return u32(n);
}

Meta parse_meta(const std::string& text) {
    Meta m;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(u8(text[i]))) ++i;
        size_t j = i;
        while (j < text.size() && !std::isspace(u8(text[j]))) ++j;
        const std::string item = text.substr(i, j - i);
        i = j;
        const size_t colon = item.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = item.substr(0, colon), value = item.substr(colon + 1);
        if (key == "TRACK")
            m.number = number_of(value);
        else if (key == "TYPE")
            m.type = value;
        else if (key == "PGTYPE")
            m.pgtype = value;
        else if (key == "FRAMES")
            m.frames = number_of(value);
        else if (key == "PAD")
            m.pad = number_of(value);
        else if (key == "PREGAP")
            m.pregap = number_of(value);
        else if (key == "POSTGAP")
            m.postgap = number_of(value);
    }
    return m;
}

// Bytes of a stored sector for a track type; the frame keeps them from its first byte on.
u32 sector_size_of(const std::string& type) {
    if (type == "AUDIO") return 2352;
    if (type == "MODE2" || type == "MODE2_FORM_MIX") return 2336;
    if (type == "MODE2_FORM2") return 2324;
    if (type.find("RAW") != std::string::npos || type.find("2352") != std::string::npos)
        return 2352;
    if (type.find("2336") != std::string::npos) return 2336;
    return 2048;
}

}  // namespace

std::unique_ptr<Disc> open_chd(const std::string& path, std::string& error) {
    auto disc = std::make_unique<ChdDisc>();
    disc->path = path;
    if (const chd::Error e = chd::File::open(path, disc->chd); e != chd::Error::kNone) {
        error = std::string("chd_open: ") + chd::error_string(e);
        return nullptr;
    }
    disc->hunk_bytes = disc->chd->header().hunk_bytes;
    disc->frames_per_hunk = disc->hunk_bytes / chd::kFrameBytes;
    if (disc->hunk_bytes < chd::kFrameBytes) {
        error = "CHD hunk smaller than one CD frame";
        return nullptr;
    }
    disc->hunk_buffer.resize(disc->hunk_bytes);

    std::vector<Meta> metas;
    for (u32 tag : {chd::make_tag("CHTR"), chd::make_tag("CHT2"), chd::make_tag("CHGT"),
                    chd::make_tag("CHGD")}) {
        for (u32 index = 0;; ++index) {
            u8 buffer[512];
            u32 length = 0;
            if (disc->chd->get_metadata(tag, index, buffer, 511, length) != chd::Error::kNone)
                break;
            // The text ends at its first NUL: chdman counts a closing one in the length.
            const u8* text = buffer;
            const u8* end = std::find(text, text + std::min<u32>(length, 511), u8{0});
            Meta m = parse_meta(std::string(text, end));
            if (m.number != 0) metas.push_back(std::move(m));
        }
    }
    if (metas.empty()) {
        error = "CHD has no CD track metadata";
        return nullptr;
    }
    std::stable_sort(metas.begin(), metas.end(),
                     [](const Meta& a, const Meta& b) { return a.number < b.number; });

    // The pregap precedes the track's first sector; a PGTYPE beginning with V says its frames are
    // stored ahead of the track's own, so they are skipped and not counted as its sectors.
    u32 lba = 0;
    u64 frame = 0;
    for (const Meta& m : metas) {
        const bool stored = !m.pgtype.empty() && m.pgtype[0] == 'V';
        const u32 skipped = stored ? m.pregap : 0;
        const u64 used = u64{m.pad} + skipped;
        ChdDisc::ChdTrack t;
        t.track = {m.number, lba + m.pregap, m.frames > used ? u32(m.frames - used) : 0,
                   sector_size_of(m.type), m.type != "AUDIO"};
        t.first_frame = frame + skipped;
        disc->chd_tracks.push_back(t);
        disc->tracks.push_back(t.track);
        frame += (u64{m.frames} + 3) / 4 * 4;
        lba += m.frames + m.postgap + (stored ? 0 : m.pregap);
    }
    disc->finish_tracks();
    return disc;
}

}  // namespace vesta::gdrom
