/*
 * Tests the overlay through the same calls a reader of the disc would use. Most tests build an
 * in-memory image, write mod files to a temporary folder and pass both through Mods::wrap, which
 * keeps a plain pointer to the original disc for comparison. The helpers then read sectors, files
 * and directory entries back, so the patched records, the sector tables and the track list have to
 * agree with each other for a test to pass. The last two tests check the raw sector layout alone
 * and an image built by genisoimage.
 */
#include "gdrom/mods.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gdrom/iso9660.h"
#include "gdrom/test_disc.h"

namespace vesta::gdrom {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::IsoImage;
using testing::kRoot;
using testing::kStart;
using testing::MemDisc;
using testing::pattern;
using testing::put_pvd;
using testing::TempDir;

constexpr u32 kSound = kStart + 30;  // DATA/SOUND.BIN, 5000 bytes: 3 sectors
constexpr u32 kX = kStart + 40;      // X.BIN, 100 bytes
constexpr u32 kY = kStart + 41;      // Y.BIN, 10 bytes
constexpr u32 kData = kRoot + 1;     // the DATA directory

// The disc of the tests: a GD layout whose track 3 (raw 2352-byte sectors) holds X.BIN, Y.BIN
// and DATA/SOUND.BIN, each sector's bytes telling which file and sector they are.
std::unique_ptr<MemDisc> make_disc(u32 sector_size = 2352) {
    IsoImage iso(0, 400, sector_size);
    // Each call returns the offset where the next record goes, so the records must be added in
    // sequence.
    u32 off = iso.dir(kRoot, kRoot);
    off = iso.subdir(kRoot, off, kData, "DATA");
    off = iso.file(kRoot, off, kX, 100, "X.BIN;1");
    iso.file(kRoot, off, kY, 10, "Y.BIN;1");
    iso.file(kData, iso.dir(kData, kRoot), kSound, 5000, "SOUND.BIN;1");
    // The fill byte is the low byte of the LBA, so these five sectors all differ and a read from
    // the wrong one shows.
    for (u32 lba : {kSound, kSound + 1, kSound + 2, kX, kY})
        std::memset(iso.at(lba), lba & 0xFF, 2048);
    auto disc = std::make_unique<MemDisc>(std::move(iso.disc));
    return disc;
}

// A failed read is reported with its LBA but does not stop the test; the caller still gets 2048
// bytes to compare.
std::vector<u8> user(Disc& disc, u32 lba) {
    std::vector<u8> out(2048);
    EXPECT_TRUE(disc.read_user(lba, out.data())) << lba;
    return out;
}

// Finds the file through the disc's own directory records, so a record with a wrong place or size
// gives wrong bytes here.
std::string file(Disc& disc, const std::string& name) {
    std::vector<u8> bytes;
    EXPECT_TRUE(read_root_file(disc, name, bytes)) << name;
    return std::string(bytes.begin(), bytes.end());
}

// The result points into `entries`, so the caller has to keep that vector alive and use the
// pointer before filling it again. Null when no entry has exactly this path.
const IsoEntry* entry(Disc& disc, const std::string& path, std::vector<IsoEntry>& entries) {
    EXPECT_TRUE(list_iso9660(disc, entries));
    for (const IsoEntry& e : entries)
        if (e.path == path) return &e;
    return nullptr;
}

std::vector<u32> counts(const Disc& disc) {
    std::vector<u32> out;
    for (const Track& t : disc.tracks) out.push_back(t.count);
    return out;
}

// Holds what the wrap tests share. Passing no disc to wrap means the one from make_disc, and `log`
// gathers lines across calls unless a test clears it.
struct Mods : ::testing::Test {
    std::unique_ptr<Disc> wrap(std::vector<fs::path> folders,
                               std::unique_ptr<Disc> disc = nullptr) {
        if (!disc) disc = make_disc();
        // Taken before the move. The result is either this very disc or an overlay that owns it,
        // so the pointer stays good as long as the result lives.
        inner = disc.get();
        return ModDisc::wrap(std::move(disc), folders, log);
    }
    TempDir dir;
    std::string log;
    Disc* inner = nullptr;
};

// Covers the three early returns: no folders, a disc with no filesystem, and no disc. The log must
// keep its earlier text, because wrap appends to it.
TEST_F(Mods, NothingToDoReturnsTheDiscItself) {
    log = "before\n";
    std::unique_ptr<Disc> d = wrap({});
    EXPECT_EQ(d.get(), inner);
    EXPECT_EQ(log, "before\n");

    auto blank = std::make_unique<MemDisc>();  // no filesystem to list
    blank->add_track(3, kStart, 100);
    dir.write("m/X.BIN", "x");
    d = wrap({dir.path / "m"}, std::move(blank));
    EXPECT_EQ(d.get(), inner);
    EXPECT_EQ(log, "before\n");

    // Calls ModDisc::wrap directly, since the fixture would put the default disc in place of a
    // null one.
    EXPECT_EQ(ModDisc::wrap(nullptr, {dir.path / "m"}, log), nullptr);
}

// A missing folder and a plain file given as a folder are both passed over without a log line.
TEST_F(Mods, FoldersThatAreNotFoldersAreSkipped) {
    const fs::path not_folder = dir.write("plain.txt", "x");
    std::unique_ptr<Disc> d = wrap({dir.path / "missing", not_folder});
    EXPECT_EQ(d.get(), inner);
    EXPECT_EQ(log, "");
}

// 3000 bytes need 2 of the old 3 sectors, so the file keeps its LBA and the third sector must read
// as zeros. The lower-case mod path also shows that matching ignores case.
TEST_F(Mods, ShrinkInPlace) {
    const std::string mod = pattern(3000, 1);
    const fs::path p = dir.write("m/data/sound.bin", mod);
    std::unique_ptr<Disc> d = wrap({dir.path / "m"});
    ASSERT_NE(d.get(), inner);
    EXPECT_EQ(log, "mods: data/sound.bin <- " + p.string() + " (3000 bytes, in place)\n");
    EXPECT_EQ(file(*d, "DATA/SOUND.BIN"), mod);
    // The expected second sector: the last 952 bytes of the mod (3000 - 2048), padded with zeros.
    std::vector<u8> second(mod.begin() + 2048, mod.end());
    second.resize(2048);
    EXPECT_EQ(user(*d, kSound + 1), second);
    EXPECT_EQ(user(*d, kSound + 2), std::vector<u8>(2048));
    std::vector<IsoEntry> entries;
    const IsoEntry* e = entry(*d, "DATA/SOUND.BIN", entries);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->lba, kSound);
    EXPECT_EQ(e->size, 3000u);
    // Nothing was placed after the lead-out, so no track may grow.
    EXPECT_EQ(counts(*d), counts(*inner));
}

