#pragma once
// Shared by the disc fuzz targets: the input becomes an image file in a scratch folder that
// also holds the test discs' track files (so sheets can name them), and an opened disc is read
// the way the BIOS and the drive read one.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "gdrom/disc.h"

namespace vesta::gdrom::fuzz {

inline const std::filesystem::path& scratch() {
    static const std::filesystem::path dir = [] {
        namespace fs = std::filesystem;
        const fs::path d = fs::temp_directory_path() / ("vesta-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(d);
        for (const char* sub : {"gd", "cd"})
            for (const auto& e : fs::directory_iterator(fs::path(VESTA_TESTDATA) / "disc" / sub)) {
                std::error_code ec;
                fs::create_symlink(e.path(), d / e.path().filename(), ec);
            }
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fs::temp_directory_path() / ("vesta-fuzz-" + std::to_string(::getpid())),
                           ec);
        });
        return d;
    }();
    return dir;
}

inline std::string write_input(const char* name, const uint8_t* data, size_t size) {
    const std::string path = (scratch() / name).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path;
}

inline void exercise(Disc& d) {
    u8 sector[kRawSectorBytes];
    u32 toc[kTocWords];
    size_t n = 0;
    for (const Track& t : d.tracks) {
        if (++n > 8) break;
        if (t.count == 0) continue;
        for (const u32 lba : {t.start, t.start + 1, t.start + t.count - 1}) {
            d.read_raw(lba, sector);
            d.read_user(lba, sector);
        }
    }
    d.track_for(0);
    d.hd_track();
    d.leadout_lba();
    d.toc(0, toc);
    d.toc(1, toc);
}

inline void open_and_read(const char* name, const uint8_t* data, size_t size) {
    std::string error;
    if (auto disc = open_disc(write_input(name, data, size), error)) exercise(*disc);
}

}  // namespace vesta::gdrom::fuzz
