// GDI and CUE sheets: text that names the track files beside it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "gdrom/readers.h"

namespace vesta::gdrom {
namespace {

// Serves both sheet formats: each track maps to a byte position in a file. Files are opened on the
// first read of their track and stay open until the disc is destroyed.
class GdiDisc final : public Disc {
  public:
    // `offset` is the byte where the track's first sector starts. `handle` is null until the track
    // is first read.
    struct File {
        std::string path;
        u64 offset = 0;
        std::FILE* handle = nullptr;
    };
    std::map<u32, File> files;

    ~GdiDisc() override {
        for (auto& [number, f] : files)
            if (f.handle) std::fclose(f.handle);
    }

    // Copies the sector as the file stores it, so `out` receives the track's own sector size: 2048
    // bytes for a 2048-byte track, with no header added.
    bool read_raw(u32 lba, u8* out) override {
        const Track* t = track_for(lba);
        // The size comes from the sheet, so it is checked before fread can write more than
        // kRawSectorBytes to `out`.
        if (!t || t->sector_size == 0 || t->sector_size > kRawSectorBytes) return false;
        File& f = files[t->number];
        if (!f.handle) {
            f.handle = std::fopen(f.path.c_str(), "rb");
            if (!f.handle) return false;
        }
        // Widened before multiplying, since a track's byte position can pass 4 GiB. In a track
        // starting at 45000 with 2352-byte sectors, LBA 45010 lies 23520 bytes after the offset.
        const u64 pos = f.offset + u64{lba - t->start} * t->sector_size;
        if (pos > u64{INT64_MAX} || fseeko(f.handle, static_cast<off_t>(pos), SEEK_SET) != 0)
            return false;
        return std::fread(out, 1, t->sector_size, f.handle) == t->sector_size;
    }

