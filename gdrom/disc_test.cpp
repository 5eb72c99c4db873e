// The disc model (user bytes, tracks, table of contents) and the GDI and CUE readers.
#include "gdrom/disc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "gdrom/testing/temp_dir.h"

namespace vesta::gdrom {
namespace {

using testing::TempDir;

// Folds both outcomes into one string so a table of cases can compare them. The preset text shows
// up after a successful open only if `open_disc` left `error` alone.
std::string open_message(const std::string& path) {
    std::string error = "untouched";
    auto disc = open_disc(path, error);
    return disc ? "opened, error " + error : error;
}

std::unique_ptr<Disc> open_ok(const std::string& path) {
    std::string error;
    auto disc = open_disc(path, error);
    // A gtest ASSERT needs a void function, so this one only records the failure. Callers must
    // check the returned pointer themselves before they use it.
    EXPECT_TRUE(disc) << error;
    return disc;
}

void expect_tracks(const Disc& d, const std::vector<Track>& want) {
    // Stops the helper before the loop could index past the shorter list. It ends the helper
    // alone, and the calling test carries on.
    ASSERT_EQ(d.tracks.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        // A wrong number would make the track label misleading, so this line reports the index
        // instead.
        EXPECT_EQ(d.tracks[i].number, want[i].number) << i;
        EXPECT_EQ(d.tracks[i].start, want[i].start) << "track " << want[i].number;
        EXPECT_EQ(d.tracks[i].count, want[i].count) << "track " << want[i].number;
        EXPECT_EQ(d.tracks[i].sector_size, want[i].sector_size) << "track " << want[i].number;
        EXPECT_EQ(d.tracks[i].data, want[i].data) << "track " << want[i].number;
    }
}

// Sectors whose every byte names the sector and the position.
std::vector<u8> numbered(u32 sectors, u32 size, u32 seed) {
    // Widening `sectors` first makes the product a size_t one rather than a 32-bit one.
    std::vector<u8> v(size_t{sectors} * size);
    // `i` runs over the whole buffer, not within one sector. With 2336-byte sectors and seed 1,
    // sector 0 starts with 1 and sector 1 with 1 + 17 + 7008, which is 114 modulo 256, so a read
    // that is off by one sector does not match.
    for (size_t i = 0; i < v.size(); ++i) v[i] = u8(seed + i / size * 17 + i * 3);
    return v;
}

// The same sheet text goes under each name, so the name alone decides the outcome. The rows cover
// upper case, a longer extension that begins like a known one, a name that is nothing but an
// extension, and dots in the stem or in a directory.
TEST(OpenDisc, ChoosesTheReaderByExtension) {
    TempDir dir;
    dir.write("t.bin", std::string(2352, 'x'));
    const std::string gdi = "1\n1 0 4 2352 t.bin 0\n";
    // The directory must exist before the table below writes `v1.2/game` into it. That row's last
    // dot lies before the slash, so it counts as no extension.
    std::filesystem::create_directories(dir.file("v1.2"));
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {dir.write("Game.GDI", gdi), "opened, error untouched"},
        {dir.write("game.iso", gdi), "unsupported disc image type: .iso"},
        {dir.write("game.Cue2", gdi), "unsupported disc image type: .cue2"},
        {dir.write("noext", gdi), "unsupported disc image type: "},
        {dir.write(".gdi", gdi), "unsupported disc image type: "},
        {dir.write("v1.2.gdi", gdi), "opened, error untouched"},
        {dir.write("v1.2/game", gdi), "unsupported disc image type: "},
        {dir.file("missing.gdi"), "cannot open " + dir.file("missing.gdi")},
        {dir.file("missing.cue"), "cannot open " + dir.file("missing.cue")},
    };
    for (const auto& c : cases) EXPECT_EQ(open_message(c.path), c.message) << c.path;
}

// Track lines that do not parse are passed over rather than reported: a line with three columns
// and one whose number is `x` leave the list empty, which gives the same message as a sheet with
// only a count. One missing file fails the whole open, even when an earlier track is fine, and a
// directory counts as missing.
TEST(Gdi, Messages) {
    TempDir dir;
    dir.write("t.bin", std::string(2352, 'x'));
    EXPECT_EQ(open_message(dir.write("empty.gdi", "")), "empty GDI");
    EXPECT_EQ(open_message(dir.write("count.gdi", "3\n")), "GDI lists no tracks");
    EXPECT_EQ(open_message(dir.write("short.gdi", "2\n\n1 0 4\nx 0 4 2352 t.bin 0\n")),
              "GDI lists no tracks");
    EXPECT_EQ(
        open_message(dir.write("miss.gdi", "1\n1 0 4 2352 t.bin 0\n2 600 0 2352 gone.bin 0\n")),
        "GDI track file missing: " + dir.file("gone.bin"));
    EXPECT_EQ(open_message(dir.write("dir.gdi", "1\n1 0 4 2352 . 0\n")),
              "GDI track file missing: " + dir.file("."));
}

TEST(Gdi, Columns) {
    TempDir dir;
    // The 100 bytes beyond the thousandth sector do not make another one, so the track is expected
    // to have 1000 sectors.
    dir.sized("track 03.bin", u64{2352} * 1000 + 100);
    dir.sized("a.raw", 2352 * 10);
    // The sheet gives this file an offset of 4096, so 8 sectors of 2048 bytes remain behind it.
    dir.sized("c.bin", 2048 * 8 + 4096);
    // The lines are out of order, one is blank, one lacks the offset column and one has extra
    // columns. The result must still be three tracks sorted by number, with the absent offset
    // taken as 0.
    auto disc = open_ok(dir.write("d.gdi",
                                  "3\n"
                                  "3 45000 4 2352 \"track 03.bin\" 0\n"
                                  "   \n"
                                  "2 600 0 2352 a.raw\n"
                                  "1 0 4 2048 c.bin 4096 extra columns\n"));
    ASSERT_TRUE(disc);
    expect_tracks(*disc,
                  {{1, 0, 8, 2048, true}, {2, 600, 10, 2352, false}, {3, 45000, 1000, 2352, true}});
    EXPECT_EQ(disc->type, 0x80u);
}

// The offset 4672 is two sectors of 2336 bytes, so LBA 100 is sector 2 of the file and four of its
// six sectors remain. LBA 101 is then file sector 3 and LBA 103 file sector 5, whose user bytes
// start at 8. LBAs 99 and 104 lie just outside the track.
TEST(Gdi, ReadsFromOffsetAndStride) {
    TempDir dir;
    const std::vector<u8> bytes = numbered(6, 2336, 1);
    dir.write("m2.bin", bytes);
    auto disc = open_ok(dir.write("d.gdi", "1\n1 100 4 2336 m2.bin 4672\n"));
    ASSERT_TRUE(disc);
    expect_tracks(*disc, {{1, 100, 4, 2336, true}});
    u8 out[kRawSectorBytes];
    ASSERT_TRUE(disc->read_raw(101, out));
    EXPECT_EQ(0, std::memcmp(out, &bytes[3 * 2336], 2336));
    ASSERT_TRUE(disc->read_user(103, out));
    EXPECT_EQ(0, std::memcmp(out, &bytes[5 * 2336 + 8], 2048));
    EXPECT_FALSE(disc->read_raw(104, out));
    EXPECT_FALSE(disc->read_raw(99, out));
}

// A 4000-byte sector would not fit a `read_raw` buffer of 2352 bytes, so the track is listed but
// its reads must fail. A sector size of 0 gives a count of 0 instead of a division by zero.
TEST(Gdi, OddSectorSizesDoNotRead) {
    TempDir dir;
    dir.sized("big.bin", 4000 * 4);
    dir.sized("zero.bin", 4000);
    auto disc = open_ok(dir.write("d.gdi", "2\n1 0 4 4000 big.bin 0\n2 10 4 0 zero.bin 0\n"));
    ASSERT_TRUE(disc);
    expect_tracks(*disc, {{1, 0, 4, 4000, true}, {2, 10, 0, 0, true}});
    u8 out[kRawSectorBytes];
    EXPECT_FALSE(disc->read_raw(0, out));
    EXPECT_FALSE(disc->read_user(0, out));
}

// The INDEX before any TRACK has no effect, and neither PREGAP nor INDEX 00 moves the start. Of
// the two INDEX 01 lines the later wins: two seconds at 75 frames are 150 sectors, so track 2
// starts at 300 + 150 = 450 and keeps 400 - 150 = 250 sectors. Keywords work in lower case and a
// carriage return at the line end does no harm.
TEST(Cue, FilesTracksAndIndexes) {
    TempDir dir;
    const std::vector<u8> a = numbered(300, 2352, 5), b = numbered(400, 2352, 9);
    dir.write("a.bin", a);
    dir.write("b b.bin", b);
    auto disc = open_ok(dir.write("d.cue",
                                  "INDEX 01 00:10:00\n"
                                  "FILE a.bin BINARY\n"
                                  "  TRACK 01 MODE1/2352\n"
                                  "    INDEX 01 00:00:00\n"
                                  "FILE \"b b.bin\" BINARY\n"
                                  "  track 02 AUDIO\n"
                                  "    PREGAP 00:02:00\n"
                                  "    INDEX 00 00:00:00\n"
                                  "    INDEX 01 00:00:30\n"
                                  "    index 01 00:02:00\r\n"));
    ASSERT_TRUE(disc);
    expect_tracks(*disc, {{1, 0, 300, 2352, true}, {2, 450, 250, 2352, false}});
    u8 out[kRawSectorBytes];
    // The first sector of track 2 is sector 150 of its own file, since the file begins at LBA 300.
    ASSERT_TRUE(disc->read_raw(450, out));
    EXPECT_EQ(0, std::memcmp(out, &b[150 * 2352], 2352));
    ASSERT_TRUE(disc->read_raw(299, out));
    EXPECT_EQ(0, std::memcmp(out, &a[299 * 2352], 2352));
    EXPECT_EQ(disc->type, 0x20u);
}

// Only the upper-case word AUDIO makes an audio track; `audio` is expected to give a data track.
// Without an INDEX line a track starts at its file's first sector, and naming one file four times
// lays out four separate runs of 4 sectors.
TEST(Cue, ModeWords) {
    TempDir dir;
    dir.sized("x.bin", 2352 * 4);
    auto disc = open_ok(dir.write("d.cue",
                                  "FILE x.bin BINARY\n TRACK 1 MODE1/2352\n"
                                  "FILE x.bin BINARY\n TRACK 2 audio\n"
                                  "FILE x.bin BINARY\n TRACK 3 AUDIO\n"
                                  "FILE x.bin BINARY\n TRACK 4 MODE2/2352\n"));
    ASSERT_TRUE(disc);
    expect_tracks(*disc, {{1, 0, 4, 2352, true},
                          {2, 4, 4, 2352, true},
                          {3, 8, 4, 2352, false},
                          {4, 12, 4, 2352, true}});
}

// Files of 2048- or 2336-byte sectors hold as many sectors as their own size says, so the next
// file's tracks start right after them, not inside them.
TEST(Cue, FilesCountInTheirOwnSectorSize) {
    TempDir dir;
    dir.sized("a.iso", 2048 * 10);
    dir.sized("b.bin", 2336 * 6);
    dir.sized("c.iso", 2048 * 3);
    auto disc =
        open_ok(dir.write("d.cue",
                          "FILE a.iso BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n"
                          "FILE b.bin BINARY\n TRACK 02 MODE2/2336\n  INDEX 01 00:00:00\n"
                          "FILE c.iso BINARY\n TRACK 03 MODE1/2048\n  INDEX 01 00:00:00\n"));
    ASSERT_TRUE(disc);
    // Counted in 2352-byte sectors, the 20480 bytes of the first file would make 8 sectors, and
    // track 2 would start at LBA 8, inside track 1.
    expect_tracks(*disc, {{1, 0, 10, 2048, true}, {2, 10, 6, 2336, true}, {3, 16, 3, 2048, true}});
}

// The keyword REM may be in either case, but the area's name must be in upper case. The first
// remark therefore changes nothing and track 2 follows at LBA 20, while the second moves the next
// file to 45000.
TEST(Cue, HighDensityArea) {
    TempDir dir;
    dir.sized("a.bin", 2352 * 20);
    dir.sized("b.bin", 2352 * 30);
    auto disc =
        open_ok(dir.write("d.cue",
                          "FILE a.bin BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n"
                          "REM high-density area\n"
                          "FILE a.bin BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n"
                          "rem HIGH-DENSITY AREA\n"
                          "FILE b.bin BINARY\n TRACK 03 MODE1/2352\n  INDEX 01 00:00:00\n"));
    ASSERT_TRUE(disc);
    expect_tracks(*disc,
                  {{1, 0, 20, 2352, true}, {2, 20, 20, 2352, false}, {3, 45000, 30, 2352, true}});
    EXPECT_EQ(disc->type, 0x80u);
}

// A sheet with only REM and FLAGS lines parses without complaint and fails for its lack of tracks.
// The second case shows that the quotes are stripped before the path is built.
TEST(Cue, Messages) {
    TempDir dir;
    EXPECT_EQ(open_message(dir.write("none.cue", "REM nothing\nFLAGS DCP\n")),
              "cue lists no tracks");
    EXPECT_EQ(open_message(dir.write("miss.cue", "FILE \"gone 1.bin\" BINARY\n TRACK 01 AUDIO\n")),
              "cue track file missing: " + dir.file("gone 1.bin"));
}

// A disc held in memory: each sector's bytes name it.
class FakeDisc : public Disc {
  public:
    explicit FakeDisc(std::vector<Track> t) {
        tracks = std::move(t);
        // Does what a reader does at the end of an open, so tests may pass tracks in any order and
        // still get a sorted list and a `type`.
        finish_tracks();
    }
    bool read_raw(u32 lba, u8* out) override {
        const Track* t = track_for(lba);
        if (!t) return false;
        for (u32 i = 0; i < t->sector_size; ++i) out[i] = u8(lba + i);
        // Offset 15 is the mode byte only in 2352-byte sectors; the other sizes keep their pattern
        // there.
        if (t->sector_size == 2352) out[15] = mode;
        return true;
    }
    // Applies to audio tracks too, which lets a test put a 2 where a data sector would have its
    // mode.
    u8 mode = 1;
};

// LBA 52 is audio with a 2 at byte 15 and must still use offset 16. LBA 32 is in a track of
// 2324-byte sectors, which `read_user` refuses, and LBA 40 falls in the gap between tracks 4 and
// 5.
TEST(DiscModel, UserBytesFollowTheSectorLayout) {
    FakeDisc d({{1, 0, 10, 2048, true},
                {2, 10, 10, 2336, true},
                {3, 20, 10, 2352, true},
                {4, 30, 10, 2324, true},
                {5, 50, 10, 2352, false}});
    const struct {
        u32 lba;
        u8 mode;
        int offset;  // -1: no user bytes
    } cases[] = {{3, 1, 0},   {12, 1, 8},  {22, 1, 16}, {22, 0, 16},
                 {22, 2, 24}, {52, 2, 16}, {32, 1, -1}, {40, 1, -1}};
    for (const auto& c : cases) {
        d.mode = c.mode;
        u8 out[kUserBytes], raw[kRawSectorBytes];
        ASSERT_EQ(d.read_user(c.lba, out), c.offset >= 0) << c.lba;
        if (c.offset < 0) continue;
        d.read_raw(c.lba, raw);
        // Neighbouring bytes differ by one and the pattern repeats after 256, so a wrong choice
        // among 0, 8, 16 and 24 shows at the first byte.
        EXPECT_EQ(0, std::memcmp(out, raw + c.offset, kUserBytes))
            << c.lba << " mode " << int(c.mode);
    }
}

TEST(DiscModel, TrackQueries) {
    // Listed out of order to show the sort. Track 1 ends at LBA 299, so 449 is the last sector of
    // a gap that belongs to no track.
    FakeDisc gd({{3, 45000, 100, 2352, true}, {1, 0, 300, 2352, true}, {2, 450, 100, 2352, false}});
    EXPECT_EQ(gd.tracks[0].number, 1u);
    EXPECT_EQ(gd.hd_track()->number, 3u);
    EXPECT_EQ(gd.track_for(449), nullptr);
    EXPECT_EQ(gd.track_for(450)->number, 2u);
    EXPECT_EQ(gd.leadout_lba(), 45100u);
    FakeDisc cd({{1, 0, 300, 2352, false}, {2, 300, 100, 2048, true}});
    EXPECT_EQ(cd.type, 0x20u);
    // No track reaches the high-density area here, so the search falls back to the first data
    // track and passes over the audio track before it.
    EXPECT_EQ(cd.hd_track()->number, 2u);
    FakeDisc audio({{1, 0, 300, 2352, false}});
    EXPECT_EQ(audio.hd_track(), nullptr);
    FakeDisc none({});
    EXPECT_EQ(none.leadout_lba(), 0u);
    // `finish_tracks` sets `type` even for an empty list, so the member's initial 0x10 does not
    // remain.
    EXPECT_EQ(none.type, 0x20u);
    EXPECT_EQ(none.track_for(0), nullptr);
}

std::vector<u32> toc_of(const Disc& d, u32 area) {
    std::vector<u32> words(kTocWords + 1, 0x12345678);  // one guard word past the end
    d.toc(area, words.data());
    // The guard word must survive, which catches a write past the table's last word.
    EXPECT_EQ(words.back(), 0x12345678u);
    words.pop_back();
    return words;
}

// Addresses in the table are LBAs plus 150: track 2 at 750 becomes 900, or 0x384, and area 0 ends
// at 750 + 1000 + 150 = 1900, or 0x76C. The top digit is 4 for data and 0 for audio. Area 1 holds
// only track 3, which is therefore both its first and its last track.
TEST(DiscModel, TocWorkedExample) {
    FakeDisc d(
        {{1, 0, 600, 2352, true}, {2, 750, 1000, 2352, false}, {3, 45000, 500000, 2352, true}});
    std::vector<u32> sd(kTocWords, 0xFFFFFFFF), hd(kTocWords, 0xFFFFFFFF);
    sd[0] = 0x41000096, sd[1] = 0x01000384, sd[99] = 0x41010000, sd[100] = 0x01020000,
    sd[101] = 0x4100076C;
    hd[2] = 0x4100B05E, hd[99] = 0x41030000, hd[100] = 0x41030000, hd[101] = 0x4108517E;
    EXPECT_EQ(toc_of(d, 0), sd);
    EXPECT_EQ(toc_of(d, 1), hd);
}

// Each disc fails a different condition: `cd` has no high-density area, `gd1` has one track where
// area 0 needs two, `gd2` has two where area 1 starts at the third, and `none` has no tracks.
TEST(DiscModel, TocWithoutTheArea) {
    const std::vector<u32> empty(kTocWords, 0xFFFFFFFF);
    FakeDisc cd({{1, 0, 600, 2352, true}, {2, 750, 1000, 2352, false}});
    EXPECT_EQ(toc_of(cd, 1), empty);
    FakeDisc gd1({{1, 45000, 600, 2352, true}});
    EXPECT_EQ(toc_of(gd1, 0), empty);
    FakeDisc gd2({{1, 0, 600, 2352, true}, {2, 45000, 600, 2352, true}});
    EXPECT_EQ(toc_of(gd2, 1), empty);
    FakeDisc none({});
    EXPECT_EQ(toc_of(none, 0), empty);
}

// With 120 tracks, entries stop at position 99, which starts at 990, but the last-track word still
// names 120. The end word counts from 1200 + 10 and keeps its 0x41 although the tracks are audio.
TEST(DiscModel, TocOfManyTracksStaysInItsWords) {
    std::vector<Track> t;
    for (u32 i = 1; i <= 120; ++i) t.push_back({i, i * 10, 10, 2352, false});
    FakeDisc d(t);
    const std::vector<u32> w = toc_of(d, 0);
    EXPECT_EQ(w[98], 0x01000000u | (990 + 150));
    EXPECT_EQ(w[100], 0x01000000u | (120u << 16));
    EXPECT_EQ(w[101], 0x41000000u | (1210 + 150));
}

// ---- The test discs ---------------------------------------------------------------------------

const std::string kData = VESTA_TESTDATA "/disc/";

// Stream buffer iterators take bytes as they are, without skipping white space. A file that does
// not open gives an empty vector.
std::vector<u8> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every sector of every track reads as its file holds it.
void expect_reads_its_files(Disc& d, const std::vector<std::pair<std::string, u64>>& files) {
    // `files` must be in track order. The second value of each pair is the byte offset of the
    // track's first sector in its file.
    ASSERT_EQ(d.tracks.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const Track& t = d.tracks[i];
        const std::vector<u8> bytes = file_bytes(kData + files[i].first);
        // Requires the track to run exactly to the end of its file, which also keeps the
        // comparisons below within `bytes`.
        ASSERT_EQ(files[i].second + u64{t.count} * t.sector_size, bytes.size()) << files[i].first;
        for (u32 k = 0; k < t.count; ++k) {
            u8 out[kRawSectorBytes];
            ASSERT_TRUE(d.read_raw(t.start + k, out));
            ASSERT_EQ(0, std::memcmp(out, &bytes[files[i].second + u64{k} * t.sector_size],
                                     t.sector_size));
        }
    }
}

// The two sheets differ on track 2: the cue starts it 10 sectors into the same file, so 25 and 16
// become 35 and 6, and its bytes begin at 10 * 2352.
TEST(TestDiscs, GdSheets) {
    auto gdi = open_ok(kData + "gd/disc.gdi");
    auto cue = open_ok(kData + "gd/disc.cue");
    ASSERT_TRUE(gdi && cue);
    expect_tracks(*gdi,
                  {{1, 0, 25, 2352, true}, {2, 25, 16, 2352, false}, {3, 45000, 32, 2352, true}});
    expect_tracks(*cue,
                  {{1, 0, 25, 2352, true}, {2, 35, 6, 2352, false}, {3, 45000, 32, 2352, true}});
    expect_reads_its_files(*gdi,
                           {{"gd/track01.bin", 0}, {"gd/track02.bin", 0}, {"gd/track03.bin", 0}});
    expect_reads_its_files(
        *cue, {{"gd/track01.bin", 0}, {"gd/track02.bin", 10 * 2352}, {"gd/track03.bin", 0}});
}

// What the BIOS reads to boot: IP.BIN, the first 16 sectors of the high-density data track.
TEST(TestDiscs, EveryFormOfTheGdDiscBootsTheSame) {
    auto gdi = open_ok(kData + "gd/disc.gdi");
    ASSERT_TRUE(gdi);
    ASSERT_EQ(gdi->hd_track()->start, kHdAreaLba);
    std::vector<u8> ip(16 * kUserBytes);
    for (u32 i = 0; i < 16; ++i) ASSERT_TRUE(gdi->read_user(kHdAreaLba + i, &ip[i * kUserBytes]));
    // Anchors the reference bytes to known content first; otherwise forms that were all wrong in
    // the same way could still agree.
    EXPECT_EQ(0, std::memcmp(&ip[0x60], "1ST_READ.BIN    ", 16));
    for (const char* other : {"gd/disc.cue", "gd/disc-cue.chd", "gd/disc-cdlz.chd"}) {
        auto d = open_ok(kData + other);
        ASSERT_TRUE(d);
        ASSERT_EQ(d->hd_track()->start, kHdAreaLba) << other;
        EXPECT_EQ(d->type, 0x80u) << other;
        u8 out[kUserBytes];
        for (u32 i = 0; i < 16; ++i) {
            ASSERT_TRUE(d->read_user(kHdAreaLba + i, out));
            ASSERT_EQ(0, std::memcmp(out, &ip[i * kUserBytes], kUserBytes))
                << other << " sector " << i;
        }
    }
}

// The first four files fill LBAs 0 to 11. Track 5 starts 5 sectors into its file, at 12 + 5 = 17,
// so LBAs 12 to 16 belong to no track.
TEST(TestDiscs, CdSheetWithEveryDataMode) {
    auto cue = open_ok(kData + "cd/disc.cue");
    ASSERT_TRUE(cue);
    expect_tracks(*cue, {{1, 0, 6, 2048, true},
                         {2, 6, 2, 2048, true},
                         {3, 8, 2, 2336, true},
                         {4, 10, 2, 2352, true},
                         {5, 17, 3, 2352, false}});
    expect_reads_its_files(*cue, {{"cd/a.iso", 0},
                                  {"cd/e.iso", 0},
                                  {"cd/b.bin", 0},
                                  {"cd/c.bin", 0},
                                  {"cd/d.bin", 5 * 2352}});
    // Tracks 3 and 4 carry the same user data, as Mode 2 Form 1 without and with sync and header.
    for (u32 i = 0; i < 2; ++i) {
        u8 a[kUserBytes], b[kUserBytes];
        // Track 3 yields its user bytes from offset 8 and track 4 from offset 24, the same place
        // once the 16 bytes of sync and header are counted.
        ASSERT_TRUE(cue->read_user(8 + i, a));
        ASSERT_TRUE(cue->read_user(10 + i, b));
        EXPECT_EQ(0, std::memcmp(a, b, kUserBytes)) << i;
    }
    const std::vector<u8> a_iso = file_bytes(kData + "cd/a.iso");
    u8 out[kUserBytes];
    // LBA 5 is the last sector of track 1, whose 2048-byte sectors are compared with the file
    // without any header offset.
    ASSERT_TRUE(cue->read_user(5, out));
    EXPECT_EQ(0, std::memcmp(out, &a_iso[5 * kUserBytes], kUserBytes));
}

}  // namespace
}  // namespace vesta::gdrom