// 7000 bytes need 4 sectors and the old extent has 3, so the file moves to the old lead-out and
// the last track grows by 4.
TEST_F(Mods, GrowthRelocatesAfterTheLeadOut) {
    const std::string mod = pattern(7000, 2);
    dir.write("m/DATA/SOUND.BIN", mod);
    std::unique_ptr<Disc> d = wrap({dir.path / "m"});
    EXPECT_THAT(log, ::testing::EndsWith(" (7000 bytes, relocated)\n"));
    const u32 leadout = inner->leadout_lba();
    std::vector<IsoEntry> entries;
    const IsoEntry* e = entry(*d, "DATA/SOUND.BIN", entries);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->lba, leadout);
    EXPECT_EQ(e->size, 7000u);
    EXPECT_EQ(file(*d, "data/sound.bin"), mod);
    EXPECT_EQ(d->tracks.back().count, inner->tracks.back().count + 4);
    EXPECT_EQ(d->leadout_lba(), leadout + 4);
    EXPECT_EQ(user(*d, kSound), user(*inner, kSound));  // the old extent stays readable
}

// X.BIN takes 3 sectors for its 5000 bytes, so Y.BIN starts at the lead-out plus 3. Both records
// lie in the same root directory sector, so this also checks that patching the second keeps the
// first.
TEST_F(Mods, RelocatedFilesLieBackToBack) {
    dir.write("m/X.BIN", pattern(5000, 3));
    dir.write("m/Y.BIN", pattern(3000, 4));
    std::unique_ptr<Disc> d = wrap({dir.path / "m"});
    const u32 leadout = inner->leadout_lba();
    std::vector<IsoEntry> entries;
    EXPECT_EQ(entry(*d, "X.BIN", entries)->lba, leadout);
    EXPECT_EQ(entry(*d, "Y.BIN", entries)->lba, leadout + 3);
    EXPECT_EQ(file(*d, "X.BIN"), pattern(5000, 3));
    EXPECT_EQ(file(*d, "Y.BIN"), pattern(3000, 4));
}