    // Adds to both lists at once, because read_raw looks up the file by the number of the track it
    // found.
    void add(Track t, File f) {
        tracks.push_back(t);
        files[t.number] = std::move(f);
    }
};

// The sheet's folder joined with a name from the sheet; an absolute name stands by itself.
std::string beside(const std::string& sheet, const std::string& name) {
    return (std::filesystem::path(sheet).parent_path() / name).string();
}

bool file_size(const std::string& path, u64& size) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    size = std::filesystem::file_size(path, ec);
    return !ec;
}

// Sectors from byte `offset` to the end of a file; 0 when the offset lies beyond it.
u32 sectors_after(u64 size, u64 offset, u32 sector_size) {
    // The offset is tested before the subtraction, which would otherwise wrap. A partial sector at
    // the end is not counted: 23620 bytes of 2352 give 10.
    if (sector_size == 0 || offset > size) return 0;
    const u64 n = (size - offset) / sector_size;
    return n > UINT32_MAX ? UINT32_MAX : static_cast<u32>(n);
}

// Unsigned decimal that fits in `max`; false leaves `value` alone.
bool read_number(std::istream& in, u64 max, u64& value) {
    std::string word;
    if (!(in >> word) || word.empty()) return false;
    u64 v = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        const u64 digit = static_cast<u64>(c - '0');
        // Tested before multiplying, so `v` never overflows. With a max of 4294967295 and v at
        // 429496729, a next digit of 5 passes and 6 is refused.
        if (v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

// A file name: a double-quoted string (spaces allowed) or the next word.
std::string read_name(std::istream& in) {
    in >> std::ws;
    std::string name;
    if (in.peek() == '"') {
        in.get();
        std::getline(in, name, '"');
    } else {
        in >> name;
    }
    return name;
}

}  // namespace

// Reads one track per line: number, start LBA, type, sector size, file name and byte offset. A
// missing track file fails the whole sheet, and `error` is set whenever null is returned.
std::unique_ptr<Disc> open_gdi(const std::string& path, std::string& error) {
    auto disc = std::make_unique<GdiDisc>();
    disc->path = path;
    std::ifstream sheet(path);
    if (!sheet) {
        error = "cannot open " + path;
        return nullptr;
    }
    std::string line;
    // The first line holds the track count. It has to exist but is not compared with the tracks
    // that follow.
    if (!std::getline(sheet, line)) {
        error = "empty GDI";
        return nullptr;
    }
    while (std::getline(sheet, line)) {
        std::istringstream in(line);
        u64 number, start, type, sector_size;
        // Lines that do not start with four numbers, blank ones included, are skipped without an
        // error.
        if (!read_number(in, UINT32_MAX, number) || !read_number(in, UINT32_MAX, start) ||
            !read_number(in, UINT32_MAX, type) || !read_number(in, UINT32_MAX, sector_size))
            continue;
        const std::string file = beside(path, read_name(in));
        u64 offset = 0;
        // With no readable offset on the line, read_number leaves the 0 set above.
        read_number(in, UINT64_MAX, offset);
        u64 size;
        if (!file_size(file, size)) {
            error = "GDI track file missing: " + file;
            return nullptr;
        }
        const u32 size32 = static_cast<u32>(sector_size);
        // Type 4 marks a data track; other types count as audio.
        disc->add({static_cast<u32>(number), static_cast<u32>(start),
                   sectors_after(size, offset, size32), size32, type == 4},
                  {file, offset});
    }
    if (disc->tracks.empty()) {
        error = "GDI lists no tracks";
        return nullptr;
    }
    disc->finish_tracks();
    return disc;
}

// Works in two passes. The first walks the sheet, keeping a running LBA and noting tracks and
// their INDEX 01 times; the second builds the tracks, since a track's index comes on a line after
// its TRACK line.
std::unique_ptr<Disc> open_cue(const std::string& path, std::string& error) {
    auto disc = std::make_unique<GdiDisc>();
    disc->path = path;
    std::ifstream sheet(path);
    if (!sheet) {
        error = "cannot open " + path;
        return nullptr;
    }
    // Copies the current file's path, place and size, because a later FILE line overwrites those
    // variables.
    struct Pending {
        u32 number;
        bool data;
        u32 sector_size;
        std::string path;
        u32 file_lba;
        u64 file_bytes;
    };
    std::vector<Pending> pending;
    std::map<u32, u32> index1;
    u32 running = 0, file_lba = 0;
    std::string file_path;
    u64 file_bytes = 0;
    // The current file's sectors count in its first track's sector size, so files of 2048-byte
    // sectors do not overlap the next file; the running LBA moves once that size is known.
    u32 file_sector = 0;
    bool advance_pending = false;
    // Moves the running LBA past the current file, at most once per FILE line thanks to the flag.
    // A 2048000-byte file whose first track has 2048-byte sectors adds 1000.
    auto advance = [&] {
        if (advance_pending)
            running += static_cast<u32>(file_bytes / (file_sector ? file_sector : 2352));
        advance_pending = false;
    };

    std::string line;
    while (std::getline(sheet, line)) {
        std::istringstream in(line);
        std::string keyword;
        if (!(in >> keyword)) continue;
        for (char& c : keyword)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (keyword == "REM") {
            if (line.find("HIGH-DENSITY AREA") != std::string::npos) {
                // Settles the file before the mark first; otherwise its length would be added on
                // top of kHdAreaLba later.
                advance();
                running = kHdAreaLba;
            }
        } else if (keyword == "FILE") {
            // Has to run before file_size replaces file_bytes, which still holds the previous
            // file's length.
            advance();
            const std::string file = beside(path, read_name(in));
            if (!file_size(file, file_bytes)) {
                error = "cue track file missing: " + file;
                return nullptr;
            }
            file_lba = running;
            file_path = file;
            file_sector = 0;
            advance_pending = true;
        } else if (keyword == "TRACK") {
            u64 number = 0;
            read_number(in, UINT32_MAX, number);
            std::string mode;
            in >> mode;
            // Taken from modes such as MODE1/2048. Any mode naming neither size, AUDIO included,
            // gets 2352.
            const u32 size = mode.find("2048") != std::string::npos   ? 2048
                             : mode.find("2336") != std::string::npos ? 2336
                                                                      : 2352;
            if (file_sector == 0) file_sector = size;
            pending.push_back({static_cast<u32>(number), mode != "AUDIO", size, file_path, file_lba,
                               file_path.empty() ? 0 : file_bytes});
        } else if (keyword == "INDEX" && !pending.empty()) {
            u64 index = 0;
            std::string msf;
            // Only INDEX 01, the start of the track proper, is used; a pregap's INDEX 00 is passed
            // over.
            if (!read_number(in, UINT32_MAX, index) || index != 1 || !(in >> msf)) continue;
            unsigned m = 0, s = 0, f = 0;
            std::sscanf(msf.c_str(), "%u:%u:%u", &m, &s, &f);
            // The time counts from the start of the file at 75 frames a second, so 00:02:00 is
            // sector 150.
            index1[pending.back().number] = (m * 60 + s) * 75 + f;
        }
    }
    for (const Pending& p : pending) {
        // A track without INDEX 01 starts where its file does. The index moves both the start LBA
        // and the byte offset, so the two stay in step.
        const u64 a = index1.count(p.number) ? index1[p.number] : 0;
        const u64 offset = a * p.sector_size;
        disc->add({p.number, p.file_lba + static_cast<u32>(a),
                   sectors_after(p.file_bytes, offset, p.sector_size), p.sector_size, p.data},
                  {p.path, offset});
    }
    if (disc->tracks.empty()) {
        error = "cue lists no tracks";
        return nullptr;
    }
    disc->finish_tracks();
    return disc;
}

}  // namespace vesta::gdrom
