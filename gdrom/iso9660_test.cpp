#include "gdrom/iso9660.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gdrom/test_disc.h"

namespace vesta::gdrom {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::MemDisc;
using testing::put_dots;
using testing::put_pvd;
using testing::put_record;
using testing::TempDir;

using testing::IsoImage;
using testing::kRoot;
using testing::kStart;

std::vector<std::string> paths(const std::vector<IsoEntry>& entries) {
    std::vector<std::string> out;
    for (const IsoEntry& e : entries) out.push_back(e.path);
    return out;
}

// Each way of numbering the filesystem is found by the probe, and the listing's LBAs are
// disc LBAs whichever it was.
TEST(ListIso9660, FindsTheVolumeBase) {
    for (i64 base : {i64{0}, i64{-150}, i64{kStart}, i64{kStart} - 150}) {
        IsoImage iso(base);
        u32 off = iso.dir(kRoot, kRoot);
        off = iso.file(kRoot, off, kStart + 30, 5000, "1ST_READ.BIN;1");
        iso.subdir(kRoot, off, kStart + 21, "A");
        off = iso.dir(kStart + 21, kRoot);
        iso.file(kStart + 21, off, kStart + 40, 10, "X.BIN;1");
        const std::vector<IsoEntry> e = iso.list();
        ASSERT_EQ(e.size(), 3u) << "base " << base;
        EXPECT_EQ(e[0].path, "1ST_READ.BIN");
        EXPECT_EQ(e[0].lba, kStart + 30) << "base " << base;
        EXPECT_EQ(e[0].size, 5000u);
        EXPECT_FALSE(e[0].is_dir);
        EXPECT_EQ(e[0].record_sector, kRoot);
        EXPECT_EQ(e[0].record_offset, 68u);
        EXPECT_EQ(e[1].path, "A");
        EXPECT_TRUE(e[1].is_dir);
        EXPECT_EQ(e[2].path, "A/X.BIN");
        EXPECT_EQ(e[2].lba, kStart + 40);
        EXPECT_EQ(e[2].record_sector, kStart + 21);
    }
}

TEST(ListIso9660, RefusesWhatIsNotAFilesystem) {
    {
        IsoImage iso;
        iso.at(kStart + 16)[3] = 'X';  // "CDX01"
        iso.dir(kRoot, kRoot);
        iso.file(kRoot, 68, kStart + 30, 1, "A;1");
        EXPECT_TRUE(iso.list(false).empty());
    }
    {
        MemDisc audio;
        audio.add_track(1, 0, 100, false, 2352);
        std::vector<IsoEntry> out(3);
        EXPECT_FALSE(list_iso9660(audio, out));
        EXPECT_TRUE(out.empty());
    }
    {
        IsoImage iso;  // the root's first record is not its own "." record under any base
        put_record(iso.at(kRoot), 0, 7, 2048, true, std::string(1, '\0'));
        iso.list(false);
    }
}

TEST(ListIso9660, EmptyRootListsNothing) {
    IsoImage iso;
    put_pvd(iso.at(kStart + 16), kRoot, 0);
    iso.dir(kRoot, kRoot);
    EXPECT_TRUE(iso.list().empty());
}

TEST(ListIso9660, NamesAndNesting) {
    IsoImage iso;
    u32 off = iso.dir(kRoot, kRoot);
    off = iso.file(kRoot, off, kStart + 30, 1, "1ST_READ.BIN;1");
    off = iso.file(kRoot, off, kStart + 31, 1, "WHOLE");
    off = iso.file(kRoot, off, kStart + 32, 1, "NOEXT.;1");  // no extension: no trailing dot
    off = iso.file(kRoot, off, kStart + 33, 1, "low.Case;2");
    iso.subdir(kRoot, off, kStart + 21, "A");
    iso.subdir(kStart + 21, iso.dir(kStart + 21, kRoot), kStart + 22, "DATA");
    iso.file(kStart + 22, iso.dir(kStart + 22, kStart + 21), kStart + 34, 1, "B.BIN;1");
    EXPECT_THAT(paths(iso.list()), ElementsAre("1ST_READ.BIN", "WHOLE", "NOEXT", "low.Case", "A",
                                               "A/DATA", "A/DATA/B.BIN"));
}

// A zero record length ends a sector's records; the walk goes on with the next sector.
TEST(ListIso9660, ZeroLengthRecordEndsTheSector) {
    IsoImage iso;
    put_pvd(iso.at(kStart + 16), kRoot, 4096);
    u32 off = iso.dir(kRoot, kRoot, 4096);
    off = iso.file(kRoot, off, kStart + 30, 1, "A;1");
    iso.file(kRoot, off + 2, kStart + 31, 1, "HIDDEN;1");  // behind the zero length byte
    iso.file(kRoot + 1, 0, kStart + 32, 1, "B;1");
    EXPECT_THAT(paths(iso.list()), ElementsAre("A", "B"));
}

// Records are read while their offset is below 2015: 33 fixed bytes and one identifier byte.
TEST(ListIso9660, LastRecordOffset) {
    for (u32 last : {2014u, 2015u}) {
        IsoImage iso;
        u32 off = iso.dir(kRoot, kRoot);
        int n = 0;
        while (off < last) {
            const u32 len = std::min<u32>(254, last - off);
            off = put_record(iso.at(kRoot), off, iso.num(kStart + 30), 1, false,
                             "F" + std::to_string(n++), len);
        }
        put_record(iso.at(kRoot), off, iso.num(kStart + 31), 1, false, "Z", 2048 - off);
        const std::vector<std::string> p = paths(iso.list());
        EXPECT_EQ(p.back() == "Z", last == 2014) << last;
    }
}

// An identifier whose stated length runs past the sector is cut at the sector's end.
TEST(ListIso9660, DamagedIdentifierIsCutAtTheSectorEnd) {
    IsoImage iso;
    u32 off = iso.dir(kRoot, kRoot);
    while (off < 1900)
        off = put_record(iso.at(kRoot), off, iso.num(kStart + 30), 1, false, "P", 100);
    u8* r = iso.at(kRoot) + off;
    r[0] = 48;
    r[32] = 255;
    std::memset(r + 33, 'Q', 2048 - off - 33);
    const std::vector<IsoEntry> e = iso.list();
    EXPECT_EQ(e.back().path, std::string(2048 - off - 33, 'Q'));
}

TEST(ListIso9660, SixteenLevelsBelowTheRoot) {
    for (u32 levels : {16u, 17u}) {
        IsoImage iso;
        u32 parent = kRoot;
        u32 off = iso.dir(kRoot, kRoot);
        for (u32 i = 1; i <= levels; ++i) {
            const u32 lba = kRoot + i;
            iso.subdir(parent, off, lba, "D" + std::to_string(i));
            off = iso.dir(lba, parent);
            parent = lba;
        }
        iso.file(parent, off, kStart + 100, 1, "LEAF;1");
        const std::vector<IsoEntry> e = iso.list(levels == 16);
        if (levels == 16) {
            EXPECT_EQ(e.back().path.substr(e.back().path.size() - 4), "LEAF");
        }
    }
}

// A hostile disc: directories that refer back to themselves, share sectors, or claim more
// sectors than the track holds fail the listing after a bounded number of reads.
TEST(ListIso9660, HostileTreesFailWithBoundedWork) {
    {
        IsoImage iso;
        u32 off = iso.dir(kRoot, kRoot);
        for (int i = 0; i < 50; ++i)
            off = iso.subdir(kRoot, off, kRoot, "SELF" + std::to_string(i));
        iso.list(false);
        EXPECT_LT(iso.disc.reads, 20u);
    }
    {
        IsoImage iso;  // many records naming one child directory that names itself again
        u32 off = iso.dir(kRoot, kRoot);
        for (int i = 0; i < 50; ++i)
            off = iso.subdir(kRoot, off, kRoot + 1, "C" + std::to_string(i));
        off = iso.dir(kRoot + 1, kRoot);
        for (int i = 0; i < 50; ++i)
            off = iso.subdir(kRoot + 1, off, kRoot + 1, "S" + std::to_string(i));
        iso.list(false);
        EXPECT_LT(iso.disc.reads, 20u);
    }
    {
        IsoImage iso;  // a child that overlaps its parent's second sector
        put_pvd(iso.at(kStart + 16), kRoot, 4096);
        u32 off = iso.dir(kRoot, kRoot, 4096);
        iso.subdir(kRoot, off, kRoot + 1, "OVER");
        iso.dir(kRoot + 1, kRoot);
        iso.list(false);
    }
    {
        IsoImage iso(0, 100);  // a directory of 4 GiB on a track of 100 sectors
        iso.subdir(kRoot, iso.dir(kRoot, kRoot), kRoot + 1, "HUGE", 0xFFFFFFFF);
        iso.list(false);
        EXPECT_LT(iso.disc.reads, 20u);
    }
    {
        IsoImage iso(
            0, 2200);  // 2,100 directory sectors of 32 files each: more entries than a disc has
        put_pvd(iso.at(kStart + 16), iso.num(kRoot), 2100 * 2048);
        for (u32 s = 0; s < 2100; ++s) {
            u32 off = s == 0 ? iso.dir(kRoot, kRoot, 2100 * 2048) : 0;
            for (int i = 0; i < 32; ++i)
                off = iso.file(kRoot + s, off, kStart + 17, 1, "F" + std::to_string(i) + ";1");
        }
        EXPECT_EQ(iso.list(false).size(), size_t{1} << 16);
    }
    {
        IsoImage iso;  // a directory outside the data track, on the audio track
        iso.subdir(kRoot, iso.dir(kRoot, kRoot), 800, "AUDIO");
        iso.list(false);
    }
}

// Discs with audio tracks keep the rest of their filesystem on a later data track.
TEST(ListIso9660, DirectoryOnAnotherDataTrack) {
    IsoImage iso;
    iso.subdir(kRoot, iso.dir(kRoot, kRoot), 100, "LOW");
    iso.file(100, iso.dir(100, kRoot), 200, 1, "F;1");
    EXPECT_THAT(paths(iso.list()), ElementsAre("LOW", "LOW/F"));
}

TEST(ListIso9660, FailedReadFailsAndKeepsWhatWasListed) {
    IsoImage iso;
    u32 off = iso.dir(kRoot, kRoot);
    off = iso.file(kRoot, off, kStart + 30, 1, "A;1");
    off = iso.subdir(kRoot, off, kRoot + 1, "D");
    iso.file(kRoot, off, kStart + 31, 1, "Z;1");
    iso.disc.fail.insert(kRoot + 1);
    EXPECT_THAT(paths(iso.list(false)), ElementsAre("A", "D"));
}

struct RootFiles : ::testing::Test {
    RootFiles() {
        u32 off = iso.dir(kRoot, kRoot);
        off = iso.subdir(kRoot, off, kRoot + 1, "1ST_READ.BIN");  // a directory of that name
        off = iso.file(kRoot, off, kStart + 30, 2049, "1ST_READ.BIN;1");
        off = iso.file(kRoot, off, kStart + 40, 3, "1ST_READ.BIN;2");
        off = iso.file(kRoot, off, kStart + 41, 0, "EMPTY.BIN;1");
        off = iso.file(kRoot, off, kStart + 42, 0xFFFFFFFF, "HUGE.BIN;1");
        off = iso.file(kRoot, off, kStart + 398, 3 * 2048, "EDGE.BIN;1");  // runs off the track
        iso.file(kRoot + 1, iso.dir(kRoot + 1, kRoot), kStart + 43, 5, "IN.BIN;1");
        for (u32 i = 0; i < 2049; ++i)
            iso.at(kStart + 30 + i / 2048)[i % 2048] = static_cast<u8>(i * 7);
        std::memcpy(iso.at(kStart) + 0x60, "1ST_READ.BIN    ", 16);
    }
    std::vector<u8> expected() const {
        std::vector<u8> v(2049);
        for (u32 i = 0; i < 2049; ++i) v[i] = static_cast<u8>(i * 7);
        return v;
    }
    IsoImage iso;
};

TEST_F(RootFiles, ByNameAndFromIpBin) {
    for (const char* name : {"1st_read.bin", ""}) {
        std::vector<u8> out;
        std::string found;
        ASSERT_TRUE(read_root_file(iso.disc, name, out, &found)) << name;
        EXPECT_EQ(found, "1ST_READ.BIN");
        EXPECT_EQ(out, expected());  // the first version, not the directory of that name
    }
    std::vector<u8> out;
    ASSERT_TRUE(read_root_file(iso.disc, "1st_read.bin/in.bin", out));
    EXPECT_EQ(out.size(), 5u);
    EXPECT_FALSE(read_root_file(iso.disc, "IN.BIN", out));
    ASSERT_TRUE(read_root_file(iso.disc, "empty.bin", out));
    EXPECT_TRUE(out.empty());
}

TEST_F(RootFiles, IpBinNamePaddedWithZeros) {
    std::memcpy(iso.at(kStart) + 0x60, "EMPTY.BIN\0\0\0\0\0\0\0", 16);
    std::vector<u8> out(4);
    std::string found;
    ASSERT_TRUE(read_root_file(iso.disc, "", out, &found));
    EXPECT_EQ(found, "EMPTY.BIN");
    EXPECT_TRUE(out.empty());
}

// A record's size is a claim: a file that cannot fit in its track is refused before anything
// is allocated for it.
TEST_F(RootFiles, SizeBeyondTheTrackIsRefused) {
    std::vector<u8> out;
    std::string found = "untouched";
    EXPECT_FALSE(read_root_file(iso.disc, "huge.bin", out, &found));
    EXPECT_FALSE(read_root_file(iso.disc, "edge.bin", out, &found));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(found, "untouched");
}

TEST_F(RootFiles, FailedReadLeavesTheFilledPart) {
    iso.disc.fail.insert(kStart + 31);
    std::vector<u8> out;
    std::string found = "untouched";
    EXPECT_FALSE(read_root_file(iso.disc, "1ST_READ.BIN", out, &found));
    ASSERT_EQ(out.size(), 2049u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2048, expected().begin()));
    EXPECT_EQ(found, "untouched");
    EXPECT_FALSE(read_root_file(iso.disc, "NOT_THERE.BIN", out, &found));
}