// An empty file needs 0 sectors, which counts as fitting in place: the record keeps its LBA with
// size 0, and the whole old extent becomes a zeroed range.
TEST_F(Mods, EmptyModFileZeroesTheOldExtent) {
    dir.write("m/DATA/SOUND.BIN", "");
    std::unique_ptr<Disc> d = wrap({dir.path / "m"});
    EXPECT_THAT(log, HasSubstr(" (0 bytes, in place)\n"));
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(user(*d, kSound + i), std::vector<u8>(2048));
    EXPECT_EQ(file(*d, "DATA/SOUND.BIN"), "");
}

TEST_F(Mods, IgnoredAndShadowedFiles) {
    dir.write("a/NOPE.BIN", "1");
    dir.write("a/DATA", "not a folder on the disc");  // would have to be a file there
    dir.write("a/X.BIN", "first");
    dir.write("b/NOPE.BIN", "2");
    dir.write("b/x.bin", "second");
    std::unique_ptr<Disc> d = wrap({dir.path / "a", dir.path / "b"});
    EXPECT_EQ(log,
              "mods: ignored DATA (not on the disc)\n"
              "mods: ignored NOPE.BIN (not on the disc)\n"
              "mods: X.BIN <- " +
                  (dir.path / "a/X.BIN").string() +
                  " (5 bytes, in place)\n"
                  "mods: ignored NOPE.BIN (not on the disc)\n");
    EXPECT_EQ(file(*d, "X.BIN"), "first");
}

// A log line alone does not make an overlay; at least one file has to be replaced.
TEST_F(Mods, OnlyIgnoredFilesReturnTheDiscItself) {
    dir.write("m/NOPE.BIN", "1");
    std::unique_ptr<Disc> d = wrap({dir.path / "m"});
    EXPECT_EQ(d.get(), inner);
    EXPECT_EQ(log, "mods: ignored NOPE.BIN (not on the disc)\n");
}

// The high-density data track followed by more tracks: relocated files must not take the next
// track's sectors. After a data track at the end, that track grows; after an audio track the
// files get a data track of their own.
TEST_F(Mods, RelocationNeverCoversAnotherTrack) {
    for (bool last_is_data : {true, false}) {
        auto disc = make_disc();
        disc->add_track(4, kStart + 400, 100, false, 2352);
        // Tracks 4 and 5 put the lead-out at kStart + 600. X.BIN's 5000 bytes take 3 sectors
        // there, hence the end at kStart + 603 below.
        disc->add_track(5, kStart + 500, 100, last_is_data, 2352);
        // Marks the first sector after track 3, where a file placed at the end of its own track
        // would have landed.
        std::memset(disc->user(kStart + 400), 0xAB, 2048);
        dir.write("m/X.BIN", pattern(5000, 5));
        log.clear();
        std::unique_ptr<Disc> d = wrap({dir.path / "m"}, std::move(disc));
        std::vector<IsoEntry> entries;
        EXPECT_EQ(entry(*d, "X.BIN", entries)->lba, kStart + 600);
        EXPECT_EQ(file(*d, "X.BIN"), pattern(5000, 5));
        u8 raw[2352], want[2352];
        // Compares raw sectors, as this one is in an audio track and must come through unchanged.
        ASSERT_TRUE(d->read_raw(kStart + 400, raw));
        ASSERT_TRUE(inner->read_raw(kStart + 400, want));
        EXPECT_EQ(std::memcmp(raw, want, 2352), 0);
        EXPECT_EQ(d->track_for(kStart + 400)->number, 4u);
        const Track& t = d->tracks.back();
        EXPECT_TRUE(t.data);
        EXPECT_EQ(t.start + t.count, kStart + 603);
        EXPECT_EQ(d->tracks.size(), last_is_data ? 5u : 6u);
    }
}

