#pragma once
// The mods overlay: a disc that serves files from mod folders in place of the disc's files of
// the same path, with the ISO 9660 directory records patched to the new sizes and places. The
// wrapped image is never written; everything happens sector by sector.
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gdrom/disc.h"

namespace vesta::gdrom {

class ModDisc : public Disc {
  public:
    // Where a sector's user bytes come from in a mod file; the rest of the sector is zero.
    struct Source {
        std::string path;
        u64 offset = 0;  // a multiple of 2048
        u32 length = 0;  // 1 to 2048
    };

    // Takes `disc` and returns it, or an overlay owning it when some file of `folders` (the
    // first folder first) replaces a disc file. Appends one "mods: " line per reported file to
    // `log`. Null exactly when `disc` is null.
    static std::unique_ptr<Disc> wrap(std::unique_ptr<Disc> disc,
                                      const std::vector<std::filesystem::path>& folders,
                                      std::string& log);

    ~ModDisc() override;
    bool read_raw(u32 lba, u8* out) override;
    // The raw sector of `lba` around its 2048 user bytes, laid out for its track's sector size.
    void make_raw(u32 lba, const u8* user, u8* out) const;

    std::unique_ptr<Disc> inner;
    // Directory sectors with patched records.
    std::map<u32, std::vector<u8>> patched;
    std::map<u32, Source> sources;
    // Sectors left over by files that shrank in place, read as zeros: first LBA to one past the
    // last. Kept as ranges, since a damaged record can claim any size.
    std::map<u32, u32> zeroed;
    // Mod files opened on first read; the least recently used is closed beyond kMaxOpenFiles,
    // so a mod of thousands of files cannot run the process out of descriptors.
    static constexpr size_t kMaxOpenFiles = 16;
    struct OpenFile {
        std::FILE* file = nullptr;
        u64 last_use = 0;
    };
    std::map<std::string, OpenFile> open_files;

  private:
    std::FILE* file_for(const std::string& path);
    bool is_zeroed(u32 lba) const;
    u64 use_clock_ = 0;
};

}  // namespace vesta::gdrom