TEST(ReadRootFile, NoDataTrack) {
    MemDisc audio;
    audio.add_track(1, 0, 100, false, 2352);
    std::vector<u8> out;
    EXPECT_FALSE(read_root_file(audio, "", out));
}

// genisoimage lays out a real tree, with extents numbered each of the four ways; every file
// it wrote is listed and reads back byte for byte.
TEST(Genisoimage, ListsAndReadsEveryFile) {
    TempDir dir;
    std::map<std::string, std::string> files;
    unsigned seed = 0;
    for (auto [rel, size] :
         std::initializer_list<std::pair<const char*, size_t>>{{"1ST_READ.BIN", 5000},
                                                               {"NOEXT", 10},
                                                               {"EMPTY.BIN", 0},
                                                               {"DATA/SOUND.BIN", 4096},
                                                               {"DATA/SUB/DEEP.TXT", 2049},
                                                               {"DATA/SUB/ONE.DAT", 1}}) {
        files[rel] = testing::pattern(size, ++seed);
        dir.write(std::string("root/") + rel, files[rel]);
    }
    std::string ip(32768, '\0');
    ip.replace(0x60, 16, "1ST_READ.BIN    ");
    const fs::path ip_path = dir.write("ip.bin", ip);

    for (const char* session : {"45000", "45150", static_cast<const char*>(nullptr), "150"}) {
        const std::string label = session ? session : "none";
        std::unique_ptr<MemDisc> disc =
            testing::genisoimage_disc(dir.path / "root", ip_path, session);
        std::vector<IsoEntry> entries;
        ASSERT_TRUE(list_iso9660(*disc, entries)) << label;
        std::map<std::string, std::string> listed;
        for (const IsoEntry& e : entries) {
            if (e.is_dir) continue;
            std::vector<u8> bytes;
            ASSERT_TRUE(read_root_file(*disc, e.path, bytes)) << e.path;
            listed[e.path] = std::string(bytes.begin(), bytes.end());
        }
        EXPECT_EQ(listed, files) << label;
        std::vector<u8> boot;
        std::string found;
        ASSERT_TRUE(read_root_file(*disc, "", boot, &found));
        EXPECT_EQ(found, "1ST_READ.BIN");
        EXPECT_EQ(std::string(boot.begin(), boot.end()), files["1ST_READ.BIN"]);
    }
}

}  // namespace
}  // namespace vesta::gdrom