// A damaged record claiming 4 GiB: the in-place replacement zeroes only what the track holds,
// as a range rather than a sector copy each.
TEST_F(Mods, DamagedRecordSizeStaysInItsTrack) {
    IsoImage iso(0, 400);
    // The file starts 10 sectors before track 4, yet its size claims 2097152 sectors, far past the
    // end of the disc.
    iso.file(kRoot, iso.dir(kRoot, kRoot), kStart + 390, 0xFFFFFFFF, "BIG.BIN;1");
    iso.disc.add_track(4, kStart + 400, 100, true);
    // Lies in track 4 but inside the claimed extent, so it would read as zeros if the range were
    // not cut at the end of the track.
    std::memset(iso.at(kStart + 450), 0x5A, 2048);
    dir.write("m/BIG.BIN", "tiny");
    std::unique_ptr<Disc> d =
        wrap({dir.path / "m"}, std::make_unique<MemDisc>(std::move(iso.disc)));
    auto* mods = dynamic_cast<ModDisc*>(d.get());
    ASSERT_NE(mods, nullptr);
    // Only the directory sector is held as a copy; the zeroed tail adds none.
    EXPECT_EQ(mods->patched.size(), 1u);
    EXPECT_EQ(user(*d, kStart + 391), std::vector<u8>(2048));
    EXPECT_EQ(user(*d, kStart + 450), std::vector<u8>(2048, 0x5A));
    EXPECT_EQ(file(*d, "BIG.BIN"), "tiny");
}

// Many replaced files are read with a bounded number of them open at a time.
TEST_F(Mods, OpenFilesStayBounded) {
    IsoImage iso(0, 400);
    // Each record takes 42 bytes, so 60 of them need 2520 and do not fit in one 2048-byte sector.
    // The root therefore spans two.
    u32 off = iso.dir(kRoot, kRoot, 4096);
    // The volume descriptor has to give the root's new size, or the files in its second sector
    // would not be listed.
    put_pvd(iso.at(kStart + 16), iso.num(kRoot), 4096);
    constexpr int kFiles = 60;
    for (int i = 0; i < kFiles; ++i) {
        const u32 sector = kRoot + static_cast<u32>(i / 40);
        // The second sector's records start again at offset 0, as a record may not cross a sector
        // boundary.
        if (i == 40) off = 0;
        off = iso.file(sector, off, kStart + 100 + i, 2048, "F" + std::to_string(i) + ".BIN;1");
        dir.write("m/F" + std::to_string(i) + ".BIN", pattern(2000, i));
    }
    std::unique_ptr<Disc> d =
        wrap({dir.path / "m"}, std::make_unique<MemDisc>(std::move(iso.disc)));
    auto* mods = dynamic_cast<ModDisc*>(d.get());
    ASSERT_NE(mods, nullptr);
    // With 60 files read in turn and 16 kept open, each file has been closed again before its
    // second turn, so round two tests reopening.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < kFiles; ++i) {
            EXPECT_EQ(file(*d, "F" + std::to_string(i) + ".BIN"), pattern(2000, i));
            EXPECT_LE(mods->open_files.size(), ModDisc::kMaxOpenFiles);
        }
}

// wrap only measures the file and the first read opens it, so removing it in between must make
// read_raw return false instead of serving the old disc sector.
TEST_F(Mods, RemovedModFileFailsTheRead) {
    const fs::path p = dir.write("m/X.BIN", "abc");
    std::unique_ptr<Disc> d = wrap({dir.path / "m"});
    fs::remove(p);
    u8 raw[2352];
    EXPECT_FALSE(d->read_raw(kX, raw));
}

