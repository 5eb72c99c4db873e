#pragma once
// The disc model: an image yields raw sectors by LBA and knows its tracks. Readers for GDI and
// CUE sheets and for CHD files sit behind `open_disc`; the mods overlay wraps another disc.
#include <memory>
#include <string>
#include <vector>

#include "sh4/types.h"

namespace vesta::gdrom {

// LBA of the first sector of a GD-ROM's high-density area.
inline constexpr u32 kHdAreaLba = 45000;
// Bytes of the largest stored sector; every `read_raw` buffer holds this many.
inline constexpr u32 kRawSectorBytes = 2352;
inline constexpr u32 kUserBytes = 2048;
// Words of the table of contents that GD-ROM command 19 returns.
inline constexpr u32 kTocWords = 102;

struct Track {
    u32 number = 0;
    u32 start = 0;        // LBA of the first sector
    u32 count = 0;        // sectors
    u32 sector_size = 0;  // bytes of one stored sector: 2352, 2336 or 2048 (2324 for Mode 2 Form 2)
    bool data = false;    // false for an audio track
};

class Disc {
  public:
    std::vector<Track> tracks;  // sorted by number once the disc is open
    u32 type = 0x10;            // 0x80 with a high-density area, else 0x20, once open
    std::string path;           // the image path given to open_disc

    virtual ~Disc();
    // Writes the stored sector of `lba` (`sector_size` bytes of its track) to `out`, which holds
    // kRawSectorBytes bytes. False when no track holds the LBA or the read fails.
    virtual bool read_raw(u32 lba, u8* out) = 0;

    // The 2048 user bytes of `lba`. A 2352-byte sector's user data follow its header: at 16 for
    // Mode 1 and audio, at 24 (behind the subheader) when a data sector's mode byte (offset 15)
    // is 2; a
    // 2336-byte sector's at 8; a 2048-byte sector is all user data. Other sizes: false.
    bool read_user(u32 lba, u8* out);
    // The first track in `tracks` order that holds `lba`.
    const Track* track_for(u32 lba) const;
    // The first data track at kHdAreaLba or later, else the first data track, else null.
    const Track* hd_track() const;
    // `start` + `count` of the last track; 0 without tracks.
    u32 leadout_lba() const;
    // Sorts `tracks` by number and sets `type`; readers call it once their track list is complete.
    void finish_tracks();
    // The table of contents of one area (1 the high-density area, 0 the single-density area or
    // the whole of a CD layout) in kTocWords words.
    void toc(u32 area, u32* out) const;
};

// Opens a .gdi, .cue or .chd image (extension compared without regard to case). Null with the
// message in `error` on failure; `error` is untouched on success.
std::unique_ptr<Disc> open_disc(const std::string& path, std::string& error);

}  // namespace vesta::gdrom
