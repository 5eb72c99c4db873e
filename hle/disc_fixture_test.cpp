// The GD-ROM calls on the test discs of testdata/disc/gd: what they deliver is checked against
// the track files themselves (user bytes cut out of the raw 2352-byte sectors), the GDI sheet's
// own track list, and the digests of the files the disc was made from (files.txt); the GDI, CUE
// and CHD forms of the disc must give the same results.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "gdrom/iso9660.h"
#include "hle/bios.h"
#include "hle/test_machine.h"
#include "translator/sha1.h"

namespace vesta::hle {
namespace {

const std::string kGd = std::string(VESTA_TESTDATA) + "/disc/gd/";
constexpr u32 kParams = 0x8C100000;
constexpr u32 kResult = 0x8C100100;
constexpr u32 kBuffer = 0x8C200000;

std::vector<u8> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The user bytes of `count` Mode 1 sectors from a raw track file, as dd would cut them.
std::vector<u8> track_user(const std::string& file, u32 first, u32 count) {
    const std::vector<u8> raw = file_bytes(kGd + file);
    std::vector<u8> out;
    for (u32 i = first; i < first + count; ++i) {
        const std::size_t at = std::size_t{i} * 2352 + 16;
        if (at + 2048 > raw.size()) break;
        out.insert(out.end(), raw.begin() + at, raw.begin() + at + 2048);
    }
    return out;
}

struct GdiTrack {
    u32 number, start, type;
    std::string file;
};
std::vector<GdiTrack> gdi_tracks() {
    std::ifstream in(kGd + "disc.gdi");
    u32 n = 0;
    in >> n;
    std::vector<GdiTrack> tracks(n);
    for (GdiTrack& t : tracks) {
        u32 size, offset;
        in >> t.number >> t.start >> t.type >> size >> t.file >> offset;
    }
    return tracks;
}

// What one disc image yields through the GD-ROM calls.
struct Results {
    std::vector<u8> ip_bin;
    std::vector<u8> read3, read12;
    std::vector<u32> toc_hd, toc_sd;
    std::vector<u8> session;
    u32 drive_type = 0;
    std::vector<u8> boot_file;
    u64 sectors_read = 0;
    bool operator==(const Results&) const = default;
};

struct DiscRun : testing::Machine {
    std::unique_ptr<gdrom::Disc> disc;