// make_raw needs nothing but the track list, so a bare overlay with no inner disc is enough.
TEST(ModDiscRaw, LayoutFollowsTheSectorSize) {
    ModDisc d;
    d.tracks = {{1, 0, 100, 2336, true}, {2, 100, 100, 2048, true}, {3, kStart, 100, 2352, true}};
    u8 user[2048];
    for (int i = 0; i < 2048; ++i) user[i] = static_cast<u8>(i + 1);
    u8 out[2352];
    // A filler that is neither 0 nor 0xFF, so bytes make_raw leaves untouched can be told from
    // those it wrote.
    std::memset(out, 0xEE, sizeof out);
    d.make_raw(kStart, user, out);
    // Twelve sync bytes, then minute, second and frame in BCD and the mode. 10:02:00 is frame
    // 45150, which is LBA 45000 plus 150.
    const u8 head[16] = {0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                         0xFF, 0xFF, 0xFF, 0,    0x10, 0x02, 0x00, 1};
    EXPECT_EQ(std::memcmp(out, head, 16), 0);
    EXPECT_EQ(std::memcmp(out + 16, user, 2048), 0);
    EXPECT_EQ(std::count(out + 2064, out + 2352, 0), 288);

    std::memset(out, 0xEE, sizeof out);
    // LBA 5 is in the 2336-byte track: 8 zero bytes, the user data, then 280 zeros, with nothing
    // written past byte 2335.
    d.make_raw(5, user, out);
    EXPECT_EQ(std::count(out, out + 8, 0), 8);
    EXPECT_EQ(std::memcmp(out + 8, user, 2048), 0);
    EXPECT_EQ(std::count(out + 2056, out + 2336, 0), 280);
    EXPECT_EQ(out[2336], 0xEE);

    for (u32 lba : {150u, 5000u}) {  // a 2048-byte track, and no track at all
        std::memset(out, 0xEE, sizeof out);
        d.make_raw(lba, user, out);
        EXPECT_EQ(std::memcmp(out, user, 2048), 0);
        EXPECT_EQ(out[2048], 0xEE);
    }
}

// A tree that genisoimage wrote, with mods of every kind: the overlay's filesystem lists the
// new sizes and reads the mod files' bytes, on 2048-byte and raw tracks alike.
TEST(ModsOnGenisoimage, ServesTheModFiles) {
    TempDir dir;
    dir.write("root/1ST_READ.BIN", pattern(5000, 1));
    dir.write("root/DATA/A.BIN", pattern(9000, 2));
    dir.write("root/DATA/B.BIN", pattern(100, 3));
    dir.write("root/C.BIN", pattern(4096, 4));
    // Sixteen sectors of boot area, with the boot file's name at 0x60.
    std::string ip(32768, '\0');
    ip.replace(0x60, 16, "1ST_READ.BIN    ");
    const fs::path ip_path = dir.write("ip.bin", ip);
    // A.BIN shrinks from 5 sectors to 1 and stays in place, B.BIN grows from 1 sector to 10 and is
    // relocated, and C.BIN becomes empty.
    dir.write("mod/DATA/A.BIN", pattern(100, 5));
    dir.write("mod/DATA/b.bin", pattern(20000, 6));
    dir.write("mod/c.bin", "");
    std::string log;
    std::unique_ptr<Disc> d = ModDisc::wrap(
        testing::genisoimage_disc(dir.path / "root", ip_path, "45000"), {dir.path / "mod"}, log);
    std::vector<IsoEntry> entries;
    ASSERT_TRUE(list_iso9660(*d, entries));
    // Reads each listed file, so 1ST_READ.BIN, which has no mod, is also checked to be unchanged.
    std::map<std::string, std::string> listed;
    for (const IsoEntry& e : entries)
        if (!e.is_dir) listed[e.path] = file(*d, e.path);
    const std::map<std::string, std::string> want = {{"1ST_READ.BIN", pattern(5000, 1)},
                                                     {"C.BIN", ""},
                                                     {"DATA/A.BIN", pattern(100, 5)},
                                                     {"DATA/B.BIN", pattern(20000, 6)}};
    EXPECT_EQ(listed, want);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
}

}  // namespace
}  // namespace vesta::gdrom
