#pragma once
// The ISO 9660 filesystem on a disc's high-density data track: the listing of its tree and the
// reading of one file by name (by default the boot file that IP.BIN names).
#include <string>
#include <vector>

#include "gdrom/disc.h"
#include "sh4/types.h"

namespace vesta::gdrom {

struct IsoEntry {
    std::string path;  // from the root, names joined by "/", each cut before its ";"
    u32 lba = 0;       // disc LBA of the first sector of the extent
    u32 size = 0;      // data length in bytes
    bool is_dir = false;
    u32 record_sector = 0;  // disc LBA of the sector holding the directory record
    u32 record_offset = 0;  // byte offset of the record in that sector's user bytes
};

// Clears `out` and appends every file and directory in walk order (a directory before its
// contents). False when there is no data track or volume descriptor, no volume base fits, a
// read fails, directories nest more than 16 levels deep, or the tree is damaged: a directory
// outside the data tracks, one whose sectors were already walked (a loop), or more than 65,536
// entries. On false, `out` keeps what was listed before the failure.
bool list_iso9660(Disc& disc, std::vector<IsoEntry>& out);

// Reads the first file whose path equals `name` without regard to ASCII case; an empty name
// means the boot file named in IP.BIN. On success `found_name`, when given, receives the
// upper-cased name searched for. False when no such file exists, its extent does not fit in
// the track that holds its first sector, or a read fails.
bool read_root_file(Disc& disc, std::string name, std::vector<u8>& out,
                    std::string* found_name = nullptr);

// `text` with ASCII letters upper-cased: the key by which disc paths are compared.
std::string iso_upper(std::string text);

}  // namespace vesta::gdrom