    explicit DiscRun(const std::string& image) {
        std::string error;
        disc = gdrom::open_disc(kGd + image, error);
        EXPECT_TRUE(disc) << image << ": " << error;
        bios.disc = disc.get();
        bios.setup_boot(0x8C010000);
    }
    std::vector<u8> ram(u32 addr, u32 n) {
        const u8* p = mem().main_ram + (addr & 0xFFFFFF);
        return {p, p + n};
    }
    // A read through the calls as a game makes it: send, main loop until done, check.
    std::vector<u8> read(u32 lba, u32 count) {
        params(kParams, lba + 150, count, kBuffer, 0);
        const u32 id = gd(0, 16, kParams);
        EXPECT_NE(id, 0u);
        u32 status = 1;
        for (int polls = 0; status == 1 && polls < 100000; ++polls) {
            gd(2);
            ctx().cycles += 1000;
            status = gd(1, id, kResult);
        }
        EXPECT_EQ(status, 2u);
        EXPECT_EQ(ram32(kResult + 8), count * 2048);
        return ram(kBuffer, count * 2048);
    }
    std::vector<u32> toc(u32 area) {
        params(kParams, area, kBuffer);
        const u32 id = submit(19, kParams);
        EXPECT_EQ(gd(1, id, kResult), 2u);
        std::vector<u32> words(102);
        std::memcpy(words.data(), mem().main_ram + (kBuffer & 0xFFFFFF), 408);
        return words;
    }
    Results results() {
        Results r;
        r.ip_bin = ram(0x8C008000, 0x8000);
        r.read3 = read(45000, 3);
        r.read12 = read(45016, 12);
        r.toc_hd = toc(1);
        r.toc_sd = toc(0);
        params(kParams, 0, kBuffer);
        const u32 id = submit(35, kParams);
        gd(1, id, kResult);
        r.session = ram(kBuffer, 6);
        gd(4, kResult);
        r.drive_type = ram32(kResult + 4);
        // The boot file through the calls, at the extent the filesystem gives it.
        std::vector<gdrom::IsoEntry> entries;
        EXPECT_TRUE(gdrom::list_iso9660(*disc, entries));
        for (const gdrom::IsoEntry& e : entries)
            if (e.path == "1ST_READ.BIN") {
                r.boot_file = read(e.lba, (e.size + 2047) / 2048);
                r.boot_file.resize(e.size);
            }
        r.sectors_read = bios.sectors_read;
        return r;
    }
};

TEST(GdromDiscFixture, ReadsEqualTheTrackFiles) {
    DiscRun run("disc.gdi");
    const Results r = run.results();
    EXPECT_EQ(r.ip_bin, track_user("track03.bin", 0, 16));
    EXPECT_EQ(r.read3, track_user("track03.bin", 0, 3));
    EXPECT_EQ(r.read12, track_user("track03.bin", 16, 12));
    EXPECT_EQ(r.session[2], 3);
    EXPECT_EQ(r.drive_type, 0x80u);
    EXPECT_EQ(r.sectors_read, 3u + 12u + 4u);
    // files.txt holds sha1sum's digest of the file the disc was made from.
    std::ifstream files(kGd + "files.txt");
    std::string sha1, size, name;
    files >> sha1 >> size >> name;
    ASSERT_EQ(name, "1ST_READ.BIN");
    EXPECT_EQ(r.boot_file.size(), std::stoul(size));
    EXPECT_EQ(sha1_hex(r.boot_file.data(), r.boot_file.size()), sha1);
}

// The table of contents of each area against the GDI sheet's own track list.
TEST(GdromDiscFixture, TableOfContentsEqualsTheGdi) {
    DiscRun run("disc.gdi");
    const std::vector<GdiTrack> tracks = gdi_tracks();
    ASSERT_EQ(tracks.size(), 3u);
    const auto entry = [](const GdiTrack& t) {
        const u32 control = t.type == 4 ? 4 : 0;
        return control << 28 | 0x01000000 | (t.start + 150);
    };
    const u32 track3_sectors = static_cast<u32>(file_bytes(kGd + tracks[2].file).size() / 2352);
    const u32 track2_sectors = static_cast<u32>(file_bytes(kGd + tracks[1].file).size() / 2352);

    std::vector<u32> hd(102, 0xFFFFFFFF);
    hd[2] = entry(tracks[2]);
    hd[99] = 0x41030000;
    hd[100] = 0x41030000;
    hd[101] = 0x41000000 | (tracks[2].start + track3_sectors + 150);
    EXPECT_EQ(run.toc(1), hd);

    std::vector<u32> sd(102, 0xFFFFFFFF);
    sd[0] = entry(tracks[0]);
    sd[1] = entry(tracks[1]);
    sd[99] = 0x41010000;
    sd[100] = 0x01020000;
    sd[101] = 0x41000000 | (tracks[1].start + track2_sectors + 150);
    EXPECT_EQ(run.toc(0), sd);
}

TEST(GdromDiscFixture, GdiCueAndChdGiveTheSameResults) {
    const Results gdi = DiscRun("disc.gdi").results();
    struct Image {
        const char* name;
        bool from_cue;
    };
    for (const Image image : {Image{"disc.cue", true}, Image{"disc-cdlz.chd", false},
                              Image{"disc-cdzl.chd", false}, Image{"disc-cdfl.chd", false},
                              Image{"disc-hunk16.chd", false}, Image{"disc-cue.chd", true}}) {
        SCOPED_TRACE(image.name);
        const Results other = DiscRun(image.name).results();
        EXPECT_TRUE(other.ip_bin == gdi.ip_bin);
        EXPECT_TRUE(other.read3 == gdi.read3);
        EXPECT_TRUE(other.read12 == gdi.read12);
        EXPECT_EQ(other.toc_hd, gdi.toc_hd);
        // The sheets place the audio track's 10-sector pregap differently: the GDI counts it into
        // track 2, the CUE starts track 2 at its INDEX 01. Only that track's word may differ.
        std::vector<u32> sd = other.toc_sd;
        if (image.from_cue) sd[1] = gdi.toc_sd[1];
        EXPECT_EQ(sd, gdi.toc_sd);
        EXPECT_EQ(other.session, gdi.session);
        EXPECT_EQ(other.drive_type, gdi.drive_type);
        EXPECT_TRUE(other.boot_file == gdi.boot_file);
        EXPECT_EQ(other.sectors_read, gdi.sectors_read);
    }
}

}  // namespace
}  // namespace vesta::hle
